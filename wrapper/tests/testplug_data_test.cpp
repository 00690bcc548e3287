// External data of the test patcher through the wrapper: a "buffer~" shared
// both ways, sound files found on disk and downloaded from a local server,
// and the error lines when they cannot be had.
#include "host_harness.h"
#include "local_http_server.h"
#include "tone_wav.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace harness;

namespace {

std::string g_folder;     // holds tarqtest_tone.wav; on the host's search path
LocalHttpServer* g_server = nullptr;

class DataHost : public ::testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tarqtest-data-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        g_folder = tmpl;
        std::ofstream(g_folder + "/tarqtest_tone.wav", std::ios::binary) << toneWav();
        g_server = new LocalHttpServer("/tone.wav", toneWav());
        ASSERT_GT(g_server->port(), 0);
        zavo::zvhost_config cfg{};
        cfg.search_path = g_folder.c_str();
        ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
        zavo::zvhost_set_outlet_listener(&Recorder::onOutlet, nullptr);
        zavo::zvhost_set_console_listener(&Recorder::onConsole, nullptr);
        char err[512] = {0};
        ASSERT_EQ(zavo::zvhost_load_plugin(TESTPLUG_PLUGIN_PATH, err, sizeof err), zavo::ERR_NONE) << err;
    }
    void TearDown() override
    {
        zavo::zvhost_stop();
        delete g_server;
        std::remove((g_folder + "/tarqtest_tone.wav").c_str());
        ::rmdir(g_folder.c_str());
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DataHost);

constexpr long kPort = 4;

// A test patcher object whose file and URL references name `file` and `url`.
zavo::object* makeWith(const char* file, const char* url)
{
    if (file) ::setenv("TARQTEST_FILE", file, 1);
    else ::unsetenv("TARQTEST_FILE");
    if (url) ::setenv("TARQTEST_URL", url, 1);
    else ::unsetenv("TARQTEST_URL");
    zavo::object* x = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
    ::unsetenv("TARQTEST_FILE");
    ::unsetenv("TARQTEST_URL");
    return x;
}

// Error lines other than the one every test patcher object prints for its
// description's unknown outlet type.
std::vector<std::string> dataErrors()
{
    std::vector<std::string> r;
    for (const auto& t : consoleTexts(zavo::ZVHOST_ERROR))
        if (t != "unknown iolet type audio for tag: outx") r.push_back(t);
    return r;
}

void settle(double ms = 20) { zavo::zvhost_run_until(zavo::zvhost_now() + ms); }

// Updates the patcher saw for reference `index`: [bytes, channels, rate, first sample].
std::vector<std::vector<double>> updatesOf(zavo::object* x, double index)
{
    std::vector<std::vector<double>> r;
    for (const auto& o : Recorder::instance().outletsOf(x, kPort))
        if (o.numbers.size() == 6 && o.numbers[0] == 9 && o.numbers[1] == index)
            r.emplace_back(o.numbers.begin() + 2, o.numbers.end());
    return r;
}

TEST(TestPlugData, SoundFilesLoadAsDoubles)
{
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {{"absolute path", g_folder + "/tarqtest_tone.wav"},
                          {"name on the search path", "tarqtest_tone.wav"}};
    for (const Case& c : cases) {
        Recorder::instance().clear();
        zavo::object* x = makeWith(c.file.c_str(), nullptr);
        ASSERT_NE(x, nullptr);
        settle();
        const auto u = updatesOf(x, 1);
        ASSERT_EQ(u.size(), 1u) << c.name;
        // 10 stereo frames as doubles: 160 bytes.
        EXPECT_EQ(u[0], (std::vector<double>{160, 2, 22050, 0.0})) << c.name;
        EXPECT_TRUE(dataErrors().empty()) << c.name;
        zavo::object_free(x);
    }
}

TEST(TestPlugData, DownloadsLoadFromALocalServer)
{
    Recorder::instance().clear();
    zavo::object* x = makeWith(nullptr, g_server->url("/tone.wav").c_str());
    ASSERT_NE(x, nullptr);
    settle(50);
    const auto u = updatesOf(x, 2);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0], (std::vector<double>{160, 2, 22050, 0.0}));
    zavo::object_free(x);
}

TEST(TestPlugData, MissingFilesAndFailedDownloadsSayWhy)
{
    const std::string missingUrl = g_server->url("/missing.wav");
    struct Case {
        const char* name;
        const char* file;
        const char* url;
        std::string line;
    };
    const Case cases[] = {
        {"no such file", "/nonexistent/tarq.wav", nullptr, "/nonexistent/tarq.wav: can't open file"},
        {"not on the search path", "nowhere_tone.wav", nullptr, "nowhere_tone.wav: can't open file"},
        {"server answers 404", nullptr, missingUrl.c_str(), "Couldn't download file from " + missingUrl},
    };
    for (const Case& c : cases) {
        Recorder::instance().clear();
        zavo::object* x = makeWith(c.file, c.url);
        ASSERT_NE(x, nullptr);
        settle(50);
        EXPECT_EQ(dataErrors(), std::vector<std::string>{c.line}) << c.name;
        EXPECT_TRUE(updatesOf(x, 1).empty() && updatesOf(x, 2).empty()) << c.name;
        zavo::object_free(x);
    }
}

zavo::object* bufferNamed(const char* name) { return zavo::gensym(name)->thing; }

// Host side first: new sample memory in the buffer reaches the engine.
TEST(TestPlugData, BufferMemoryReachesTheEngine)
{
    Recorder::instance().clear();
    zavo::object* x = makeWith(nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    zavo::object* buffer = bufferNamed("buf32");
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(zavo::object_classname_compare(buffer, zavo::gensym("buffer~")));
    zavo::atom size[2] = {L(16), L(2)};
    ASSERT_EQ(zavo::object_method_typed(buffer, zavo::gensym("sizeinsamps"), 2, size, nullptr), zavo::ERR_NONE);
    settle();
    const auto u = updatesOf(x, 0);
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(u.back()[0], 16 * 2 * 4);
    EXPECT_EQ(u.back()[1], 2);
    zavo::object_free(x);
}

// Engine side: memory the patcher made is handed to the buffer, which then
// shows it; what the patcher writes marks the buffer changed.
TEST(TestPlugData, EngineMemoryIsShownByTheBuffer)
{
    zavo::object* x = makeWith(nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    zavo::object* buffer = bufferNamed("buf32");
    ASSERT_NE(buffer, nullptr);
    Watcher watcher(buffer);
    send(x, 0, "fill", {F(0.5)});
    settle();
    EXPECT_EQ(zavo::buffer_getframecount(buffer), 8);
    EXPECT_EQ(zavo::buffer_getchannelcount(buffer), 2);
    float* samples = zavo::buffer_locksamples(buffer);
    ASSERT_NE(samples, nullptr);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(samples[k], 0.5f);
    zavo::buffer_unlocksamples(buffer);
    const int before = watcher.count("buffer_modified");
    send(x, 0, "write", {F(0.25)});
    settle();
    EXPECT_GT(watcher.count("buffer_modified"), before);
    samples = zavo::buffer_locksamples(buffer);
    ASSERT_NE(samples, nullptr);
    EXPECT_FLOAT_EQ(samples[3], 0.25f);
    zavo::buffer_unlocksamples(buffer);
    // The engine's memory is not read back as a host change.
    Recorder::instance().clear();
    settle();
    EXPECT_TRUE(updatesOf(x, 0).empty());
    zavo::object_free(x);
}

TEST(TestPlugData, ReferenceAttributeNamesTheBuffer)
{
    zavo::object* x = makeWith(nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(zavo::object_attr_getsym(x, zavo::gensym("buf32")), zavo::gensym("buf32"));
    zavo::atom other = Y("otherbuf");
    zavo::object_attr_setvalueof(x, zavo::gensym("buf32"), 1, &other);
    settle();
    EXPECT_EQ(zavo::object_attr_getsym(x, zavo::gensym("buf32")), zavo::gensym("otherbuf"));
    zavo::object_free(x);
}

}  // namespace
