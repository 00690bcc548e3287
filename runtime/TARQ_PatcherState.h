// Patcher state: a preset as a tree of named values. [any]: one thread at a time per object.
#pragma once

#include "TARQ_DataRef.h"
#include "TARQ_Events.h"
#include "TARQ_String.h"

#include <unordered_map>
#include <variant>

namespace TARQ {

class PatcherState;
class ValueHolder;

using SubStateMap = std::unordered_map<Index, std::shared_ptr<ValueHolder>>;  // sub-state array, keyed by index

// The interface through which patchers write and read state. Every name is a
// zero-terminated text. Used by one thread at a time.
class PatcherStateInterface {
public:
    virtual ~PatcherStateInterface() = default;

    virtual PatcherStateInterface& getSubState(ConstCharPointer name) = 0;                      // 1
    virtual PatcherStateInterface& getSubStateAt(ConstCharPointer name, Index index) = 0;       // 2
    virtual const PatcherStateInterface& getSubState(ConstCharPointer name) const = 0;          // 3
    virtual const PatcherStateInterface& getSubStateAt(ConstCharPointer name, Index index) const = 0; // 4
    virtual bool isEmpty() const = 0;                                                           // 5

    // add: inserts only when the name is not present yet. Moved-in arguments
    // (external, data ref, multi data ref) are left empty in every case.
    virtual void add(ConstCharPointer name, float value) = 0;
    virtual void add(ConstCharPointer name, double value) = 0;
    virtual void add(ConstCharPointer name, long long value) = 0;
    virtual void add(ConstCharPointer name, unsigned int value) = 0;
    virtual void add(ConstCharPointer name, unsigned long long value) = 0;
    virtual void add(ConstCharPointer name, bool value) = 0;
    virtual void add(ConstCharPointer name, HolderPtr<ExternalBase>& value) = 0;
    virtual void add(ConstCharPointer name, PatcherEventTarget* value) = 0;
    virtual void add(ConstCharPointer name, const list& value) = 0;
    virtual void add(ConstCharPointer name, DataRef& value) = 0;
    virtual void add(ConstCharPointer name, MultiDataRef& value) = 0;
    virtual void add(ConstCharPointer name, SampleValue* signal) = 0;
    virtual void add(ConstCharPointer name, ConstCharPointer text) = 0;

    // Typed reads. A missing name is entered empty first; a value of another
    // alternative throws std::bad_variant_access.
    virtual float getFloat(ConstCharPointer name) = 0;
    virtual double getDouble(ConstCharPointer name) = 0;
    virtual long long getInt(ConstCharPointer name) = 0;
    virtual unsigned int getUInt32(ConstCharPointer name) = 0;
    virtual unsigned long long getUInt64(ConstCharPointer name) = 0;
    virtual bool getBool(ConstCharPointer name) = 0;
    virtual HolderPtr<ExternalBase> getExternalPtr(ConstCharPointer name) = 0;   // moved out
    virtual PatcherEventTarget* getEventTarget(ConstCharPointer name) = 0;
    virtual list getList(ConstCharPointer name) = 0;                           // a copy
    virtual DataRef& getDataRef(ConstCharPointer name) = 0;
    virtual MultiDataRef& getMultiDataRef(ConstCharPointer name) = 0;
    virtual SampleValue* getSignal(ConstCharPointer name) = 0;
    virtual ConstCharPointer getString(ConstCharPointer name) = 0;

    virtual bool containsValue(ConstCharPointer name) const = 0;                 // 32
};

// One value of a state: a tagged union of sixteen alternatives.
class ValueHolder {
public:
    // Type codes reported by getType.
    enum Type : std::int32_t {
        NONE = 0, FLOAT = 1, DOUBLE = 2, EXTERNAL = 3, SUBSTATE = 4, SUBSTATEMAP = 5,
        EVENTTARGET = 6, LIST = 7, DATAREF = 8, MULTIREF = 9, SIGNAL = 10, STRING = 11,
        UINT32 = 12, BOOLEAN = 13, INT64 = 14, UINT64 = 15
    };

    using Value = std::variant<std::monostate,               // 0  empty
                               float,                        // 1
                               double,                       // 2
                               long long,                    // 3
                               unsigned int,                 // 4
                               bool,                         // 5
                               HolderPtr<ExternalBase>,      // 6  owning
                               std::shared_ptr<PatcherState>,// 7  sub-state
                               PatcherEventTarget*,          // 8  not owned
                               std::shared_ptr<SubStateMap>, // 9  sub-state array
                               list,                         // 10 owned copy
                               DataRef,                      // 11 moved in
                               MultiDataRef,                 // 12 moved in
                               SampleValue*,                 // 13 signal, not owned
                               String,                       // 14 own copy
                               unsigned long long>;          // 15

    ValueHolder() = default;
    explicit ValueHolder(float v) : value(std::in_place_type<float>, v) {}
    explicit ValueHolder(double v) : value(std::in_place_type<double>, v) {}
    explicit ValueHolder(long long v) : value(std::in_place_type<long long>, v) {}
    explicit ValueHolder(unsigned int v) : value(std::in_place_type<unsigned int>, v) {}
    explicit ValueHolder(unsigned long long v) : value(std::in_place_type<unsigned long long>, v) {}
    explicit ValueHolder(bool v) : value(std::in_place_type<bool>, v) {}
    explicit ValueHolder(HolderPtr<ExternalBase>& v) : value(std::in_place_type<HolderPtr<ExternalBase>>, std::move(v)) {}
    explicit ValueHolder(std::shared_ptr<PatcherState> v) : value(std::in_place_type<std::shared_ptr<PatcherState>>, std::move(v)) {}
    explicit ValueHolder(PatcherEventTarget* v) : value(std::in_place_type<PatcherEventTarget*>, v) {}
    explicit ValueHolder(const list& v) : value(std::in_place_type<list>, v) {}
    explicit ValueHolder(DataRef& v) : value(std::in_place_type<DataRef>, std::move(v)) {}
    explicit ValueHolder(MultiDataRef& v) : value(std::in_place_type<MultiDataRef>, std::move(v)) {}
    explicit ValueHolder(SampleValue* signal) : value(std::in_place_type<SampleValue*>, signal) {}
    explicit ValueHolder(ConstCharPointer text) : value(std::in_place_type<String>, text) {}
    ValueHolder(ValueHolder&&) noexcept = default;
    ValueHolder& operator=(ValueHolder&&) noexcept = default;
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    ~ValueHolder();

    // Conversions: valid only on their own alternative, else std::bad_variant_access.
    explicit operator float() const { return std::get<float>(value); }
    explicit operator double() const { return std::get<double>(value); }
    explicit operator long long() const { return std::get<long long>(value); }
    explicit operator unsigned int() const { return std::get<unsigned int>(value); }
    explicit operator unsigned long long() const { return std::get<unsigned long long>(value); }
    explicit operator bool() const { return std::get<bool>(value); }
    explicit operator PatcherEventTarget*() const { return std::get<PatcherEventTarget*>(value); }
    explicit operator SampleValue*() const { return std::get<SampleValue*>(value); }
    explicit operator const list&() const { return std::get<list>(value); }
    explicit operator DataRef&() { return std::get<DataRef>(value); }
    explicit operator MultiDataRef&() { return std::get<MultiDataRef>(value); }
    explicit operator ConstCharPointer() const { return std::get<String>(value).c_str(); }
    // Sub-state only.
    explicit operator const PatcherState&() const;
    // Not a sub-state: allocateSubState first.
    explicit operator PatcherState&();
    // Moves the external out; the holder keeps the alternative with an empty pointer.
    explicit operator HolderPtr<ExternalBase>() { return std::move(std::get<HolderPtr<ExternalBase>>(value)); }

    // Replace the value by a new empty sub-state / sub-state array.
    void allocateSubState();
    void allocateSubStateMap();

    // Sub-state array element; creates the array, the element and its sub-state as needed.
    PatcherState& operator[](Index i);
    // Requires a sub-state array (std::bad_variant_access) holding i (std::out_of_range).
    PatcherState& operator[](Index i) const;

    Index getSubStateMapSize() const;
    Type getType() const;

    // The alternative index (0 to 15), or std::variant_npos when valueless.
    std::size_t index() const { return value.index(); }

    Value value;
};

// A state over a hash map from names to values. Not locked: one thread at a time.
class PatcherState : public PatcherStateInterface {
public:
    using Map = StringMap<ValueHolder>;

    PatcherState() = default;
    PatcherState(const PatcherState&) = delete;
    PatcherState& operator=(const PatcherState&) = delete;
    // Releases the whole tree without recursing into it, so that a state
    // nested however deep can be destroyed on any thread's stack.
    ~PatcherState() override;

    PatcherState& getSubState(ConstCharPointer name) override;
    PatcherState& getSubStateAt(ConstCharPointer name, Index index) override;
    // Missing name: std::out_of_range; not a sub-state: std::bad_variant_access.
    const PatcherState& getSubState(ConstCharPointer name) const override;
    const PatcherState& getSubStateAt(ConstCharPointer name, Index index) const override;
    bool isEmpty() const override { return map.empty(); }

    void add(ConstCharPointer name, float value) override;
    void add(ConstCharPointer name, double value) override;
    void add(ConstCharPointer name, long long value) override;
    void add(ConstCharPointer name, unsigned int value) override;
    void add(ConstCharPointer name, unsigned long long value) override;
    void add(ConstCharPointer name, bool value) override;
    void add(ConstCharPointer name, HolderPtr<ExternalBase>& value) override;
    void add(ConstCharPointer name, PatcherEventTarget* value) override;
    void add(ConstCharPointer name, const list& value) override;
    void add(ConstCharPointer name, DataRef& value) override;
    void add(ConstCharPointer name, MultiDataRef& value) override;
    void add(ConstCharPointer name, SampleValue* signal) override;
    void add(ConstCharPointer name, ConstCharPointer text) override;

    float getFloat(ConstCharPointer name) override;
    double getDouble(ConstCharPointer name) override;
    long long getInt(ConstCharPointer name) override;
    unsigned int getUInt32(ConstCharPointer name) override;
    unsigned long long getUInt64(ConstCharPointer name) override;
    bool getBool(ConstCharPointer name) override;
    HolderPtr<ExternalBase> getExternalPtr(ConstCharPointer name) override;
    PatcherEventTarget* getEventTarget(ConstCharPointer name) override;
    list getList(ConstCharPointer name) override;
    DataRef& getDataRef(ConstCharPointer name) override;
    MultiDataRef& getMultiDataRef(ConstCharPointer name) override;
    SampleValue* getSignal(ConstCharPointer name) override;
    ConstCharPointer getString(ConstCharPointer name) override;

    bool containsValue(ConstCharPointer name) const override;

    // The entries, for readers that walk the whole state (order unspecified).
    Map::iterator begin() { return map.begin(); }
    Map::iterator end() { return map.end(); }
    Map::const_iterator begin() const { return map.begin(); }
    Map::const_iterator end() const { return map.end(); }
    std::size_t size() const { return map.size(); }
    // The value of a name; entered empty when missing.
    ValueHolder& operator[](ConstCharPointer name) { return map[name]; }

    Map map;

private:
    template <typename T> void addValue(ConstCharPointer name, T&& value);
    // Moves the sub-states that only this holder owns onto `chain`.
    static void unhookSubStates(ValueHolder& holder, std::shared_ptr<PatcherState>& chain);

    // Link of the chain of sub-states waiting to be released while an
    // enclosing state is destroyed; empty otherwise.
    std::shared_ptr<PatcherState> nextToRelease;
};

// A state that stores nothing; its sub-state operations return itself.
class PatcherStateDummy : public PatcherStateInterface {
public:
    PatcherStateDummy() = default;

    PatcherStateInterface& getSubState(ConstCharPointer) override { return *this; }
    PatcherStateInterface& getSubStateAt(ConstCharPointer, Index) override { return *this; }
    const PatcherStateInterface& getSubState(ConstCharPointer) const override { return *this; }
    const PatcherStateInterface& getSubStateAt(ConstCharPointer, Index) const override { return *this; }
    bool isEmpty() const override { return true; }

    void add(ConstCharPointer, float) override {}
    void add(ConstCharPointer, double) override {}
    void add(ConstCharPointer, long long) override {}
    void add(ConstCharPointer, unsigned int) override {}
    void add(ConstCharPointer, unsigned long long) override {}
    void add(ConstCharPointer, bool) override {}
    void add(ConstCharPointer, HolderPtr<ExternalBase>&) override {}
    void add(ConstCharPointer, PatcherEventTarget*) override {}
    void add(ConstCharPointer, const list&) override {}
    void add(ConstCharPointer, DataRef&) override {}
    void add(ConstCharPointer, MultiDataRef&) override {}
    void add(ConstCharPointer, SampleValue*) override {}
    void add(ConstCharPointer, ConstCharPointer) override {}

    float getFloat(ConstCharPointer) override { return 0; }
    double getDouble(ConstCharPointer) override { return 0; }
    long long getInt(ConstCharPointer) override { return 0; }
    unsigned int getUInt32(ConstCharPointer) override { return 0; }
    unsigned long long getUInt64(ConstCharPointer) override { return 0; }
    bool getBool(ConstCharPointer) override { return false; }
    HolderPtr<ExternalBase> getExternalPtr(ConstCharPointer) override { return {}; }
    PatcherEventTarget* getEventTarget(ConstCharPointer) override { return nullptr; }
    list getList(ConstCharPointer) override { return emptyList; }
    DataRef& getDataRef(ConstCharPointer) override { return emptyDataRef; }
    MultiDataRef& getMultiDataRef(ConstCharPointer) override { return emptyMultiDataRef; }
    SampleValue* getSignal(ConstCharPointer) override { return nullptr; }
    ConstCharPointer getString(ConstCharPointer) override { return ""; }

    bool containsValue(ConstCharPointer) const override { return false; }

private:
    list emptyList;
    DataRef emptyDataRef;
    MultiDataRef emptyMultiDataRef;
};

} // namespace TARQ
