/*
 * Checks the two naming steps between a declared message and its host method, each with a table of
 * inputs and expected results. The first step turns a declared name, type and class tags into a
 * registered name and type. The second takes such a pair and picks the adapter with the name and
 * type given to the host. Both are called directly and no host is started.
 */
#include "zell_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lx9::zell;

// The first three fields are the input of the first step, the last two its expected result.
struct rename_case {
    std::string declared;
    int32_t type;
    std::vector<std::string> tags;
    std::string name;
    int32_t registered_type;
};

// Every row declares type 8, so a different result comes from the name alone: "dsp64" becomes 9,
// while "dspstate" keeps 8.
TEST(Names, DeclaredNamesAndTypes) {
    const std::vector<std::string> none;
    // The decisive tag stands second, so a lookup that tested only the first tag would fail.
    const std::vector<std::string> mt{"ui", "multitouch"};
    const rename_case cases[] = {
        {"integer", 8, none, "int", 1},
        {"number", 8, none, "float", 2},
        {"dsp64", 8, none, "dsp64", 9},
        {"setup", 8, none, "setup", 9},
        {"mouseup", 8, none, "mouseup", 9},
        {"mousedrag", 8, none, "mousedrag", 8},
        {"dspstate", 8, none, "dspstate", 8},
        {"loadbang", 8, none, "loadbang", 9},
        {"savestate", 8, none, "savestate", 9},
        {"message", 8, none, "message", 8},
        {"mouseup", 8, mt, "mt_mouseup", 9},
        {"mousedrag", 8, mt, "mt_mousedrag", 8},
        {"mousewheel", 8, mt, "mousewheel", 9},
        {"integer", 8, mt, "int", 1},
        // A tag that only contains the word does not count.
        {"mousedown", 8, {"multitouchy"}, "mousedown", 9},
    };
    for (const auto& c : cases) {
        const auto r = resolve_message_name(c.declared, c.type, c.tags);
        EXPECT_EQ(r.name, c.name) << c.declared;
        EXPECT_EQ(r.type, c.registered_type) << c.declared;
    }
}

// Name and type go in as the first step leaves them; adapter, host name and host type are expected
// back.
struct method_case {
    std::string name;
    int32_t type;
    adapter_kind adapter;
    std::string host_name;
    int32_t host_type;
};

// The host type often differs from the registered one: "dspstate" and "mousedrag" come out of the
// first step as 8 and are raised to 9 here, and "bang" drops from 8 to 0. "int" ends as 1 whether
// it enters as 1 or 8. Only "savestate" also changes its name.
TEST(Names, HostMethodTable) {
    const method_case cases[] = {
        {"bang", 8, adapter_kind::zero, "bang", 0},
        {"dblclick", 9, adapter_kind::zero, "dblclick", 9},
        {"dspstate", 8, adapter_kind::int_, "dspstate", 9},
        {"loadbang", 9, adapter_kind::zero, "loadbang", 9},
        {"anything", 8, adapter_kind::anything, "anything", 8},
        {"int", 1, adapter_kind::int_, "int", 1},
        {"int", 8, adapter_kind::int_, "int", 1},
        {"float", 8, adapter_kind::float_, "float", 2},
        {"getplaystate", 8, adapter_kind::getplaystate, "getplaystate", 9},
        {"dictionary", 8, adapter_kind::dictionary, "dictionary", 3},
        {"notify", 9, adapter_kind::notify, "notify", 9},
        {"patchlineupdate", 9, adapter_kind::self_ptr_long_ptr_long_ptr_long, "patchlineupdate", 9},
        {"fileusage", 9, adapter_kind::ptr, "fileusage", 9},
        {"paint", 9, adapter_kind::paint, "paint", 9},
        {"mousedrag", 8, adapter_kind::mouse, "mousedrag", 9},
        {"mt_mouseup", 9, adapter_kind::multitouch, "mt_mouseup", 9},
        {"oksize", 9, adapter_kind::oksize, "oksize", 9},
        {"mousedoubleclick", 9, adapter_kind::mouse, "mousedoubleclick", 9},
        {"focuslost", 9, adapter_kind::self_ptr, "focuslost", 9},
        {"key", 8, adapter_kind::self_ptr_long_long_long, "key", 9},
        {"texts", 69, adapter_kind::ellipsis, "texts", 9},
        {"dspsetup", 9, adapter_kind::none, "dspsetup", 9},
        {"zavoclass_setup", 9, adapter_kind::none, "zavoclass_setup", 9},
        {"savestate", 9, adapter_kind::savestate, "appendtodictionary", 9},
        {"mousewheel", 9, adapter_kind::mousewheel, "mousewheel", 9},
        {"query", 14, adapter_kind::generic_typed, "query", 14},
        {"setup", 9, adapter_kind::generic, "setup", 9},
        {"message", 8, adapter_kind::generic, "message", 8},
        // Fixed names win over the ellipsis type.
        {"bang", 69, adapter_kind::zero, "bang", 0},
    };
    for (const auto& c : cases) {
        // No tags are passed, so a multitouch message is recognised by the name it was given in
        // the first step.
        const auto r = choose_host_method(c.name, c.type);
        EXPECT_EQ(r.adapter, c.adapter) << c.name;
        EXPECT_EQ(r.host_name, c.host_name) << c.name;
        EXPECT_EQ(r.host_type, c.host_type) << c.name;
    }
}

} // namespace
