// Name rules of messages and host methods: the renames a message gets when it
// is declared, and which host method adapter serves a registered name.
// Pure functions; [any].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx9 {
namespace zell {

/// Host argument type of a message, as host atom type numbers.
enum message_type : int32_t {
    message_type_none = 0,
    message_type_long = 1,      // "int"
    message_type_float = 2,     // "float"
    message_type_symbol = 3,
    message_type_object = 4,
    message_type_gimme = 8,     // any arguments as atoms
    message_type_cant = 9,      // internal: native arguments, not from a patch
    message_type_gimmeback = 14, // atoms in, one atom returned
    message_type_ellipsis = 69, // variadic native text arguments
};

/// Declared names that make a message internal (type 9).
inline bool is_internal_message_name(const std::string& name) {
    static const char* const names[] = {
        "dblclick",   "dsp64",         "dspsetup",       "edclose",        "fileusage",
        "tvkclass_setup", "zavoclass_setup", "zavoob_setup", "mop_setup",  "notify",
        "okclose",    "oksize",        "paint",          "patchlineupdate", "savestate",
        "setup",      "mouseenter",    "mouseleave",     "mousedown",      "mouseup",
        "mousemove",  "mousedragdelta", "mousedoubleclick", "mousewheel",  "focusgained",
        "focuslost",  "loadbang",
    };
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

/// The "mt_" form of a mouse name in a multitouch class, or the empty text.
inline std::string multitouch_name(const std::string& name) {
    static const char* const names[] = {"mouseenter", "mousemove", "mousedown",
                                        "mousedrag",  "mouseup",   "mouseleave"};
    for (const char* n : names)
        if (name == n)
            return std::string("mt_") + n;
    return std::string();
}

struct registered_message_name {
    std::string name;
    int32_t type;
};

/// The name and type a message is registered under, from its declared name,
/// its declared type and the class's tags.
inline registered_message_name resolve_message_name(const std::string& declared, int32_t type,
                                                    const std::vector<std::string>& tags) {
    registered_message_name r{declared, type};
    if (declared == "integer") {
        r.name = "int";
        r.type = message_type_long;
    } else if (declared == "number") {
        r.name = "float";
        r.type = message_type_float;
    } else if (is_internal_message_name(declared)) {
        r.type = message_type_cant;
    }
    for (const auto& tag : tags) {
        if (tag == "multitouch") {
            const auto mt = multitouch_name(declared);
            if (!mt.empty())
                r.name = mt;
            break;
        }
    }
    return r;
}

/// The host method adapters.
enum class adapter_kind {
    none, // no host method: the framework calls the message itself
    zero,
    int_,
    float_,
    ptr,
    mouse,
    multitouch,
    mousewheel,
    paint,
    self_ptr,
    self_ptr_long_long_long,
    notify,
    self_ptr_long_ptr_long_ptr_long,
    oksize,
    getplaystate,
    dictionary,
    savestate,
    anything,
    generic,
    generic_typed,
    ellipsis,
};

struct host_method_choice {
    adapter_kind adapter;
    std::string host_name; // the name given to the host
    int32_t host_type;     // the argument type given to the host
};

/// Which adapter serves a registered message, under which host name and type.
/// The first matching rule wins.
inline host_method_choice choose_host_method(const std::string& name, int32_t type) {
    auto is_one_of = [&name](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (name == n)
                return true;
        return false;
    };
    if (name == "bang")
        return {adapter_kind::zero, name, message_type_none};
    if (name == "dblclick")
        return {adapter_kind::zero, name, message_type_cant};
    if (name == "dspstate")
        return {adapter_kind::int_, name, message_type_cant};
    if (is_one_of({"okclose", "edclose", "loadbang"}))
        return {adapter_kind::zero, name, message_type_cant};
    if (name == "anything")
        return {adapter_kind::anything, name, message_type_gimme};
    if (name == "int")
        return {adapter_kind::int_, name, message_type_long};
    if (name == "float")
        return {adapter_kind::float_, name, message_type_float};
    if (name == "getplaystate")
        return {adapter_kind::getplaystate, name, message_type_cant};
    if (name == "dictionary")
        return {adapter_kind::dictionary, name, message_type_symbol};
    if (name == "notify")
        return {adapter_kind::notify, name, message_type_cant};
    if (name == "patchlineupdate")
        return {adapter_kind::self_ptr_long_ptr_long_ptr_long, name, message_type_cant};
    if (name == "fileusage")
        return {adapter_kind::ptr, name, message_type_cant};
    if (name == "paint")
        return {adapter_kind::paint, name, message_type_cant};
    if (is_one_of({"mouseenter", "mouseleave", "mousedown", "mouseup", "mousemove", "mousedrag"}))
        return {adapter_kind::mouse, name, message_type_cant};
    if (is_one_of({"mt_mouseenter", "mt_mouseleave", "mt_mousedown", "mt_mouseup", "mt_mousemove",
                   "mt_mousedrag"}))
        return {adapter_kind::multitouch, name, message_type_cant};
    if (name == "oksize")
        return {adapter_kind::oksize, name, message_type_cant};
    if (is_one_of({"mousedragdelta", "mousedoubleclick"}))
        return {adapter_kind::mouse, name, message_type_cant};
    if (is_one_of({"focusgained", "focuslost"}))
        return {adapter_kind::self_ptr, name, message_type_cant};
    if (name == "key")
        return {adapter_kind::self_ptr_long_long_long, name, message_type_cant};
    if (type == message_type_ellipsis)
        return {adapter_kind::ellipsis, name, message_type_cant};
    if (is_one_of({"dspsetup", "zavoclass_setup"}))
        return {adapter_kind::none, name, type};
    if (name == "savestate")
        return {adapter_kind::savestate, "appendtodictionary", message_type_cant};
    if (name == "mousewheel")
        return {adapter_kind::mousewheel, name, message_type_cant};
    if (type == message_type_gimmeback)
        return {adapter_kind::generic_typed, name, type};
    return {adapter_kind::generic, name, type};
}

} // namespace zell
} // namespace lx9
