// Reference pages: at class registration a folder "docs" next to the folder
// holding the plug-in is made when missing, and the class's page there is
// written when it is missing or older than the plug-in (unless the class's
// documentation flag is 1). [main]
#pragma once

#include "zell_attribute.h"
#include "zell_doc_page.h"
#include "zell_message.h"
#include "zell_object_ops.h"
#include "zell_path.h"

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace lx9 {
namespace zell {

namespace detail {
template <typename T, typename = void>
struct has_documentation_flags : std::false_type {};
template <typename T>
struct has_documentation_flags<T, std::void_t<decltype(std::declval<T&>().documentation_flags)>>
    : std::true_type {};

template <typename T, typename = void>
struct has_class_categories : std::false_type {};
template <typename T>
struct has_class_categories<T, std::void_t<decltype(T::class_categories)>> : std::true_type {};
template <typename T, typename = void>
struct has_class_related : std::false_type {};
template <typename T>
struct has_class_related<T, std::void_t<decltype(T::class_related)>> : std::true_type {};
template <typename T, typename = void>
struct has_class_description : std::false_type {};
template <typename T>
struct has_class_description<T, std::void_t<decltype(T::class_description)>> : std::true_type {};
template <typename T, typename = void>
struct has_class_author : std::false_type {};
template <typename T>
struct has_class_author<T, std::void_t<decltype(T::class_author)>> : std::true_type {};

template <typename T>
int32_t documentation_flags_of(const T& instance) {
    if constexpr (has_documentation_flags<T>::value)
        return static_cast<int32_t>(instance.documentation_flags);
    else
        return 0;
}
} // namespace detail

/// The plain description of an instance's class for its reference page:
/// messages that are not internal, attributes that are not hidden, the
/// declared arguments. T may declare static members class_description,
/// class_author, class_categories and class_related.
template <typename T>
doc_page describe_class(const T& instance, const std::string& class_name) {
    doc_page page;
    page.class_name = class_name;
    if constexpr (detail::has_class_description<T>::value)
        page.description = T::class_description;
    if constexpr (detail::has_class_author<T>::value)
        page.author = T::class_author;
    if constexpr (detail::has_class_categories<T>::value)
        for (const auto& c : T::class_categories)
            page.categories.emplace_back(c);
    if constexpr (detail::has_class_related<T>::value)
        for (const auto& r : T::class_related)
            page.related.emplace_back(r);
    const object_base& obj = instance;
    page.tags = obj.tags();
    for (const argument_base* arg : obj.arguments())
        page.arguments.push_back({arg->name(), arg->type(), arg->description_text(), arg->required()});
    for (const auto& entry : obj.messages()) {
        if (entry.second->type() == message_type_cant)
            continue;
        page.methods.push_back({entry.first, entry.second->description_text()});
    }
    for (const auto& entry : obj.attributes()) {
        const attribute_base* a = entry.second;
        if (a->visibility_value() == visibility::hide)
            continue;
        page.attributes.push_back({entry.first, a->type().c_str(), a->description_text(),
                                   a->is_readonly()});
    }
    return page;
}

/// Writes the page of the instance's class to `page_path`, unless the
/// class's documentation flag is 1.
template <typename T>
void doc_generate(const T& instance, const std::string& page_path, const std::string& class_name) {
    if (detail::documentation_flags_of(instance) == 1)
        return;
    std::cout << "Updating Reference Page for class " << class_name << std::endl;
    std::ofstream out(page_path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open())
        error("failed to open file stream for refpage");
    write_reference_page(out, describe_class(instance, class_name));
}

namespace detail {
inline std::string cut_before_last_slash(const std::string& text) {
    const auto slash = text.rfind('/');
    if (slash == std::string::npos)
        throw std::runtime_error("cannot find the folder of the plug-in: " + text);
    return text.substr(0, slash);
}
} // namespace detail

/// Makes sure the docs folder exists and writes the page when it is missing
/// or older than the plug-in. Errors end the update with "DOC UPDATE ERROR: "
/// on standard error; registration goes on.
template <typename T>
void doc_update(const T& instance, const std::string& class_name) {
    try {
        const path plugin(class_name, path::filetype::external, false);
        const uint64_t plugin_date = plugin.date_modified();
        std::string folder = plugin.absolute();
        folder = detail::cut_before_last_slash(folder);
        folder = detail::cut_before_last_slash(folder);
        folder += "/docs";
        const path docs(folder, path::filetype::folder, true);
        const std::string page_path = docs.absolute() + "/" + class_name + ".zavoref.xml";
        const path page(page_path, path::filetype::any, false);
        const uint64_t page_date = page.date_modified();
        if (page.id() == 0 || page_date < plugin_date)
            doc_generate(instance, page_path, class_name);
    } catch (const std::exception& e) {
        std::cerr << "DOC UPDATE ERROR: " << e.what() << std::endl;
    }
}

} // namespace zell
} // namespace lx9
