/*
 * Turns a patcher's JSON description and its port counts into an ordered plan of inlets, outlets
 * and message names. planIoletLayout drives the readers, which append to one shared IoletLayout,
 * and uses the port counts for whatever the description does not settle. The tags that readOutlets
 * collects decide later, in readOutports, whether a shared outlet for port messages is needed, so
 * the outlets must be read first. Standard exceptions raised while a section is read become texts
 * in the layout's errors, and the remaining sections are still read.
 */
#include "tarq_iolet_layout.h"

#include "zell_numeric.h"

#include <exception>
#include <limits>
#include <set>

namespace tarq_wrapper {

using json = nlohmann::json;

namespace {

bool entryCounts(const json& e)
{
    // Only the presence of the keys is tested. An entry that lacks one is skipped silently, while
    // a value of the wrong type gets through and throws in readEntry.
    return e.is_object() && e.contains("index") && e.contains("tag") && e.contains("type");
}

struct Entry {
    std::string type;
    std::string tag;
    std::string indexText;
    std::string comment;
};

Entry readEntry(const json& e)
{
    Entry r;
    r.type = e.at("type").get<std::string>();
    r.tag = e.at("tag").get<std::string>();
    // The index only feeds the default label, since position in the layout follows array order. It
    // is converted even when a comment replaces that label, so an unreadable index still throws.
    r.indexText = std::to_string(readIoletIndex(e.at("index")));
    if (e.contains("comment")) r.comment = e.at("comment").get<std::string>();
    return r;
}

std::string unknownType(const Entry& e)
{
    return "unknown iolet type " + e.type + " for tag: " + e.tag;
}

// Returns true when a whole "inlets" array was walked.
bool readInlets(const json& description, IoletLayout& layout, bool& inletMade)
{
    if (!description.is_object() || !description.contains("inlets")) return false;
    try {
        const json inlets = description.at("inlets");
        if (!inlets.is_array()) return false;
        for (const json& e : inlets) {
            if (!entryCounts(e)) continue;
            const Entry entry = readEntry(e);
            if (entry.type == "signal") {
                layout.inlets.push_back({InletRole::Signal,
                                         entry.comment.empty() ? "Signal Inlet #" + entry.indexText
                                                               : entry.comment,
                                         {}});
                inletMade = true;
            } else if (entry.type == "event") {
                layout.inlets.push_back({InletRole::Event,
                                         entry.comment.empty() ? "Message Inlet #" + entry.indexText
                                                               : entry.comment,
                                         entry.tag});
                inletMade = true;
            } else if (entry.type == "midi") {
                // A MIDI entry adds no inlet here, because planIoletLayout creates those from the
                // port count. It still sets the flag, which suppresses the attribute inlet.
                inletMade = true;
            } else {
                layout.errors.push_back(unknownType(entry));
            }
        }
        return true;
    } catch (const std::exception& ex) {
        layout.errors.push_back(std::string("exception processing inlet json: ") + ex.what());
        // Entries appended before the exception stay in the layout. Returning false makes the
        // planner add the count-based signal inlets after them.
        return false;
    }
}

bool readOutlets(const json& description, IoletLayout& layout, std::set<std::string>& outletTags)
{
    if (!description.is_object() || !description.contains("outlets")) return false;
    try {
        const json outlets = description.at("outlets");
        if (!outlets.is_array()) return false;
        for (const json& e : outlets) {
            if (!entryCounts(e)) continue;
            const Entry entry = readEntry(e);
            if (entry.type == "signal") {
                layout.outlets.push_back({OutletRole::Signal,
                                          entry.comment.empty() ? "Signal Outlet #" + entry.indexText
                                                                : entry.comment,
                                          {}});
            } else if (entry.type == "event") {
                layout.outlets.push_back({OutletRole::Event,
                                          entry.comment.empty() ? "Message Outlet #" + entry.indexText
                                                                : entry.comment,
                                          entry.tag});
            } else if (entry.type != "midi") {
                layout.errors.push_back(unknownType(entry));
                // Skipping the insert below keeps the tag of an unknown type out of the set, so an
                // outport with that tag still calls for the port messages outlet.
                continue;
            }
            outletTags.insert(entry.tag);
        }
        return true;
    } catch (const std::exception& ex) {
        layout.errors.push_back(std::string("exception processing outlet json: ") + ex.what());
        return false;
    }
}

void readInports(const json& description, IoletLayout& layout, const std::regex& inportEventInRegex)
{
    if (!description.is_object() || !description.contains("inports")) return;
    try {
        for (const json& e : description.at("inports")) {
            if (!e.is_object() || !e.contains("tag")) continue;
            std::string tag = e.at("tag").get<std::string>();
            // The expression has to match the whole tag, not part of it. Tags that match get no
            // message of their own.
            if (!std::regex_match(tag, inportEventInRegex)) layout.inportMessages.push_back(std::move(tag));
        }
    } catch (const std::exception& ex) {
        layout.errors.push_back(std::string("exception processing inport json: ") + ex.what());
    }
}

void readOutports(const json& description, IoletLayout& layout, const std::set<std::string>& outletTags)
{
    if (!description.is_object() || !description.contains("outports")) return;
    try {
        const json& outports = description.at("outports");
        if (!outports.is_array()) return;
        for (const json& e : outports) {
            const std::string tag = e.at("tag").get<std::string>();
            // One outport whose tag no accepted outlet carries is enough, so the scan ends there
            // and later entries are not looked at.
            if (outletTags.count(tag) == 0) {
                layout.portMessagesOutlet = true;
                return;
            }
        }
    } catch (const std::exception& ex) {
        layout.errors.push_back(std::string("exception processing outport json: ") + ex.what());
    }
}

}  // namespace

int32_t readIoletIndex(const json& index)
{
    if (index.is_boolean()) return index.get<bool>() ? 1 : 0;
    if (index.is_number_float()) {
        return lx9::zell::saturate_cast<int32_t>(index.get<double>());
    }
    // This test must precede the signed one, because the library's is_number_integer is also true
    // for unsigned values. Read as int64_t, a value of 2^63 or more would turn negative and clamp
    // to the minimum. Here 3000000000 gives 2147483647.
    if (index.is_number_unsigned()) {
        const uint64_t u = index.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(u);
    }
    if (index.is_number_integer()) {
        const int64_t i = index.get<int64_t>();
        if (i < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
        if (i > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(i);
    }
    // Anything else raises the library's own type error, as reading it as a
    // number would.
    return index.get<int32_t>();
}

std::vector<std::string> defaultIoletNames(uint64_t count, const std::string& label)
{
    std::vector<std::string> names;
    // A single iolet keeps the bare label, while two give "Signal Inlet 1" and "Signal Inlet 2". A
    // count of zero falls through to the loop and yields an empty list.
    if (count == 1) {
        names.push_back(label);
        return names;
    }
    for (uint64_t i = 1; i <= count; ++i) names.push_back(label + " " + std::to_string(i));
    return names;
}

IoletLayout planIoletLayout(const json& description, const PatcherPortCounts& counts,
                            const std::regex& inportEventInRegex)
{
    IoletLayout layout;
    bool inletMade = false;
    const bool inletsWalked = readInlets(description, layout, inletMade);

    std::set<std::string> outletTags;
    const bool outletsWalked = readOutlets(description, layout, outletTags);

    readInports(description, layout, inportEventInRegex);

    // An "inlets" array that was walked to its end wins over the channel count, even when it is
    // empty.
    if (!inletsWalked) {
        for (auto& name : defaultIoletNames(counts.inputChannels, "Signal Inlet")) {
            layout.inlets.push_back({InletRole::Signal, std::move(name), {}});
            inletMade = true;
        }
    }
    // Reached with the flag unset when neither the description nor the channel count gave an
    // inlet, for example with an empty array. The attribute inlet then takes position 0.
    if (!inletMade) layout.inlets.push_back({InletRole::Attribute, "Attribute Inlet", {}});

    // Must be taken after all other inlets are placed and before the MIDI ones are appended. Two
    // signal inlets and one event inlet give 3, and the MIDI inlets then run on from there without
    // gaps.
    layout.firstMidiInlet = static_cast<int32_t>(layout.inlets.size());
    for (auto& name : defaultIoletNames(counts.midiInputPorts, "Midi Inlet")) {
        layout.inlets.push_back({InletRole::Midi, std::move(name), {}});
        ++layout.midiInlets;
    }

    if (!outletsWalked) {
        for (auto& name : defaultIoletNames(counts.outputChannels, "Signal Outlet"))
            layout.outlets.push_back({OutletRole::Signal, std::move(name), {}});
    }
    // One outlet serves however many MIDI output ports there are, and it comes after the signal
    // and event outlets.
    if (counts.midiOutputPorts != 0) layout.outlets.push_back({OutletRole::Midi, "Midi Outlet", {}});

    // Sets a flag only and adds nothing to the outlet list. If no outlets were described the tag
    // set is empty, so the first outport with a readable tag sets it.
    readOutports(description, layout, outletTags);
    return layout;
}

}  // namespace tarq_wrapper
