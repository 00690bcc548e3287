// JSON presets: a named preset list as text, and one JSON value converted
// into a preset and copied. Only the JSON library's errors and the nesting
// bound's length error may escape the readers (the conversion's only its type
// and iterator errors and the bound); every index of a list must answer, past
// the end too.
#include "TARQ_PatcherState.h"
#include "TARQ_Presets.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void readList(const std::string& text)
{
    try {
        TARQ::PresetList list(text);
        const std::size_t n = list.size();
        for (std::size_t i = 0; i <= n; ++i) {
            const std::string name = list.presetNameAtIndex(i);
            TARQ::UniquePresetPtr preset = list.presetAtIndex(i);
            if ((i < n) != bool(preset)) std::abort();
            if (i < n && !list.presetWithName(name)) std::abort();
        }
        if (n == 0 && list.presetWithName("")) std::abort();
    } catch (const nlohmann::json::exception&) {
        // Syntax errors, names that are no text, numbers beyond a double's
        // range, and a "preset" that is neither an object nor an array.
    } catch (const std::length_error&) {
        // A "preset" nested too deep.
    }
}

void convertValue(const std::string& text)
{
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return;
    TARQ::PatcherState state;
    try {
        TARQ::convertJSONObjToPreset(json, state);
    } catch (const nlohmann::json::invalid_iterator&) {
    } catch (const nlohmann::json::type_error&) {
    } catch (const std::length_error&) {
    }
    // Whatever was filled in, also partly, copies without a failure.
    TARQ::PatcherState copy;
    TARQ::copyPreset(state, copy);
    TARQ::PatcherState again;
    TARQ::copyPreset(copy, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    readList(text);
    convertValue(text);
    return 0;
}
