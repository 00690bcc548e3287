// Class registration: a framework class T becomes a host object class, once
// per process, and the host's "new" and "free" routines create and destroy
// its instances. [main]
#pragma once

#include "zell_adapters.h"
#include "zell_attribute.h"
#include "zell_doc.h"
#include "zell_dsp.h"
#include "zell_message.h"
#include "zell_object_ops.h"

#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace lx9 {
namespace zell {

namespace detail {

// Generates a compile-time probe and a reader for an optional member. When T has the member, its
// value is cast to int32_t; otherwise the discarded branch is never instantiated, so a class
// without the member still compiles and reads as 0.
#define ZELL_OPTION_DETECTOR(member)                                                               \
    template <typename T, typename = void>                                                         \
    struct has_##member : std::false_type {};                                                      \
    template <typename T>                                                                          \
    struct has_##member<T, std::void_t<decltype(std::declval<T&>().member)>> : std::true_type {};  \
    template <typename T>                                                                          \
    int32_t member##_of(const T& instance) {                                                       \
        if constexpr (has_##member<T>::value)                                                      \
            return static_cast<int32_t>(instance.member);                                          \
        else                                                                                       \
            return 0;                                                                              \
    }
// These two generate class_flags_of and library_flags_of, which wrap_as_zavo_external calls on the
// prototype. A class that declares neither takes the default path for both.
ZELL_OPTION_DETECTOR(class_flags)
ZELL_OPTION_DETECTOR(library_flags)
#undef ZELL_OPTION_DETECTOR

/// Attributes that get the host's style attribute-attributes in a
/// user-interface class.
inline bool is_style_attribute(const std::string& name) {
    // Matching is exact and case-sensitive: "bgcolor" is found, "BgColor" or "bgcolor2" is not. An
    // attribute missing from this table is still registered, just without the style call.
    static const char* const attributes_associated_with_styles[] = {
        "fontname",      "fontsize",      "fontface",          "textjustification",
        "centerjust",    "color",         "bgcolor",           "bgfillcolor",
        "accentcolor",   "gradientcolor", "textcolor_inverse", "textcolor",
        "bordercolor",   "elementcolor",  "selectioncolor",    "stripecolor",
        "patchlinecolor", "clearcolor",
    };
    for (const char* n : attributes_associated_with_styles)
        if (name == n)
            return true;
    return false;
}

// Evaluated at compile time, so the signal branches that use it are dropped for other classes,
// whose wrapper need not have the signal header those branches touch.
template <typename T>
constexpr bool is_signal_class = std::is_base_of<vector_operator_base, T>::value;

/// The host object whose "new" routine is unwinding a failed constructor:
/// its "free" routine must not touch the instance.
inline thread_local zavo::object* abandoned_host_object = nullptr;

// Turns a run-time message name into a function pointer. The named adapters take the message name
// as a template argument, so each supported name needs its own instantiation spelled out here. A
// new name needs a ZELL_NAMED line under its kind, or the result is null and the caller adds no
// method.
template <typename T>
zavo::zmethod host_adapter(adapter_kind kind, const std::string& name) {
// Compares the run-time name with the spelling of n and returns from host_adapter on a match.
// Without a match, control goes on to the next line of the case, and in the end to the null
// return.
#define ZELL_NAMED(adapter, n)                                                                     \
    if (name == #n)                                                                                \
        return host_method(&adapter<T, wrapper_message_name_##n>);
    switch (kind) {
    case adapter_kind::zero:
        ZELL_NAMED(wrapper_method_zero, bang)
        ZELL_NAMED(wrapper_method_zero, dblclick)
        ZELL_NAMED(wrapper_method_zero, okclose)
        ZELL_NAMED(wrapper_method_zero, edclose)
        ZELL_NAMED(wrapper_method_zero, loadbang)
        break;
    case adapter_kind::int_:
        ZELL_NAMED(wrapper_method_int, int)
        ZELL_NAMED(wrapper_method_int, dspstate)
        break;
    case adapter_kind::float_:
        ZELL_NAMED(wrapper_method_float, float)
        break;
    case adapter_kind::ptr:
        ZELL_NAMED(wrapper_method_ptr, fileusage)
        break;
    case adapter_kind::mouse:
        ZELL_NAMED(wrapper_method_mouse, mouseenter)
        ZELL_NAMED(wrapper_method_mouse, mouseleave)
        ZELL_NAMED(wrapper_method_mouse, mousedown)
        ZELL_NAMED(wrapper_method_mouse, mouseup)
        ZELL_NAMED(wrapper_method_mouse, mousemove)
        ZELL_NAMED(wrapper_method_mouse, mousedrag)
        ZELL_NAMED(wrapper_method_mouse, mousedragdelta)
        ZELL_NAMED(wrapper_method_mouse, mousedoubleclick)
        break;
    case adapter_kind::multitouch:
        ZELL_NAMED(wrapper_method_multitouch, mt_mouseenter)
        ZELL_NAMED(wrapper_method_multitouch, mt_mouseleave)
        ZELL_NAMED(wrapper_method_multitouch, mt_mousedown)
        ZELL_NAMED(wrapper_method_multitouch, mt_mouseup)
        ZELL_NAMED(wrapper_method_multitouch, mt_mousemove)
        ZELL_NAMED(wrapper_method_multitouch, mt_mousedrag)
        break;
    case adapter_kind::mousewheel:
        ZELL_NAMED(wrapper_method_mousewheel, mousewheel)
        break;
    case adapter_kind::paint:
        ZELL_NAMED(wrapper_method_paint, paint)
        break;
    case adapter_kind::self_ptr:
        ZELL_NAMED(wrapper_method_self_ptr, focusgained)
        ZELL_NAMED(wrapper_method_self_ptr, focuslost)
        break;
    case adapter_kind::self_ptr_long_long_long:
        ZELL_NAMED(wrapper_method_self_ptr_long_long_long, key)
        break;
    // The notify adapter has no name parameter, so the kind alone decides and the message name is
    // not looked at.
    case adapter_kind::notify:
        return host_method(&wrapper_method_notify<T>);
    case adapter_kind::self_ptr_long_ptr_long_ptr_long:
        ZELL_NAMED(wrapper_method_self_ptr_long_ptr_long_ptr_long, patchlineupdate)
        break;
    case adapter_kind::oksize:
        ZELL_NAMED(wrapper_method_oksize, oksize)
        break;
    case adapter_kind::getplaystate:
        ZELL_NAMED(wrapper_method_getplaystate, getplaystate)
        break;
    case adapter_kind::dictionary:
        ZELL_NAMED(wrapper_method_dictionary, dictionary)
        break;
    case adapter_kind::savestate:
        ZELL_NAMED(wrapper_method_savestate, savestate)
        break;
    // This kind and the three generic and ellipsis kinds below accept every name: their adapters
    // are instantiated on T only, so the one function serves all messages of that kind.
    case adapter_kind::anything:
        return host_method(&wrapper_method_anything<T>);
    case adapter_kind::generic:
        return host_method(&wrapper_method_generic<T>);
    case adapter_kind::generic_typed:
        return host_method(&wrapper_method_generic_typed<T>);
    case adapter_kind::ellipsis:
        return host_method(&wrapper_method_ellipsis<T>);
    case adapter_kind::none:
        break;
    }
#undef ZELL_NAMED
    // Reached for kind none, and for a named kind whose name is not in its list, for example kind
    // float_ with the name "gain".
    return nullptr;
}

} // namespace detail

/// The class's host "new" routine: allocates the host object, constructs T
/// inside it with the arguments before the first attribute argument, sets up
/// signals and outlets, sends "setup", and applies the attribute arguments.
/// An exception reports its text with the host's error print and makes no
/// object. [main, scheduler] (on the scheduler for receivers that make
/// objects while they handle a message)
template <typename T>
void* wrapper_new(zavo::symbol* s, long argc, zavo::atom* argv) {
    ZELL_THREAD_CHECK(role_main | role_scheduler);
    // Clamped before narrowing, because a plain cast to short could wrap: 40000 becomes 32767 and
    // -1 becomes 0.
    const short count = static_cast<short>(argc < 0 ? 0 : (argc > 32767 ? 32767 : argc));
    // n is how many leading atoms go to T's constructor. With four atoms and the first attribute
    // argument at index 2, n is 2 and the constructor sees atoms 0 and 1.
    long n = zavo::attr_args_offset(count, argv);
    // An offset outside 0 to count is replaced by count, so to_atoms never reads past the clamped
    // arguments.
    if (n < 0 || n > count)
        n = count;
    auto* x = static_cast<zellwrap<T>*>(zavo::object_alloc(this_class));
    if (!x)
        return nullptr;
    // Tells the cleanup below whether a T exists in the storage, which decides if its destructor
    // may run.
    bool constructed = false;
    try {
        // Set only around the placement new, so code that runs during T's construction can find
        // the host object it belongs to.
        detail::constructing_host_object = x->host();
        ::new (static_cast<void*>(x->storage)) T(to_atoms(n, argv));
        detail::constructing_host_object = nullptr;
        constructed = true;
        T& self = *x->instance();
        object_base& obj = self;
        obj.mark_initialized(symbol(s));
        if constexpr (detail::is_signal_class<T>) {
            zavo::z_dsp_setup(&x->header, static_cast<long>(obj.inlets().size()));
            x->header.misc_flags = static_cast<int16_t>(x->header.misc_flags | zavo::Z_NO_INPLACE);
        }
        // Creates the outlets from last to first: with three, the indexes go 2, 1, 0. The unsigned
        // counter stops at 0 and i - 1 is the index, so an empty list is skipped without wrapping
        // round.
        for (std::size_t i = obj.outlets().size(); i > 0; --i)
            obj.outlets()[i - 1]->create();
        // Runs once the outlets exist and before the attribute arguments are applied, so attribute
        // setters see the state that "setup" leaves behind.
        if (message_base* setup = obj.find_message("setup"))
            (*setup)(atoms{}, -1);
        zavo::object_attach_byptr_register(x->host(), x->host(), k_sym_box);
        // Takes the whole argument list, not just the part from n. Being last, values given as
        // attribute arguments replace those set by the constructor or by "setup".
        zavo::attr_args_process(x->host(), count, argv);
        return x->host();
    } catch (const std::exception& e) {
        // The text goes through "%s" so that a percent sign in an exception's message is not read
        // as a format directive.
        zavo::object_error(nullptr, "%s", e.what());
    } catch (...) {
        zavo::object_error(nullptr, "%s", "unknown exception while creating an object");
    }
    // When the constructor throws, the reset inside the try block is skipped, so it is done here
    // for both failure paths.
    detail::constructing_host_object = nullptr;
    if (constructed) {
        // T was fully built and a later step threw, so the ordinary free path through wrapper_free
        // runs its destructor.
        zavo::object_free(x->host());
    } else {
        // The instance does not exist: release the memory without running
        // the instance's destruction.
        detail::abandoned_host_object = x->host();
        zavo::object_free(x->host());
        // Cleared straight away, since a later object could be given the same address and must
        // then be destroyed normally.
        detail::abandoned_host_object = nullptr;
    }
    return nullptr;
}

/// The class's host "free" routine. [main, scheduler] (as wrapper_new)
template <typename T>
void wrapper_free(zavo::object* host) {
    ZELL_THREAD_CHECK(role_main | role_scheduler);
    // Skips the signal teardown as well as the destructor. Both are right to skip, because
    // z_dsp_setup only runs after the constructor has returned.
    if (host == detail::abandoned_host_object)
        return;
    // The cast relies on the host object lying at the very start of zellwrap<T>; nothing may be
    // placed before it.
    auto* x = reinterpret_cast<zellwrap<T>*>(host);
    // Signal teardown comes while the instance is still alive, before its destructor runs.
    if constexpr (detail::is_signal_class<T>)
        zavo::z_dsp_free(&x->header);
    // An explicit destructor call, matching the placement new in wrapper_new. The memory belongs
    // to the host, so delete must not be used on the instance.
    x->instance()->~T();
}

/// Creates the host class and registers the instance's messages and
/// attributes with it, then updates the reference page.
template <typename T>
zavo::hclass* wrap_as_zavo_external_common(T& instance, const char* /*type_name*/,
                                           const char* host_class_name, void* /*resources*/) {
    object_base& obj = instance;
    // A source path works as well as a plain name: "audio/gain_tilde.cpp" gives "gain~". A null
    // name is treated as the empty text.
    const std::string name = deduce_zavoclassname(host_class_name ? host_class_name : "");
    // The instance size covers the host header and the storage for T, so one host allocation holds
    // both. A_ANY matches the symbol, count and atoms signature of wrapper_new.
    zavo::hclass* c = zavo::class_new(name.c_str(), host_method(&wrapper_new<T>),
                                      host_method(&wrapper_free<T>),
                                      static_cast<long>(sizeof(zellwrap<T>)), nullptr,
                                      zavo::A_ANY, 0);
    // The exception is caught in wrap_as_zavo_external, which reports it and leaves this_class
    // unset.
    if (!c)
        throw std::runtime_error("the host made no class " + name);
    // Added only if the class has no "notify" message of its own; a declared one is left to the
    // loop below, so the name is not added twice.
    if (obj.is_ui_class() && !obj.find_message("notify"))
        zavo::class_addmethod(c, host_method(&wrapper_method_notify<T>), "notify", zavo::A_NATIVE, 0);

    // The host class is built from what this one instance has declared, so messages and attributes
    // must already exist when T's constructor returns.
    for (const auto& entry : obj.messages()) {
        const host_method_choice choice =
            choose_host_method(entry.first, static_cast<int32_t>(entry.second->type()));
        if (choice.adapter != adapter_kind::none) {
            if (zavo::zmethod m = detail::host_adapter<T>(choice.adapter, entry.first))
                zavo::class_addmethod(c, m, choice.host_name.c_str(), choice.host_type, 0);
        }
        // A class with "float" but no "int" also takes integers: the int adapter is instantiated
        // with the name "float", so an incoming 3 is handed to the "float" message.
        if (entry.first == "float" && !obj.find_message("int"))
            zavo::class_addmethod(c, host_method(&wrapper_method_int<T, wrapper_message_name_float>),
                                  "int", zavo::A_LONG, 0);
    }

    // One getter and one setter routine are shared by all registered attributes of the class.
    zavo::zmethod getter_routine = host_method(&zell_attr_getter<T>);
    zavo::zmethod setter_routine = host_method(&zell_attr_setter<T>);
    for (const auto& entry : obj.attributes()) {
        attribute_base& a = *entry.second;
        // A disabled attribute stays unknown to the host. The continue also skips the steps below,
        // so a disabled "value" brings no getvalueof, setvalueof or preset.
        if (a.visibility_value() == visibility::disable)
            continue;
        a.register_with_class(c, getter_routine, setter_routine);
        // These calls address the attribute by name on the class, so they have to follow its
        // registration.
        if (obj.is_ui_class()) {
            zavo::class_attr_addattr_parse(c, entry.first.c_str(), "save", zavo::gensym("long"), 0,
                                           "1");
            if (detail::is_style_attribute(entry.first))
                zavo::class_attr_setstyle(c, entry.first.c_str());
        }
        if (entry.first == "value") {
            zavo::class_addmethod(c, host_method(&wrapper_method_getvalueof<T>), "getvalueof",
                                  zavo::A_NATIVE, 0);
            zavo::class_addmethod(c, host_method(&wrapper_method_setvalueof<T>), "setvalueof",
                                  zavo::A_NATIVE, 0);
            zavo::class_addmethod(c, host_method(&wrapper_method_preset<T>), "preset", zavo::A_NONE,
                                  0);
        }
    }

    // Caught here so that a failed reference page is only logged. If it escaped, the outer handler
    // would abandon the registration of an otherwise usable class.
    try {
        doc_update(instance, name);
    } catch (const std::exception& e) {
        std::cerr << "DOC UPDATE ERROR: " << e.what() << std::endl;
    }
    return c;
}

/// Registers T as the host class `host_class_name`, once per process. [main]
/// A failure while building the prototype or the class is reported and
/// leaves the class unregistered.
template <typename T, int options = 0>
void wrap_as_zavo_external(const char* type_name, const char* host_class_name,
                           void* resources = nullptr, T* instance = nullptr) {
    // this_class is set only at the end of a successful run, so repeated calls do nothing after a
    // success, while a call after a failure tries again.
    if (this_class)
        return;
    // Owns the prototype only when it is made here and destroys it on every way out. An instance
    // passed by the caller is used but not deleted.
    std::unique_ptr<T> prototype;
    try {
        T* proto = instance;
        if (!proto) {
            // The prototype has no host object behind it, so the pointer is null while it is
            // built. T must be constructible from an empty argument list.
            detail::constructing_host_object = nullptr;
            prototype.reset(new T(atoms{}));
            proto = prototype.get();
        }
        // For a class whose library_flags is 1, a nonzero "islib" on the host's application object
        // ends the call before any class is made. If that object is missing, registration goes
        // ahead.
        if (detail::library_flags_of(*proto) == 1) {
            zavo::object* app = static_cast<zavo::symbol*>(k_sym_zavo)->thing;
            if (app && zavo::object_attr_getlong(app, zavo::gensym("islib")) != 0)
                return; // the prototype goes with its owner
        }
        zavo::hclass* c = wrap_as_zavo_external_common<T>(*proto, type_name, host_class_name, resources);
        if constexpr (detail::is_signal_class<T>) {
            zavo::class_addmethod(c, host_method(&zell_dsp64<T>), "dsp64", zavo::A_NATIVE, 0);
            zavo::class_dspinit(c);
        }
        // Hands the new class to the prototype as a pointer atom, before class_register, so the
        // message can still add to the class.
        if (message_base* setup = static_cast<object_base&>(*proto).find_message("zavoclass_setup"))
            (*setup)(atoms{atom(static_cast<void*>(c))}, -1);
        zavo::class_addmethod(c, host_method(&wrapper_method_assist<T>), "assist", zavo::A_NATIVE, 0);
        // A class_flags value of 1 registers under "nobox"; other values, and classes without the
        // member, go under "box".
        zavo::class_register(zavo::gensym(detail::class_flags_of(*proto) == 1 ? "nobox" : "box"), c);
        // Set last: wrapper_new allocates from this_class, so it must not point to a class that is
        // only partly set up.
        this_class = c;
        this_class_dummy_constructed = true;
    } catch (const std::exception& e) {
        // The null check matters, because appending a null character pointer to a std::string is
        // undefined.
        const std::string text = std::string("registration of class ") +
                                 (host_class_name ? host_class_name : "") + " failed: " + e.what();
        std::cerr << text << std::endl;
        zavo::object_error(nullptr, "%s", text.c_str());
    }
}

} // namespace zell
} // namespace lx9
