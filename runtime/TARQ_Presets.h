// Presets read from JSON, preset copies and lists of named presets.
// [any]: one thread at a time per object.
#pragma once

#include "TARQ_PatcherState.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace TARQ {

constexpr int kMaxPresetDepth = 512;

// Fills `preset` from a JSON object: numbers become doubles, strings texts,
// objects sub-states, arrays of numbers lists and arrays of objects sub-state
// arrays; booleans, nulls, empty arrays and other arrays contribute nothing.
// A null or an empty array adds nothing. Any other non-object value throws
// nlohmann::json::invalid_iterator; an array starting with a number that holds
// a non-number throws nlohmann::json::type_error. An object nested deeper than
// kMaxPresetDepth levels (the given one is level 1; the object elements of an
// array are one level below the object holding it, arrays themselves are no
// level) throws std::length_error, empty or not. A partly filled state stays.
void convertJSONObjToPreset(const nlohmann::json& json, PatcherStateInterface& preset);

// Copies floats, doubles, unsigned 32/64-bit numbers, lists, sub-states and
// sub-state arrays (indices 0 to size - 1; a missing index throws
// std::out_of_range). Existing names of `dst` keep their values.
void copyPreset(const PatcherState& src, PatcherStateInterface& dst);

struct NamedPresetEntry {
    std::string name;
    std::shared_ptr<PatcherState> preset;
};

// Named presets parsed once from JSON text (an array or object of
// {"name": text, "preset": object} elements; other elements are skipped).
// Failures are the JSON library's exceptions (all nlohmann::json::exception):
// parse_error for malformed text, out_of_range for a number beyond a double's
// range, type_error for a missing or non-text name; and whatever
// convertJSONObjToPreset throws for the "preset" member, std::length_error
// for one nested too deep among them. Read-only after
// construction; every access returns a fresh copy.
class PresetList {
public:
    explicit PresetList(const std::string& json);

    std::size_t size() const { return presets.size(); }
    // "" when index >= size().
    std::string presetNameAtIndex(std::size_t index) const;
    // A new copy of the preset, or an empty handle when index >= size().
    UniquePresetPtr presetAtIndex(std::size_t index) const;
    // The first entry with exactly this name, copied; empty handle when none.
    UniquePresetPtr presetWithName(const std::string& name) const;

private:
    std::vector<std::shared_ptr<NamedPresetEntry>> presets;
};

} // namespace TARQ
