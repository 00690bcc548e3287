// A framework plug-in with a vector operator, loaded and run by the headless
// host; its output is compared line by line with the expected file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(zell_session, SignalClassRunsInTheHeadlessHost) {
    const fs::path data(ZELL_TEST_DATA_DIR);
    const fs::path out = fs::temp_directory_path() / ("zellvec_" + std::to_string(::getpid()) + ".jsonl");
    const std::string cmd = std::string("\"") + ZAVO_HOST_EXE + "\" --plugins \"" +
                            ZELL_TEST_PLUGIN_DIR + "\" --out \"" + out.string() + "\" \"" +
                            (data / "zellvec.session").string() + "\" 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    const auto got = lines_of(out);
    const auto expected = lines_of(data / "zellvec.expected");
    EXPECT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
    std::error_code ec;
    fs::remove(out, ec);
}

} // namespace
