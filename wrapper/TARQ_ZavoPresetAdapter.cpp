/*
 * Converts engine presets to host dictionaries and back, and moves them into and out of the engine
 * core. toDict() and fromDictAt() walk the two tree forms recursively, one dictionary per
 * sub-state and one atom array per list or sub-state array. Setting a preset builds a complete
 * state first and then gives it to the core. Getting one can ask the core asynchronously and poll
 * for the answer within a bound; if that times out, the synchronous call is used instead.
 */
#include "TARQ_ZavoPresetAdapter.h"

#include "TARQ.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ZavoPresetAdapter {

namespace zavo = lx9::zavo;

namespace {

// Host atom arrays made with atom_alloc_array, freed on every way out.
struct AtomArray {
    long count = 0;
    zavo::atom* atoms = nullptr;
    char allocated = 0;

    explicit AtomArray(long n) { zavo::atom_alloc_array(n, &count, &atoms, &allocated); }
    ~AtomArray()
    {
        // Frees the atom memory only, and only when the host reported an allocation. Objects that
        // the atoms point to are not touched, so their ownership has to be settled separately.
        if (allocated && atoms) zavo::sysmem_freeptr(atoms);
    }
    // A copy would free the same atom memory a second time.
    AtomArray(const AtomArray&) = delete;
    AtomArray& operator=(const AtomArray&) = delete;
    // Has to be checked before writing atoms 0 to n - 1, since the constructor does not report a
    // failed or short allocation.
    bool usable(long n) const { return atoms != nullptr && count >= n; }
};

void appendSubStateArray(const TARQ::ValueHolder& holder, zavo::dictionary* dict, zavo::symbol* key)
{
    const auto n = static_cast<long>(holder.getSubStateMapSize());
    // An empty array, like a failed allocation below, leaves the key out of the dictionary.
    if (n <= 0) return;
    AtomArray array(n);
    if (!array.usable(n)) return;
    std::vector<zavo::dictionary*> made;
    try {
        for (long i = 0; i < n; ++i) {
            const TARQ::PatcherState& element = holder[static_cast<TARQ::Index>(i)];
            zavo::dictionary* sub = zavo::dictionary_new();
            // Recorded before it is filled, so that the handler below also frees the
            // sub-dictionary whose conversion threw. Nothing has been appended to dict by then, so
            // all of them still belong to this function.
            made.push_back(sub);
            toDict(element, sub);
            zavo::atom_setobj(&array.atoms[i], sub);
        }
    } catch (...) {
        for (zavo::dictionary* sub : made) zavo::object_free(sub);
        throw;
    }
    // The dictionary takes over the sub-dictionaries held by the atoms.
    zavo::dictionary_appendatoms(dict, key, n, array.atoms);
}

void appendList(const TARQ::list& values, zavo::dictionary* dict, zavo::symbol* key)
{
    const auto n = static_cast<long>(values.size());
    AtomArray array(n);
    if (n == 0 || !array.usable(n)) return;
    for (long i = 0; i < n; ++i) zavo::atom_setfloat(&array.atoms[i], values[static_cast<TARQ::Index>(i)]);
    zavo::dictionary_appendatoms(dict, key, n, array.atoms);
}

// Reads the holder through its own stored type before widening to double. Types without a case go
// through a 64-bit unsigned integer, which a double holds exactly up to 2^53.
double numberOf(const TARQ::ValueHolder& holder)
{
    switch (holder.getType()) {
        case TARQ::ValueHolder::FLOAT: return static_cast<double>(static_cast<float>(holder));
        case TARQ::ValueHolder::DOUBLE: return static_cast<double>(holder);
        case TARQ::ValueHolder::UINT32: return static_cast<double>(static_cast<unsigned int>(holder));
        default: return static_cast<double>(static_cast<unsigned long long>(holder));
    }
}

bool isDictionary(void* obj)
{
    // The symbol is looked up once, on the first call, and reused.
    static zavo::symbol* const dictionarySymbol = zavo::gensym("dictionary");
    return obj != nullptr && zavo::object_classname_compare(obj, dictionarySymbol) != 0;
}

}  // namespace

void toDict(const TARQ::PatcherState& state, zavo::dictionary* dict)
{
    if (!dict) return;
    for (const auto& entry : state) {
        const TARQ::ValueHolder& holder = entry.second;
        zavo::symbol* key = zavo::gensym(entry.first.c_str());
        // The value's type picks the form of the entry; a type mapped to None gets no entry at
        // all.
        switch (dictEntryKindForType(holder.getType())) {
            case DictEntryKind::Float: zavo::dictionary_appendfloat(dict, key, numberOf(holder)); break;
            case DictEntryKind::String:
                zavo::dictionary_appendstring(dict, key, static_cast<TARQ::ConstCharPointer>(holder));
                break;
            case DictEntryKind::Dictionary: {
                // Until it is appended, the sub-dictionary belongs to this function, so an
                // exception from the nested call has to free it before passing on.
                zavo::dictionary* sub = zavo::dictionary_new();
                try {
                    toDict(static_cast<const TARQ::PatcherState&>(holder), sub);
                } catch (...) {
                    zavo::object_free(sub);
                    throw;
                }
                zavo::dictionary_appenddictionary(dict, key, sub);
                break;
            }
            case DictEntryKind::DictionaryArray: appendSubStateArray(holder, dict, key); break;
            case DictEntryKind::FloatArray:
                appendList(static_cast<const TARQ::list&>(holder), dict, key);
                break;
            case DictEntryKind::None: break;
        }
    }
}

namespace {

void fromDictAt(zavo::dictionary* dict, TARQ::PatcherState& state, int depth)
{
    if (!dict) return;
    // The outermost dictionary is level 1, so a nesting of exactly kMaxPresetDepth levels is still
    // read and the next level throws. This bounds the recursion, also for a dictionary that
    // contains itself.
    if (depth > kMaxPresetDepth)
        throw std::length_error("preset dictionary nested deeper than " + std::to_string(kMaxPresetDepth) +
                                " levels: not applied");
    long numKeys = 0;
    zavo::symbol** keys = nullptr;
    if (zavo::dictionary_getkeys(dict, &numKeys, &keys) != zavo::ERR_NONE) return;
    // Gives the key array back on every way out, including an exception thrown by a deeper level
    // of the recursion.
    struct KeysOwner {
        zavo::dictionary* d;
        long n;
        zavo::symbol** k;
        ~KeysOwner()
        {
            if (k) zavo::dictionary_freekeys(d, n, k);
        }
    } owner{dict, numKeys, keys};

    for (long i = 0; i < numKeys; ++i) {
        zavo::symbol* key = keys[i];
        if (!key) continue;
        const char* name = key->name;
        if (zavo::dictionary_entryisdictionary(dict, key)) {
            void* sub = nullptr;
            if (zavo::dictionary_getdictionary(dict, key, &sub) == zavo::ERR_NONE && sub)
                fromDictAt(static_cast<zavo::dictionary*>(sub), state.getSubState(name), depth + 1);
            continue;
        }
        if (zavo::dictionary_entryisatomarray(dict, key)) {
            long ac = 0;
            zavo::atom* av = nullptr;
            if (zavo::dictionary_getatoms(dict, key, &ac, &av) != zavo::ERR_NONE || ac <= 0 || !av) continue;
            // The first atom decides how the whole array is read: a float makes a list, an object
            // makes an array of sub-states, and with anything else the key is skipped. In a list
            // the later atoms are converted by atom_getfloat() whatever their type.
            const long first = zavo::atom_gettype(&av[0]);
            if (first == zavo::A_FLOAT) {
                TARQ::list values;
                values.reserve(static_cast<TARQ::Index>(ac));
                for (long k = 0; k < ac; ++k) values.push(zavo::atom_getfloat(&av[k]));
                state.add(name, values);
            } else if (first == zavo::A_OBJ) {
                for (long k = 0; k < ac; ++k) {
                    // The element exists even when its atom holds no dictionary,
                    // so the array keeps the indices 0 to n - 1.
                    TARQ::PatcherState& element = state.getSubStateAt(name, static_cast<TARQ::Index>(k));
                    void* obj = zavo::atom_getobj(&av[k]);
                    if (isDictionary(obj)) fromDictAt(static_cast<zavo::dictionary*>(obj), element, depth + 1);
                }
            }
            continue;
        }
        zavo::atom a{};
        if (zavo::dictionary_getatom(dict, key, &a) != zavo::ERR_NONE) continue;
        switch (zavo::atom_gettype(&a)) {
            case zavo::A_SYM: {
                zavo::symbol* s = zavo::atom_getsym(&a);
                // A symbol without text adds no entry.
                if (s && s->name) state.add(name, static_cast<TARQ::ConstCharPointer>(s->name));
                break;
            }
            // Integers and floats both become doubles, so an integer 3 arrives in the state as
            // 3.0.
            case zavo::A_LONG:
            case zavo::A_FLOAT: state.add(name, static_cast<double>(zavo::atom_getfloat(&a))); break;
            default: break;
        }
    }
}

}  // namespace

void fromDict(zavo::dictionary* dict, TARQ::PatcherState& state) { fromDictAt(dict, state, 1); }

void setObjectPreset(TARQ::CoreObject& core, zavo::dictionary* dict)
{
    // The state is filled before the core sees it: if fromDict() throws on too deep a nesting, the
    // partial state is discarded and setPreset() is not reached. A null dict leaves the state
    // empty, and that empty state is set.
    TARQ::UniquePresetPtr state(new TARQ::PatcherState());
    fromDict(dict, *state);
    core.setPreset(std::move(state));
}

namespace {

// Uses the steady clock, so changes to the system time do not shorten or lengthen a wait.
double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Set once a poll sleep lasted a coarse timer tick; the timer is a
// property of the machine, so every later wait of the process knows it.
std::atomic<bool> g_coarseSleeps{false};

// True once the engine's callback cleared `pending`; false when the wait
// passed its bound first.
bool awaitAnswer(const std::atomic<bool>& pending, const AsyncWait& wait)
{
    const auto start = std::chrono::steady_clock::now();
    double sleptMs = 0;
    // The flag is tested before the bound, so an answer that arrived during the last sleep still
    // counts even if that sleep ran past boundMs.
    while (pending.load()) {
        // On the wall clock a sleep lasts at least what it asked for; on a
        // host whose time passes while its caller sleeps, what it asked for
        // is the time that passed.
        const double elapsed = std::max(msSince(start), sleptMs);
        if (elapsed >= wait.boundMs) return false;
        // With coarse sleeps known, the wait yields instead of sleeping at the start, where an
        // answer would be picked up late, and near the end, where one sleep could overrun the
        // bound. If kLongestShortSleepMs were 20 and boundMs 100, sleeping would stop once 80 ms
        // had elapsed.
        if (g_coarseSleeps.load(std::memory_order_relaxed) &&
            (elapsed < wait.spinMs || wait.boundMs - elapsed <= kLongestShortSleepMs)) {
            std::this_thread::yield();
            continue;
        }
        const auto asleep = std::chrono::steady_clock::now();
        zavo::systhread_sleep(kAsyncPresetPollMs);
        sleptMs += static_cast<double>(kAsyncPresetPollMs);
        // Relaxed order is enough, because the flag only steers how to wait and publishes no other
        // data.
        if (msSince(asleep) >= kCoarseSleepMs) g_coarseSleeps.store(true, std::memory_order_relaxed);
    }
    return true;
}

}  // namespace

AsyncWait asyncPresetWait(double blockMs)
{
    // Four blocks, rounded up to whole poll periods, plus the room for one long sleep. Were the
    // poll period 3 ms, a 10 ms block would give 40, rounded up to 42, before that room is added.
    // The result is capped at kAsyncPresetMaxWaitMs.
    const double bound = std::ceil(4 * blockMs / kAsyncPresetPollMs) * kAsyncPresetPollMs + kLongestShortSleepMs;
    return {std::min(bound, kAsyncPresetMaxWaitMs), std::min(2 * blockMs, kLongestShortSleepMs)};
}

bool getObjectPresetAsync(TARQ::CoreObject& core, zavo::dictionary* dict, const AsyncWait& wait)
{
    // Shared with the engine's callback, which may still arrive after a
    // timed-out wait.
    struct Pending {
        std::atomic<bool> presetPending{true};
        TARQ::ConstPatcherStatePtr result;
    };
    auto pending = std::make_shared<Pending>();
    // The callback captures only the shared record, not dict or core, so a late answer fills a
    // record that nobody reads and frees it with the last reference.
    core.getPreset([pending](TARQ::ConstPatcherStatePtr state) {
        // The result is stored before the flag is cleared; the waiting thread reads it only after
        // seeing the flag false, so it finds the pointer complete.
        pending->result = std::move(state);
        pending->presetPending.exchange(false);
    });
    if (!awaitAnswer(pending->presetPending, wait)) return false;
    // An answer without a state still counts as success: dict stays as it was and
    // getObjectPreset() does not fall back to the synchronous call.
    if (pending->result) toDict(*pending->result, dict);
    return true;
}

void getObjectPresetSync(TARQ::CoreObject& core, zavo::dictionary* dict)
{
    TARQ::PatcherStatePtr state = core.getPresetSync();
    if (state) toDict(*state, dict);
}

void getObjectPreset(TARQ::CoreObject& core, zavo::dictionary* dict, bool async)
{
    // A timed-out attempt has written nothing to dict, so the synchronous call below starts from
    // the dictionary as the caller passed it.
    if (async && getObjectPresetAsync(core, dict, asyncPresetWait(kAsyncPresetBlockMs))) return;
    getObjectPresetSync(core, dict);
}

}  // namespace ZavoPresetAdapter
