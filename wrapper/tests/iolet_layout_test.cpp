/*
 * Checks how a patcher description and its port counts become an iolet layout, without a running
 * host. Each table row holds JSON text, counts and the expected result; the parameterised test
 * parses the text, plans the layout and flattens it to strings through inletsText, outletsText and
 * join, so that a mismatch shows as two readable lines. Two plain tests cover what the table
 * leaves out: the number of MIDI inlets and the naming of default iolets. No state passes from one
 * case to another except the compiled expression, which is constant.
 */
#include "tarq_iolet_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarq_wrapper::InletRole;
using tarq_wrapper::IoletLayout;
using tarq_wrapper::OutletRole;
using tarq_wrapper::PatcherPortCounts;
using json = nlohmann::json;

// The same pattern the wrapper uses, compiled once. It accepts a lowercase "in" followed by digits
// up to the end, so "in12" matches while "in", "in1a" and "IN1" do not.
const std::regex& inportRegex()
{
    static const std::regex r("^in[[:digit:]]+$", std::regex::ECMAScript);
    return r;
}

// One text per iolet: role letter, description and tag, so a whole layout
// compares as one readable line.
std::string inletsText(const IoletLayout& l)
{
    std::string s;
    for (const auto& i : l.inlets) {
        const char* r = i.role == InletRole::Signal ? "S" : i.role == InletRole::Event ? "E"
                        : i.role == InletRole::Midi ? "M" : "A";
        // An event inlet described as "bang" with tag in1 becomes "E:bang=in1|". An empty tag
        // drops the equals sign too, so a row also proves that signal and MIDI inlets carry no
        // tag.
        s += std::string(r) + ":" + i.description + (i.tag.empty() ? "" : "=" + i.tag) + "|";
    }
    return s;
}

std::string outletsText(const IoletLayout& l)
{
    std::string s;
    for (const auto& o : l.outlets) {
        const char* r = o.role == OutletRole::Signal ? "S" : o.role == OutletRole::Event ? "E" : "M";
        s += std::string(r) + ":" + o.description + (o.tag.empty() ? "" : "=" + o.tag) + "|";
    }
    // The layout keeps this outlet as a flag outside its list, so it is added here, last, where
    // the host shows it.
    if (l.portMessagesOutlet) s += "P:Port Messages Outlet|";
    return s;
}

// Every element is closed by a bar instead of being separated by one, so an empty list gives ""
// while a list holding one empty string gives "|".
std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v) s += x + "|";
    return s;
}

// A complete, well-formed description. Its outports out2 to out4 all have an event outlet, so no
// Port Messages Outlet is expected, and its inports in1 to in5 all match the pattern, so none
// needs a message of its own.
const char* kQuibDescription = R"({
  "inlets": [
    {"type":"event","index":1,"tag":"in1","meta":{},"comment":"bang"},
    {"type":"event","index":2,"tag":"in2","meta":{},"comment":"number of bangs"},
    {"type":"event","index":3,"tag":"in3","meta":{},"comment":"bangs per second"},
    {"type":"event","index":4,"tag":"in4","meta":{},"comment":"enable"},
    {"type":"event","index":5,"tag":"in5","meta":{},"comment":"forever"}],
  "outlets": [
    {"type":"signal","index":1,"tag":"out1","meta":{},"comment":"phasor"},
    {"type":"event","index":2,"tag":"out2","meta":{},"comment":"bangs"},
    {"type":"event","index":3,"tag":"out3","meta":{},"comment":"end bang"},
    {"type":"event","index":4,"tag":"out4","meta":{},"comment":"count"}],
  "inports": [{"tag":"in1"},{"tag":"in2"},{"tag":"in3"},{"tag":"in4"},{"tag":"in5"}],
  "outports": [{"tag":"out2"},{"tag":"out3"},{"tag":"out4"}]
})";

// One row of the table. The counts are given in the order input channels, output channels, MIDI
// inputs, MIDI outputs, so {0, 0, 2, 0} means two MIDI input ports. The expected texts use the
// format of the helpers above, and an empty string means that nothing is expected.
struct LayoutCase {
    const char* name;
    const char* description;  // JSON text
    PatcherPortCounts counts;
    const char* inlets;
    const char* outlets;
    const char* inportMessages;
    int32_t firstMidiInlet;
    const char* errors;
};

// GoogleTest finds this overload through the namespace of LayoutCase and prints the row's name in
// place of its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Rows differ in small but deliberate ways. A missing or non-array "inlets" brings the default
// signal inlets, while an empty array is taken at its word and leaves just the attribute inlet.
// Entries lacking a type or an index are skipped silently, but a member of the wrong kind ends the
// reading: what was read before it stays, later entries are lost, and for inlets the defaults are
// appended. An attribute inlet appears when no signal or event inlet resulted, unless the
// description itself lists a MIDI inlet. Indices are truncated or saturated: 2.9 gives 2, and
// 1e300 gives 2147483647.
const LayoutCase kCases[] = {
    {"the quib patch", kQuibDescription, {0, 1, 0, 0},
     "E:bang=in1|E:number of bangs=in2|E:bangs per second=in3|E:enable=in4|E:forever=in5|",
     "S:phasor|E:bangs=out2|E:end bang=out3|E:count=out4|", "", 5, ""},
    {"no inlets member, two signal inputs", R"({})", {2, 0, 0, 0},
     "S:Signal Inlet 1|S:Signal Inlet 2|", "", "", 2, ""},
    {"no inlets member, one signal input", R"({})", {1, 1, 0, 0}, "S:Signal Inlet|", "S:Signal Outlet|",
     "", 1, ""},
    {"description not an object", R"([1,2,3])", {0, 2, 0, 0}, "A:Attribute Inlet|",
     "S:Signal Outlet 1|S:Signal Outlet 2|", "", 1, ""},
    {"empty inlets array hides the signal inputs", R"({"inlets":[]})", {2, 0, 0, 0},
     "A:Attribute Inlet|", "", "", 1, ""},
    {"inlets not an array falls back to defaults", R"({"inlets":{"a":1}})", {1, 0, 0, 0},
     "S:Signal Inlet|", "", "", 1, ""},
    {"only midi inlets need no attribute inlet",
     R"({"inlets":[{"type":"midi","index":1,"tag":"in1"}]})", {0, 0, 2, 0},
     "M:Midi Inlet 1|M:Midi Inlet 2|", "", "", 0, ""},
    {"one midi port", R"({"inlets":[]})", {0, 0, 1, 0}, "A:Attribute Inlet|M:Midi Inlet|", "", "", 1,
     ""},
    {"unknown inlet type",
     R"({"inlets":[{"type":"audio","index":1,"tag":"x"},{"type":"signal","index":2,"tag":"s"}]})",
     {0, 0, 0, 0}, "S:Signal Inlet #2|", "", "", 1, "unknown iolet type audio for tag: x|"},
    {"unknown type alone leaves the attribute inlet",
     R"({"inlets":[{"type":"audio","index":1,"tag":"x"}]})", {3, 0, 0, 0}, "A:Attribute Inlet|", "",
     "", 1, "unknown iolet type audio for tag: x|"},
    {"empty comment gets the default description",
     R"({"inlets":[{"type":"event","index":3,"tag":"in3","comment":""}]})", {0, 0, 0, 0},
     "E:Message Inlet #3=in3|", "", "", 1, ""},
    {"index of every number kind",
     R"({"inlets":[{"type":"signal","index":2.9,"tag":"a"},{"type":"signal","index":true,"tag":"b"},
                   {"type":"signal","index":-4,"tag":"c"},{"type":"signal","index":1e300,"tag":"d"},
                   {"type":"signal","index":18446744073709551615,"tag":"e"}]})",
     {0, 0, 0, 0},
     "S:Signal Inlet #2|S:Signal Inlet #1|S:Signal Inlet #-4|S:Signal Inlet #2147483647|"
     "S:Signal Inlet #2147483647|",
     "", "", 5, ""},
    {"entries that do not count are skipped",
     R"({"inlets":[1,"x",null,{"type":"event","tag":"in1"},{"index":1,"tag":"in1"},
                   {"type":"event","index":1,"tag":"in1"}]})",
     {0, 0, 0, 0}, "E:Message Inlet #1=in1|", "", "", 1, ""},
    {"index of the wrong kind ends the reading and adds the defaults",
     R"({"inlets":[{"type":"event","index":1,"tag":"in1"},{"type":"event","index":"2","tag":"in2"},
                   {"type":"event","index":3,"tag":"in3"}]})",
     {1, 0, 0, 0}, "E:Message Inlet #1=in1|S:Signal Inlet|", "", "", 2,
     "exception processing inlet json: [json.exception.type_error.302] type must be number, but is "
     "string|"},
    {"tag of the wrong kind in an outlet",
     R"({"outlets":[{"type":"event","index":1,"tag":7}]})", {0, 1, 0, 0}, "A:Attribute Inlet|",
     "S:Signal Outlet|", "", 1,
     "exception processing outlet json: [json.exception.type_error.302] type must be string, but is "
     "number|"},
    {"comment of the wrong kind",
     R"({"inlets":[{"type":"event","index":1,"tag":"in1","comment":5}]})", {0, 0, 0, 0},
     "A:Attribute Inlet|", "", "", 1,
     "exception processing inlet json: [json.exception.type_error.302] type must be string, but is "
     "number|"},
    {"inport tags that need a message",
     R"({"inports":[{"tag":"in12"},{"tag":"in"},{"tag":"in1a"},{"tag":"IN1"},{"tag":"freq"},{"x":1},3]})",
     {0, 0, 0, 0}, "A:Attribute Inlet|", "", "in|in1a|IN1|freq|", 1, ""},
    {"inports as an object of entries",
     R"({"inports":{"a":{"tag":"freq"},"b":{"tag":"in3"}}})", {0, 0, 0, 0}, "A:Attribute Inlet|", "",
     "freq|", 1, ""},
    {"inports as one entry object iterate its values", R"({"inports":{"tag":"freq"}})", {0, 0, 0, 0},
     "A:Attribute Inlet|", "", "", 1, ""},
    {"inports as a scalar", R"({"inports":5})", {0, 0, 0, 0}, "A:Attribute Inlet|", "", "", 1, ""},
    {"inport tag of the wrong kind", R"({"inports":[{"tag":"gain"},{"tag":1},{"tag":"late"}]})",
     {0, 0, 0, 0}, "A:Attribute Inlet|", "", "gain|", 1,
     "exception processing inport json: [json.exception.type_error.302] type must be string, but is "
     "number|"},
    {"one port messages outlet for several missing tags",
     R"({"outlets":[{"type":"event","index":1,"tag":"out1"}],
        "outports":[{"tag":"out1"},{"tag":"a"},{"tag":"b"}]})",
     {0, 0, 0, 0}, "A:Attribute Inlet|", "E:Message Outlet #1=out1|P:Port Messages Outlet|", "", 1,
     ""},
    {"an outport listed only as midi outlet needs no port messages outlet",
     R"({"outlets":[{"type":"midi","index":1,"tag":"midiout"}],"outports":[{"tag":"midiout"}]})",
     {0, 0, 0, 1}, "A:Attribute Inlet|", "M:Midi Outlet|", "", 1, ""},
    {"unknown outlet type does not serve its outport",
     R"({"outlets":[{"type":"audio","index":1,"tag":"o"}],"outports":[{"tag":"o"}]})", {0, 0, 0, 0},
     "A:Attribute Inlet|", "P:Port Messages Outlet|", "", 1, "unknown iolet type audio for tag: o|"},
    {"bad outport entry makes no port messages outlet",
     R"({"outlets":[],"outports":[5,{"tag":"x"}]})", {0, 0, 0, 0}, "A:Attribute Inlet|", "", "", 1,
     "exception processing outport json: [json.exception.type_error.304] cannot use at() with number|"},
    {"outport entry without tag",
     R"({"outlets":[],"outports":[{"name":"x"}]})", {0, 0, 0, 0}, "A:Attribute Inlet|", "", "", 1,
     "exception processing outport json: [json.exception.out_of_range.403] key 'tag' not found|"},
    {"outports not an array", R"({"outports":{"tag":"x"}})", {0, 2, 0, 0}, "A:Attribute Inlet|",
     "S:Signal Outlet 1|S:Signal Outlet 2|", "", 1, ""},
    {"three midi output ports give one midi outlet", R"({"outlets":[]})", {0, 0, 0, 3},
     "A:Attribute Inlet|", "M:Midi Outlet|", "", 1, ""},
};

// Empty because it only carries the row as the test parameter.
class IoletLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(IoletLayoutTable, FollowsDescription)
{
    const LayoutCase& c = GetParam();
    // The rows hold valid JSON even where the description is malformed; a syntax error would throw
    // here, before the planner is reached.
    const json description = json::parse(c.description);
    const IoletLayout l = tarq_wrapper::planIoletLayout(description, c.counts, inportRegex());
    // The EXPECT checks let the remaining comparisons run after a mismatch, so one run shows every
    // field that is off.
    EXPECT_EQ(inletsText(l), c.inlets) << c.name;
    EXPECT_EQ(outletsText(l), c.outlets) << c.name;
    // These are the inport tags the pattern rejects, in description order. After a bad entry the
    // earlier ones remain: gain is kept and late is never reached.
    EXPECT_EQ(join(l.inportMessages), c.inportMessages) << c.name;
    // In every row this equals the number of inlets ahead of the MIDI ones: 5 for the quib patch,
    // 0 when there are only MIDI inlets.
    EXPECT_EQ(l.firstMidiInlet, c.firstMidiInlet) << c.name;
    // The expected lines include the JSON library's own exception text, so a library release that
    // rewords it would change these results.
    EXPECT_EQ(join(l.errors), c.errors) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Descriptions, IoletLayoutTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string n;
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "one midi port" becomes "one_midi_port". Names must stay distinct
                             // after that replacement. The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// A default-constructed json is null, which is also what the wrapper holds when its embedded
// description does not parse. The counts alone then decide the layout, with the MIDI inlet after
// the attribute inlet and the MIDI outlet after the signal outlets.
TEST(IoletLayout, NullDescriptionUsesDefaults)
{
    const IoletLayout l = tarq_wrapper::planIoletLayout(json(), {0, 2, 1, 1}, inportRegex());
    EXPECT_EQ(inletsText(l), "A:Attribute Inlet|M:Midi Inlet|");
    EXPECT_EQ(outletsText(l), "S:Signal Outlet 1|S:Signal Outlet 2|M:Midi Outlet|");
    // The table has no column for this count, so it is checked here.
    EXPECT_EQ(l.midiInlets, 1u);
}

// Covers the three branches of the rule: nothing for 0, the bare label for 1, and numbering from 1
// as soon as there is more than one.
TEST(IoletNames, NamingRule)
{
    EXPECT_EQ(join(tarq_wrapper::defaultIoletNames(0, "X")), "");
    EXPECT_EQ(join(tarq_wrapper::defaultIoletNames(1, "Signal Inlet")), "Signal Inlet|");
    EXPECT_EQ(join(tarq_wrapper::defaultIoletNames(3, "Midi Inlet")),
              "Midi Inlet 1|Midi Inlet 2|Midi Inlet 3|");
}

}  // namespace
