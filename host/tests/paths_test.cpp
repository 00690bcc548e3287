// File search through the host's search path, folders by path id, dates.
#include "host_test_support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a throwaway folder tree, starts the host with a search path over it and checks how names,
// path ids and absolute paths turn into one another. The fixture must make the tree before it
// starts the host and removes it after the base teardown. The tests find files and folders through
// the search path, take a path apart into folder id and file name and join it again, and read
// dates from files and folders by id. Ids are compared with each other or turned back into paths,
// so no test depends on the number an id has.
class Paths : public hosttest::HostTest {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's tree;
        // remove_all clears what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() / ("host-paths-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "sounds");
        fs::create_directories(root_ / "lib" / "inner");
        touch(root_ / "sounds" / "tone.wav");
        touch(root_ / "notes.txt");
        touch(root_ / "lib" / "quib~.zvx");
        // The folders are joined by colons. The root is listed itself, but "inner" lies one level
        // deeper and is reached through the lib entry.
        std::string search = (root_ / "sounds").string() + ":" + root_.string() + ":" + (root_ / "lib").string();
        start(false, 44100, 64, search.c_str());
    }
    void TearDown() override {
        HostTest::TearDown();
        fs::remove_all(root_);
    }
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    fs::path root_;
};

const uint32_t kWave = ZAVO_FOURCC('W', 'A', 'V', 'E');
const uint32_t kFold = ZAVO_FOURCC('f', 'o', 'l', 'd');
const uint32_t kPlug = ZAVO_FOURCC('i', 'L', 'a', 'X');

TEST_F(Paths, LocateFindsFilesAndFoldersByNameAndType) {
    struct Case {
        std::string name;
        std::vector<uint32_t> types;
        bool found;
        const char* found_name;
        uint32_t type;
        std::string folder;
    };
    // A name without its extension needs a type: "tone" with kWave gives tone.wav, while "tone"
    // with no types finds nothing. An empty folder column stands for root_ itself.
    const std::vector<Case> cases = {
        {"tone.wav", {}, true, "tone.wav", kWave, "sounds"},
        {"tone.wav", {kWave}, true, "tone.wav", kWave, "sounds"},
        {"tone.wav", {ZAVO_FOURCC('A', 'I', 'F', 'F')}, false, "", 0, ""},
        {"tone", {kWave}, true, "tone.wav", kWave, "sounds"},
        {"tone", {}, false, "", 0, ""},
        {"quib~", {kPlug}, true, "quib~.zvx", kPlug, "lib"},
        {"inner", {kFold}, true, "inner", kFold, "lib"},
        {"notes.txt", {}, true, "notes.txt", ZAVO_FOURCC('T', 'E', 'X', 'T'), ""},
        {"missing.wav", {}, false, "", 0, ""},
        {"", {}, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[ZAVO_PATH_MAX];
        // The search writes the full file name back into this buffer, so it has to be writable and
        // of full path size: "tone" goes in and "tone.wav" comes out.
        strncpy_zero(name, c.name.c_str(), sizeof name);
        short vol = 0;
        uint32_t type = 0;
        short r = locatefile_extended(name, &vol, &type, c.types.empty() ? nullptr : c.types.data(),
                                      (short)c.types.size());
        EXPECT_EQ(r == 0, c.found);
        if (!c.found) continue;
        EXPECT_STREQ(name, c.found_name);
        EXPECT_EQ(type, c.type);
        char full[ZAVO_PATH_MAX];
        // Joining the id with an empty name gives the folder's own path, which shows where the
        // file was found.
        ASSERT_EQ(path_toabsolutesystempath(vol, "", full), ERR_NONE);
        EXPECT_EQ(fs::path(full), c.folder.empty() ? root_ : root_ / c.folder);
    }
}

TEST_F(Paths, AbsolutePathsAndFoldersById) {
    char name[ZAVO_PATH_MAX];
    strncpy_zero(name, (root_ / "sounds" / "tone.wav").c_str(), sizeof name);
    short vol = 0;
    uint32_t type = 0;
    // An absolute path is split in place: name keeps the last part and vol becomes the id of its
    // folder.
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    EXPECT_STREQ(name, "tone.wav");
    char full[ZAVO_PATH_MAX];
    ASSERT_EQ(path_toabsolutesystempath(vol, name, full), ERR_NONE);
    EXPECT_EQ(fs::path(full), root_ / "sounds" / "tone.wav");

    short back = 0;
    char file[ZAVO_PATH_MAX];
    ASSERT_EQ(path_frompathname(full, &back, file), 0);
    EXPECT_EQ(back, vol) << "one id per folder";
    EXPECT_STREQ(file, "tone.wav");
    // The folder in front of the last part must exist; the file itself need not, as the "x" case
    // below shows.
    EXPECT_NE(path_frompathname((root_ / "nofolder" / "x.wav").c_str(), &back, file), 0);
    EXPECT_NE(path_frompathname("", &back, file), 0);

    short rootid = 0, lib = 0, made = 0;
    ASSERT_EQ(path_frompathname((root_ / "x").c_str(), &rootid, file), 0) << "a file that may not exist yet";
    EXPECT_STREQ(file, "x");
    short same = 0;
    ASSERT_EQ(path_frompathname(root_.c_str(), &same, file), 0);
    EXPECT_EQ(same, rootid) << "a folder gives its own id";
    EXPECT_STREQ(file, "");
    EXPECT_EQ(path_getpath(rootid, "lib", &lib), 0);
    EXPECT_NE(path_getpath(rootid, "notes.txt", &lib), 0) << "a file is no folder";
    ASSERT_EQ(path_createfolder(rootid, "docs", &made), 0);
    EXPECT_TRUE(fs::is_directory(root_ / "docs"));
    EXPECT_EQ(path_createfolder(rootid, "docs", &made), 0) << "an existing folder is found";
    // A name with a separator in it is refused, so a nested folder takes one call for each level.
    EXPECT_NE(path_createfolder(rootid, "a/b", &made), 0);
    EXPECT_NE(path_toabsolutesystempath(30000, "", full), ERR_NONE);
}

TEST_F(Paths, DatesNamesAndTypeLists) {
    short id = 0;
    char file[ZAVO_PATH_MAX];
    ASSERT_EQ(path_frompathname((root_ / "notes.txt").c_str(), &id, file), 0);
    uint64_t d1 = 0, d2 = 0;
    EXPECT_EQ(path_getfilemoddate("notes.txt", id, &d1), 0);
    EXPECT_GT(d1, 0u);
    EXPECT_NE(path_getfilemoddate("none.txt", id, &d2), 0);
    EXPECT_EQ(path_getmoddate(id, &d2), 0);
    EXPECT_GT(d2, 0u);
    char out[ZAVO_PATH_MAX];
    // The leading slash stays, the double slash becomes one, the backslash turns into a slash and
    // the trailing slash goes.
    path_nameconform("/a//b\\c/", out, 0, 1);
    EXPECT_STREQ(out, "/a/b/c");
    uint32_t types[32];
    short n = 0;
    typelist_make(types, 2, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(types[0], kPlug);
    typelist_make(types, 1, &n);
    EXPECT_GT(n, 1);
    EXPECT_EQ(types[0], kWave);
}

}  // namespace
