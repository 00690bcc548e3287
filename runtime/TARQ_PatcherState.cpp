/*
 * Keeps a preset as a tree: each state maps names to tagged values, and a value may itself be a
 * sub-state or a sparse array of sub-states. Writes go through addValue, where the first value
 * under a name wins; typed reads go through the map and demand the exact alternative that was
 * stored. The non-const sub-state accessors build missing branches as they descend, while the
 * const ones throw instead. Destruction flattens the tree into a linked chain, so nesting depth
 * does not consume stack.
 */
#include "TARQ_PatcherState.h"

#include <stdexcept>

namespace TARQ {

// ---- ValueHolder ---------------------------------------------------------------

ValueHolder::~ValueHolder() = default;

ValueHolder::operator const PatcherState&() const
{
    return *std::get<std::shared_ptr<PatcherState>>(value);
}

// Turns the holder into a sub-state on demand, so a float or any other value held before is
// discarded. A const holder selects the overload above, which throws instead.
ValueHolder::operator PatcherState&()
{
    if (!std::holds_alternative<std::shared_ptr<PatcherState>>(value)) allocateSubState();
    return *std::get<std::shared_ptr<PatcherState>>(value);
}

void ValueHolder::allocateSubState()
{
    // The new state is built before emplace destroys the old value, so a failed allocation leaves
    // the holder as it was.
    value.emplace<std::shared_ptr<PatcherState>>(std::make_shared<PatcherState>());
}

void ValueHolder::allocateSubStateMap()
{
    value.emplace<std::shared_ptr<SubStateMap>>(std::make_shared<SubStateMap>());
}

// On an empty holder, holder[3] creates the array, inserts key 3 with a null pointer, gives it an
// empty holder and lets the conversion make that a sub-state. Keys 0 to 2 are not created.
PatcherState& ValueHolder::operator[](Index i)
{
    if (!std::holds_alternative<std::shared_ptr<SubStateMap>>(value)) allocateSubStateMap();
    SubStateMap& map = *std::get<std::shared_ptr<SubStateMap>>(value);
    std::shared_ptr<ValueHolder>& element = map[i];
    if (!element) element = std::make_shared<ValueHolder>();
    return static_cast<PatcherState&>(*element);
}

PatcherState& ValueHolder::operator[](Index i) const
{
    const SubStateMap& map = *std::get<std::shared_ptr<SubStateMap>>(value);
    const std::shared_ptr<ValueHolder>& element = map.at(i);   // std::out_of_range when missing
    // The const covers the pointer but not the holder it points to, so this picks the non-const
    // conversion and returns a state the caller can modify.
    return static_cast<PatcherState&>(*element);
}

// Counts the stored elements, not the highest index plus one: an array holding only index 5
// reports 1. Any other alternative reports 0.
Index ValueHolder::getSubStateMapSize() const
{
    if (auto* map = std::get_if<std::shared_ptr<SubStateMap>>(&value)) return (*map) ? (*map)->size() : 0;
    return 0;
}

// The order of alternatives in the variant differs from the Type codes, so the index can't be
// cast: a long long sits at index 3 but reports INT64, which is 14. A change to the variant's
// order must be matched here.
ValueHolder::Type ValueHolder::getType() const
{
    switch (value.index()) {
    case 0: return NONE;
    case 1: return FLOAT;
    case 2: return DOUBLE;
    case 3: return INT64;
    case 4: return UINT32;
    case 5: return BOOLEAN;
    case 6: return EXTERNAL;
    case 7: return SUBSTATE;
    case 8: return EVENTTARGET;
    case 9: return SUBSTATEMAP;
    case 10: return LIST;
    case 11: return DATAREF;
    case 12: return MULTIREF;
    case 13: return SIGNAL;
    case 14: return STRING;
    case 15: return UINT64;
    default: throw std::bad_variant_access();   // valueless
    }
}

// ---- PatcherState ----------------------------------------------------------------

void PatcherState::unhookSubStates(ValueHolder& holder, std::shared_ptr<PatcherState>& chain)
{
    // A sub-state shared with someone else stays where it is: its last owner
    // releases it, with this same destructor.
    auto take = [&chain](std::shared_ptr<PatcherState>& sub) {
        if (!sub || sub.use_count() != 1) return;
        // The old chain is linked behind the sub-state before that becomes the head; the other way
        // round the rest of the chain would be lost. With A in the chain, taking B gives B, then
        // A, and leaves B's holder with a null pointer.
        sub->nextToRelease = std::move(chain);
        chain = std::move(sub);
    };
    if (auto* sub = std::get_if<std::shared_ptr<PatcherState>>(&holder.value)) {
        take(*sub);
    } else if (auto* array = std::get_if<std::shared_ptr<SubStateMap>>(&holder.value)) {
        // A shared array is left alone as a whole, since another owner can still reach its
        // elements.
        if (!*array || array->use_count() != 1) return;
        for (auto& element : **array)
            if (element.second && element.second.use_count() == 1)
                if (auto* sub = std::get_if<std::shared_ptr<PatcherState>>(&element.second->value)) take(*sub);
    }
}

PatcherState::~PatcherState()
{
    // The sub-states are unhooked into a chain and released one at a time,
    // each after its own sub-states were unhooked, so that no destructor
    // below this one finds a sub-state to descend into. Nothing is allocated.
    std::shared_ptr<PatcherState> chain;
    for (auto& entry : map) unhookSubStates(entry.second, chain);
    while (chain) {
        std::shared_ptr<PatcherState> state = std::move(chain);
        // Detaching the link first keeps the release of this state from cascading down the chain.
        // For root > A > B, root chains A; A is taken off, B is chained, A is freed, then B, each
        // with nothing left below it.
        chain = std::move(state->nextToRelease);
        for (auto& entry : state->map) unhookSubStates(entry.second, chain);
    }
}

// The add overloads pass their named parameter, an lvalue, so the holder constructors taking a
// non-const reference can match and move from the caller's object.
template <typename T>
void PatcherState::addValue(ConstCharPointer name, T&& v)
{
    // The new holder is built first so that moved-in arguments are always
    // left empty; it is dropped (and releases what it took) when the name exists.
    ValueHolder holder(std::forward<T>(v));
    // After add("gain", 0.5f), a later add("gain", 0.8f) changes nothing. An entry that a failed
    // read left empty also counts as present and blocks the add.
    if (map.find(name) != map.end()) return;
    map.emplace(String(name), std::move(holder));
}

void PatcherState::add(ConstCharPointer name, float v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, double v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, long long v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, unsigned int v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, unsigned long long v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, bool v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, HolderPtr<ExternalBase>& v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, PatcherEventTarget* v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, const list& v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, DataRef& v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, MultiDataRef& v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, SampleValue* v) { addValue(name, v); }
void PatcherState::add(ConstCharPointer name, ConstCharPointer text) { addValue(name, text); }

// No numeric conversion takes place: a value added as float throws when read with getDouble. A
// read of a missing name throws too, but its empty entry stays in the map.
float PatcherState::getFloat(ConstCharPointer name) { return static_cast<float>(map[name]); }
double PatcherState::getDouble(ConstCharPointer name) { return static_cast<double>(map[name]); }
long long PatcherState::getInt(ConstCharPointer name) { return static_cast<long long>(map[name]); }
unsigned int PatcherState::getUInt32(ConstCharPointer name) { return static_cast<unsigned int>(map[name]); }
unsigned long long PatcherState::getUInt64(ConstCharPointer name) { return static_cast<unsigned long long>(map[name]); }
bool PatcherState::getBool(ConstCharPointer name) { return static_cast<bool>(map[name]); }
HolderPtr<ExternalBase> PatcherState::getExternalPtr(ConstCharPointer name)
{
    // The first read takes the pointer out; a second one finds the same alternative and returns an
    // empty pointer without throwing.
    return static_cast<HolderPtr<ExternalBase>>(map[name]);
}
PatcherEventTarget* PatcherState::getEventTarget(ConstCharPointer name)
{
    return static_cast<PatcherEventTarget*>(map[name]);
}
list PatcherState::getList(ConstCharPointer name) { return static_cast<const list&>(map[name]); }
// Refers to the object inside the entry, so unlike getExternalPtr it can be read repeatedly, and
// the reference must not outlive the entry.
DataRef& PatcherState::getDataRef(ConstCharPointer name) { return static_cast<DataRef&>(map[name]); }
MultiDataRef& PatcherState::getMultiDataRef(ConstCharPointer name) { return static_cast<MultiDataRef&>(map[name]); }
SampleValue* PatcherState::getSignal(ConstCharPointer name) { return static_cast<SampleValue*>(map[name]); }
// Points into the stored string, so it is valid only while that entry keeps its value.
ConstCharPointer PatcherState::getString(ConstCharPointer name) { return static_cast<ConstCharPointer>(map[name]); }

PatcherState& PatcherState::getSubState(ConstCharPointer name)
{
    return static_cast<PatcherState&>(map[name]);
}

PatcherState& PatcherState::getSubStateAt(ConstCharPointer name, Index index)
{
    // The first subscript finds or enters the name, the second makes its value an array if needed;
    // a plain sub-state under that name would be replaced.
    return map[name][index];
}

const PatcherState& PatcherState::getSubState(ConstCharPointer name) const
{
    // Uses find because the map's subscript would insert the name, which a const state can't do.
    auto it = map.find(name);
    if (it == map.end()) throw std::out_of_range("no sub-state of that name");
    return static_cast<const PatcherState&>(it->second);
}

const PatcherState& PatcherState::getSubStateAt(ConstCharPointer name, Index index) const
{
    auto it = map.find(name);
    if (it == map.end()) throw std::out_of_range("no sub-state array of that name");
    // The const holder selects the subscript that throws for a missing index or a value that is
    // not an array, rather than creating either.
    const ValueHolder& holder = it->second;
    return holder[index];
}

// Tells whether the name has an entry, even an empty one entered by an earlier read.
bool PatcherState::containsValue(ConstCharPointer name) const { return map.find(name) != map.end(); }

} // namespace TARQ
