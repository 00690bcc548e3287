// Class registration, the host "new" and "free" routines and the host
// method adapters.
#include "zell_test_support.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::message;
using zell::threadsafe;

// Reads zell::this_class at the time of the call, so it reports on the class registered last. The
// tests must register or make their class first. The method table test uses -1 for a name the host
// has no method for.
long method_type(const char* name) { return zavo::zvhost_class_method_type(zell::this_class, name); }

// A class shaped like the plug-in's: signal processing, main-thread set-up
// messages, the hidden "value" attribute.
class shaped : public zell::object<shaped, threadsafe::no>, public zell::vector_operator<> {
public:
    int32_t documentation_flags = 1;
    int32_t class_flags = 0;
    int32_t library_flags = 0;

    // The two counters are shared by all instances and also count the prototype that registration
    // builds and destroys. The fixture zeroes them before each test. last_args is not reset, so
    // read it only after making an object.
    static inline int constructed = 0;
    static inline int destroyed = 0;
    static inline atoms last_args;
    static inline zavo::hclass* setup_class = nullptr;

    explicit shaped(const atoms& args) {
        // Thrown before the counter is raised. Because the constructor does not finish, C++
        // destroys the members already built but does not run ~shaped, so neither counter moves
        // for a refused instance.
        if (!args.empty() && args[0] == "fail")
            throw std::runtime_error("refusing to be made");
        ++constructed;
        last_args = args;
    }
    ~shaped() override { ++destroyed; }

    zell::inlet<> in1{this, "first inlet"};
    zell::inlet<> in2{this, "second inlet"};
    // 300 characters, longer than the 256 bytes the host gives for an assist text, so that the
    // assist test can see the description being cut.
    zell::inlet<> in3{this, std::string(300, 'd')};
    zell::outlet<> out1{this, "first outlet"};
    zell::outlet<> out2{this, "second outlet"};

    // The handlers made by record() push one entry to calls and one to arg_log, so equal indexes
    // describe the same call. A test that pairs the two must clear both.
    std::vector<std::pair<std::string, int>> calls;
    std::vector<atoms> arg_log;
    atoms value_atoms{atom(1.0), atom(2.0)};
    atoms notify_result;
    atoms playstate;

    // Builds a handler that logs "name:count" with the inlet and returns no atoms. Three atoms
    // sent to "texts" give "texts:3". The lambda keeps only the pointer in name, so pass a string
    // literal or something else that outlives the object.
    zell::function record(const char* name) {
        return [this, name](const atoms& as, int inlet) -> atoms {
            calls.push_back({name + std::string(":") + std::to_string(as.size()), inlet});
            arg_log.push_back(as);
            return {};
        };
    }

    message<threadsafe::yes> m_int{this, "int", record("int")};
    message<threadsafe::yes> m_message{this, "message", record("message")};
    message<threadsafe::yes> m_float{this, "float", record("float")};
    message<threadsafe::yes> m_list{this, "list", record("list")};
    message<threadsafe::yes> m_bang{this, "bang", record("bang")};
    // Getter and setter both work on value_atoms, not on the attribute's own double. A test can
    // therefore give the attribute a list of any length, or none, by filling value_atoms directly.
    zell::attribute<double, threadsafe::undefined> value{
        this, "value", 0.0, zell::visibility::hide,
        zell::getter([this]() -> atoms { return value_atoms; }),
        zell::setter([this](const atoms& as, int) -> atoms {
            value_atoms = as;
            return as;
        })};
    zell::attribute<double, threadsafe::yes> gain{this, "gain", 1.0};
    // Stores the class in a static and captures no instance, since the result has to be readable
    // after the prototype that handled the message is gone.
    message<> m_class_setup{this, "zavoclass_setup", [](const atoms& as, int) -> atoms {
                                setup_class = static_cast<zavo::hclass*>(as.at(0).get_obj());
                                return {};
                            }};
    message<> m_setup{this, "setup", record("setup")};
    message<> m_dspsetup{this, "dspsetup", record("dspsetup")};
    message<> m_dspstate{this, "dspstate", record("dspstate")};
    message<threadsafe::yes> m_notify{this, "notify",
                                      [this](const atoms&, int) -> atoms { return notify_result; }};
    message<threadsafe::yes> m_savestate{this, "savestate", record("savestate")};
    message<threadsafe::yes> m_playstate{this, "getplaystate",
                                         [this](const atoms&, int) -> atoms { return playstate; }};
    // Answers twice its first atom, so 21 gives 42, and answers an empty list when called without
    // arguments. The gimmeback type is what makes the host register it as A_ANY_RET, with room for
    // a result.
    message<threadsafe::yes> m_query{this, "query",
                                     [this](const atoms& as, int) -> atoms {
                                         return as.empty() ? atoms{} : atoms{atom(as[0].get_long() * 2)};
                                     },
                                     "", zell::message_type_gimmeback};
    message<threadsafe::yes> m_texts{this, "texts", record("texts"), "", zell::message_type_ellipsis};
    message<threadsafe::yes> m_throws{this, "throws", [](const atoms&, int) -> atoms {
                                          throw std::runtime_error("message failed");
                                      }};
    // Copies the event record by value, so the test can look at its fields after the adapter has
    // returned and its record may be gone. at(0) throws if the message comes without an atom.
    message<threadsafe::yes> m_mouse{this, "mousedown", [this](const atoms& as, int) -> atoms {
                                         last_event = *static_cast<zell::ui_event*>(as.at(0).get_obj());
                                         return {};
                                     }};
    // Declared after the handler that writes to it. That works because the handler touches it only
    // when a mouse message arrives, by which time the whole object is built.
    zell::ui_event last_event{};

    void operator()(zell::audio_bundle, zell::audio_bundle) override {}
};

class registration : public host_test {
protected:
    // The base set-up runs first, then the statics of shaped are cleared, so each test counts from
    // zero whatever ran before it.
    void SetUp() override {
        host_test::SetUp();
        shaped::constructed = 0;
        shaped::destroyed = 0;
        shaped::setup_class = nullptr;
    }
};

TEST_F(registration, OnceAndWithTheMethodTable) {
    zell::wrap_as_zavo_external<shaped>("shaped", "zell_shaped");
    zavo::hclass* c = zell::this_class;
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(zell::this_class_dummy_constructed);
    // No object has been asked for yet, so the single construction is the prototype's.
    EXPECT_EQ(shaped::constructed, 1);
    EXPECT_EQ(shaped::destroyed, 1); // the prototype is gone
    // A repeated registration must keep the same class and build no second prototype, which is why
    // constructed is still 1 below.
    zell::wrap_as_zavo_external<shaped>("shaped", "zell_shaped");
    EXPECT_EQ(zell::this_class, c);
    EXPECT_EQ(shaped::constructed, 1);

    // The expected host signature of each name, with -1 for names that must not be host methods.
    // dspsetup, zavoclass_setup and savestate are messages of shaped but are reached by other
    // ways, savestate for example through appendtodictionary. dsp64, assist, getvalueof,
    // setvalueof and preset are expected although shaped declares no such messages.
    const std::pair<const char*, long> methods[] = {
        {"int", zavo::A_LONG},          {"float", zavo::A_FLOAT},
        {"bang", zavo::A_NONE},         {"dspstate", zavo::A_NATIVE},
        {"notify", zavo::A_NATIVE},     {"message", zavo::A_ANY},
        {"list", zavo::A_ANY},          {"setup", zavo::A_NATIVE},
        {"dsp64", zavo::A_NATIVE},      {"assist", zavo::A_NATIVE},
        {"getvalueof", zavo::A_NATIVE}, {"setvalueof", zavo::A_NATIVE},
        {"preset", zavo::A_NONE},       {"appendtodictionary", zavo::A_NATIVE},
        {"getplaystate", zavo::A_NATIVE}, {"query", zavo::A_ANY_RET},
        {"texts", zavo::A_NATIVE},      {"throws", zavo::A_ANY},
        {"mousedown", zavo::A_NATIVE},
        {"dspsetup", -1},               {"zavoclass_setup", -1},
        {"savestate", -1},
    };
    for (const auto& m : methods)
        EXPECT_EQ(method_type(m.first), m.second) << m.first;
    EXPECT_TRUE(zavo::zvhost_class_is_signal(c));
    EXPECT_EQ(zavo::zvhost_class_namespace(c), zavo::gensym("box"));
    // The class handed to the zavoclass_setup message is the very one that was registered.
    EXPECT_EQ(shaped::setup_class, c);
    EXPECT_EQ(zavo::class_findbyname(zavo::gensym("box"), zavo::gensym("zell_shaped")), c);
}

TEST_F(registration, InstanceCreationPassesLeadingArgumentsAndAppliesAttributes) {
    zell::wrap_as_zavo_external<shaped>("shaped", "zell_shaped");
    // Arguments before the first "@" name go to the constructor and the rest set attributes. Here
    // the constructor sees 1 and "two", while gain becomes 0.25 in place of its default 1.0.
    const atoms args{atom(1), atom("two"), atom("@gain"), atom(0.25)};
    zavo::object* x = zavo::zvhost_new_object("zell_shaped", 4, zell::host_atoms(args));
    ASSERT_NE(x, nullptr);
    shaped* self = zell::instance_of<shaped>(x);
    EXPECT_EQ(texts(shaped::last_args), (std::vector<std::string>{"1", "two"}));
    EXPECT_EQ(self->gain.get(), 0.25);
    EXPECT_TRUE(self->initialized());
    EXPECT_EQ(self->classname(), zell::symbol("zell_shaped"));
    EXPECT_EQ(self->host_object(), x);
    EXPECT_EQ(zavo::zvhost_inlet_count(x), 3);
    EXPECT_EQ(zavo::zvhost_outlet_count(x), 2);
    ASSERT_FALSE(self->calls.empty());
    // The setup message has to be the first call logged, with no atoms and inlet 0.
    EXPECT_EQ(self->calls[0], (std::pair<std::string, int>{"setup:0", 0}));
    // Taken as a starting point because the prototype's destruction is already in the counter.
    const int destroyed = shaped::destroyed;
    zavo::object_free(x);
    EXPECT_EQ(shaped::destroyed, destroyed + 1);
}

TEST_F(registration, ConstructorExceptionMakesNoObject) {
    zell::wrap_as_zavo_external<shaped>("shaped", "zell_shaped");
    // Drops whatever registration printed, so that a match below can come only from the failed
    // creation.
    zavo::zvhost_console_clear();
    const atoms args{atom("fail")};
    zavo::object* x = zavo::zvhost_new_object("zell_shaped", 1, zell::host_atoms(args));
    EXPECT_EQ(x, nullptr);
    bool reported = false;
    // The text must be the bare exception message, and the line must carry no object, as there is
    // no finished instance to attach it to.
    for (const auto& line : console())
        if (line.level == zavo::ZVHOST_ERROR && line.text == "refusing to be made" && !line.object)
            reported = true;
    EXPECT_TRUE(reported);
    // The failed instance was never destroyed as if it had been made.
    EXPECT_EQ(shaped::destroyed, 1);
}

TEST_F(registration, InletsResolveFromTheHost) {
    zavo::object* x = make_object<shaped>("zell_shaped");
    ASSERT_NE(x, nullptr);
    shaped* self = zell::instance_of<shaped>(x);
    // Making the object has already logged its setup call, which would shift the indexes checked
    // below.
    self->calls.clear();
    zavo::symbol* msg = zavo::gensym("message");
    atom one(1);
    // The inlets are used out of order, so a handler that was given a running number or the
    // previous inlet would not match.
    for (long inlet : {0L, 2L, 1L})
        ASSERT_EQ(zavo::zvhost_send(x, inlet, msg, 1, &one), zavo::ERR_NONE);
    ASSERT_EQ(self->calls.size(), 3u);
    EXPECT_EQ(self->calls[0].second, 0);
    EXPECT_EQ(self->calls[1].second, 2);
    EXPECT_EQ(self->calls[2].second, 1);
    // The one-atom call keeps -1.
    self->calls.clear();
    // The overload for one atom hands the inlet on as given, while the list overload works out the
    // real inlet from -1, as the test of the class with one inlet shows.
    self->m_message(atom(3), -1);
    ASSERT_EQ(self->calls.size(), 1u);
    EXPECT_EQ(self->calls[0].second, -1);
}

class single : public zell::object<single>, public zell::vector_operator<> {
public:
    // The default argument lets the class also be built without a list.
    explicit single(const atoms& = {}) {}
    zell::inlet<> in{this, "only"};
    std::vector<int> inlets;
    message<threadsafe::yes> m{this, "message", [this](const atoms&, int inlet) -> atoms {
                                   inlets.push_back(inlet);
                                   return {};
                               }};
    void operator()(zell::audio_bundle, zell::audio_bundle) override {}
};

TEST_F(registration, OneInletResolvesToZero) {
    zavo::object* x = make_object<single>("zell_single");
    ASSERT_NE(x, nullptr);
    single* self = zell::instance_of<single>(x);
    // Same inlet argument, two overloads: the list form turns -1 into 0, the only inlet there is,
    // and the one-atom form leaves it at -1. Hence the expected {0, -1}.
    self->m(atoms{atom(1)}, -1);
    self->m(atom(1), -1);
    EXPECT_EQ(self->inlets, (std::vector<int>{0, -1}));
}

TEST_F(registration, AdapterResults) {
    zavo::object* x = make_object<shaped>("zell_shaped");
    ASSERT_NE(x, nullptr);
    shaped* self = zell::instance_of<shaped>(x);
    // Calls a host method by name with up to five pointer arguments, fills the remaining three of
    // the eight slots with null, and reads the returned pointer as an integer, which is how these
    // adapters hand back numbers.
    auto imp = [x](const char* name, void* a = nullptr, void* b = nullptr, void* c = nullptr,
                   void* d = nullptr, void* e = nullptr) {
        return reinterpret_cast<intptr_t>(
            zavo::object_method_imp(x, zavo::gensym(name), a, b, c, d, e, nullptr, nullptr, nullptr));
    };
    // "notify": the first result atom, 0 without one.
    self->notify_result = {};
    EXPECT_EQ(imp("notify", zavo::gensym("s"), zavo::gensym("m")), 0);
    self->notify_result = {atom(7)};
    EXPECT_EQ(imp("notify", zavo::gensym("s"), zavo::gensym("m")), 7);

    // "getplaystate": three values, 0 for each missing one.
    struct play_case {
        atoms result;
        long a;
        double b;
        long c;
    };
    // A full answer, an empty one and a short one. With only atom 3 given, the outputs are 3, 0.0
    // and 0.
    const play_case plays[] = {{{atom(1), atom(0.5), atom(0)}, 1, 0.5, 0},
                               {{}, 0, 0.0, 0},
                               {{atom(3)}, 3, 0.0, 0}};
    for (const auto& p : plays) {
        self->playstate = p.result;
        // The outputs start at -1, so a 0 found afterwards was written by the adapter and not left
        // over.
        long a = -1, c = -1;
        double b = -1;
        imp("getplaystate", &a, &b, &c);
        EXPECT_EQ(a, p.a);
        EXPECT_EQ(b, p.b);
        EXPECT_EQ(c, p.c);
    }

    // A typed message returns its first atom; nothing leaves an empty atom.
    atom arg(21);
    // 99 is a marker: the call must overwrite it with 42, and the later call without arguments
    // must replace it with an empty atom.
    atom rv(99);
    ASSERT_EQ(zavo::object_method_typed(x, zavo::gensym("query"), 1, &arg, &rv), zavo::ERR_NONE);
    EXPECT_EQ(rv.get_long(), 42);
    rv = atom(99);
    ASSERT_EQ(zavo::object_method_typed(x, zavo::gensym("query"), 0, nullptr, &rv), zavo::ERR_NONE);
    EXPECT_EQ(rv.a_type, zavo::A_NONE);

    // Variadic texts become symbols; a null name calls nothing.
    self->calls.clear();
    // The texts end at the first null, which has to be passed as a typed pointer because a
    // variadic call does not convert a plain 0 to one.
    zell::wrapper_method_ellipsis<shaped>(x, "texts", "a", "b", "c", static_cast<const char*>(nullptr));
    zell::wrapper_method_ellipsis<shaped>(x, nullptr, "a", static_cast<const char*>(nullptr));
    ASSERT_EQ(self->calls.size(), 1u);
    EXPECT_EQ(self->calls[0].first, "texts:3");

    // "appendtodictionary" reaches "savestate" with the dictionary.
    zavo::dictionary* d = zavo::dictionary_new();
    imp("appendtodictionary", d);
    // Entry 0 is still the "texts" call from above, so the dictionary call is entry 1.
    ASSERT_EQ(self->calls.size(), 2u);
    EXPECT_EQ(self->calls[1].first, "savestate:1");
    zavo::object_free(d);

    // A plain mouse event record.
    zell::wrapper_method_mouse<shaped, zell::wrapper_message_name_mousedown>(x, nullptr, 3.0, 4.0, 2);
    EXPECT_EQ(self->last_event.self, x);
    EXPECT_EQ(self->last_event.x, 3.0);
    EXPECT_EQ(self->last_event.y, 4.0);
    EXPECT_EQ(self->last_event.modifiers, 2);
    EXPECT_EQ(self->last_event.pointer_type, 1);
    EXPECT_EQ(self->last_event.index, 0);

    // The multitouch form takes the host's pointer record.
    zavo::mouse_event_record rec{2, 5, 10.0, 20.0, 8, 0.5, 0.25, 0.125, 1.0, 2.0};
    zell::wrapper_method_multitouch<shaped, zell::wrapper_message_name_mousedown>(x, nullptr, &rec);
    EXPECT_EQ(self->last_event.pointer_type, 2);
    EXPECT_EQ(self->last_event.index, 5);
    EXPECT_EQ(self->last_event.x, 10.0);
    EXPECT_EQ(self->last_event.y, 20.0);
    EXPECT_EQ(self->last_event.modifiers, 8);
    EXPECT_EQ(self->last_event.pointer[0], 0.5);
    EXPECT_EQ(self->last_event.pointer[4], 2.0);
    EXPECT_EQ(self->last_event.reserved[0], 0);
    // Sent to the same handler straight after the multitouch event. Pointer type 1 and pointer[0]
    // at 0.0 show that nothing of the earlier event carries over.
    zell::wrapper_method_mousewheel<shaped, zell::wrapper_message_name_mousedown>(x, nullptr, 1.0, 2.0,
                                                                                 4, 0.5, -0.5);
    EXPECT_EQ(self->last_event.x, 1.0);
    EXPECT_EQ(self->last_event.pointer_type, 1);
    EXPECT_EQ(self->last_event.pointer[0], 0.0);
}

TEST_F(registration, HostAudioBringsDsp64AndDspState) {
    zavo::object* x = make_object<shaped>("zell_shaped");
    ASSERT_NE(x, nullptr);
    shaped* self = zell::instance_of<shaped>(x);
    // Removes the setup call, and clears both logs together because the loop below pairs them by
    // index.
    self->calls.clear();
    self->arg_log.clear();
    ASSERT_EQ(zavo::zvhost_dsp_start(32000, 128), zavo::ERR_NONE);
    zavo::zvhost_run_until(zavo::zvhost_now() + 10);
    zavo::zvhost_dsp_stop();
    zavo::zvhost_idle();
    std::vector<std::string> seen;
    // Joins each call with its first argument, for example "dspsetup:2=32000.000000". A call
    // without atoms gets an empty text, so arg_log[i][0] is not read from an empty list.
    for (std::size_t i = 0; i < self->calls.size(); ++i)
        seen.push_back(self->calls[i].first + "=" +
                       (self->arg_log[i].empty() ? std::string() : std::string(self->arg_log[i][0])));
    // The order matters: one set-up with the sample rate first, then state 1 when audio starts and
    // state 0 when it stops.
    EXPECT_EQ(seen, (std::vector<std::string>{"dspsetup:2=32000.000000", "dspstate:1=1",
                                              "dspstate:1=0"}));
    EXPECT_EQ(self->samplerate(), 32000.0);
    EXPECT_EQ(self->vectorsize(), 128);
}

TEST_F(registration, MessageExceptionStaysInTheAdapter) {
    zavo::object* x = make_object<shaped>("zell_shaped");
    ASSERT_NE(x, nullptr);
    zavo::zvhost_console_clear();
    // The handler throws inside a host call. The exception has to be caught in the adapter and
    // turned into a console line, as the host code in between is not meant to pass it on.
    EXPECT_NO_THROW(zavo::zvhost_send(x, 0, zavo::gensym("throws"), 0, nullptr));
    const auto lines = console();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, zavo::ZVHOST_ERROR);
    // Searches for the text instead of comparing the whole line, since the adapter may put its own
    // words around the exception's message.
    EXPECT_NE(lines.back().text.find("message failed"), std::string::npos);
}

TEST_F(registration, AssistCopiesBoundedDescriptions) {
    zavo::object* x = make_object<shaped>("zell_shaped");
    ASSERT_NE(x, nullptr);
    struct assist_case {
        long io;
        long index;
        std::string expected; // empty: nothing written
    };
    // io 1 asks for an inlet and 2 for an outlet, with indexes from 0. Inlet 2 has 300 characters,
    // of which 255 and the closing zero fill the 256 bytes. The last four cases lie past the end
    // or below zero and must leave the buffer alone.
    const assist_case cases[] = {
        {2, 0, "first outlet"}, {2, 1, "second outlet"}, {1, 1, "second inlet"},
        {1, 2, std::string(255, 'd')}, {2, 2, ""}, {1, 5, ""}, {1, -1, ""}, {2, -3, ""},
    };
    for (const auto& c : cases) {
        // Larger than the 256 bytes the adapter may fill, so that a write beyond them lands in
        // this array and is seen by the loop below.
        char text[400];
        // Marks the untouched bytes. None of the expected descriptions starts with 'Z', so a
        // changed first byte means something was written.
        std::memset(text, 'Z', sizeof text);
        // The host passes integers in pointer slots, so io and index are widened to intptr_t
        // before the cast. The first slot is not needed here and stays null.
        zavo::object_method_imp(x, zavo::gensym("assist"), nullptr,
                                reinterpret_cast<void*>(static_cast<intptr_t>(c.io)),
                                reinterpret_cast<void*>(static_cast<intptr_t>(c.index)), text,
                                nullptr, nullptr, nullptr, nullptr);
        if (c.expected.empty()) {
            EXPECT_EQ(text[0], 'Z') << c.io << "/" << c.index;
        } else {
            EXPECT_EQ(std::string(text), c.expected) << c.io << "/" << c.index;
        }
        // Nothing beyond the host's 256 bytes.
        for (std::size_t i = 256; i < sizeof text; ++i)
            ASSERT_EQ(text[i], 'Z') << i;
    }
}

TEST_F(registration, PresetTruncatesAtThirteenValues) {
    zavo::object* x = make_object<shaped>("zell_shaped");
    ASSERT_NE(x, nullptr);
    shaped* self = zell::instance_of<shaped>(x);
    // The host keeps the preset buffer as the thing bound to the symbol "_preset".
    zavo::object* buffer = zavo::gensym("_preset")->thing;
    ASSERT_NE(buffer, nullptr);
    struct preset_case {
        std::size_t values;
        long atoms_inserted;
        bool truncated;
    };
    // Each stored line holds three leading atoms and at most 13 values. 20 values give 3 + 13 = 16
    // atoms and a warning, 13 give the same 16 without one, and none leave just the 3.
    const preset_case cases[] = {{2, 5, false}, {20, 16, true}, {13, 16, false}, {0, 3, false}};
    for (const auto& c : cases) {
        self->value_atoms.clear();
        for (std::size_t i = 0; i < c.values; ++i)
            self->value_atoms.push_back(atom(static_cast<double>(i)));
        zavo::zvhost_console_clear();
        // Serves as the old line count and also as the index of the line the next preset call
        // adds.
        const long before = zavo::zvhost_binbuf_count(buffer);
        zavo::object_method_typed(x, zavo::gensym("preset"), 0, nullptr, nullptr);
        ASSERT_EQ(zavo::zvhost_binbuf_count(buffer), before + 1) << c.values;
        long ac = 0;
        zavo::atom* av = nullptr;
        ASSERT_EQ(zavo::zvhost_binbuf_line(buffer, before, &ac, &av), zavo::ERR_NONE);
        EXPECT_EQ(ac, c.atoms_inserted) << c.values;
        // The three leading atoms are the object, its class name and the attribute name, in this
        // order.
        EXPECT_EQ(zavo::atom_getobj(&av[0]), static_cast<void*>(x));
        EXPECT_STREQ(zavo::atom_getsym(&av[1])->name, "zell_shaped");
        EXPECT_STREQ(zavo::atom_getsym(&av[2])->name, "value");
        int truncations = 0;
        for (const auto& line : console())
            if (line.text == "Too many values to be stored as a preset. Truncating list.")
                ++truncations;
        // One warning for the whole list, not one for each dropped value.
        EXPECT_EQ(truncations, c.truncated ? 1 : 0) << c.values;
    }
}

TEST_F(registration, GetAndSetValueOf) {
    zavo::object* x = make_object<shaped>("zell_shaped");
    ASSERT_NE(x, nullptr);
    shaped* self = zell::instance_of<shaped>(x);
    self->value_atoms = {atom(1.0), atom(2.0)};
    // Zero and null ask the method to allocate the atoms itself. The caller then owns them, hence
    // the sysmem_freeptr below.
    long ac = 0;
    zavo::atom* av = nullptr;
    const auto err = reinterpret_cast<intptr_t>(zavo::object_method_imp(
        x, zavo::gensym("getvalueof"), &ac, &av, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(err, zavo::ERR_NONE);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(zavo::atom_getfloat(&av[1]), 2.0);
    zavo::sysmem_freeptr(av);
    // One atom more than value holds at this point, so the setter must replace the list, length
    // included, and not fill the old one. The count travels in a pointer slot.
    atom in[3] = {atom(5.0), atom(6.0), atom(7.0)};
    zavo::object_method_imp(x, zavo::gensym("setvalueof"), reinterpret_cast<void*>(intptr_t(3)), in,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(texts(self->value_atoms),
              (std::vector<std::string>{"5.000000", "6.000000", "7.000000"}));
}

// A class whose preset read and signal set-up fail.
class failing : public zell::object<failing, threadsafe::no>, public zell::vector_operator<> {
public:
    explicit failing(const atoms& = {}) {}
    zell::inlet<> in1{this, "in", "signal"};
    zell::attribute<double, threadsafe::undefined> value{
        this, "value", 0.0, zell::visibility::hide,
        zell::getter([]() -> atoms { throw std::out_of_range("no such element"); })};
    message<> m_dspsetup{this, "dspsetup", [](const atoms&, int) -> atoms {
                             throw std::runtime_error("cannot prepare");
                         }};
    // Counts the vectors processed. Atomic, so the test may read it whichever thread the host runs
    // the operator on.
    std::atomic<long> blocks{0};
    void operator()(zell::audio_bundle, zell::audio_bundle) override { ++blocks; }
};

// Every way into a failing getter or set-up ends in an error line, never in
// an exception through the host.
TEST_F(registration, ExceptionsOfGetterAndSetUpStayInTheAdapters) {
    zavo::object* x = make_object<failing>("zell_failing");
    ASSERT_NE(x, nullptr);
    struct entry {
        const char* what;
        std::function<void()> call;
        const char* line;
    };
    // Shared by the entries through reference capture. ac must still be 0 after each one, which
    // shows that a failed read reports no atoms.
    long ac = 0;
    zavo::atom* av = nullptr;
    zavo::object* buffer = zavo::gensym("_preset")->thing;
    ASSERT_NE(buffer, nullptr);
    // Compared at the end, so lines left in the buffer by earlier tests do not matter.
    const long presetLines = zavo::zvhost_binbuf_count(buffer);
    const entry entries[] = {
        {"attribute read",
         [&] { EXPECT_EQ(zavo::object_attr_getvalueof(x, zavo::gensym("value"), &ac, &av), zavo::ERR_GENERIC); },
         "error getting attribute value: no such element"},
        {"getvalueof",
         [&] {
             zavo::object_method_imp(x, zavo::gensym("getvalueof"), &ac, &av, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
         },
         "error getting attribute value: no such element"},
        {"preset", [&] { zavo::object_method_typed(x, zavo::gensym("preset"), 0, nullptr, nullptr); },
         "error getting attribute value: no such element"},
        {"dsp64",
         [&] {
             // ASSERT_EQ returns only from this lambda. The loop goes on and still checks the
             // console for the entry.
             ASSERT_EQ(zavo::zvhost_dsp_start(44100, 64), zavo::ERR_NONE);
             zavo::zvhost_run_until(zavo::zvhost_now() + 5);
             zavo::zvhost_dsp_stop();
         },
         "error in message dspsetup: cannot prepare"},
    };
    for (const auto& e : entries) {
        zavo::zvhost_console_clear();
        EXPECT_NO_THROW(e.call()) << e.what;
        const auto lines = console();
        ASSERT_FALSE(lines.empty()) << e.what;
        // The error must be the last line printed, so a call that logs something else after it
        // fails here.
        EXPECT_EQ(lines.back().level, zavo::ZVHOST_ERROR) << e.what;
        EXPECT_EQ(lines.back().text, e.line) << e.what;
        EXPECT_EQ(ac, 0) << e.what;
    }
    // Nothing half-made reached the preset buffer, and the object that
    // could not set up stayed out of the chain.
    EXPECT_EQ(zavo::zvhost_binbuf_count(buffer), presetLines);
    // The failed dspsetup must keep the operator from being called at all, although the host's
    // audio was started and run.
    EXPECT_EQ(zell::instance_of<failing>(x)->blocks.load(), 0);
}

class float_only : public zell::object<float_only> {
public:
    explicit float_only(const atoms& = {}) {}
    atoms got;
    message<threadsafe::yes> m_float{this, "float", [this](const atoms& as, int) -> atoms {
                                         got = as;
                                         return {};
                                     }};
};

TEST_F(registration, FloatOnlyClassGetsAnIntMethod) {
    zavo::object* x = make_object<float_only>("zell_float_only");
    ASSERT_NE(x, nullptr);
    // The class declares only "float", yet the host must also find an "int" method, which leads to
    // the float handler.
    EXPECT_EQ(method_type("int"), zavo::A_LONG);
    atom three(3);
    zavo::zvhost_send(x, 0, zavo::gensym("int"), 1, &three);
    float_only* self = zell::instance_of<float_only>(x);
    ASSERT_EQ(self->got.size(), 1u);
    // The atom reaches the float handler still typed as an integer, so a handler must not assume
    // it gets a float atom.
    EXPECT_EQ(self->got[0].a_type, zavo::A_LONG);
    EXPECT_EQ(self->got[0].get_long(), 3);
}

class interface_class : public zell::object<interface_class> {
public:
    int32_t documentation_flags = 1;
    int32_t class_flags = 1;
    explicit interface_class(const atoms& = {}) {}
    // Makes this an interface class, which the test expects in the "nobox" namespace where shaped
    // is found in "box".
    bool is_ui_class() const override { return true; }
    zell::attribute<zell::symbol, threadsafe::no> fontname{this, "fontname", zell::symbol("Arial")};
};

TEST_F(registration, InterfaceClassInNobox) {
    zell::wrap_as_zavo_external<interface_class>("ui", "zell_ui");
    zavo::hclass* c = zell::this_class;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(zavo::zvhost_class_namespace(c), zavo::gensym("nobox"));
    // A "notify" method without a "notify" message answers 0.
    EXPECT_EQ(method_type("notify"), zavo::A_NATIVE);
    long ac = 0;
    zavo::atom* av = nullptr;
    // fontname is declared without any save option, yet it must carry a "save" attribute of 1 in
    // an interface class.
    ASSERT_EQ(zavo::zvhost_class_attr_attr(c, "fontname", "save", &ac, &av), zavo::ERR_NONE);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(zavo::atom_getlong(av), 1);
    // Made through the host's own constructor call, which takes the namespace explicitly. The
    // eight null arguments mean there is nothing to pass on.
    auto* x = static_cast<zavo::object*>(
        zavo::object_new_imp(zavo::gensym("nobox"), zavo::gensym("zell_ui"), nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(zavo::object_method_imp(x, zavo::gensym("notify"), zavo::gensym("s"), zavo::gensym("m"),
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    zavo::object_free(x);
}

class library_only : public zell::object<library_only> {
public:
    int32_t documentation_flags = 1;
    int32_t class_flags = 0;
    int32_t library_flags = 1;
    // Living instances, the prototype included. It is 0 both when no prototype was built and when
    // one was built and destroyed again, so the checks of this_class tell the two apart.
    static inline int alive = 0;
    explicit library_only(const atoms& = {}) { ++alive; }
    ~library_only() override { --alive; }
};

TEST_F(registration, LibraryFlagSkipsRegistrationInALibraryContext) {
    zavo::object* app = zavo::gensym("zavo")->thing;
    ASSERT_NE(app, nullptr);
    // Puts the host into a library context by setting "islib" on the application object. It must
    // be set back to 0, or the second registration would be skipped as well.
    ASSERT_EQ(zavo::object_attr_setlong(app, zavo::gensym("islib"), 1), zavo::ERR_NONE);
    zell::wrap_as_zavo_external<library_only>("lib", "zell_lib");
    EXPECT_EQ(zell::this_class, nullptr);
    EXPECT_FALSE(zell::this_class_dummy_constructed);
    EXPECT_EQ(library_only::alive, 0);
    // Outside a library context a later call registers it.
    zavo::object_attr_setlong(app, zavo::gensym("islib"), 0);
    zell::wrap_as_zavo_external<library_only>("lib", "zell_lib");
    EXPECT_NE(zell::this_class, nullptr);
    // Registration did take place this time, so 0 now means that its prototype has been destroyed.
    EXPECT_EQ(library_only::alive, 0);
}

class broken : public zell::object<broken> {
public:
    explicit broken(const atoms& = {}) { throw std::runtime_error("prototype failed"); }
};

TEST_F(registration, FailedPrototypeLeavesTheClassUnregistered) {
    zavo::zvhost_console_clear();
    // The failure is looked for on stderr, not in the host console. The capture must begin before
    // the registration and be closed before the text can be searched.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(zell::wrap_as_zavo_external<broken>("broken", "zell_broken"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("prototype failed"), std::string::npos);
    // No class and no prototype flag may remain, so that code which tests them sees the class as
    // not registered.
    EXPECT_EQ(zell::this_class, nullptr);
    EXPECT_FALSE(zell::this_class_dummy_constructed);
}

} // namespace
