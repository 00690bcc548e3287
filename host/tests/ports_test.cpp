// Outlets, inlets and how a message to an inlet finds its method.
#include "host_test_support.h"

namespace {

using hosttest::F;
using hosttest::L;
using hosttest::S;

// Checks how the host numbers outlets and inlets and how it picks a method for a message, using
// two small classes registered here. Node has signal inlets and a catch-all method, while Plain
// has a proxy inlet and takes just floats and lists. Their methods write what they were called
// with to g_log, and the tests compare that text with what was sent. What leaves an outlet is read
// back through sent(), and refusals through the error lines.
struct Node {
    // This has to stay the first member: the tests cast between the host's object pointer and
    // Node.
    sigobject ob;
    void* out[3];
    std::vector<std::string>* log;
    double level;
};

hclass* g_node = nullptr;
hclass* g_plain = nullptr;
std::vector<std::string> g_log;

void* node_new(symbol*, long ac, atom*) {
    auto* x = static_cast<Node*>(object_alloc(g_node));
    // The number of arguments decides, not their value: one argument gives three signal inlets,
    // none gives one.
    z_dsp_setup(&x->ob, ac > 0 ? 3 : 1);
    // Made last to first, as a patch shows them: out[0] is the leftmost.
    x->out[2] = outlet_new(x, "signal");
    x->out[1] = outlet_new(x, nullptr);
    x->out[0] = outlet_new(x, "");
    return x;
}

// The inlet is asked for while the message is being served; once it is over, proxy_getinlet gives
// 0 again.
void node_int(Node* x, atom_long v) { g_log.push_back("int " + std::to_string(v) + " @" + std::to_string(proxy_getinlet(x))); }
void node_bang(Node* x) { g_log.push_back("bang @" + std::to_string(proxy_getinlet(x))); }
void node_anything(Node*, symbol* s, long ac, atom*) { g_log.push_back(std::string("anything ") + s->name + " " + std::to_string(ac)); }
void node_hidden(Node*) { g_log.push_back("hidden"); }

struct Plain {
    object ob;
};

void plain_float(Plain* x, double v) { g_log.push_back("float " + std::to_string(v) + " @" + std::to_string(proxy_getinlet(x))); }
void plain_list(Plain*, symbol*, long ac, atom*) { g_log.push_back("list " + std::to_string(ac)); }
void* plain_new(symbol*, long, atom*) {
    auto* x = static_cast<Plain*>(object_alloc(g_plain));
    // One proxy with number 2 is enough for three inlets, 0 to 2, as the tests below expect.
    proxy_new(x, 2, nullptr);
    return x;
}

void classes() {
    // The classes stay in globals for the whole process, so later tests must not register them a
    // second time.
    if (g_node) return;
    g_node = class_new("host.node", hosttest::method(node_new), nullptr, sizeof(Node), nullptr, A_ANY, 0);
    class_addmethod(g_node, hosttest::method(node_int), "int", A_LONG, 0);
    class_addmethod(g_node, hosttest::method(node_bang), "bang", A_NONE, 0);
    class_addmethod(g_node, hosttest::method(node_anything), "anything", A_ANY, 0);
    // A_NATIVE keeps this method out of reach of messages: "hidden" sent to an inlet ends up in
    // node_anything.
    class_addmethod(g_node, hosttest::method(node_hidden), "hidden", A_NATIVE, 0);
    class_addattr(g_node, attr_offset_new("level", gensym("float64"), 0, nullptr, nullptr, offsetof(Node, level)));
    class_dspinit(g_node);
    class_register(gensym("box"), g_node);
    // Plain gets no "int", "bang" or "anything", so its cases show conversion to float and a
    // message that finds no method.
    g_plain = class_new("host.plain", hosttest::method(plain_new), nullptr, sizeof(Plain), nullptr, A_ANY, 0);
    class_addmethod(g_plain, hosttest::method(plain_float), "float", A_FLOAT, 0);
    class_addmethod(g_plain, hosttest::method(plain_list), "list", A_ANY, 0);
    class_register(gensym("box"), g_plain);
}

class Ports : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        classes();
        // The log is a global and would otherwise carry lines over from the test before.
        g_log.clear();
    }
};

TEST_F(Ports, OutletsAreNumberedFromTheLeftAndReportWhatTheySend) {
    atom one = L(1);
    auto* x = reinterpret_cast<Node*>(zvhost_new_object("host.node", 1, &one));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(zvhost_outlet_count(&x->ob.ob), 3);
    EXPECT_EQ(zvhost_inlet_count(&x->ob.ob), 3);
    atom two[2] = {F(1.5), L(2)};
    outlet_list(x->out[0], nullptr, 2, two);
    outlet_anything(x->out[1], gensym("bang"), 0, nullptr);
    outlet_anything(x->out[1], gensym("set"), 2, two);
    outlet_list(nullptr, nullptr, 1, two);  // no outlet: nothing
    // Four calls leave three records, since the one without an outlet sends nothing. A null
    // selector in outlet_list is reported as "list".
    auto s = sent();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].outlet, 0);
    EXPECT_EQ(s[0].selector, "list");
    ASSERT_EQ(s[0].args.size(), 2u);
    EXPECT_EQ(atom_getfloat(&s[0].args[0]), 1.5);
    EXPECT_EQ(s[1].outlet, 1);
    EXPECT_EQ(s[1].selector, "bang");
    EXPECT_TRUE(s[1].args.empty());
    EXPECT_EQ(s[2].selector, "set");
    EXPECT_EQ(s[2].x, &x->ob.ob);
    EXPECT_EQ(s[2].thread, "main");
}

TEST_F(Ports, MessagesFindTheirMethodsAsAPatchCordWould) {
    atom one = L(1);
    object* node = zvhost_new_object("host.node", 1, &one);
    object* plain = zvhost_new_object("host.plain", 0, nullptr);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(zvhost_inlet_count(plain), 3);
    struct Case {
        object* x;
        long inlet;
        const char* sel;
        std::vector<atom> args;
        errcode result;
        const char* call;  // "" when no method runs
    };
    // A missing method is made up for where the arguments allow it. Node has no "float", so 2.5
    // arrives as int 2; a list of one number is taken as that number, and a longer list goes to
    // "anything". Plain has no "int", so 3 arrives as float 3.0. The last three rows fail for
    // different reasons: no method fits, inlet 3 lies outside 0 to 2, and "int" comes without its
    // number.
    const Case cases[] = {
        {node, 2, "int", {L(4)}, ERR_NONE, "int 4 @2"},
        {node, 0, "float", {F(2.5)}, ERR_NONE, "int 2 @0"},
        {node, 1, "bang", {}, ERR_NONE, "bang @1"},
        {node, 0, "list", {L(9)}, ERR_NONE, "int 9 @0"},
        {node, 0, "list", {L(1), L(2)}, ERR_NONE, "anything list 2"},
        {node, 0, "foo", {L(1), L(2), L(3)}, ERR_NONE, "anything foo 3"},
        {node, 0, "hidden", {}, ERR_NONE, "anything hidden 0"},
        {plain, 2, "int", {L(3)}, ERR_NONE, "float 3.000000 @2"},
        {plain, 0, "list", {L(1), L(2)}, ERR_NONE, "list 2"},
        {plain, 0, "foo", {}, ERR_GENERIC, ""},
        {plain, 3, "int", {L(1)}, ERR_GENERIC, ""},
        {node, 0, "int", {}, ERR_GENERIC, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sel) + " to inlet " + std::to_string(c.inlet));
        g_log.clear();
        // The cases are const, while the send takes a pointer to atoms it could write to, so it
        // gets a copy.
        std::vector<atom> args = c.args;
        EXPECT_EQ(zvhost_send(c.x, c.inlet, gensym(c.sel), (long)args.size(), args.data()), c.result);
        if (*c.call) {
            // Exactly one line means that the message was not also passed on to a second method.
            ASSERT_EQ(g_log.size(), 1u);
            EXPECT_EQ(g_log[0], c.call);
        } else {
            EXPECT_TRUE(g_log.empty());
        }
    }
    auto errors = lines(ZVHOST_ERROR);
    // The three failing rows give one error line apiece, in the order of the table; the
    // conversions above them report nothing.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "host.plain: doesn't understand \"foo\"");
    EXPECT_EQ(errors[1], "host.plain: no inlet 3 (it has 3)");
    EXPECT_EQ(errors[2], "host.node: int needs a number");
    EXPECT_EQ(proxy_getinlet(node), 0) << "outside a message the inlet is 0";
}

TEST_F(Ports, AnAttributeNameSetsTheAttribute) {
    auto* x = reinterpret_cast<Node*>(zvhost_new_object("host.node", 0, nullptr));
    EXPECT_EQ(zvhost_inlet_count(&x->ob.ob), 1);
    atom v = F(0.25);
    // "level" is an attribute and not a method, so "anything" does not see it.
    EXPECT_EQ(zvhost_send(&x->ob.ob, 0, gensym("level"), 1, &v), ERR_NONE);
    // 0.25 has an exact binary form, so an exact comparison holds.
    EXPECT_EQ(x->level, 0.25);
    EXPECT_TRUE(g_log.empty());
}

}  // namespace
