// Host method adapters: each packs the host's native arguments into atoms,
// calls the instance's message of its name with inlet -1 and hands the result
// back the way the host expects it. No exception leaves an adapter: one thrown
// by a message is reported with the host's error print. [any]: the thread the
// host calls on; the message's own rule (main-thread messages) applies.
#pragma once

#include "zell_attribute.h"
#include "zell_message.h"

#include <cstdarg>
#include <cstring>
#include <exception>
#include <string>

namespace lx9 {
namespace zell {

// Makes a type that carries a message name, because a string literal cannot be a template
// argument. The prefix is pasted onto the name, so even keywords such as int and float give valid
// type names.
#define ZELL_MESSAGE_NAME(n)                                                                       \
    struct wrapper_message_name_##n {                                                              \
        static constexpr const char* name = #n;                                                    \
    };
ZELL_MESSAGE_NAME(bang)
ZELL_MESSAGE_NAME(dblclick)
ZELL_MESSAGE_NAME(okclose)
ZELL_MESSAGE_NAME(edclose)
ZELL_MESSAGE_NAME(loadbang)
ZELL_MESSAGE_NAME(dspstate)
ZELL_MESSAGE_NAME(int)
ZELL_MESSAGE_NAME(float)
ZELL_MESSAGE_NAME(getplaystate)
ZELL_MESSAGE_NAME(dictionary)
ZELL_MESSAGE_NAME(notify)
ZELL_MESSAGE_NAME(patchlineupdate)
ZELL_MESSAGE_NAME(fileusage)
ZELL_MESSAGE_NAME(paint)
ZELL_MESSAGE_NAME(mouseenter)
ZELL_MESSAGE_NAME(mouseleave)
ZELL_MESSAGE_NAME(mousedown)
ZELL_MESSAGE_NAME(mouseup)
ZELL_MESSAGE_NAME(mousemove)
ZELL_MESSAGE_NAME(mousedrag)
ZELL_MESSAGE_NAME(mousedragdelta)
ZELL_MESSAGE_NAME(mousedoubleclick)
ZELL_MESSAGE_NAME(mt_mouseenter)
ZELL_MESSAGE_NAME(mt_mouseleave)
ZELL_MESSAGE_NAME(mt_mousedown)
ZELL_MESSAGE_NAME(mt_mouseup)
ZELL_MESSAGE_NAME(mt_mousemove)
ZELL_MESSAGE_NAME(mt_mousedrag)
ZELL_MESSAGE_NAME(oksize)
ZELL_MESSAGE_NAME(focusgained)
ZELL_MESSAGE_NAME(focuslost)
ZELL_MESSAGE_NAME(key)
ZELL_MESSAGE_NAME(savestate)
ZELL_MESSAGE_NAME(mousewheel)
ZELL_MESSAGE_NAME(anything)
#undef ZELL_MESSAGE_NAME

/// The record a mouse message receives (one object atom pointing at it,
/// valid only during the call).
struct ui_event {
    zavo::object* self;
    // make_mouse_event sets this to the same object as self.
    zavo::object* target;
    void* view;
    void* graphics;
    // The object's rectangle in the view, in the order x, y, width, height.
    double rect[4];
    // Tells several touches apart. Events from the single-pointer adapters always carry 0.
    int32_t index;
    double x;
    double y;
    int32_t modifiers;
    // 1 unless a multitouch record supplies its own value.
    int32_t pointer_type;
    // Pressure, orientation, rotation, tilt x and tilt y, in that order. They stay 0 when there is
    // no multitouch record.
    double pointer[5];
    int64_t reserved[2];
};

namespace detail {

inline void report_exception(zavo::object* x, const char* name, const char* what) {
    const std::string text = std::string("error in message ") + name + ": " + what;
    // The text is passed as an argument to "%s" and not as the format, so a percent sign in an
    // exception's message is printed as it stands.
    zavo::object_error(x, "%s", text.c_str());
}

/// Calls the instance's message `name`; `found` tells whether it exists.
template <typename T>
atoms call_message(zavo::object* x, const char* name, const atoms& args, bool* found = nullptr) {
    object_base& self = *instance_of<T>(x);
    message_base* m = self.find_message(name);
    // Set before the message runs, so it is right even if the message throws. A caller needs it to
    // tell a missing message from one that returned nothing, since both give an empty result.
    if (found)
        *found = m != nullptr;
    if (!m)
        return {};
    try {
        return (*m)(args, -1);
    } catch (const std::exception& e) {
        report_exception(x, name, e.what());
    } catch (...) {
        report_exception(x, name, "unknown exception");
    }
    // Reached only after an exception. The empty result makes the adapters that return something
    // fall back to their default, such as 0 or null.
    return {};
}

inline ui_event make_mouse_event(zavo::object* x, void* view, double px, double py,
                                 long modifiers) {
    // Value initialisation zeroes the whole record, so the pointer values and the reserved fields
    // are defined without being set below.
    ui_event e{};
    e.self = x;
    e.target = x;
    e.view = view;
    e.graphics = zavo::patcherview_get_jgraphics(view);
    // Starts at zero so that the fields copied from it are defined even if the host call leaves it
    // as it is.
    zavo::rect r{0, 0, 0, 0};
    zavo::jbox_get_rect_for_view(x, view, &r);
    e.rect[0] = r.x;
    e.rect[1] = r.y;
    e.rect[2] = r.width;
    e.rect[3] = r.height;
    e.index = 0;
    e.x = px;
    e.y = py;
    e.modifiers = static_cast<int32_t>(modifiers);
    e.pointer_type = 1;
    return e;
}

} // namespace detail

// T is the class whose instance is called and N carries the message name. Each pair gives a
// separate function with the plain signature the host calls, and the name needs no argument of its
// own.
template <typename T, typename N>
void wrapper_method_zero(zavo::object* x) {
    detail::call_message<T>(x, N::name, {});
}

template <typename T, typename N>
void wrapper_method_int(zavo::object* x, zavo::atom_long v) {
    detail::call_message<T>(x, N::name, atoms{atom(v)});
}

template <typename T, typename N>
void wrapper_method_float(zavo::object* x, double v) {
    detail::call_message<T>(x, N::name, atoms{atom(v)});
}

template <typename T, typename N>
void wrapper_method_ptr(zavo::object* x, void* p) {
    detail::call_message<T>(x, N::name, atoms{atom(p)});
}

template <typename T, typename N>
void wrapper_method_mouse(zavo::object* x, void* view, double px, double py, long modifiers) {
    // The event lives in this stack frame and the message gets its address as an untyped pointer.
    // The message must read it as a ui_event and copy whatever it wants to keep.
    ui_event e = detail::make_mouse_event(x, view, px, py, modifiers);
    detail::call_message<T>(x, N::name, atoms{atom(static_cast<void*>(&e))});
}

template <typename T, typename N>
void wrapper_method_multitouch(zavo::object* x, void* view, zavo::mouse_event_record* rec) {
    ui_event e = detail::make_mouse_event(x, view, 0.0, 0.0, 0);
    // Without a record the message is still called, with position 0, 0, no modifiers and pointer
    // type 1.
    if (rec) {
        e.index = rec->index;
        e.x = rec->x;
        e.y = rec->y;
        e.modifiers = rec->modifiers;
        e.pointer_type = rec->pointer_type;
        e.pointer[0] = rec->pressure;
        e.pointer[1] = rec->orientation;
        e.pointer[2] = rec->rotation;
        e.pointer[3] = rec->tilt_x;
        e.pointer[4] = rec->tilt_y;
    }
    detail::call_message<T>(x, N::name, atoms{atom(static_cast<void*>(&e))});
}

template <typename T, typename N>
void wrapper_method_mousewheel(zavo::object* x, void* view, double px, double py, long modifiers,
                               double x_inc, double y_inc) {
    ui_event e = detail::make_mouse_event(x, view, px, py, modifiers);
    // The wheel steps follow the event as separate atoms, so the message reads them at positions 1
    // and 2.
    detail::call_message<T>(x, N::name, atoms{atom(static_cast<void*>(&e)), atom(x_inc), atom(y_inc)});
}

// Passes the object itself as the first atom, so the message finds the pointer at position 1, not
// 0 as with wrapper_method_ptr.
template <typename T, typename N>
void wrapper_method_self_ptr(zavo::object* x, void* p) {
    detail::call_message<T>(x, N::name, atoms{atom(x), atom(p)});
}

template <typename T, typename N>
void wrapper_method_paint(zavo::object* x, void* view) {
    wrapper_method_self_ptr<T, N>(x, view);
}

template <typename T, typename N>
zavo::atom_long wrapper_method_self_ptr_long_long_long(zavo::object* x, void* p, long a, long b,
                                                       long c) {
    const atoms r = detail::call_message<T>(
        x, N::name,
        atoms{atom(x), atom(p), atom(zavo::atom_long(a)), atom(zavo::atom_long(b)),
              atom(zavo::atom_long(c))});
    // 0 stands for a missing message, an exception and an empty result alike, so the host cannot
    // tell these from a message that returned 0.
    return r.empty() ? 0 : r[0].get_long();
}

template <typename T, typename N>
zavo::errcode wrapper_method_self_sym_sym_ptr_ptr___err(zavo::object* x, zavo::symbol* sendername,
                                                        zavo::symbol* msg, void* sender,
                                                        void* data) {
    const atoms r = detail::call_message<T>(
        x, N::name, atoms{atom(x), atom(sendername), atom(msg), atom(sender), atom(data)});
    // An empty result counts as 0, so an object without this message does not hand an error back
    // to the host.
    return r.empty() ? 0 : r[0].get_long();
}

// Fixes the name to notify, so the function needs only the class as its template argument.
template <typename T>
zavo::errcode wrapper_method_notify(zavo::object* x, zavo::symbol* sendername, zavo::symbol* msg,
                                    void* sender, void* data) {
    return wrapper_method_self_sym_sym_ptr_ptr___err<T, wrapper_message_name_notify>(
        x, sendername, msg, sender, data);
}

template <typename T, typename N>
void wrapper_method_self_ptr_long_ptr_long_ptr_long(zavo::object* x, void* p1, long l1, void* p2,
                                                    long l2, void* p3, long l3) {
    detail::call_message<T>(x, N::name,
                            atoms{atom(x), atom(p1), atom(zavo::atom_long(l1)), atom(p2),
                                  atom(zavo::atom_long(l2)), atom(p3), atom(zavo::atom_long(l3))});
}

template <typename T, typename N>
void* wrapper_method_oksize(zavo::object* x, void* rect) {
    // An instance that has no messages at all gets null straight away, without a lookup.
    if (instance_of<T>(x)->messages().empty())
        return nullptr;
    const atoms r = detail::call_message<T>(x, N::name, atoms{atom(rect)});
    // The pointer goes to the host as the message returned it, so what it points to has to outlive
    // the message call.
    return r.empty() ? nullptr : r[0].get_obj();
}

template <typename T, typename N>
void wrapper_method_getplaystate(zavo::object* x, long* a, double* b, long* c) {
    const atoms r = detail::call_message<T>(x, N::name, {});
    // Each target may be null and is then skipped. Results that are missing are written as zero:
    // if the message returns just one atom, 1, then a gets 1, b gets 0.0 and c gets 0.
    if (a)
        *a = r.size() > 0 ? static_cast<long>(r[0].get_long()) : 0;
    if (b)
        *b = r.size() > 1 ? r[1].get_float() : 0.0;
    if (c)
        *c = r.size() > 2 ? static_cast<long>(r[2].get_long()) : 0;
}

template <typename T, typename N>
void wrapper_method_dictionary(zavo::object* x, zavo::symbol* s) {
    // Takes a reference that keeps the dictionary alive during the message. call_message lets no
    // exception out, so the release below is reached even when the message throws. If no
    // dictionary is found the message still runs and receives a null pointer, which it has to
    // check for.
    zavo::dictionary* d = zavo::dictobj_findregistered_retain(s);
    detail::call_message<T>(x, N::name, atoms{atom(static_cast<void*>(d))});
    if (d)
        zavo::dictobj_release(d);
}

template <typename T, typename N>
void wrapper_method_savestate(zavo::object* x, zavo::dictionary* d) {
    // The dictionary is the caller's: unlike wrapper_method_dictionary, this neither looks it up
    // nor takes or releases a reference.
    detail::call_message<T>(x, N::name, atoms{atom(static_cast<void*>(d))});
}

template <typename T>
void wrapper_method_anything(zavo::object* x, zavo::symbol* s, long ac, zavo::atom* av) {
    // The selector becomes the first atom because the message is looked up as "anything" and could
    // not learn it otherwise. A host message foo 1 2 arrives as the atoms foo, 1, 2.
    atoms args{atom(s)};
    const atoms rest = to_atoms(ac, av);
    args.insert(args.end(), rest.begin(), rest.end());
    detail::call_message<T>(x, "anything", args);
}

template <typename T>
void wrapper_method_generic(zavo::object* x, zavo::symbol* s, long ac, zavo::atom* av) {
    // The name comes from the selector at run time, so one function per class can serve many
    // messages. A null selector is looked up as the empty name.
    detail::call_message<T>(x, s ? s->name : "", to_atoms(ac, av));
}

/// The result's first atom goes to the return atom; without a result the
/// return atom is set to nothing (type 0), never left stale.
template <typename T>
void wrapper_method_generic_typed(zavo::object* x, zavo::symbol* s, long ac, zavo::atom* av,
                                  zavo::atom* rv) {
    const atoms r = detail::call_message<T>(x, s ? s->name : "", to_atoms(ac, av));
    // Tested only after the call, so the message runs even when the host wants no result.
    if (!rv)
        return;
    if (!r.empty())
        *rv = r[0];
    else
        *rv = atom();
}

template <typename T>
void wrapper_method_ellipsis(zavo::object* x, const char* name, ...) {
    if (!name)
        return;
    atoms args;
    va_list list;
    va_start(list, name);
    // The arguments must all be C strings and the list must end with a null pointer, since nothing
    // else marks its end. An empty string is passed on as an atom and does not stop the loop.
    while (const char* text = va_arg(list, const char*))
        args.emplace_back(text);
    va_end(list);
    detail::call_message<T>(x, name, args);
}

template <typename T>
zavo::errcode wrapper_method_getvalueof(zavo::object* x, long* ac, zavo::atom** av) {
    try {
        // The object's value is its "value" attribute, so a class without that attribute gets
        // whatever error the host returns. On success the caller has to free the array, as
        // wrapper_method_preset_unguarded does.
        return zavo::object_attr_getvalueof(x, k_sym_value, ac, av);
    } catch (const std::exception& e) {
        detail::report_exception(x, "getvalueof", e.what());
    } catch (...) {
        detail::report_exception(x, "getvalueof", "unknown exception");
    }
    return zavo::ERR_GENERIC;
}

template <typename T>
zavo::errcode wrapper_method_setvalueof(zavo::object* x, long ac, zavo::atom* av) {
    return zavo::object_attr_setvalueof(x, k_sym_value, ac, av);
}

/// Stores the object's "value" in the host's preset buffer: the object, its
/// class name, "value" and at most 13 values.
template <typename T>
void wrapper_method_preset_unguarded(zavo::object* x) {
    // The host's preset buffer is reached through the symbol's thing pointer. When that is null
    // there is nowhere to store, and nothing is done.
    zavo::object* buffer = static_cast<zavo::symbol*>(k_sym__preset)->thing;
    if (!buffer)
        return;
    long ac = 0;
    zavo::atom* av = nullptr;
    if (zavo::object_attr_getvalueof(x, k_sym_value, &ac, &av) == zavo::ERR_NONE) {
        // Sixteen places are the three leading atoms plus the limit of 13 values, so the two
        // numbers must be changed together.
        atom line[16];
        line[0] = atom(x);
        line[1] = atom(zavo::object_classname(x));
        line[2] = atom(static_cast<zavo::symbol*>(k_sym_value));
        // A copy that can be cut down while ac keeps the host's count. With 20 values count
        // becomes 13, an error is printed and the first 13 are stored; a negative count becomes 0.
        long count = ac < 0 ? 0 : ac;
        if (count > 13) {
            count = 13;
            zavo::object_error(x, "%s", "Too many values to be stored as a preset. Truncating list.");
        }
        for (long i = 0; i < count && av; ++i)
            line[3 + i] = atom(av[i]);
        // At most 3 + 13 = 16, which fills line exactly. Without values just the three leading
        // atoms are stored.
        const long n = 3 + (av ? count : 0);
        zavo::binbuf_insert(buffer, nullptr, n, line);
    }
    // The array came from object_attr_getvalueof and is ours to free. This stands outside the
    // success branch, so an array handed over along with an error is freed too.
    if (ac != 0 && av)
        zavo::sysmem_freeptr(av);
}

// The exception guard around the function above, for the host to call: whatever is thrown there is
// printed as an error and the host carries on.
template <typename T>
void wrapper_method_preset(zavo::object* x) {
    try {
        wrapper_method_preset_unguarded<T>(x);
    } catch (const std::exception& e) {
        detail::report_exception(x, "preset", e.what());
    } catch (...) {
        detail::report_exception(x, "preset", "unknown exception");
    }
}

/// "assist": the description of inlet or outlet `index` (io 2 outlets, else
/// inlets), at most 255 bytes and a terminating zero; nothing for an index
/// out of range.
template <typename T>
void wrapper_method_assist(zavo::object* x, void* /*box*/, long io, long index, char* text) {
    if (!text)
        return;
    object_base& self = *instance_of<T>(x);
    // Stays null unless the index fits the chosen list, in which case text is left untouched.
    const port* p = nullptr;
    if (io == 2) {
        if (index >= 0 && static_cast<std::size_t>(index) < self.outlets().size())
            p = self.outlets()[static_cast<std::size_t>(index)];
    } else {
        if (index >= 0 && static_cast<std::size_t>(index) < self.inlets().size())
            p = self.inlets()[static_cast<std::size_t>(index)];
    }
    if (!p)
        return;
    const std::string& d = p->description();
    // The caller's buffer must hold 256 bytes. A description of 300 bytes is cut to 255, and the
    // terminating zero goes to position 255.
    const std::size_t n = std::min<std::size_t>(d.size(), 255);
    std::memcpy(text, d.data(), n);
    text[n] = '\0';
}

} // namespace zell
} // namespace lx9
