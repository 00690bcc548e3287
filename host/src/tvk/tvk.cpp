// The matrix extension: attribute classes filed in "trevv" and the call
// that adds such attributes to a class.
#include "host_internal.h"

namespace {

// Called as a class constructor with pointer-sized arguments, so the flags arrive as a pointer and
// go back to an integer through intptr_t. This signature carries no field offset, hence the 0.
void* tvk_attr_new(const char* name, symbol* type, void* flags, zmethod get, zmethod set) {
    auto* a = static_cast<zvh::AttrObj*>(attr_offset_new(name, type, (long)(intptr_t)flags, get, set, 0));
    // The mark needs an object; a null from the call above is passed on to the caller.
    if (a) a->is_tvk = true;
    return a;
}

void* tvk_attr_array_new(const char* name, symbol* type, void* maxcount, void* flags, zmethod get, zmethod set) {
    auto* a = static_cast<zvh::AttrObj*>(
        attr_offset_array_new(name, type, (long)(intptr_t)maxcount, (long)(intptr_t)flags, get, set, 0, 0));
    if (a) a->is_tvk = true;
    return a;
}

void setup() {
    symbol* trevv = zvh::sym("trevv");
    hclass* c = zvh::builtin_class("tvk_attr_offset", zvh::as_method(tvk_attr_new), nullptr,
                                   sizeof(zvh::AttrObj), A_NATIVE);
    class_register(trevv, c);
    hclass* a = zvh::builtin_class("tvk_attr_offset_array", zvh::as_method(tvk_attr_array_new), nullptr,
                                   sizeof(zvh::AttrObj), A_NATIVE);
    class_register(trevv, a);
}

struct Registrar {
    // The static object's constructor runs before main and just hands setup over; the host calls
    // it later.
    Registrar() { zvh::register_builtin_setup(setup); }
} registrar;

}  // namespace

extern "C" {

errcode tvk_class_addattr(hclass* c, void* attr) {
    // A pointer the host does not know as live is refused before class_addattr can follow it.
    if (!zvh::is_live(attr)) return ERR_INVALID_PTR;
    return class_addattr(c, attr);
}

}  // extern "C"
