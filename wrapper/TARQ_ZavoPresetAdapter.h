// Conversion between the engine's presets (TARQ::PatcherState) and host
// dictionaries, and the reading and applying of a core object's preset.
#pragma once

#include "TARQ_Presets.h"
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

// How an asynchronous read waits for the processing thread to answer. It
// measures the wait on the monotonic clock (and, where host time passes
// only while the caller sleeps, in the time its sleeps asked for), and
// polls, sleeping kAsyncPresetPollMs at a time. Once a poll has lasted
// kCoarseSleepMs or more (a coarse timer: the bound leaves room for that
// one), the waits of the process spin instead, giving way with yield, for
// the first spinMs (a running block answers within a block period, sooner
// than a coarse sleep ends) and for the last kLongestShortSleepMs of the
// bound (so that no sleep ends past it), and sleep only in between.
struct AsyncWait {
    double boundMs;  // gives up after this long
    double spinMs;   // spins, without sleeping, this long first
};

// The wait for blocks of blockMs: a bound of four block periods (rounded up
// to the poll) plus kLongestShortSleepMs, at most kAsyncPresetMaxWaitMs;
// two block periods of spinning, at most kLongestShortSleepMs.
AsyncWait asyncPresetWait(double blockMs);

// [any] Not the thread that runs the engine. Writes the engine's current preset into the
// dictionary. Async: asks the processing thread and waits as
// asyncPresetWait(kAsyncPresetBlockMs) says; when no block answers in time,
// the preset is read at once instead. Otherwise the preset is read at once
// on the calling thread.
void getObjectPreset(TARQ::CoreObject& core, lx9::zavo::dictionary* dict, bool async);

// The two halves of getObjectPreset, for callers that guard the engine
// around the immediate read. The asynchronous half answers false, writing
// nothing, when no block answered within the wait (it waits, so it must
// never run on the thread whose blocks answer).
bool getObjectPresetAsync(TARQ::CoreObject& core, lx9::zavo::dictionary* dict, const AsyncWait& wait);
void getObjectPresetSync(TARQ::CoreObject& core, lx9::zavo::dictionary* dict);

// The same bound as the engine's JSON preset reader.
constexpr int kMaxPresetDepth = TARQ::kMaxPresetDepth;
constexpr long kAsyncPresetPollMs = 1;
// The longest a short sleep may last: a whole timer tick, 15.625 ms on a
// stock Windows timer, and a margin.
constexpr double kLongestShortSleepMs = 20;
// A poll that lasts this long shows a coarse timer (ticks of 10 ms and more).
constexpr double kCoarseSleepMs = 10;
constexpr double kAsyncPresetMaxWaitMs = 1000;
// The block period getObjectPreset assumes: 64 samples at 44.1 kHz.
constexpr double kAsyncPresetBlockMs = 64 * 1000.0 / 44100;

}  // namespace ZavoPresetAdapter
