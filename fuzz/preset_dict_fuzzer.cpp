// Preset dictionaries given to the wrapper's preset adapter: the input is
// decoded into a host dictionary of any shape (numbers of every kind,
// symbols, strings, sub-dictionaries, atom arrays of mixed atoms), read into
// a preset and written back. One round trip brings every dictionary into the
// adapter's own form; a second must then change nothing.
#include "TARQ_ZavoPresetAdapter.h"

#include "TARQ_PatcherState.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace zavo = lx9::zavo;

// Bounds the recursion between fill and newSub. The top dictionary is filled at depth 0 and the
// deepest filled one at depth 6; any dictionary requested from there is still created, but stays
// empty.
constexpr int kMaxDepth = 6;

// Half of the choices favour a few fixed keys, including the empty one, so the same key can turn
// up more than once in a dictionary. The range 0 to 6 is inclusive and must follow the length of
// the array.
zavo::symbol* keyFrom(FuzzedDataProvider& in)
{
    static const char* const common[] = {"a", "b", "value", "list", "sub", "", "__presetid"};
    if (in.ConsumeBool()) return zavo::gensym(common[in.ConsumeIntegralInRange<size_t>(0, 6)]);
    return zavo::gensym(in.ConsumeRandomLengthString(12).c_str());
}

// Declared ahead because fill and newSub call each other, fill also by way of atomFrom.
void fill(FuzzedDataProvider& in, zavo::dictionary* d, int depth);

// The new dictionary belongs to the caller, which puts it into an atom or a parent entry; nothing
// here frees it.
zavo::dictionary* newSub(FuzzedDataProvider& in, int depth)
{
    zavo::dictionary* sub = zavo::dictionary_new();
    if (depth < kMaxDepth) fill(in, sub, depth + 1);
    return sub;
}

// One atom of any kind; a dictionary made here is handed to the caller.
zavo::atom atomFrom(FuzzedDataProvider& in, int depth)
{
    zavo::atom a{};
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: zavo::atom_setlong(&a, in.ConsumeIntegral<int64_t>()); break;
        case 1: zavo::atom_setfloat(&a, in.ConsumeFloatingPoint<double>()); break;
        case 2: {
            uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double d;
            static_assert(sizeof d == sizeof bits, "double is 64 bits");
            std::memcpy(&d, &bits, sizeof d);  // NaNs and infinities too
            zavo::atom_setfloat(&a, d);
            break;
        }
        case 3: zavo::atom_setsym(&a, zavo::gensym(in.ConsumeRandomLengthString(8).c_str())); break;
        default:
            if (in.ConsumeBool()) zavo::atom_setobj(&a, newSub(in, depth));
            else zavo::atom_setobj(&a, nullptr);
            break;
    }
    return a;
}

// Adds up to six entries to d. Once the input is used up the provider returns the lowest value of
// a range, so a nested call draws 0 entries and recursion ends early on short inputs.
void fill(FuzzedDataProvider& in, zavo::dictionary* d, int depth)
{
    const int entries = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < entries && in.remaining_bytes() > 0; ++i) {
        zavo::symbol* key = keyFrom(in);
        switch (in.ConsumeIntegralInRange(0, 6)) {
            case 0: zavo::dictionary_appendlong(d, key, in.ConsumeIntegral<int64_t>()); break;
            case 1: {
                zavo::atom a = atomFrom(in, depth);
                zavo::dictionary_appendatom(d, key, &a);
                break;
            }
            case 2: zavo::dictionary_appendsym(d, key, zavo::gensym(in.ConsumeRandomLengthString(8).c_str())); break;
            case 3: zavo::dictionary_appendstring(d, key, in.ConsumeRandomLengthString(8).c_str()); break;
            case 4: zavo::dictionary_appenddictionary(d, key, newSub(in, depth)); break;
            // Both 5 and 6 land here, which makes atom arrays twice as likely as the other kinds.
            // The array may be empty, and its atoms may themselves hold dictionaries.
            default: {
                std::vector<zavo::atom> atoms(in.ConsumeIntegralInRange<size_t>(0, 6));
                for (auto& a : atoms) a = atomFrom(in, depth);
                zavo::dictionary_appendatoms(d, key, long(atoms.size()), atoms.data());
                break;
            }
        }
    }
}

void describe(zavo::dictionary* d, std::string& out);

// The leading letter keeps types apart: a float 1 gives "f1" and an integer 1 gives "l1", so a
// changed type counts as a difference even when the number is equal.
void describeAtom(const zavo::atom& a, std::string& out)
{
    char text[64];
    switch (a.a_type) {
        // 17 significant digits tell any two different finite doubles apart. Comparing text also
        // lets a NaN match a NaN, which comparing the numbers would not.
        case zavo::A_FLOAT: std::snprintf(text, sizeof text, "f%.17g", a.a_w.w_float); out += text; break;
        case zavo::A_LONG: out += "l" + std::to_string(a.a_w.w_long); break;
        case zavo::A_SYM: out += std::string("s") + (a.a_w.w_sym ? a.a_w.w_sym->name : ""); break;
        case zavo::A_OBJ:
            if (a.a_w.w_obj && zavo::object_classname_compare(a.a_w.w_obj, zavo::gensym("dictionary")))
                describe(static_cast<zavo::dictionary*>(a.a_w.w_obj), out);
            else
                out += "o";
            break;
        default: out += "?"; break;
    }
}

// The dictionary as text, keys sorted: presets keep no order of their own.
void describe(zavo::dictionary* d, std::string& out)
{
    long n = 0;
    zavo::symbol** keys = nullptr;
    // Leaves out untouched, unlike an empty dictionary, which yields "{}".
    if (zavo::dictionary_getkeys(d, &n, &keys) != zavo::ERR_NONE) return;
    std::vector<std::pair<std::string, std::string>> entries;
    for (long i = 0; i < n; ++i) {
        zavo::symbol* k = keys[i];
        std::string value;
        if (zavo::dictionary_entryisdictionary(d, k)) {
            void* sub = nullptr;
            zavo::dictionary_getdictionary(d, k, &sub);
            describe(static_cast<zavo::dictionary*>(sub), value);
        } else if (zavo::dictionary_entryisstring(d, k)) {
            const char* s = nullptr;
            zavo::dictionary_getstring(d, k, &s);
            value = std::string("t") + (s ? s : "");
        } else {
            long ac = 0;
            zavo::atom* av = nullptr;
            zavo::dictionary_getatoms(d, k, &ac, &av);
            // The bracket separates an array of one atom from a plain atom. With b holding the
            // integer 2 and a holding an array of the integer 1, the result is "{a=[l1,;b=l2,;}".
            value = zavo::dictionary_entryisatomarray(d, k) ? "[" : "";
            for (long j = 0; j < ac; ++j) {
                describeAtom(av[j], value);
                value += ",";
            }
        }
        // The key's name is copied into a string, so the entries don't depend on the key list
        // freed below.
        entries.emplace_back(k->name, std::move(value));
    }
    zavo::dictionary_freekeys(d, n, keys);
    std::sort(entries.begin(), entries.end());
    out += "{";
    for (const auto& e : entries) out += e.first + "=" + e.second + ";";
    out += "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    zavo::dictionary* given = zavo::dictionary_new();
    fill(in, given, 0);

    TARQ::PatcherState first;
    ZavoPresetAdapter::fromDict(given, first);
    zavo::dictionary* once = zavo::dictionary_new();
    ZavoPresetAdapter::toDict(first, once);

    // A fresh state, so that nothing left over from the first pass can hide a value lost in the
    // second.
    TARQ::PatcherState second;
    ZavoPresetAdapter::fromDict(once, second);
    zavo::dictionary* twice = zavo::dictionary_new();
    ZavoPresetAdapter::toDict(second, twice);

    // Only the two written dictionaries are compared. The given one is left out because the
    // adapter may convert or drop entries on the first pass.
    std::string a, b;
    describe(once, a);
    describe(twice, b);
    if (a != b) {
        std::fprintf(stderr, "round trip changed the preset:\n%s\n%s\n", a.c_str(), b.c_str());
        std::abort();
    }
    // Freed only after describe has read them and any mismatch has been printed.
    zavo::object_free(twice);
    zavo::object_free(once);
    zavo::object_free(given);
    return 0;
}
