/*
 * Converts host dictionaries to JSON and JSON text to dictionaries. On the way out dict_json and
 * atom_json call each other and pass on a depth that cuts off deep nesting. On the way in
 * parse_dict_json bounds the nesting of the text, while fill_dict and append_value call each other
 * without counting levels and so depend on that bound. A round trip is not exact: nulls are
 * dropped and booleans come back as 0 or 1.
 */
#include "session/dict_json.h"

#include <cmath>
#include <string>
#include <vector>

namespace zvsession {

json dict_json(dictionary* d, int depth) {
    json j = json::object();
    // A dictionary directly inside another adds 1 to the depth, one inside an atom array adds 2,
    // since atom_json adds a step of its own. From 0, the array route gets to 32 and the next
    // dictionary, at 34, comes out as {}. The bound also ends the recursion when a dictionary
    // contains itself.
    if (depth > 32) return j;
    long n = 0;
    symbol** keys = nullptr;
    if (dictionary_getkeys(d, &n, &keys) != ERR_NONE) return j;
    for (long i = 0; i < n; ++i) {
        symbol* k = keys[i];
        void* sub = nullptr;
        const char* str = nullptr;
        if (dictionary_entryisdictionary(d, k) && dictionary_getdictionary(d, k, &sub) == ERR_NONE) {
            j[k->name] = dict_json(static_cast<dictionary*>(sub), depth + 1);
        } else if (dictionary_entryisstring(d, k) && dictionary_getstring(d, k, &str) == ERR_NONE) {
            j[k->name] = str;
        } else {
            long ac = 0;
            atom* av = nullptr;
            dictionary_getatoms(d, k, &ac, &av);
            // Tested before the count, so an array holding one atom stays [5], while a plain entry
            // with one atom becomes 5.
            if (dictionary_entryisatomarray(d, k)) {
                json arr = json::array();
                for (long m = 0; m < ac; ++m) arr.push_back(atom_json(av[m], depth + 1));
                j[k->name] = arr;
            } else if (ac == 1) {
                j[k->name] = atom_json(av[0], depth + 1);
            } else {
                j[k->name] = nullptr;
            }
        }
    }
    dictionary_freekeys(d, n, keys);
    return j;
}

json atom_json(const atom& a, int depth) {
    switch (a.a_type) {
    case A_LONG: return json(a.a_w.w_long);
    // JSON has no notation for NaN or infinity.
    case A_FLOAT: return std::isfinite(a.a_w.w_float) ? json(a.a_w.w_float) : json(nullptr);
    case A_SYM: return json(a.a_w.w_sym ? a.a_w.w_sym->name : "");
    case A_OBJ: {
        void* o = a.a_w.w_obj;
        if (!o) return json(nullptr);
        if (atomisdictionary(&a)) return dict_json(static_cast<dictionary*>(o), depth + 1);
        json j;
        j["object"] = object_classname(o)->name;
        return j;
    }
    case A_SEMI: return json(";");
    case A_COMMA: return json(",");
    default: return json(nullptr);
    }
}

namespace {

// A null matches no branch, so its key is not added to d.
void append_value(dictionary* d, symbol* k, const nlohmann::json& v) {
    if (v.is_object()) {
        dictionary* sub = dictionary_new();
        fill_dict(sub, v);
        dictionary_appenddictionary(d, k, sub);
    } else if (v.is_array()) {
        std::vector<atom> atoms;
        for (const auto& e : v) {
            atom a;
            if (e.is_object()) {
                dictionary* sub = dictionary_new();
                fill_dict(sub, e);
                atom_setobj(&a, sub);
            } else if (e.is_number_integer() || e.is_boolean()) {
                atom_setlong(&a, e.is_boolean() ? (e.get<bool>() ? 1 : 0) : e.get<int64_t>());
            } else if (e.is_number()) {
                atom_setfloat(&a, e.get<double>());
            } else if (e.is_string()) {
                atom_setsym(&a, gensym(e.get<std::string>().c_str()));
            } else {
                // Nulls and nested arrays give no atom, so later elements move up: [1, null, [2],
                // 3] becomes the two atoms 1 and 3.
                continue;
            }
            atoms.push_back(a);
        }
        dictionary_appendatoms(d, k, (long)atoms.size(), atoms.data());
    } else if (v.is_string()) {
        dictionary_appendstring(d, k, v.get<std::string>().c_str());
    } else if (v.is_boolean()) {
        dictionary_appendlong(d, k, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
        dictionary_appendlong(d, k, v.get<int64_t>());
    } else if (v.is_number()) {
        dictionary_appendfloat(d, k, v.get<double>());
    }
}

}  // namespace

nlohmann::json parse_dict_json(const std::string& text, std::string& why) {
    using event = nlohmann::json::parse_event_t;
    bool too_deep = false;
    // `depth` is the number of objects and arrays open around the event, so
    // one that starts is level depth + 1. Counting only the values inside
    // would miss the level of an empty innermost object or array. A level
    // past the bound is dropped at once, so deep text costs no memory.
    nlohmann::json j = nlohmann::json::parse(
        text,
        [&too_deep](int depth, event e, nlohmann::json&) {
            if ((e != event::object_start && e != event::array_start) || depth < kMaxDictDepth) return true;
            too_deep = true;
            return false;
        },
        false);
    // With exceptions switched off in the parse call, a syntax error arrives as a discarded value.
    // A top-level array is valid JSON but has no keys for fill_dict.
    if (j.is_discarded() || !j.is_object()) {
        why = "not a JSON object";
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    // The levels past the bound are missing from j, so the whole text is refused instead of
    // returning a truncated value.
    if (too_deep) {
        why = "nested deeper than " + std::to_string(kMaxDictDepth) + " levels";
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return j;
}

void fill_dict(dictionary* d, const nlohmann::json& j) {
    // Iteration follows sorted keys, not the text: {"b":1,"a":2} appends a, then b.
    for (auto it = j.begin(); it != j.end(); ++it) append_value(d, gensym(it.key().c_str()), it.value());
}

}  // namespace zvsession
