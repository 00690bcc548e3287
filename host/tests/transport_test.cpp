// Transports: tempo, running state, ticks at 480 per beat following host
// time, time signature, and the "free" notification of a named one.
#include "host_test_support.h"

namespace {

using hosttest::F;

class Transport : public hosttest::HostTest {};

TEST_F(Transport, PositionFollowsHostTimeWhileRunning) {
    itmobj* t = itm_getfromarg(nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(itm_getfromarg(nullptr, gensym("")), t) << "one global transport";
    EXPECT_EQ(itm_gettempo(t), 120.0);
    EXPECT_EQ(itm_getstate(t), 0);
    EXPECT_EQ(itm_getticks(t), 0.0);
    long num = -1, den = -1;
    itm_gettimesignature(t, &num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 4);

    struct Step {
        double at;                 // host time of the step
        void (*act)(itmobj*);      // what happens then (may be null)
        double ticks_after;        // position right after it
    };
    const Step steps[] = {
        {0, itm_resume, 0},
        {500, nullptr, 480},  // 120 bpm: one beat per 500 ms
        {1000, [](itmobj* x) { object_attr_setfloat(x, gensym("tempo"), 60.0); }, 960},
        {2000, itm_pause, 1440},
        {3000, nullptr, 1440},
        {3000, [](itmobj* x) { itm_seek(x, itm_getticks(x), 100, 0); }, 100},
        {3000, itm_resume, 100},
        {3500, nullptr, 340},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        zvhost_run_until(s.at);
        if (s.act) s.act(t);
        EXPECT_DOUBLE_EQ(itm_getticks(t), s.ticks_after);
    }
    EXPECT_EQ(itm_gettempo(t), 60.0);
    EXPECT_EQ(object_attr_getfloat(t, gensym("tempo")), 60.0);
    EXPECT_EQ(itm_getstate(t), 1);
}

TEST_F(Transport, BadValuesAreRefused) {
    itmobj* t = itm_getfromarg(nullptr, nullptr);
    EXPECT_NE(object_attr_setfloat(t, gensym("tempo"), -5), ERR_NONE);
    EXPECT_NE(object_attr_setfloat(t, gensym("tempo"), 0), ERR_NONE);
    EXPECT_EQ(itm_gettempo(t), 120.0);
    itm_settimesignature(t, 0, 4, 0);
    itm_settimesignature(t, 7, 8, 0);
    long num = 0, den = 0;
    itm_gettimesignature(t, &num, &den);
    EXPECT_EQ(num, 7);
    EXPECT_EQ(den, 8);
    int not_a_transport = 0;
    EXPECT_EQ(itm_gettempo(reinterpret_cast<itmobj*>(&not_a_transport)), -1.0);
    EXPECT_EQ(itm_getstate(nullptr), -1);
}

// A signal object that reads the transport in every block.
struct Reader {
    sigobject ob;
    double ticks_seen;
    long blocks;
};
hclass* g_reader = nullptr;
void reader_perform(Reader* x, object*, double**, long, double**, long, long, long, void*) {
    x->ticks_seen = itm_getticks(itm_getfromarg(x, nullptr));
    ++x->blocks;
}
void reader_dsp64(Reader* x, object* chain, short*, double, long, long) {
    auto add = hosttest::method_as<void (*)(void*, void*, perform64_fn, long, void*)>(object_method_direct_getmethod(chain, gensym("dsp_add64")));
    add(chain, x, (perform64_fn)reader_perform, 0, nullptr);
}
void reader_start(Reader*) {
    itmobj* t = itm_getfromarg(nullptr, nullptr);
    itm_seek(t, itm_getticks(t), 960, 0);
    itm_resume(t);
}
void* reader_new(symbol*, long, atom*) {
    auto* x = static_cast<Reader*>(object_alloc(g_reader));
    z_dsp_setup(&x->ob, 0);
    return x;
}

TEST_F(Transport, ABlockStartingBeforeAChangeSeesThePositionOfTheChange) {
    if (!g_reader) {
        g_reader = class_new("host.reader~", hosttest::method(reader_new), nullptr, sizeof(Reader), nullptr, A_ANY, 0);
        class_addmethod(g_reader, hosttest::method(reader_dsp64), "dsp64", A_NATIVE, 0);
        class_addmethod(g_reader, hosttest::method(reader_start), "bang", A_NONE, 0);
        class_dspinit(g_reader);
        class_register(gensym("box"), g_reader);
    }
    auto* x = reinterpret_cast<Reader*>(zvhost_new_object("host.reader~", 0, nullptr));
    zvhost_dsp_start(44100, 64);
    // The start at 2 ms is served before the block that began at 1.45 ms.
    zvhost_send_at(2.0, ZVHOST_MAIN, &x->ob.ob, 0, gensym("bang"), 0, nullptr);
    zvhost_run_until(3.0);  // blocks 0 and 1 end by 2.91 ms
    ASSERT_EQ(x->blocks, 2);
    EXPECT_EQ(x->ticks_seen, 960.0);
    zvhost_run_until(1002.9);
    // Later blocks count on from the change at 2 ms: 120 bpm is 0.96 ticks per ms.
    double last_block = (double)(x->blocks - 1) * 64 * 1000.0 / 44100.0;
    EXPECT_NEAR(x->ticks_seen, 960.0 + (last_block - 2.0) * 0.96, 1e-9);
}

// What the four getters answer for one object.
struct Reading {
    double tempo, ticks;
    long state, num, den;
    bool operator==(const Reading& o) const {
        return tempo == o.tempo && ticks == o.ticks && state == o.state && num == o.num && den == o.den;
    }
};
Reading read_all(itmobj* t) {
    Reading r{itm_gettempo(t), itm_getticks(t), itm_getstate(t), -7, -7};
    itm_gettimesignature(t, &r.num, &r.den);
    return r;
}

TEST_F(Transport, TheAudioThreadReadsWhatTheMainThreadReads) {
    // The audio thread skips the registry: it must still answer the same for
    // the transport, and refuse what is not one.
    itmobj* t = itm_getfromarg(nullptr, nullptr);
    // Room beyond the header, so that reading it as a transport answers wrong
    // values instead of running off the object.
    static hclass* const other_class =
        class_new("host.notatransport", nullptr, nullptr, sizeof(object) + 256, nullptr, A_NONE, 0);
    object* other = static_cast<object*>(object_alloc(other_class));
    ASSERT_NE(other, nullptr);
    object_attr_setfloat(t, gensym("tempo"), 90.0);
    itm_settimesignature(t, 3, 8, 0);
    itm_seek(t, 0, 240, 0);
    itm_resume(t);
    struct Case {
        const char* what;
        itmobj* x;
        double at;
        Reading audio;
    } cases[] = {
        {"the transport, running", t, 250.0, {}},
        {"the transport, stopped", t, 900.0, {}},
        {"null", nullptr, 901.0, {}},
        {"another object", reinterpret_cast<itmobj*>(other), 902.0, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(zvhost_call_at(c.at, ZVHOST_AUDIO, other, [](void* ctx) {
            auto* cc = static_cast<Case*>(ctx);
            cc->audio = read_all(cc->x);
        }, &c), ERR_NONE);
        zvhost_run_until(c.at);
        const Reading main = read_all(c.x);
        EXPECT_TRUE(c.audio == main) << "audio: " << c.audio.tempo << " " << c.audio.ticks << " " << c.audio.state
                                     << " " << c.audio.num << "/" << c.audio.den << "; main: " << main.tempo << " "
                                     << main.ticks << " " << main.state << " " << main.num << "/" << main.den;
        if (c.at == 250.0) {
            EXPECT_DOUBLE_EQ(c.audio.ticks, 240 + 250 * 0.72);  // 90 bpm: 0.72 ticks per ms
            itm_pause(t);
        }
    }
    EXPECT_EQ(cases[2].audio.tempo, -1.0);
    EXPECT_EQ(cases[3].audio.state, -1);
    EXPECT_EQ(cases[3].audio.num, -7) << "a refused call leaves the signature alone";
    object_free(other);
}

struct Listener {
    object ob;
    long frees;
};
hclass* g_listener = nullptr;
errcode listener_notify(Listener* l, symbol*, symbol* msg, void*, void*) {
    if (msg == gensym("free")) ++l->frees;
    return 0;
}

TEST_F(Transport, ANamedTransportTellsItsListenersWhenItGoes) {
    if (!g_listener) {
        g_listener = class_new("host.itmlistener", nullptr, nullptr, sizeof(Listener), nullptr, A_NONE, 0);
        class_addmethod(g_listener, hosttest::method(listener_notify), "notify", A_NATIVE, 0);
    }
    auto* l = static_cast<Listener*>(object_alloc(g_listener));
    itmobj* named = itm_getfromarg(l, gensym("side"));
    ASSERT_NE(named, itm_getfromarg(l, nullptr));
    object_attach_byptr_register(l, named, gensym("nobox"));
    itm_reference(named);
    itm_reference(named);
    itm_dereference(named);
    EXPECT_EQ(l->frees, 0);
    itm_dereference(named);
    EXPECT_EQ(l->frees, 1);
    // The global transport lives until the host stops, and says so then.
    itmobj* global = itm_getfromarg(l, nullptr);
    object_attach_byptr_register(l, global, gensym("nobox"));
    itm_reference(global);
    itm_dereference(global);
    EXPECT_EQ(l->frees, 1);
    EXPECT_EQ(itm_gettempo(global), 120.0);
    object_free(l);
}

}  // namespace
