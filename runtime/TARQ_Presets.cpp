#include "TARQ_Presets.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace TARQ {

namespace {

// `level` counts objects from the outermost (1): a member object and each
// object element of an array are one level deeper. The bound keeps this
// recursion, and the recursive copies and frees of the states it builds,
// clear of the stack's end.
void convertAtLevel(const nlohmann::json& json, PatcherStateInterface& preset, int level)
{
    if (level > kMaxPresetDepth)
        throw std::length_error("preset JSON nested deeper than " + std::to_string(kMaxPresetDepth) + " levels");
    // Iterating a null or an empty array visits nothing; a non-empty array or
    // a primitive makes key() throw the library's invalid_iterator error.
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string key = it.key();
        const nlohmann::json& value = it.value();
        switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            preset.add(key.c_str(), value.get<double>());
            break;
        case nlohmann::json::value_t::string:
            preset.add(key.c_str(), value.get_ref<const std::string&>().c_str());
            break;
        case nlohmann::json::value_t::object:
            convertAtLevel(value, preset.getSubState(key.c_str()), level + 1);
            break;
        case nlohmann::json::value_t::array: {
            if (value.empty()) break;
            const nlohmann::json& first = value.front();
            if (first.is_number()) {
                list values;
                values.reserve(static_cast<Index>(value.size()));
                for (const auto& element : value) {
                    // The library would read a boolean as 0 or 1; a list holds
                    // numbers only, so anything else is the library's type_error.
                    if (!element.is_number()) element.get_ref<const nlohmann::json::number_float_t&>();
                    values.push(element.get<double>());
                }
                preset.add(key.c_str(), values);
            } else if (first.is_object()) {
                Index i = 0;
                for (const auto& element : value) {
                    convertAtLevel(element, preset.getSubStateAt(key.c_str(), i), level + 1);
                    ++i;
                }
            }
            break;
        }
        default:   // boolean, null, binary, discarded: nothing
            break;
        }
    }
}

} // namespace

void convertJSONObjToPreset(const nlohmann::json& json, PatcherStateInterface& preset)
{
    convertAtLevel(json, preset, 1);
}

void copyPreset(const PatcherState& src, PatcherStateInterface& dst)
{
    for (const auto& entry : src) {
        ConstCharPointer name = entry.first.c_str();
        const ValueHolder& value = entry.second;
        // The stored type selects the cast, so a 64-bit integer is passed on as an integer and
        // does not lose digits by way of double.
        switch (value.getType()) {
        case ValueHolder::FLOAT:
            dst.add(name, static_cast<float>(value));
            break;
        case ValueHolder::DOUBLE:
            dst.add(name, static_cast<double>(value));
            break;
        case ValueHolder::UINT32:
            dst.add(name, static_cast<unsigned int>(value));
            break;
        case ValueHolder::UINT64:
            dst.add(name, static_cast<unsigned long long>(value));
            break;
        case ValueHolder::LIST: {
            const list& source = static_cast<const list&>(value);
            list copy(source.values, source.length);
            dst.add(name, copy);
            break;
        }
        case ValueHolder::SUBSTATE:
            copyPreset(static_cast<const PatcherState&>(value), dst.getSubState(name));
            break;
        case ValueHolder::SUBSTATEMAP: {
            const Index n = value.getSubStateMapSize();
            // Source and destination use the same index, which keeps the order of the array.
            for (Index i = 0; i < n; ++i) copyPreset(value[i], dst.getSubStateAt(name, i));
            break;
        }
        default:
            break;
        }
    }
}

PresetList::PresetList(const std::string& text)
{
    const nlohmann::json parsed = nlohmann::json::parse(text);   // throws parse_error
    // Iterating an object visits its member values, so {"x": {"name": "a"}} gives the same list as
    // [{"name": "a"}]. A lone number or text is visited once as itself and skipped below, which
    // leaves the list empty.
    for (const auto& element : parsed) {
        if (!element.is_object()) continue;
        auto entry = std::make_shared<NamedPresetEntry>();
        // A missing name reads as null, which get<std::string> rejects with
        // the library's type_error, as it does any other non-text name.
        static const nlohmann::json missing;
        const auto name = element.find("name");
        entry->name = (name != element.end() ? *name : missing).get<std::string>();
        entry->preset = std::make_shared<PatcherState>();
        const auto found = element.find("preset");
        // An element without a "preset" member is still listed, with its state as constructed.
        if (found != element.end()) convertJSONObjToPreset(*found, *entry->preset);
        presets.push_back(std::move(entry));
    }
}

std::string PresetList::presetNameAtIndex(std::size_t index) const
{
    return index < presets.size() ? presets[index]->name : std::string();
}

UniquePresetPtr PresetList::presetAtIndex(std::size_t index) const
{
    if (index >= presets.size()) return nullptr;
    UniquePresetPtr copy(new PatcherState());
    copyPreset(*presets[index]->preset, *copy);
    return copy;
}

UniquePresetPtr PresetList::presetWithName(const std::string& name) const
{
    // Searches in stored order; when two entries share a name, the later one can be reached only
    // by index.
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i]->name == name) return presetAtIndex(i);
    return nullptr;
}

} // namespace TARQ
