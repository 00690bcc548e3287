// Attributes, attribute-attributes, attribute arguments and the records of
// parameter information. What classes register is kept for inspection.
#include "host_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Describes typed fields of class instances as attribute objects and reads or writes them by name
// as atoms. An attribute made by attr_offset_new takes effect once class_addattr puts it in its
// class's list, where the get and set calls find it through the object's class. A value then goes
// through the attribute's own accessor, through the field at its byte offset, or through a
// "#value" record that the host keeps for the object. The same kind of record, a type, flags and a
// list of atoms, holds the extra properties of attributes per class and per object. The inspection
// functions at the end read all this back.
symbol* s_name(const zvh::AttrObj* a) { return a->name; }

void* attr_getname(zvh::AttrObj* a) { return s_name(a); }
void* attr_gettype(zvh::AttrObj* a) { return a->type; }

hclass* attr_class(bool tvk) {
    static hclass* plain = nullptr;
    static hclass* matrix = nullptr;
    // A reference, so that the assignment below fills the chosen static and later calls skip the
    // setup.
    hclass*& c = tvk ? matrix : plain;
    if (!c) {
        c = zvh::builtin_class(tvk ? "tvk_attr_offset" : "attr_offset", nullptr, nullptr,
                               sizeof(zvh::AttrObj), A_NONE);
        zvh::add_native(c, "getname", zvh::as_method(attr_getname));
        zvh::add_native(c, "gettype", zvh::as_method(attr_gettype));
    }
    return c;
}

// Names are compared as pointers, which works because equal names share one symbol. The class's
// own list is the only one searched.
zvh::AttrObj* find_attr(hclass* c, symbol* name) {
    if (!c || !name) return nullptr;
    for (zvh::AttrObj* a : c->attrs)
        if (a->name == name) return a;
    return nullptr;
}

// The liveness test must come before the cast, since reading cls from a freed object would touch
// released memory.
zvh::AttrObj* object_attr(void* x, symbol* name) {
    if (!zvh::is_live(x)) return nullptr;
    return find_attr(static_cast<object*>(x)->cls, name);
}

// Objects of a class with parameter information also have the host's own
// parameter attributes ("parameter_..."), kept by the host per object.
bool host_parameter_attr(void* x, symbol* name) {
    if (!zvh::is_live(x) || !name) return false;
    hclass* c = static_cast<object*>(x)->cls;
    return c && !c->paraminfo.empty() && std::strncmp(name->name, "parameter_", 10) == 0;
}

// Gives the element stride for arrays, so the names and sizes must agree with store_value and
// load_value. A null or unknown type has size 0, and those two functions then do nothing.
long type_size(symbol* type) {
    std::string t = type ? type->name : "";
    if (t == "long") return sizeof(atom_long);
    if (t == "float64") return sizeof(double);
    if (t == "float32") return sizeof(float);
    if (t == "symbol") return sizeof(symbol*);
    if (t == "atom") return sizeof(atom);
    if (t == "char") return 1;
    if (t == "object") return sizeof(void*);
    return 0;
}

// Converts the atom to the field's type and writes it in place. The type name decides how many
// bytes are written, so it has to match the real field: "float32" on a double would change only
// half of it. A "char" field keeps the low byte, so 300 is stored as 44.
void store_value(char* p, symbol* type, const atom* a) {
    std::string t = type ? type->name : "";
    if (t == "long") *reinterpret_cast<atom_long*>(p) = atom_getlong(a);
    else if (t == "float64") *reinterpret_cast<double*>(p) = atom_getfloat(a);
    else if (t == "float32") *reinterpret_cast<float*>(p) = (float)atom_getfloat(a);
    else if (t == "symbol") *reinterpret_cast<symbol**>(p) = atom_getsym(a);
    else if (t == "atom") *reinterpret_cast<atom*>(p) = *a;
    else if (t == "char") *p = (char)atom_getlong(a);
    else if (t == "object") *reinterpret_cast<void**>(p) = atom_getobj(a);
}

// The reverse of store_value. An unknown type leaves the atom as the caller prepared it.
void load_value(const char* p, symbol* type, atom* a) {
    std::string t = type ? type->name : "";
    if (t == "long") atom_setlong(a, *reinterpret_cast<const atom_long*>(p));
    else if (t == "float64") atom_setfloat(a, *reinterpret_cast<const double*>(p));
    else if (t == "float32") atom_setfloat(a, *reinterpret_cast<const float*>(p));
    else if (t == "symbol") atom_setsym(a, *reinterpret_cast<symbol* const*>(p));
    else if (t == "atom") *a = *reinterpret_cast<const atom*>(p);
    else if (t == "char") atom_setlong(a, *p);
    else if (t == "object") atom_setobj(a, *reinterpret_cast<void* const*>(p));
}

// Splits text at blanks, tabs and newlines and turns each word into a long, else a float, else a
// symbol. For example, 1 2.5 "3 4" foo gives the long 1, the float 2.5 and the symbols "3 4" and
// "foo". Null or blank text gives an empty list.
zvh::AtomVec parse_values(const char* text) {
    zvh::AtomVec out;
    if (!text) return out;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
        if (!*p) break;
        std::string word;
        bool quoted = false;
        // Quotes keep blanks inside a word and also make it a symbol even when it looks like a
        // number. There is no escape character, and a missing closing quote lets the word run to
        // the end of the text.
        if (*p == '"') {
            quoted = true;
            ++p;
            while (*p && *p != '"') word += *p++;
            if (*p == '"') ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\n') word += *p++;
        }
        atom a;
        char* end = nullptr;
        if (!quoted && !word.empty()) {
            long long l = std::strtoll(word.c_str(), &end, 10);
            // The number must use up the whole word. "2.5" stops the integer parser at the point
            // and goes on to strtod, while "12abc" fails both and becomes a symbol.
            if (end && *end == 0) {
                atom_setlong(&a, l);
                out.push_back(a);
                continue;
            }
            double d = std::strtod(word.c_str(), &end);
            // strtod also accepts words such as "inf" and "nan", so without quotes these become
            // floats.
            if (end && *end == 0) {
                atom_setfloat(&a, d);
                out.push_back(a);
                continue;
            }
        }
        atom_setsym(&a, zvh::sym(word.c_str()));
        out.push_back(a);
    }
    return out;
}

// Replaces the whole record under attrname2, values included; nothing is merged with an earlier
// one. Callers index the outer map before this runs, so a null attrname2 can still leave an empty
// entry for the attribute.
errcode record(zvh::AttrAttrMap& m, const char* attrname2, symbol* type, long flags, zvh::AtomVec v) {
    if (!attrname2) return ERR_INVALID_PTR;
    zvh::AttrAttr& aa = m[attrname2];
    aa.type = type;
    aa.flags = flags;
    aa.values = std::move(v);
    return ERR_NONE;
}

}  // namespace

extern "C" {

// Makes an attribute that belongs to no class yet. A null mget or mset selects direct access at
// offset, and a null type means "long".
void* attr_offset_new(const char* name, symbol* type, long flags, zmethod mget, zmethod mset, long offset) {
    // object_alloc returns zeroed memory and runs no constructor, so fields not set below start at
    // zero; is_array stays false for a plain attribute.
    auto* a = static_cast<zvh::AttrObj*>(object_alloc(attr_class(false)));
    if (!a) return nullptr;
    a->name = zvh::sym(name);
    a->type = type ? type : zvh::sym("long");
    a->flags = flags;
    a->get = mget;
    a->set = mset;
    a->offset = offset;
    a->maxcount = 1;
    return a;
}

// Elements lie one after another from offset, and a separate long at countoffset says how many are
// in use. maxcount has to be the real capacity of the field, because it is the limit that a write
// obeys.
void* attr_offset_array_new(const char* name, symbol* type, long maxcount, long flags, zmethod mget,
                            zmethod mset, long countoffset, long offset) {
    auto* a = static_cast<zvh::AttrObj*>(attr_offset_new(name, type, flags, mget, mset, offset));
    if (!a) return nullptr;
    a->is_array = true;
    a->maxcount = maxcount;
    a->countoffset = countoffset;
    return a;
}

// Adds the attribute to the class, or puts it in the place of one with the same name, so the order
// of the list is kept. The replaced attribute is freed, and pointers to it must not be used
// afterwards.
errcode class_addattr(hclass* c, void* attrv) {
    if (!c || !zvh::is_live(attrv)) return ERR_INVALID_PTR;
    auto* a = static_cast<zvh::AttrObj*>(attrv);
    // The attribute now belongs to the class, which outlives a host run, so free_all_objects must
    // pass over it.
    zvh::rec(a)->persistent = true;
    for (auto& old : c->attrs) {
        if (old->name == a->name) {
            // Adding the same attribute again must not free it, as the list would then hold a dead
            // pointer.
            if (old != a) object_free(old);
            old = a;
            return ERR_NONE;
        }
    }
    c->attrs.push_back(a);
    return ERR_NONE;
}

void* class_attr_get(hclass* c, symbol* name) { return find_attr(c, name); }

// Makes a "float64" attribute without a field in the instance: the negative offset set below sends
// reads and writes to the object's "#value" record.
errcode class_time_addattr(hclass* c, const char* name, const char* label, long flags) {
    void* a = attr_offset_new(name, zvh::sym("float64"), flags, nullptr, nullptr, 0);
    if (!a) return ERR_GENERIC;
    // A time attribute keeps its value in the host, not in the instance.
    static_cast<zvh::AttrObj*>(a)->offset = -1;
    errcode e = class_addattr(c, a);
    atom l;
    // The label is stored as one symbol and not parsed, so "Loop Start" stays a single value
    // instead of becoming two.
    atom_setsym(&l, zvh::sym(label));
    c->attrattrs[name ? name : ""]["label"] = zvh::AttrAttr{zvh::sym("symbol"), 0, {l}};
    c->attrattrs[name ? name : ""]["style"] = zvh::AttrAttr{zvh::sym("symbol"), 0, {}};
    atom st;
    atom_setsym(&st, zvh::sym("time"));
    c->attrattrs[name ? name : ""]["style"].values.push_back(st);
    return e;
}

// The text is split by parse_values, so a value containing blanks has to be quoted inside parse.
errcode class_attr_addattr_parse(hclass* c, const char* attrname, const char* attrname2, symbol* type,
                                 long flags, const char* parse) {
    if (!c || !attrname) return ERR_INVALID_PTR;
    return record(c->attrattrs[attrname], attrname2, type, flags, parse_values(parse));
}

// Each known letter in fmt takes one argument and adds one atom: "sl" expects a symbol pointer and
// then a long. Nothing checks the arguments against the letters, so a mismatch reads the wrong
// data; note that 's' takes a symbol and not a C string.
errcode class_attr_addattr_format(hclass* c, const char* attrname, const char* attrname2, symbol* type,
                                  long flags, const char* fmt, ...) {
    if (!c || !attrname || !fmt) return ERR_INVALID_PTR;
    zvh::AtomVec v;
    va_list ap;
    va_start(ap, fmt);
    for (const char* f = fmt; *f; ++f) {
        atom a;
        switch (*f) {
        case 's': atom_setsym(&a, va_arg(ap, symbol*)); break;
        case 'l': atom_setlong(&a, va_arg(ap, long)); break;
        case 'd':
        case 'i': atom_setlong(&a, va_arg(ap, int)); break;
        case 'f': atom_setfloat(&a, va_arg(ap, double)); break;
        // This continues the for loop, past the push_back, so other characters add no atom and
        // take no argument.
        default: continue;
        }
        v.push_back(a);
    }
    va_end(ap);
    return record(c->attrattrs[attrname], attrname2, type, flags, std::move(v));
}

// The atoms are copied, so the caller may reuse or free av afterwards.
errcode class_attr_addattr_atoms(hclass* c, const char* attrname, const char* attrname2, symbol* type,
                                 long flags, long ac, atom* av) {
    if (!c || !attrname || ac < 0 || (ac && !av)) return ERR_INVALID_PTR;
    return record(c->attrattrs[attrname], attrname2, type, flags, zvh::AtomVec(av, av + ac));
}

errcode class_attr_setstyle(hclass* c, const char* attrname) {
    if (!c || !attrname) return ERR_INVALID_PTR;
    atom a;
    atom_setlong(&a, 1);
    return record(c->attrattrs[attrname], "stylemap", zvh::sym("long"), 0, {a});
}

// Stores the record with this one object and leaves the class's record of the same name alone, so
// other instances see no change.
errcode object_attr_addattr_parse(void* x, const char* attrname, const char* attrname2, symbol* type,
                                  long flags, const char* parse) {
    if (!zvh::is_live(x) || !attrname) return ERR_INVALID_PTR;
    return record(zvh::rec(x)->attrattrs[attrname], attrname2, type, flags, parse_values(parse));
}

// Looks for a class attribute first and falls back to a host parameter attribute. For a class
// attribute the setter wins over the offset, and a negative offset means the value is kept by the
// host.
errcode object_attr_setvalueof(void* x, symbol* name, long ac, atom* av) {
    zvh::AttrObj* a = object_attr(x, name);
    // A host parameter attribute keeps the complete list, whatever its length, and returns without
    // notifying listeners.
    if (!a && host_parameter_attr(x, name) && ac >= 0 && (ac == 0 || av)) {
        zvh::rec(x)->attrattrs[name->name]["#value"] = zvh::AttrAttr{zvh::sym("atom"), 0, zvh::AtomVec(av, av + ac)};
        return ERR_NONE;
    }
    if (!a) return ERR_GENERIC;
    if (ac < 0 || (ac && !av)) return ERR_INVALID_PTR;
    errcode e = ERR_NONE;
    if (a->set) {
        // The setter returns its error code in a pointer-sized result, hence the double cast. It
        // gets the raw atoms and does its own clipping and conversion.
        e = (errcode)(intptr_t)zvh::method_as<void* (*)(void*, void*, long, atom*)>(a->set)(x, a, ac, av);
    } else if (a->offset >= 0) {
        char* base = static_cast<char*>(x);
        long sz = type_size(a->type);
        if (a->is_array) {
            // Extra atoms are dropped: five atoms with a maxcount of 4 store four, and the count
            // becomes 4. An empty list stores nothing and sets the count to 0.
            long n = ac < a->maxcount ? ac : a->maxcount;
            for (long i = 0; i < n; ++i) store_value(base + a->offset + i * sz, a->type, &av[i]);
            *reinterpret_cast<long*>(base + a->countoffset) = n;
        } else if (ac > 0) {
            // A plain attribute takes the first atom; with no atoms the field keeps its value.
            store_value(base + a->offset, a->type, av);
        }
    } else if (ac > 0) {
        zvh::rec(x)->obex[a->name] = nullptr;
        zvh::rec(x)->attrattrs[a->name->name]["#value"] = zvh::AttrAttr{a->type, 0, {av[0]}};
    }
    // Listeners are told whatever the setter returned, and they get the attribute object as the
    // data.
    if (!zvh::rec(x)->listeners.empty()) object_notify(x, zvh::sym("attr_modified"), a);
    return e;
}

// *ac and *av describe an array that is reused when it is large enough and otherwise replaced. An
// array passed in must therefore come from sysmem_newptr, since it may be freed here. Passing 0
// and null asks for a new one, which the caller frees.
errcode object_attr_getvalueof(void* x, symbol* name, long* ac, atom** av) {
    zvh::AttrObj* a = object_attr(x, name);
    if (!ac || !av) return ERR_INVALID_PTR;
    if (!a && host_parameter_attr(x, name)) {
        auto& m = zvh::rec(x)->attrattrs[name->name];
        auto it = m.find("#value");
        // A parameter attribute that was never set is an error, whereas a host-kept class
        // attribute reads as 0.0 in that case.
        if (it == m.end()) return ERR_GENERIC;
        const zvh::AtomVec& v = it->second.values;
        if (*ac < (long)v.size() || !*av) {
            if (*av && *ac) sysmem_freeptr(*av);
            *av = static_cast<atom*>(sysmem_newptr((long)sizeof(atom) * (v.empty() ? 1 : (long)v.size())));
        }
        *ac = (long)v.size();
        for (size_t i = 0; i < v.size(); ++i) (*av)[i] = v[i];
        return ERR_NONE;
    }
    if (!a) return ERR_GENERIC;
    if (a->get) {
        // A custom getter receives the caller's ac and av directly, so filling or allocating the
        // array is its own task.
        return (errcode)(intptr_t)zvh::method_as<void* (*)(void*, void*, long*, atom**)>(a->get)(x, a, ac,
                                                                                                 av);
    }
    const char* base = static_cast<const char*>(x);
    long n = 1;
    // The count is read from the instance, so the object's own code has to keep it within the
    // field's capacity.
    if (a->is_array) n = *reinterpret_cast<const long*>(base + a->countoffset);
    // A host-kept value is always a single atom.
    if (a->offset < 0) n = 1;
    if (*ac < n || !*av) {
        if (*av && *ac) sysmem_freeptr(*av);
        *av = static_cast<atom*>(sysmem_newptr((long)sizeof(atom) * (n ? n : 1)));
    }
    *ac = n;
    if (a->offset < 0) {
        auto& m = zvh::rec(x)->attrattrs[a->name->name];
        auto it = m.find("#value");
        if (it != m.end() && !it->second.values.empty()) (*av)[0] = it->second.values[0];
        else atom_setfloat(&(*av)[0], 0.0);
        return ERR_NONE;
    }
    long sz = type_size(a->type);
    // Elements are sz bytes apart, so the third "float64" is read at offset + 16.
    for (long i = 0; i < n; ++i) load_value(base + a->offset + i * sz, a->type, &(*av)[i]);
    return ERR_NONE;
}

// Starts with an empty array so that the getter allocates one, converts the first atom and frees
// the array on success and failure alike. A missing attribute and an empty list both give 0.
atom_long object_attr_getlong(void* x, symbol* name) {
    long ac = 0;
    atom* av = nullptr;
    atom_long v = 0;
    if (object_attr_getvalueof(x, name, &ac, &av) == ERR_NONE && ac > 0) v = atom_getlong(av);
    if (av) sysmem_freeptr(av);
    return v;
}

double object_attr_getfloat(void* x, symbol* name) {
    long ac = 0;
    atom* av = nullptr;
    double v = 0;
    if (object_attr_getvalueof(x, name, &ac, &av) == ERR_NONE && ac > 0) v = atom_getfloat(av);
    if (av) sysmem_freeptr(av);
    return v;
}

// The symbol stays valid after the array is freed, because the atom holds a pointer to it.
symbol* object_attr_getsym(void* x, symbol* name) {
    long ac = 0;
    atom* av = nullptr;
    symbol* v = zvh::sym("");
    if (object_attr_getvalueof(x, name, &ac, &av) == ERR_NONE && ac > 0) v = atom_getsym(av);
    if (av) sysmem_freeptr(av);
    return v;
}

errcode object_attr_setlong(void* x, symbol* name, atom_long v) {
    atom a;
    atom_setlong(&a, v);
    return object_attr_setvalueof(x, name, 1, &a);
}
// store_value converts to the type of the field, so setting 2.7 on a "long" attribute stores 2.
errcode object_attr_setfloat(void* x, symbol* name, double v) {
    atom a;
    atom_setfloat(&a, v);
    return object_attr_setvalueof(x, name, 1, &a);
}
errcode object_attr_setsym(void* x, symbol* name, symbol* v) {
    atom a;
    atom_setsym(&a, v);
    return object_attr_setvalueof(x, name, 1, &a);
}

// Tells listeners that the attribute changed without writing it, for values that were altered
// directly in the instance. Only attributes of the class are found here.
errcode object_attr_touch(void* x, symbol* name) {
    zvh::AttrObj* a = object_attr(x, name);
    if (!a) return ERR_GENERIC;
    return object_notify(x, zvh::sym("attr_modified"), a);
}

// Counts the plain arguments before the first symbol starting with '@': for 1 2 @size 5 the result
// is 2. Without such a symbol the result is ac.
long attr_args_offset(short ac, atom* av) {
    if (!av) return 0;
    for (short i = 0; i < ac; ++i)
        if (av[i].a_type == A_SYM && av[i].a_w.w_sym && av[i].a_w.w_sym->name[0] == '@') return i;
    return ac;
}

// Sets attributes from the '@' part of an argument list. In @size 5 6 @mode x, "size" gets two
// values and "mode" gets one.
void attr_args_process(void* x, short ac, atom* av) {
    if (!av || !zvh::is_live(x)) return;
    short i = (short)attr_args_offset(ac, av);
    while (i < ac) {
        // i stands on an '@' symbol at the start of each round, so w_sym is not null here, and + 1
        // drops the '@'.
        symbol* name = zvh::sym(av[i].a_w.w_sym->name + 1);
        short j = i + 1;
        while (j < ac && !(av[j].a_type == A_SYM && av[j].a_w.w_sym && av[j].a_w.w_sym->name[0] == '@')) ++j;
        if (!object_attr(x, name)) {
            // An unknown name is reported and its values are skipped; the attributes after it are
            // still set.
            object_error(x, "%s: no attribute %s", object_classname(x)->name, name->name);
        } else {
            // The values lie between the two '@' symbols: with i at 0 and the next one at 3, two
            // atoms starting at index 1 are passed.
            object_attr_setvalueof(x, name, j - i - 1, av + i + 1);
        }
        i = j;
    }
}

// Copies the atoms and replaces an earlier list of the same kind. Any entry, even an empty one,
// makes host_parameter_attr accept "parameter_" names for objects of the class.
errcode class_parameter_setinfo(hclass* c, long kind, long ac, atom* av) {
    if (!c || ac < 0 || (ac && !av)) return ERR_INVALID_PTR;
    c->paraminfo[kind] = zvh::AtomVec(av, av + ac);
    return ERR_NONE;
}

errcode object_parameter_init_flags(void* x, long flags, long mask) {
    if (!zvh::is_live(x)) return ERR_INVALID_PTR;
    atom a[2];
    atom_setlong(&a[0], flags);
    atom_setlong(&a[1], mask);
    // "#parameter" is a key in the object's records and not an attribute of its class. The flags
    // come first and the mask second.
    return record(zvh::rec(x)->attrattrs["#parameter"], "init_flags", zvh::sym("long"), 0, {a[0], a[1]});
}

errcode object_parameter_color_get(void* x, symbol* colorname, rgba_color* out) {
    (void)x;
    // The position of a name decides its grey level, so inserting or reordering names changes the
    // colours that callers get.
    static const char* const names[] = {
        "surface_bg", "control_bg", "control_text_bg", "control_fg", "control_fg_on", "control_fg_off",
        "control_selection", "control_zombie", "value_arc", "value_bar", "active_automation",
        "inactive_automation", "macro_assigned", "contrast_frame", "key_assignment", "midi_assignment",
        "macro_assignment", "assignment_text_bg", "control_fg_zombie", "value_arc_zombie",
        "numbox_triangle", "macro_title", "selection", "led_bg", "meter_bg", "surface_frame",
        "control_fg_off_zombie", "control_fg_on_zombie", "focus_frame", "dial_triangle", "dial_fg",
        "dial_needle", "dial_fg_zombie", "dial_needle_zombie", "control_text_zombie",
        "control_text_selection", "control_fill_handle", "lcd_bg", "lcd_frame", "lcd_control_fg",
        "lcd_control_fg_alt", "lcd_control_fg_zombie", "freeze_color", "threshold_line_color",
        "gain_reduction_line_color", "input_curve_color", "input_curve_outline_color",
        "output_curve_color", "output_curve_outline_color", "spectrum_default_color",
        "spectrum_alternative_color", "spectrum_grid_lines", "retro_display_scale_text"};
    // From here on out is written in every case: a null or unknown name leaves it transparent
    // black and returns an error.
    if (!out) return ERR_INVALID_PTR;
    *out = rgba_color{0, 0, 0, 0};
    if (!colorname) return ERR_GENERIC;
    int i = 0;
    for (const char* n : names) {
        // Building a string makes this compare characters; two char pointers would be compared by
        // address.
        if (colorname->name == std::string(n)) {
            // Each colour gets its own fixed grey level.
            double v = (double)(i % 16) / 15.0;
            *out = rgba_color{v, v, v, 1.0};
            return ERR_NONE;
        }
        ++i;
    }
    return ERR_GENERIC;
}

errcode class_parameter_register_default_color(hclass* c, symbol* attrname, symbol* colorname) {
    if (!c || !attrname) return ERR_INVALID_PTR;
    // A null colorname is stored as it is.
    c->default_colors[attrname->name] = colorname;
    return ERR_NONE;
}

// ------------------------------------------------------------ inspection

long zvhost_class_method_type(hclass* c, const char* name) {
    // -1 stands for a null class, a null name or a method that the class does not have.
    if (!c || !name) return -1;
    auto it = c->methods.find(zvh::sym(name));
    return it == c->methods.end() ? -1 : it->second.type;
}

long zvhost_class_attr_flags(hclass* c, const char* attrname) {
    zvh::AttrObj* a = find_attr(c, zvh::sym(attrname));
    return a ? a->flags : -1;
}

symbol* zvhost_class_attr_type(hclass* c, const char* attrname) {
    zvh::AttrObj* a = find_attr(c, zvh::sym(attrname));
    return a ? a->type : nullptr;
}

// Returns the names in list order in a new array that the caller frees with sysmem_freeptr. It has
// room for one entry even when the count is 0.
errcode zvhost_class_attr_names(hclass* c, long* count, symbol*** names) {
    if (!c || !count || !names) return ERR_INVALID_PTR;
    *count = (long)c->attrs.size();
    *names = static_cast<symbol**>(sysmem_newptr((long)sizeof(symbol*) * (*count ? *count : 1)));
    for (long i = 0; i < *count; ++i) (*names)[i] = c->attrs[i]->name;
    return ERR_NONE;
}

// Hands out a pointer into the stored record, not a copy: the caller must not free it, and
// replacing the record makes it invalid. It searches with find, because operator[] would add an
// empty entry for each failed query.
static errcode lookup_attrattr(std::map<std::string, zvh::AttrAttrMap>& m, const char* attrname,
                               const char* attrname2, long* ac, atom** av) {
    if (!attrname || !attrname2 || !ac || !av) return ERR_INVALID_PTR;
    auto it = m.find(attrname);
    if (it == m.end()) return ERR_GENERIC;
    auto jt = it->second.find(attrname2);
    if (jt == it->second.end()) return ERR_GENERIC;
    *ac = (long)jt->second.values.size();
    *av = jt->second.values.data();
    return ERR_NONE;
}

errcode zvhost_class_attr_attr(hclass* c, const char* attrname, const char* attrname2, long* ac, atom** av) {
    if (!c) return ERR_INVALID_PTR;
    return lookup_attrattr(c->attrattrs, attrname, attrname2, ac, av);
}

// Looks only at records stored with the object and does not fall back to those of its class.
errcode zvhost_object_attr_attr(void* x, const char* attrname, const char* attrname2, long* ac, atom** av) {
    if (!zvh::is_live(x)) return ERR_INVALID_PTR;
    return lookup_attrattr(zvh::rec(x)->attrattrs, attrname, attrname2, ac, av);
}

symbol* zvhost_class_namespace(hclass* c) { return c ? c->name_space : nullptr; }
long zvhost_class_is_signal(hclass* c) { return c && c->signal; }

// The atoms still belong to the class and stay valid until class_parameter_setinfo replaces this
// kind.
errcode zvhost_class_parameter_info(hclass* c, long kind, long* ac, atom** av) {
    if (!c || !ac || !av) return ERR_INVALID_PTR;
    auto it = c->paraminfo.find(kind);
    if (it == c->paraminfo.end()) return ERR_GENERIC;
    *ac = (long)it->second.size();
    *av = it->second.data();
    return ERR_NONE;
}

}  // extern "C"
