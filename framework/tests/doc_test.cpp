// Paths through the host's search path and the reference page written at
// class registration.
#include "zell_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utime.h>

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::threadsafe;
namespace fs = std::filesystem;

zell::function nothing() {
    return [](const atoms&, int) -> atoms { return {}; };
}

// Its texts end up in the generated page, which is compared with a stored one. A change to a name,
// description or default here needs the same change in that data file. The @, #, & and square
// brackets exercise the treatment of special characters.
class documented : public zell::object<documented> {
public:
    int32_t documentation_flags = 0;
    static inline const std::vector<std::string> class_tags{" utility ", "audio"};
    static inline const std::vector<std::string> class_categories{"Timing", "Control"};
    static inline const std::vector<std::string> class_related{" metro ", "counter"};
    static inline const char* class_description = "Counts things. Then it stops.";
    static inline const char* class_author = "The @team & friends";

    explicit documented(const atoms& = {}) {}

    zell::argument<> count{this, "count", "int", "How many #bang to send.", true, nullptr};
    zell::argument<> label{this, "label", "", "An optional [name] for it", false, nullptr};
    zell::message<threadsafe::yes> bang{this, "bang", nothing(), "Start counting. Now."};
    zell::message<threadsafe::yes> reset{this, "reset", nothing(), "Version 1.5 of a reset"};
    zell::message<> setup{this, "setup", nothing(), "Internal set-up."};
    zell::attribute<double, threadsafe::yes> rate{this, "rate", 2.0,
                                                  zell::description{"Counts per @second."}};
    zell::attribute<bool, threadsafe::yes> locked{this, "locked", false, zell::readonly{},
                                                  zell::description{"Read only"}};
    zell::attribute<double, threadsafe::yes> secret{this, "secret", 0.0, zell::visibility::hide};
    zell::attribute<zell::symbol, threadsafe::yes> unlisted{this, "unlisted", zell::symbol("x"),
                                                            zell::visibility::disable};
};

class quiet : public zell::object<quiet> {
public:
    // With 1 the docs folder is still made, but no page is written.
    int32_t documentation_flags = 1;
    explicit quiet(const atoms& = {}) {}
};

// Binary mode keeps the bytes as they are, so two pages are equal only if they match exactly.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns void because a fatal gtest assertion can only stand in such a function.
void set_mtime(const fs::path& p, time_t t) {
    struct utimbuf times {
        t, t
    };
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

class doc_test : public host_test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char pattern[] = "/tmp/zell_doc_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "plugins");
        plugin = root / "plugins" / "zell_doc~.zvx";
        std::ofstream(plugin) << "not a real plug-in";
        // A fixed date gives the page dates in the tests something certain to be older or newer
        // than.
        set_mtime(plugin, 1700000000);
        zavo::zvhost_config cfg{};
        // Kept in a member so that the pointer given to the host stays valid for the whole test.
        search = (root / "plugins").string();
        cfg.search_path = search.c_str();
        ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
        page = root / "docs" / "zell_doc~.zavoref.xml";
    }
    void TearDown() override {
        host_test::TearDown();
        // With an error code a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    struct streams {
        std::string out;
        std::string err;
    };
    // Registers T and returns what it printed on each stream during that time.
    template <typename T>
    streams register_class() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        zell::wrap_as_zavo_external<T>("doc", "zell_doc~");
        streams s;
        s.out = testing::internal::GetCapturedStdout();
        s.err = testing::internal::GetCapturedStderr();
        return s;
    }

    fs::path root, plugin, page;
    std::string search;
};

TEST_F(doc_test, MissingPageIsWrittenAsLaidOut) {
    const streams s = register_class<documented>();
    EXPECT_EQ(s.out, "Updating Reference Page for class zell_doc~\n");
    EXPECT_TRUE(fs::is_directory(root / "docs"));
    ASSERT_TRUE(fs::exists(page));
    EXPECT_EQ(read_file(page), read_file(fs::path(ZELL_TEST_DATA_DIR) / "zell_doc~.zavoref.xml"));
}

// The page is rewritten only if it is older than the plug-in: dated 100 seconds later it keeps its
// text, dated 1600000000 it is replaced.
TEST_F(doc_test, NewerPageIsLeftAloneOlderIsRewritten) {
    fs::create_directories(root / "docs");
    struct date_case {
        time_t page_time;
        bool rewritten;
    };
    const date_case cases[] = {{1700000100, false}, {1600000000, true}};
    for (const auto& c : cases) {
        std::ofstream(page) << "hand-made";
        // Comes after the write, which would otherwise stamp the page with the present time.
        set_mtime(page, c.page_time);
        const streams s = register_class<documented>();
        EXPECT_EQ(read_file(page) != "hand-made", c.rewritten) << c.page_time;
        EXPECT_EQ(s.out.empty(), !c.rewritten);
        // The second round needs a class that is not yet registered, so the host is restarted and
        // both globals are cleared.
        zavo::zvhost_stop();
        zell::this_class = nullptr;
        zell::this_class_dummy_constructed = false;
        zavo::zvhost_config cfg{};
        cfg.search_path = search.c_str();
        ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
    }
}

TEST_F(doc_test, FlagOneMakesTheFolderAndWritesNothing) {
    const streams s = register_class<quiet>();
    EXPECT_TRUE(fs::is_directory(root / "docs"));
    EXPECT_FALSE(fs::exists(page));
    EXPECT_EQ(s.out, "");
    // Both lines come from asking for the date of a page that does not exist: first the lookup
    // fails, then the date.
    EXPECT_EQ(s.err, "file not found\nfailed to get date modified\n");
    EXPECT_NE(zell::this_class, nullptr);
}

TEST_F(doc_test, UnwritablePageIsReportedAndRegistrationGoesOn) {
    fs::create_directories(page); // a folder where the page should be
    // An old date makes the folder count as an outdated page, so the update gets as far as trying
    // to open it.
    set_mtime(page, 1600000000);
    const streams s = register_class<documented>();
    EXPECT_NE(s.err.find("failed to open file stream for refpage\n"), std::string::npos) << s.err;
    EXPECT_TRUE(fs::is_directory(page));
    EXPECT_NE(zell::this_class, nullptr);
}

// The docs folder is placed relative to the plug-in. Without the plug-in the update stops before
// creating anything, yet the class is still registered.
TEST_F(doc_test, MissingPluginEndsTheUpdateOnly) {
    fs::remove(plugin);
    const streams s = register_class<documented>();
    EXPECT_NE(s.err.find("DOC UPDATE ERROR: "), std::string::npos) << s.err;
    EXPECT_FALSE(fs::exists(root / "docs"));
    EXPECT_EQ(s.out, "");
    EXPECT_NE(zell::this_class, nullptr);
}

TEST_F(doc_test, PathLookupsAndTheirReports) {
    using ft = zell::path::filetype;
    struct path_case {
        std::string name;
        ft type;
        bool create;
        std::string stderr_text;
        bool folder;
    };
    const std::string plugins = (root / "plugins").string();
    // is_folder() follows the requested type even when the lookup or creation fails. Creation
    // makes one level only: "made" works because its parent exists, "deeper" fails because
    // "missing" does not.
    const path_case cases[] = {
        {"zell_doc~", ft::external, false, "", false},
        {plugins, ft::folder, false, "", true},
        {(root / "made").string(), ft::folder, true, "", true},
        {"nowhere.txt", ft::any, false, "file not found\n", false},
        {"nowhere.txt", ft::any, true, "can only create folders, not files\n", false},
        {"plainname", ft::folder, true, "no folder name provided\n", true},
        {(root / "missing" / "deeper").string(), ft::folder, true, "error trying to create folder\n",
         true},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const zell::path p(c.name, c.type, c.create);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.name;
        EXPECT_EQ(p.is_folder(), c.folder) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(root / "made"));
    EXPECT_FALSE(fs::exists(root / "missing"));

    const zell::path found("zell_doc~", ft::external);
    EXPECT_EQ(found.absolute(), plugin.string());
    EXPECT_EQ(found.date_modified(), 1700000000u);
    EXPECT_EQ(found.type(), zell::fourcc("iLaX"));
    const zell::path folder(plugins, ft::folder);
    EXPECT_EQ(folder.absolute(), plugins);

    testing::internal::CaptureStderr();
    const zell::path missing("nowhere.txt");
    // A missing file has the date 0, so it counts as older than any real one.
    EXPECT_EQ(missing.date_modified(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "file not found\nfailed to get date modified\n");

    testing::internal::CaptureStderr();
    const zell::path long_name(std::string(3000, 'n'));
    testing::internal::GetCapturedStderr();
    // The 3000 characters are cut to 2047, which leaves room for the closing zero in 2048 bytes.
    EXPECT_EQ(std::string(long_name.name()).size(), 2047u);
}

TEST(doc_paths, TypeLists) {
    using ft = zell::path::filetype;
    EXPECT_TRUE(zell::path::typelist(ft::any).empty());
    EXPECT_EQ(zell::path::typelist(ft::folder), std::vector<uint32_t>{zell::fourcc("fold")});
    EXPECT_EQ(zell::path::typelist(ft::audio),
              (std::vector<uint32_t>{zell::fourcc("WAVE"), zell::fourcc("AIFF"), zell::fourcc("FLAC"),
                                     zell::fourcc("Mp3 "), zell::fourcc("M4a "), zell::fourcc("CAF ")}));
    // The first character goes into the highest byte: W is 0x57, A 0x41, V 0x56 and E 0x45.
    EXPECT_EQ(zell::fourcc("WAVE"), 0x57415645u);
    const auto plugins = zell::path::typelist(ft::external);
    EXPECT_EQ(plugins, std::vector<uint32_t>{zell::fourcc("iLaX")});
    EXPECT_FALSE(zell::path::typelist(ft::patcher).empty());
}

} // namespace
