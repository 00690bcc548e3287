// Conversion between the engine's presets (TARQ::PatcherState) and host
// dictionaries, and the reading and applying of a core object's preset.
#pragma once

#include "zavo_cxx.h"

#include <cstdint>

namespace TARQ {
class PatcherState;
class CoreObject;
}  // namespace TARQ

namespace ZavoPresetAdapter {

// How one value of a state is written into a dictionary, by its
// TARQ::ValueHolder type code.
enum class DictEntryKind {
    None,             // not carried by presets
    Float,            // dictionary_appendfloat
    String,           // dictionary_appendstring
    Dictionary,       // dictionary_appenddictionary of a new dictionary
    DictionaryArray,  // atom array of object atoms, one new dictionary each
    FloatArray,       // atom array of float atoms
};

// The writing table: every number kind that presets carry becomes a float;
// bools, 64-bit signed integers and the non-numeric kinds are left out.
constexpr DictEntryKind dictEntryKindForType(int32_t typeCode)
{
    switch (typeCode) {
        case 1:   // float
        case 2:   // double
        case 12:  // unsigned int
        case 15:  // unsigned long long
            return DictEntryKind::Float;
        case 11: return DictEntryKind::String;
        case 4: return DictEntryKind::Dictionary;
        case 5: return DictEntryKind::DictionaryArray;
        case 7: return DictEntryKind::FloatArray;
        default: return DictEntryKind::None;
    }
}

// [any] One thread at a time. Appends the state's entries to the dictionary, in
// the state's order. Throws std::out_of_range for a sub-state array whose
// indices are not 0 to size - 1; the dictionary then keeps what was appended
// before.
void toDict(const TARQ::PatcherState& state, lx9::zavo::dictionary* dict);

// [any] One thread at a time. Adds the dictionary's entries to the state: numbers
// as doubles, strings as texts, dictionaries as sub-states, float arrays as
// lists, object arrays as sub-state arrays. What cannot be read is left out.
// A dictionary nested deeper than kMaxPresetDepth levels (the given one is
// level 1) throws std::length_error; the state then holds part of it.
void fromDict(lx9::zavo::dictionary* dict, TARQ::PatcherState& state);

// [main] Hands the dictionary's preset to the engine, which applies it when
// the set event is due. A dictionary fromDict rejects throws before the
// engine sees anything, so the preset in force stays.
void setObjectPreset(TARQ::CoreObject& core, lx9::zavo::dictionary* dict);

// [any] Not the thread that runs the engine. Writes the engine's current preset into the
// dictionary. Async: asks the processing thread and polls every
// kAsyncPresetPollMs; when no block answers within kAsyncPresetTimeoutMs, the
// preset is read at once instead. Otherwise the preset is read at once on the
// calling thread.
void getObjectPreset(TARQ::CoreObject& core, lx9::zavo::dictionary* dict, bool async);

// The two halves of getObjectPreset, for callers that guard the engine
// around the immediate read. The asynchronous half answers false, writing
// nothing, when no block answered within timeoutMs (a few block periods:
// it polls, so it must never run on the thread whose blocks answer).
bool getObjectPresetAsync(TARQ::CoreObject& core, lx9::zavo::dictionary* dict, long timeoutMs);
void getObjectPresetSync(TARQ::CoreObject& core, lx9::zavo::dictionary* dict);

constexpr int kMaxPresetDepth = 512;
constexpr long kAsyncPresetPollMs = 1;
constexpr long kAsyncPresetTimeoutMs = 10;

}  // namespace ZavoPresetAdapter
