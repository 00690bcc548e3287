// The plug-in's unit: its static initialisation, its entry point and the
// class-level set-up of the host class.
#include "tarq_description.h"
#include "tarq_external_wrapper.h"
#include "tarq_zavo_platform.h"

#include <iostream>

#ifndef TARQ_WRAPPER_CLASS_NAME
#define TARQ_WRAPPER_CLASS_NAME "quib~"
#endif

namespace zavo = lx9::zavo;
namespace zell = lx9::zell;

namespace {

// The description is generated with the patcher and parses by construction;
// should it not, the plug-in still loads and builds its default iolets.
nlohmann::json parseEmbeddedDescription()
{
    try {
        return nlohmann::json::parse(TARQ::patcherDescriptionJSON, nullptr, true, false);
    } catch (const std::exception& e) {
        std::cerr << "patcher description does not parse: " << e.what() << std::endl;
        return nlohmann::json();
    }
}

}  // namespace

// The framework's symbol constants and style table are inline globals of its
// headers, built before the globals below.
nlohmann::json patcher_description = parseEmbeddedDescription();
std::regex inportEventInRegex("^in[[:digit:]]+$", std::regex::ECMAScript);
ZavoPlatformInterface zavoPlatformInstance;

namespace {
const bool platformInstalled = (TARQ::Platform::setInstance(&zavoPlatformInstance), true);
}  // namespace

extern "C" void tarqwrapper_parameter_attr_override(void* /*x*/, void* object)
{
    zavo::symbol* longType = zavo::gensym("long");
    zavo::object_attr_addattr_parse(object, "parameter_initial_enable", "invisible", longType, 0, "1");
    zavo::object_attr_addattr_parse(object, "parameter_initial", "invisible", longType, 0, "1");
    zavo::object_attr_setlong(object, zavo::gensym("parameter_initial_editable"), 0);
    zavo::object_attr_addattr_parse(object, "parameter_initial", "inspector", longType, 0, "0");
    zavo::object_attr_addattr_parse(object, "parameter_invisible", "invisible", longType, 0, "1");
}

tarq_external_wrapper::atoms tarq_external_wrapper::onZavoClassSetup(const atoms& args, int)
{
    (void)platformInstalled;
    TARQ::Platform::setInstance(&zavoPlatformInstance);
    TARQ::Logger::getInstance().setLoggerOutputCallback(&LoggerOutputFunction);
    if (args.empty()) return {};
    auto* c = static_cast<zavo::hclass*>(args[0].get_obj());
    if (!c) return {};
    zavo::class_addmethod(c, zell::host_method(&tarqwrapper_parameter_attr_override), "parameter_attr_override",
                          zavo::A_NATIVE, 0);
    zell::atom info(zavo::atom_long(1));
    zavo::class_parameter_setinfo(c, 38, 1, &info);
    return {};
}

extern "C" __attribute__((visibility("default"))) void ext_main(void* /*r*/)
{
    zell::wrap_as_zavo_external<tarq_external_wrapper>("tarq_external_wrapper", TARQ_WRAPPER_CLASS_NAME, nullptr,
                                                       nullptr);
}
