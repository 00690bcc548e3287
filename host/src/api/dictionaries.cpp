// Dictionaries (class "dictionary") and registered dictionaries.
#include "host_internal.h"

#include <list>
#include <unordered_set>

namespace {

// One stored value. The kind decides which field counts: atoms for ATOMS, dict for DICT, text for
// STRING. An Entry has no destructor that frees dict, so whoever drops one must go through
// release_entry.
struct Entry {
    enum Kind { ATOMS, DICT, STRING } kind = ATOMS;
    // Tells an array of one atom from a single atom: both hold one element in atoms, but
    // dictionary_getatom hands out only the single one.
    bool is_array = false;
    zvh::AtomVec atoms;
    object* dict = nullptr;  // owned
    std::string text;
};

// The entries in insertion order, indexed by key: lookup, insert, replace and
// delete cost O(1) on average however many keys a dictionary holds, and
// listing the keys keeps the order the API promises.
struct Entries {
    using Order = std::list<std::pair<symbol*, Entry>>;
    Order order;
    // Holds list iterators, which stay valid while other keys come and go. Each key must be in
    // both containers or in neither.
    std::unordered_map<symbol*, Order::iterator> index;

    Entry* find(symbol* key) {
        auto it = index.find(key);
        return it == index.end() ? nullptr : &it->second->second;
    }
};

// Dictionaries held by object atoms, freed with their holder.
struct Owned {
    std::vector<object*> list;
    // Mirrors list, so that an object put in twice is recorded, and later freed, once.
    std::unordered_set<object*> members;
};

struct Dict {
    object ob;
    Entries* entries;
    Owned* owned;
    // The name this dictionary is registered under, null when it has none. It must agree with the
    // key in registry().
    symbol* registered;
};

struct Registered {
    Dict* d;
    // Starts at 1 on registration, goes up with each dictobj_findregistered_retain and down with
    // each dictobj_release.
    long refs;
};

// The map is allocated once and never destroyed, so it can still be used while static objects are
// torn down at exit.
std::map<symbol*, Registered>& registry() {
    static auto* m = new std::map<symbol*, Registered>();
    return *m;
}

// Frees a nested dictionary and clears the pointer. Dictionaries held through object atoms are not
// touched here: they belong to Owned and live until the holder is cleared or freed.
void release_entry(Entry& e) {
    if (e.kind == Entry::DICT && e.dict) object_free(e.dict);
    e.dict = nullptr;
}

// Free routine of the class. The registration goes first, so that the name no longer leads to this
// dictionary while its contents are being freed.
void dict_free(Dict* d) {
    if (d->registered) {
        registry().erase(d->registered);
        d->registered->thing = nullptr;
        d->registered = nullptr;
    }
    for (auto& kv : d->entries->order) release_entry(kv.second);
    for (object* o : d->owned->list) object_free(o);
    delete d->entries;
    delete d->owned;
}

hclass* dict_class() {
    static hclass* c = zvh::builtin_class("dictionary", nullptr, zvh::as_method(dict_free), sizeof(Dict),
                                          A_NONE);
    return c;
}

// Turns a caller's pointer into a Dict, or null if it is not a live dictionary. Liveness is tested
// first because reading cls is only valid on a live object.
Dict* D(void* d) {
    if (!zvh::is_live(d) || static_cast<object*>(d)->cls != dict_class()) return nullptr;
    return static_cast<Dict*>(d);
}

Entry* find(Dict* d, symbol* key) { return d->entries->find(key); }

// Every append ends here. A repeated key replaces the value but keeps its place: appending a, b,
// then a again lists the keys as a, b. On an error the new entry's nested dictionary is not freed,
// so it stays with the caller.
errcode put(dictionary* dv, symbol* key, Entry e) {
    Dict* d = D(dv);
    if (!d || !key) return ERR_INVALID_PTR;
    if (Entry* old = find(d, key)) {
        release_entry(*old);
        *old = std::move(e);
        return ERR_NONE;
    }
    Entries& t = *d->entries;
    // emplace on the list returns the iterator to the new node, which is what the index stores.
    t.index.emplace(key, t.order.emplace(t.order.end(), key, std::move(e)));
    return ERR_NONE;
}

// Takes ownership of the dictionaries found among the atoms; other objects are left alone. The
// holder itself is skipped, since it would otherwise free itself from its own free routine.
void adopt_objects(Dict* d, const zvh::AtomVec& v) {
    for (const atom& a : v) {
        object* o = static_cast<object*>(atom_getobj(&a));
        if (o && o != &d->ob && D(o) && d->owned->members.insert(o).second) d->owned->list.push_back(o);
    }
}

Entry single(const atom& a) {
    Entry e;
    e.atoms.push_back(a);
    return e;
}

}  // namespace

extern "C" {

dictionary* dictionary_new(void) {
    auto* d = static_cast<Dict*>(object_alloc(dict_class()));
    if (!d) return nullptr;
    // The containers are C++ objects behind plain pointers, so they are built here with new and
    // deleted in dict_free.
    d->entries = new Entries();
    d->owned = new Owned();
    return &d->ob;
}

errcode dictionary_appendlong(dictionary* d, symbol* key, atom_long v) {
    atom a;
    atom_setlong(&a, v);
    return put(d, key, single(a));
}

errcode dictionary_appendfloat(dictionary* d, symbol* key, double v) {
    atom a;
    atom_setfloat(&a, v);
    return put(d, key, single(a));
}

errcode dictionary_appendsym(dictionary* d, symbol* key, symbol* v) {
    atom a;
    atom_setsym(&a, v);
    return put(d, key, single(a));
}

// The text is copied into the entry, and a null pointer is stored as an empty string.
errcode dictionary_appendstring(dictionary* d, symbol* key, const char* v) {
    Entry e;
    e.kind = Entry::STRING;
    e.text = v ? v : "";
    return put(d, key, std::move(e));
}

errcode dictionary_appendatom(dictionary* d, symbol* key, atom* a) {
    if (!a) return ERR_INVALID_PTR;
    Dict* dd = D(d);
    if (!dd) return ERR_INVALID_PTR;
    Entry e = single(*a);
    adopt_objects(dd, e.atoms);
    return put(d, key, std::move(e));
}

errcode dictionary_appendatoms(dictionary* d, symbol* key, long ac, atom* av) {
    Dict* dd = D(d);
    // A null av is accepted when ac is 0, which stores an empty array.
    if (!dd || ac < 0 || (ac && !av)) return ERR_INVALID_PTR;
    Entry e;
    e.is_array = true;
    e.atoms.assign(av, av + ac);
    adopt_objects(dd, e.atoms);
    return put(d, key, std::move(e));
}

// On success the dictionary owns sub and frees it when the entry is replaced, deleted or cleared,
// or with the holder. Adding a dictionary to itself is refused.
errcode dictionary_appenddictionary(dictionary* d, symbol* key, void* sub) {
    if (!D(sub) || sub == d) return ERR_INVALID_PTR;
    Entry e;
    e.kind = Entry::DICT;
    e.dict = static_cast<object*>(sub);
    return put(d, key, std::move(e));
}

long dictionary_getentrycount(dictionary* d) {
    Dict* dd = D(d);
    return dd ? (long)dd->entries->order.size() : 0;
}

// A null key simply finds nothing, because put never stores one.
long dictionary_hasentry(dictionary* d, symbol* key) {
    Dict* dd = D(d);
    return dd && find(dd, key) != nullptr;
}

// Gives the keys in insertion order in a new array, which the caller returns with
// dictionary_freekeys.
errcode dictionary_getkeys(dictionary* d, long* numkeys, symbol*** keys) {
    Dict* dd = D(d);
    if (!dd || !numkeys || !keys) return ERR_INVALID_PTR;
    long n = (long)dd->entries->order.size();
    *numkeys = n;
    *keys = static_cast<symbol**>(sysmem_newptr((long)sizeof(symbol*) * (n ? n : 1)));
    long i = 0;
    for (const auto& kv : dd->entries->order) (*keys)[i++] = kv.first;
    return ERR_NONE;
}

void dictionary_freekeys(dictionary* d, long numkeys, symbol** keys) {
    (void)d;
    (void)numkeys;
    sysmem_freeptr(keys);
}

long dictionary_entryisdictionary(dictionary* d, symbol* key) {
    Dict* dd = D(d);
    Entry* e = dd ? find(dd, key) : nullptr;
    if (!e) return 0;
    if (e->kind == Entry::DICT) return 1;
    // A single object atom holding a dictionary counts as one too.
    return e->kind == Entry::ATOMS && !e->is_array && e->atoms.size() == 1 && atomisdictionary(&e->atoms[0]);
}

long dictionary_entryisatomarray(dictionary* d, symbol* key) {
    Dict* dd = D(d);
    Entry* e = dd ? find(dd, key) : nullptr;
    return e && e->kind == Entry::ATOMS && e->is_array;
}

long dictionary_entryisstring(dictionary* d, symbol* key) {
    Dict* dd = D(d);
    Entry* e = dd ? find(dd, key) : nullptr;
    return e && e->kind == Entry::STRING;
}

// Hands out a pointer that the dictionary, or the stored atom, still refers to; no ownership
// passes to the caller. After a failure with a valid sub, the result is null.
errcode dictionary_getdictionary(dictionary* d, symbol* key, void** sub) {
    Dict* dd = D(d);
    Entry* e = dd ? find(dd, key) : nullptr;
    if (!sub) return ERR_INVALID_PTR;
    *sub = nullptr;
    if (!e) return ERR_GENERIC;
    if (e->kind == Entry::DICT) {
        *sub = e->dict;
        return ERR_NONE;
    }
    if (e->kind == Entry::ATOMS && !e->is_array && e->atoms.size() == 1 && atomisdictionary(&e->atoms[0])) {
        *sub = atom_getobj(&e->atoms[0]);
        return ERR_NONE;
    }
    return ERR_GENERIC;
}

// Points straight into the entry's storage without a copy, so the pointer is good only until the
// entry is replaced, deleted or cleared. An empty array succeeds with a count of 0 and a null
// pointer.
errcode dictionary_getatoms(dictionary* d, symbol* key, long* ac, atom** av) {
    Dict* dd = D(d);
    Entry* e = dd ? find(dd, key) : nullptr;
    if (!ac || !av) return ERR_INVALID_PTR;
    *ac = 0;
    *av = nullptr;
    if (!e || e->kind != Entry::ATOMS) return ERR_GENERIC;
    *ac = (long)e->atoms.size();
    *av = e->atoms.empty() ? nullptr : e->atoms.data();
    return ERR_NONE;
}

// Gives any entry that fits in one atom: a string comes back as a symbol and a nested dictionary
// as an object. Arrays fail, even with one element. The typed getters below build on this.
errcode dictionary_getatom(dictionary* d, symbol* key, atom* out) {
    Dict* dd = D(d);
    Entry* e = dd ? find(dd, key) : nullptr;
    if (!out) return ERR_INVALID_PTR;
    if (!e) return ERR_GENERIC;
    switch (e->kind) {
    case Entry::STRING: atom_setsym(out, zvh::sym(e->text.c_str())); return ERR_NONE;
    case Entry::DICT: atom_setobj(out, e->dict); return ERR_NONE;
    default:
        if (e->is_array || e->atoms.size() != 1) return ERR_GENERIC;
        *out = e->atoms[0];
        return ERR_NONE;
    }
}

// Accepts either number type and converts it. Any other type fails with ERR_GENERIC and leaves out
// unchanged.
errcode dictionary_getlong(dictionary* d, symbol* key, atom_long* out) {
    atom a;
    if (!out) return ERR_INVALID_PTR;
    errcode e = dictionary_getatom(d, key, &a);
    if (e != ERR_NONE || (a.a_type != A_LONG && a.a_type != A_FLOAT)) return ERR_GENERIC;
    *out = atom_getlong(&a);
    return ERR_NONE;
}

errcode dictionary_getfloat(dictionary* d, symbol* key, double* out) {
    atom a;
    if (!out) return ERR_INVALID_PTR;
    errcode e = dictionary_getatom(d, key, &a);
    if (e != ERR_NONE || (a.a_type != A_LONG && a.a_type != A_FLOAT)) return ERR_GENERIC;
    *out = atom_getfloat(&a);
    return ERR_NONE;
}

// Succeeds for string entries too, since dictionary_getatom turns their text into a symbol.
errcode dictionary_getsym(dictionary* d, symbol* key, symbol** out) {
    atom a;
    if (!out) return ERR_INVALID_PTR;
    errcode e = dictionary_getatom(d, key, &a);
    if (e != ERR_NONE || a.a_type != A_SYM) return ERR_GENERIC;
    *out = atom_getsym(&a);
    return ERR_NONE;
}

// The counterpart of dictionary_getsym: a single symbol can be read as text. For a string entry
// the pointer is into the entry itself and ends with it.
errcode dictionary_getstring(dictionary* d, symbol* key, const char** out) {
    Dict* dd = D(d);
    Entry* e = dd ? find(dd, key) : nullptr;
    if (!out) return ERR_INVALID_PTR;
    if (!e) return ERR_GENERIC;
    if (e->kind == Entry::STRING) {
        *out = e->text.c_str();
        return ERR_NONE;
    }
    if (e->kind == Entry::ATOMS && !e->is_array && e->atoms.size() == 1 && e->atoms[0].a_type == A_SYM) {
        *out = e->atoms[0].a_w.w_sym->name;
        return ERR_NONE;
    }
    return ERR_GENERIC;
}

errcode dictionary_deleteentry(dictionary* d, symbol* key) {
    Dict* dd = D(d);
    if (!dd) return ERR_INVALID_PTR;
    Entries& t = *dd->entries;
    auto it = t.index.find(key);
    if (it == t.index.end()) return ERR_GENERIC;
    release_entry(it->second->second);
    // The list node goes first because its iterator is read from the index entry, which the next
    // line removes.
    t.order.erase(it->second);
    t.index.erase(it);
    return ERR_NONE;
}

// Frees the nested and adopted dictionaries and empties all four containers, so nothing is left to
// be freed a second time. A registration and its count are kept.
errcode dictionary_clear(dictionary* d) {
    Dict* dd = D(d);
    if (!dd) return ERR_INVALID_PTR;
    for (auto& kv : dd->entries->order) release_entry(kv.second);
    dd->entries->order.clear();
    dd->entries->index.clear();
    for (object* o : dd->owned->list) object_free(o);
    dd->owned->list.clear();
    dd->owned->members.clear();
    return ERR_NONE;
}

// Registering again changes neither the name nor the count; it only reports the existing name. A
// null or empty name gets a generated one, written back through name.
dictionary* dictobj_register(dictionary* d, symbol** name) {
    Dict* dd = D(d);
    if (!dd || !name) return nullptr;
    static long counter = 0;
    auto& reg = registry();
    if (dd->registered) {
        *name = dd->registered;
        return d;
    }
    if (!*name || !(*name)->name[0]) {
        symbol* s;
        do {
            // The counter only goes up, and names already in the registry are passed over: if u1
            // is taken, the first generated name is u2.
            s = zvh::sym(("u" + std::to_string(++counter)).c_str());
        } while (reg.count(s));
        *name = s;
    }
    auto it = reg.find(*name);
    if (it != reg.end() && it->second.d != dd) return nullptr;  // the name belongs to another dictionary
    reg[*name] = Registered{dd, 1};
    dd->registered = *name;
    (*name)->thing = d;
    return d;
}

// Removes the name whatever the count is, and does not free the dictionary. After this
// dictobj_release fails with ERR_GENERIC, as there is no count left to lower.
errcode dictobj_unregister(dictionary* d) {
    Dict* dd = D(d);
    if (!dd || !dd->registered) return ERR_GENERIC;
    // The name is the key for the erase and the way to thing, so registered is cleared last.
    registry().erase(dd->registered);
    dd->registered->thing = nullptr;
    dd->registered = nullptr;
    return ERR_NONE;
}

dictionary* dictobj_findregistered_retain(symbol* name) {
    if (!name) return nullptr;
    auto& reg = registry();
    auto it = reg.find(name);
    if (it == reg.end()) return nullptr;
    ++it->second.refs;
    return &it->second.d->ob;
}

// Example: registration gives 1 and one retain makes 2; the first release leaves 1, the second
// reaches 0 and frees the dictionary.
errcode dictobj_release(dictionary* d) {
    Dict* dd = D(d);
    if (!dd) return ERR_INVALID_PTR;
    if (!dd->registered) return ERR_GENERIC;
    auto it = registry().find(dd->registered);
    if (it == registry().end()) return ERR_GENERIC;
    if (--it->second.refs <= 0) object_free(d);
    return ERR_NONE;
}

symbol* dictobj_namefromptr(dictionary* d) {
    Dict* dd = D(d);
    return dd && dd->registered ? dd->registered : nullptr;
}

}  // extern "C"
