// The embedded patch description: compact JSON, members in their fixed
// order, and consistent with what the patcher class answers.
#include "tarq_description.h"
#include "tarq_source.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <vector>

namespace {

using ordered = nlohmann::ordered_json;

// Parses the text afresh on each call. The ordered variant of the JSON type keeps members as they
// stand in the text, whereas the default one sorts them by key and would hide a wrong order.
// Malformed text throws, which fails the calling test.
ordered parsed() { return ordered::parse(TARQ::patcherDescriptionJSON); }

// Returns the member names in document order. Comparing the result with a list therefore catches
// missing, extra and swapped members in one check.
std::vector<std::string> keysOf(const ordered& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(PatcherDescription, CompactWithMembersInOrder)
{
    const std::string text = TARQ::patcherDescriptionJSON;
    EXPECT_EQ(parsed().dump(), text);   // no whitespace outside strings, integers only
    const ordered d = parsed();
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"parameters", "numParameters", "numSignalInParameters",
                                                   "numSignalOutParameters", "numInputChannels", "numOutputChannels",
                                                   "numMidiInputPorts", "numMidiOutputPorts", "transportUsed",
                                                   "externalDataRefs", "patcherSerial", "inports", "outports",
                                                   "inlets", "outlets", "presetid", "meta"}));
    // The type is checked as well as the emptiness, because empty() is also true for null and for
    // an empty object.
    EXPECT_TRUE(d["parameters"].is_array() && d["parameters"].empty());
    EXPECT_TRUE(d["externalDataRefs"].is_array() && d["externalDataRefs"].empty());
    EXPECT_EQ(d["transportUsed"], false);
    EXPECT_EQ(d["patcherSerial"], 0);
    EXPECT_EQ(d["presetid"], "tarq");
    EXPECT_EQ(keysOf(d["meta"]),
              (std::vector<std::string>{"architecture", "filename", "tarqobjname", "zavoversion", "tarqversion", "name"}));
    EXPECT_EQ(d["meta"]["architecture"], "x64");
    EXPECT_EQ(d["meta"]["filename"], "quib_tarq.zavopat");
    EXPECT_EQ(d["meta"]["tarqobjname"], "tarqmatic");
    EXPECT_EQ(d["meta"]["name"], "quib");
    for (const char* version : {"zavoversion", "tarqversion"}) {
        // Only the form is checked, digits in three groups parted by two dots as in 1.2.3, so a
        // new version number does not break the test.
        const std::string v = d["meta"][version];
        int dots = 0;
        for (char c : v) {
            if (c == '.') dots++;
            else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << v;
        }
        EXPECT_EQ(dots, 2) << v;
    }
}

TEST(PatcherDescription, PortsAndIolets)
{
    const ordered d = parsed();
    struct Port {
        const char* array;
        std::vector<std::string> tags;
    } ports[] = {{"inports", {"in2", "in3", "in4", "in1", "in5"}}, {"outports", {"out2", "out3", "out4"}}};
    for (const Port& p : ports) {
        // Stops the test on a wrong size, since the loop below indexes the array by the expected
        // tags.
        ASSERT_EQ(d[p.array].size(), p.tags.size());
        for (size_t i = 0; i < p.tags.size(); i++) {
            EXPECT_EQ(keysOf(d[p.array][i]), (std::vector<std::string>{"tag", "meta"}));
            EXPECT_EQ(d[p.array][i]["tag"], p.tags[i]);
            EXPECT_EQ(d[p.array][i]["meta"], "");
        }
    }
    // One expected inlet or outlet. The index counts from 1 within its own array, and the signal
    // outlet takes number 1, so the event outlets start at 2 and match the digits in their tags.
    struct Iolet {
        const char* array;
        const char* type;
        int index;
        const char* tag;
        const char* comment;
    } iolets[] = {
        {"inlets", "event", 1, "in1", "bang"},
        {"inlets", "event", 2, "in2", "number of bangs"},
        {"inlets", "event", 3, "in3", "bangs per second"},
        {"inlets", "event", 4, "in4", "enable"},
        {"inlets", "event", 5, "in5", "forever"},
        {"outlets", "signal", 1, "out1", "phasor"},
        {"outlets", "event", 2, "out2", "bangs"},
        {"outlets", "event", 3, "out3", "end bang"},
        {"outlets", "event", 4, "out4", "count"},
    };
    EXPECT_EQ(d["inlets"].size(), 5u);
    EXPECT_EQ(d["outlets"].size(), 4u);
    for (const Iolet& io : iolets) {
        // Turns the 1-based index into an array position: out2 has index 2 and sits at position 1.
        // The entry's own index member is then compared with the 1-based number.
        const ordered& e = d[io.array][io.index - 1];
        EXPECT_EQ(keysOf(e), (std::vector<std::string>{"type", "index", "tag", "meta", "comment"}));
        EXPECT_EQ(e["type"], io.type);
        EXPECT_EQ(e["index"], io.index);
        EXPECT_EQ(e["tag"], io.tag);
        EXPECT_EQ(e["meta"], "");
        EXPECT_EQ(e["comment"], io.comment);
    }
}

TEST(PatcherDescription, AgreesWithTheClass)
{
    const ordered d = parsed();
    TARQ::tarqmatic p;
    // The description and the class state these numbers separately, and a host may read either
    // one, so they have to agree.
    EXPECT_EQ(d["numOutputChannels"], p.getNumOutputChannels());
    EXPECT_EQ(d["numInputChannels"], p.getNumInputChannels());
    EXPECT_EQ(d["numMidiInputPorts"], p.getNumMidiInputPorts());
    EXPECT_EQ(d["numMidiOutputPorts"], p.getNumMidiOutputPorts());
    EXPECT_EQ(d["numParameters"], p.getNumParameters());
    EXPECT_EQ(d["numSignalInParameters"], p.getNumSignalInParameters());
    EXPECT_EQ(d["numSignalOutParameters"], p.getNumSignalOutParameters());

    // The port arrays are the message-info table's inports and outports, in order.
    std::vector<std::string> inports, outports;
    // Splits the table by type while keeping its order, so the comparison below covers order as
    // well as content. The inports come out as in2, in3, in4, in1, in5, unlike the inlets, which
    // run from in1 to in5.
    for (TARQ::Index i = 0; i < p.getNumMessages(); i++) {
        const TARQ::MessageInfo* info = p.getMessageInfo(i);
        (info->type == TARQ::MessageInport ? inports : outports).push_back(info->tag);
    }
    for (const auto& [array, fromTable] : {std::make_pair("inports", inports), std::make_pair("outports", outports)}) {
        ASSERT_EQ(d[array].size(), fromTable.size());
        for (size_t i = 0; i < fromTable.size(); i++) {
            const std::string tag = d[array][i]["tag"];
            EXPECT_EQ(tag, fromTable[i]);
            // Hashing the tag and resolving it must give the same text back, which shows that a
            // message addressed by the described name reaches a tag the class knows.
            EXPECT_EQ(p.resolveTag(TARQ::TAG(tag.c_str())), tag);
        }
    }
    for (const auto& io : d["inlets"]) {
        const std::string tag = io["tag"];
        EXPECT_EQ(p.resolveTag(TARQ::TAG(tag.c_str())), tag);
    }
    // The outlets are not looped over like the inlets, because out1 carries a signal and has no
    // message tag.
    EXPECT_STREQ(p.resolveTag(TARQ::TAG("out1")), "");
}

} // namespace
