// Classes, objects, typed method dispatch, stored values and notifications.
#include "host_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::F;
using hosttest::L;
using hosttest::S;

// The object header comes first, so the pointer the host hands to a method is also the Probe's
// address.
struct Probe {
    object ob;
    std::vector<std::string>* calls;
    long new_args;
};

// The log the tests compare against: each probe routine adds one line, and a test clears it just
// before the step it checks.
std::vector<std::string> g_calls;
hclass* g_probe = nullptr;

void record(const std::string& s) { g_calls.push_back(s); }

// The first atom is read only when there is one, and as a symbol: make({S("first"), L(2)}) logs
// "new host.probe 2 first".
void* probe_new(symbol* s, long ac, atom* av) {
    auto* p = static_cast<Probe*>(object_alloc(g_probe));
    p->new_args = ac;
    record(std::string("new ") + s->name + " " + std::to_string(ac) + (ac ? std::string(" ") + atom_getsym(av)->name : ""));
    return p;
}
void probe_free(Probe*) { record("free"); }
void probe_none(Probe*) { record("none"); }
void probe_long(Probe*, atom_long v) { record("long " + std::to_string(v)); }
// std::to_string prints six decimals, hence the "float 2.000000" expected for an argument of 2.
void probe_float(Probe*, double v) { record("float " + std::to_string(v)); }
void probe_sym(Probe*, symbol* s) { record(std::string("sym ") + s->name); }
void probe_obj(Probe*, void* o) { record(o ? "obj set" : "obj null"); }
void probe_any(Probe*, symbol* s, long ac, atom*) { record(std::string("any ") + s->name + " " + std::to_string(ac)); }
void probe_anyret(Probe*, symbol*, long ac, atom*, atom* rv) {
    record("anyret " + std::to_string(ac));
    // The answer atom is optional, so it is written only when the caller gave one. The dispatch
    // test looks for this 99.
    if (rv) atom_setlong(rv, 99);
}
// Small integers travel in the pointer arguments and are never dereferenced. Returning their sum
// shows that both arguments arrived and that the answer came back.
void* probe_native(Probe*, void* a, void* b) {
    record("native " + std::to_string((intptr_t)a) + " " + std::to_string((intptr_t)b));
    return reinterpret_cast<void*>((intptr_t)a + (intptr_t)b);
}
// A sender with an empty name leaves two spaces in the line, as in "notify  hello".
errcode probe_notify(Probe*, symbol* sender, symbol* msg, void* from, void*) {
    record(std::string("notify ") + sender->name + " " + msg->name + (from ? "" : " nofrom"));
    return 0;
}

// The class is built once and kept for all tests, because filing a second class under the same
// name in "box" is refused with ERR_DUPLICATE.
hclass* probe_class() {
    if (g_probe) return g_probe;
    hclass* c = class_new("host.probe", hosttest::method(probe_new), hosttest::method(probe_free), sizeof(Probe), nullptr, A_ANY, 0);
    class_addmethod(c, hosttest::method(probe_none), "none", A_NONE, 0);
    class_addmethod(c, hosttest::method(probe_long), "long", A_LONG, 0);
    class_addmethod(c, hosttest::method(probe_float), "flt", A_FLOAT, 0);
    class_addmethod(c, hosttest::method(probe_sym), "sym", A_SYM, 0);
    class_addmethod(c, hosttest::method(probe_obj), "obj", A_OBJ, 0);
    class_addmethod(c, hosttest::method(probe_any), "any", A_ANY, 0);
    class_addmethod(c, hosttest::method(probe_anyret), "anyret", A_ANY_RET, 0);
    class_addmethod(c, hosttest::method(probe_native), "native", A_NATIVE, 0);
    class_addmethod(c, hosttest::method(probe_notify), "notify", A_NATIVE, 0);
    EXPECT_EQ(class_register(gensym("box"), c), ERR_NONE);
    g_probe = c;
    return c;
}

class Classes : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        probe_class();
        // Last in the setup, so that a test starts without lines from the test before it.
        g_calls.clear();
    }
    // Goes through the host by class name, so probe_new runs and logs a "new" line. Tests that
    // count calls therefore clear the log after making their objects.
    Probe* make(std::vector<atom> args = {}) {
        auto* p = reinterpret_cast<Probe*>(zvhost_new_object("host.probe", (long)args.size(), args.data()));
        EXPECT_NE(p, nullptr);
        return p;
    }
};

TEST_F(Classes, RegistrationIsPerNamespace) {
    hclass* c = probe_class();
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("host.probe")), c);
    // Has to come before `other` is filed below, which puts a class of this name into "nobox".
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("host.probe")), nullptr);
    EXPECT_EQ(class_register(gensym("box"), c), ERR_NONE) << "filing the same class again is harmless";
    // A second class with the same name: "box" must refuse it, as the name is taken there, while
    // "nobox" must accept it.
    hclass* other = class_new("host.probe", nullptr, nullptr, sizeof(object), nullptr, A_NONE, 0);
    EXPECT_EQ(class_register(gensym("box"), other), ERR_DUPLICATE);
    EXPECT_EQ(class_register(gensym("nobox"), other), ERR_NONE);
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("host.probe")), other);
    EXPECT_EQ(zvhost_class_namespace(c), gensym("box"));
    EXPECT_EQ(class_nameget(c), gensym("host.probe"));
}

TEST_F(Classes, NewRoutineGetsClassNameAndAtomsAndFreeRoutineRuns) {
    Probe* p = make({S("first"), L(2)});
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "new host.probe 2 first");
    EXPECT_EQ(object_classname(p), gensym("host.probe"));
    EXPECT_TRUE(object_classname_compare(p, gensym("host.probe")));
    EXPECT_FALSE(object_classname_compare(p, gensym("other")));
    EXPECT_EQ(object_free(p), ERR_NONE);
    EXPECT_EQ(g_calls.back(), "free");
    EXPECT_EQ(object_free(p), ERR_INVALID_PTR) << "a freed object is not freed twice";
    // Without an object the answer is the empty symbol, not a null pointer, so its name can still
    // be read.
    EXPECT_EQ(object_classname(nullptr), gensym(""));
}

TEST_F(Classes, TypedDispatchCallsEachKindAsRegistered) {
    Probe* p = make();
    int target = 0;
    atom obj;
    // Only a non-null address is needed, as probe_obj logs whether the pointer is set and does not
    // follow it.
    atom_setobj(&obj, &target);
    struct Case {
        const char* sel;
        std::vector<atom> args;
        const char* call;
    };
    // Besides plain calls, the rows cover conversion and wrong argument counts: 3.9 reaches a long
    // method as 3, a missing long is 0, a missing symbol is the empty one, and a surplus argument
    // to "none" is ignored.
    const Case cases[] = {
        {"none", {L(1)}, "none"},
        {"long", {F(3.9)}, "long 3"},
        {"long", {}, "long 0"},
        {"flt", {L(2)}, "float 2.000000"},
        {"sym", {S("zz")}, "sym zz"},
        {"sym", {}, "sym "},
        {"obj", {obj}, "obj set"},
        {"any", {L(1), L(2)}, "any any 2"},
        {"anyret", {L(1)}, "anyret 1"},
        {"native", {L(4), L(5)}, "native 4 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sel);
        // Cleared for each row, so a size of 1 proves that the message ran exactly one method.
        g_calls.clear();
        atom rv;
        atom_setlong(&rv, 0);
        std::vector<atom> args = c.args;
        EXPECT_EQ(object_method_typed(p, gensym(c.sel), (long)args.size(), args.data(), &rv), ERR_NONE);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], c.call);
        if (std::string(c.sel) == "anyret") {
            EXPECT_EQ(atom_getlong(&rv), 99);
        }
    }
    g_calls.clear();
    // An unknown message must give an error and run no probe method at all; the null answer
    // pointer is allowed here.
    EXPECT_EQ(object_method_typed(p, gensym("nosuch"), 0, nullptr, nullptr), ERR_GENERIC);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Classes, NativeCallsPassPointersAndReturnTheAnswer) {
    Probe* p = make();
    // The call has eight argument slots, and those not used are filled with 0.
    void* r = object_method_imp(p, gensym("native"), (void*)(intptr_t)3, (void*)(intptr_t)4, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ((intptr_t)r, 7);
    EXPECT_EQ(object_method_imp(p, gensym("nosuch"), 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
    g_calls.clear();
    // An atom method reached natively gets its arguments as symbols.
    object_method_imp(p, gensym("any"), gensym("a"), gensym("b"), 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    // Two arguments are counted although eight slots were passed: the six null ones after "b" are
    // left out.
    EXPECT_EQ(g_calls[0], "any any 2");
    EXPECT_EQ(object_getmethod(p, gensym("native")), hosttest::method(probe_native));
    EXPECT_EQ(object_method_direct_getmethod(p, gensym("native")), hosttest::method(probe_native));
    // The object is returned only for a message it has a method for, hence null for "nosuch"
    // below.
    EXPECT_EQ(object_method_direct_getobject(p, gensym("native")), p);
    EXPECT_EQ(object_method_direct_getobject(p, gensym("nosuch")), nullptr);
}

TEST_F(Classes, NewByNameWithNativeOrAtomArguments) {
    auto* a = static_cast<Probe*>(object_new_imp(gensym("box"), gensym("host.probe"), gensym("x"), gensym("y"), 0, 0, 0,
                                                 0, 0, 0));
    ASSERT_NE(a, nullptr);
    // As with the native call above, the null slots after "x" and "y" do not become atoms.
    EXPECT_EQ(a->new_args, 2);
    EXPECT_EQ(object_new_imp(gensym("box"), gensym("no.such.class"), 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(zvhost_new_object("no.such.class", 0, nullptr), nullptr);
    auto l = lines(ZVHOST_ERROR);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.back(), "no.such.class: no such object");
    object_free(a);
}

TEST_F(Classes, StoredValuesByKey) {
    Probe* p = make();
    int v = 0;
    // Starts out non-null, so finding null after the failed lookup proves that the lookup itself
    // cleared it.
    void* got = &v;
    EXPECT_EQ(object_obex_lookup(p, gensym("#S"), &got), ERR_GENERIC);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(object_obex_storeflags(p, gensym("#S"), &v, 1), ERR_NONE);
    EXPECT_EQ(object_obex_lookup(p, gensym("#S"), &got), ERR_NONE);
    EXPECT_EQ(got, &v);
    EXPECT_NE(scheduler_fromobject(p), nullptr);
}

TEST_F(Classes, NotificationsReachAttachedObjectsUntilDetachedOrFreed) {
    Probe* sender = make();
    Probe* a = make();
    Probe* b = make();
    EXPECT_EQ(object_attach_byptr_register(a, sender, gensym("box")), sender);
    EXPECT_EQ(object_attach_byptr_register(b, sender, gensym("box")), sender);
    EXPECT_EQ(object_attach_byptr_register(b, sender, gensym("box")), sender) << "attaching twice is once";
    g_calls.clear();
    object_notify(sender, gensym("hello"), nullptr);
    // Three attach calls but two lines, one for each listener, since b was attached twice.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"notify  hello", "notify  hello"}));
    EXPECT_EQ(object_detach_byptr(a, sender), ERR_NONE);
    // The link is already gone, so a second detach reports an error and changes nothing for b,
    // which still hears "again" below.
    EXPECT_EQ(object_detach_byptr(a, sender), ERR_GENERIC);
    g_calls.clear();
    object_notify(sender, gensym("again"), nullptr);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"notify  again"}));
    // An object going away tells those attached to it, then frees.
    g_calls.clear();
    object_free(sender);
    // Only b is still attached. Its notification must come before the sender's own free routine,
    // so the order of the two lines matters.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"notify  free", "free"}));
    // A freed listener is dropped from what it listened to.
    Probe* s2 = make();
    object_attach_byptr_register(a, s2, gensym("box"));
    object_free(a);
    // Drops the lines from making s2 and freeing a, so that any line left after the notification
    // would come from a listener still on the list.
    g_calls.clear();
    object_notify(s2, gensym("x"), nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(object_attach_byptr_register(b, nullptr, gensym("box")), nullptr);
}

// A listener that counts what it hears, from any thread.
struct Ear {
    // A null `heard` marks an Ear whose free routine has run; ear_free sets it and ear_notify
    // tests it.
    object ob;
    std::atomic<long>* heard;
};
hclass* g_ear = nullptr;
std::atomic<long> g_heard{0};
std::atomic<long> g_heard_freed{0};  // notifications that reached a listener being freed

void ear_notify(Ear* x, symbol*, symbol*, void*, void*) {
    if (!x->heard) g_heard_freed.fetch_add(1);
    else x->heard->fetch_add(1);
}
void ear_free(Ear* x) { x->heard = nullptr; }

// The class is built on first use and not registered, as objects are allocated straight from its
// pointer. `heard` is set before the caller attaches the Ear, so a null seen by ear_notify can
// come only from ear_free.
Ear* make_ear() {
    if (!g_ear) {
        g_ear = class_new("host.ear", nullptr, hosttest::method(ear_free), sizeof(Ear), nullptr, A_NONE, 0);
        class_addmethod(g_ear, hosttest::method(ear_notify), "notify", A_NATIVE, 0);
    }
    auto* e = static_cast<Ear*>(object_alloc(g_ear));
    e->heard = &g_heard;
    return e;
}

TEST_F(Classes, ListenersComeAndGoWhileAnotherThreadNotifies) {
    // The main thread attaches, detaches and frees listeners (the list
    // grows and shrinks) while another thread notifies the sender; no
    // listener is told after its free routine ran.
    Probe* sender = make();
    std::atomic<bool> stop_notifying{false};
    std::atomic<long> notifications{0};
    std::thread notifier([&] {
        while (!stop_notifying) {
            object_notify(sender, gensym("tick"), nullptr);
            notifications.fetch_add(1);
        }
    });
    std::vector<Ear*> ears;
    for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < 8; ++i) {
            Ear* e = make_ear();
            object_attach_byptr_register(e, sender, gensym("box"));
            ears.push_back(e);
        }
        // Let at least one notification reach this round's listeners, so a
        // loaded machine cannot run every round before the notifier starts.
        const long seen = notifications.load();
        while (notifications.load() == seen) std::this_thread::yield();
        // Of each round's eight listeners, numbers 0, 2, 4 and 6 are detached first and the others
        // are freed while still attached, so both ways off the list run against the notifier.
        for (size_t i = 0; i < ears.size(); i += 2) object_detach_byptr(ears[i], sender);
        for (Ear* e : ears) object_free(e);
        ears.clear();
    }
    stop_notifying = true;
    // The notifier uses the sender and the local counters, so it has to end before the sender is
    // freed and the counts are judged.
    notifier.join();
    // Guards against an empty pass: with no notification heard, the zero checked next would prove
    // nothing.
    EXPECT_GT(g_heard.load(), 0);
    EXPECT_EQ(g_heard_freed.load(), 0);
    object_free(sender);
}

TEST_F(Classes, FreeingCostsTheSameAmongManyObjects) {
    // Freeing an object must not walk all objects: among 10,000 objects, all
    // attached to the session patcher, one costs about what it costs among
    // 100 (a walk makes it some sixty times as much; the bound leaves room
    // for caches and a busy machine). Best of a few rounds.
    auto per_object = [this](int n) {
        double best = 1e30;
        for (int round = 0; round < 5; ++round) {
            std::vector<Probe*> made;
            for (int i = 0; i < n; ++i) made.push_back(make());
            auto t0 = std::chrono::steady_clock::now();
            // Newest first, so a search that began at the oldest object would have to pass all
            // those still alive.
            for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
            // The time is divided by n to compare one object with one object, and the smallest of
            // five rounds drops those slowed by other work.
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n);
        }
        return best;
    };
    const double few = per_object(100);
    const double many = per_object(10000);
    EXPECT_LT(many, 10 * few) << "per object among 100: " << few * 1e6 << " us, among 10000: " << many * 1e6 << " us";
}

TEST_F(Classes, SessionObjectsAreFreedWhenTheHostStops) {
    make();
    make();
    g_calls.clear();
    // The test frees nothing itself, so both "free" lines must come from stopping the host.
    stop();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"free", "free"}));
    start(false);
}

}  // namespace
