// Sample buffers ("buffer~" and buffer references), sound files
// ("jsoundfile") and downloads ("remote_resource") from a local server.
#include "host_test_support.h"
#include "http_server.h"

#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <string>

namespace fs = std::filesystem;

namespace {

using hosttest::L;
using hosttest::S;

// Checks buffers, sound files and downloads against a host started on a folder of small files made
// for each test. The fixture writes known ramps there, starts the host in virtual or real time,
// and removes the folder after the host's teardown. Tests reach object methods through one untyped
// call helper and count notifications with a small watcher object attached to the object under
// test. Downloads need the host's time to be run on after the message is sent, so those tests step
// it in a loop until the watcher has counted an outcome. The ramp (sample i is i / 100) lets a
// test tell from a value which sample it got.
void write_wav(const fs::path& p, int channels, int frames, int sr) {
    SF_INFO info{};
    info.samplerate = sr;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> data((size_t)(channels * frames));
    for (size_t i = 0; i < data.size(); ++i) data[i] = (float)i / 100.0f;
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
}

// Arguments travel in pointer-sized slots, unused ones as null. Callers cast integers through
// intptr_t on the way in and cast the result back the same way.
void* call(void* x, const char* m, void* a = nullptr, void* b = nullptr, void* c = nullptr, void* d = nullptr) {
    return object_method_imp(x, gensym(m), a, b, c, d, nullptr, nullptr, nullptr, nullptr);
}

// The object header has to come first, because the host handles a Watch through a pointer to its
// object. The class has no constructor, so the counters start as object_alloc leaves them.
struct Watch {
    object ob;
    long complete, error, modified;
};
hclass* g_watch = nullptr;
// Symbols are interned, so comparing pointers compares names. A message other than these three is
// accepted and not counted.
errcode watch_notify(Watch* w, symbol*, symbol* msg, void*, void*) {
    if (msg == gensym("complete")) ++w->complete;
    if (msg == gensym("error")) ++w->error;
    if (msg == gensym("buffer_modified")) ++w->modified;
    return 0;
}
// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, so a
// comparison with expected text fails instead of throwing.
std::string slurp_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The class is made on first use and kept in g_watch for later tests in the same process; each
// call returns a new instance, which the caller frees.
Watch* watcher() {
    if (!g_watch) {
        g_watch = class_new("host.watch", nullptr, nullptr, sizeof(Watch), nullptr, A_NONE, 0);
        class_addmethod(g_watch, hosttest::method(watch_notify), "notify", A_NATIVE, 0);
    }
    return static_cast<Watch*>(object_alloc(g_watch));
}

class Media : public hosttest::HostTest {
protected:
    // Starts the host itself instead of calling the base SetUp, because it needs its own mode and
    // folder. The process id keeps test processes running side by side out of each other's folder,
    // and remove_all clears what an earlier run may have left under the same id.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("host-media-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_wav(dir_ / "stereo.wav", 2, 10, 22050);
        write_wav(dir_ / "mono.wav", 1, 100, 48000);
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before the host starts.
        std::ofstream(dir_ / "junk.wav") << "not a sound file";
        // realtime() is virtual and is called here, not in a constructor, so a derived fixture's
        // override decides the mode.
        start(realtime(), 44100, 64, dir_.c_str());
    }
    void TearDown() override {
        // The host's teardown comes first, while the files it was given still exist.
        HostTest::TearDown();
        fs::remove_all(dir_);
    }
    virtual bool realtime() const { return false; }
    // Uses EXPECT, not ASSERT, because ASSERT can't be used in a function that returns a value; a
    // null result is reported and still returned.
    object* buffer(const char* name) {
        atom a = S(name);
        object* b = zvhost_new_object("buffer~", 1, &a);
        EXPECT_NE(b, nullptr);
        return b;
    }
    fs::path dir_;
};

TEST_F(Media, SoundFilesReadInterleavedFloats) {
    void* sf = object_new_imp(gensym("nobox"), gensym("jsoundfile"), 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(sf, nullptr);
    char name[ZAVO_PATH_MAX] = "stereo.wav";
    short vol = 0;
    uint32_t type = 0;
    // Fills in vol, the folder's id, which the open calls below pass along with a bare file name.
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ((intptr_t)call(sf, "open", (void*)(intptr_t)vol, name), 0);
    EXPECT_EQ((intptr_t)call(sf, "getchannelcount"), 2);
    EXPECT_EQ((intptr_t)call(sf, "getlength"), 10);
    EXPECT_EQ((intptr_t)call(sf, "getsr"), 22050);
    // Room for 10 frames of 2 channels. The ramp has no negative value, so a sample left unwritten
    // would show as -1.
    std::vector<float> data(20, -1.0f);
    // The result counts frames, not samples: 10, although 20 floats are written.
    EXPECT_EQ((intptr_t)call(sf, "readfloats", data.data(), 0, (void*)10, (void*)2), 10);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_FLOAT_EQ(data[i], (float)i / 100.0f);
    EXPECT_EQ((intptr_t)call(sf, "readfloats", data.data(), 0, (void*)10, (void*)1), 0) << "wrong channel count";
    call(sf, "close");
    EXPECT_EQ((intptr_t)call(sf, "getlength"), 0);
    struct Bad {
        short vol;
        const char* file;
    };
    // Three ways to fail: a file that exists but holds no sound, a name that isn't there, and a
    // good name with a folder id other than the one found above. Each must return 1 from the same,
    // already closed object.
    const Bad bad[] = {{vol, "junk.wav"}, {vol, "none.wav"}, {29999, "stereo.wav"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.file);
        EXPECT_EQ((intptr_t)call(sf, "open", (void*)(intptr_t)b.vol, (void*)b.file), 1);
    }
    object_free(sf);
}

TEST_F(Media, BuffersAreFoundByNameAndLoadFiles) {
    // Made before the buffer on purpose: the same reference must find it later without being set
    // again.
    buffer_ref* ref = buffer_ref_new(nullptr, gensym("buf1"));
    EXPECT_FALSE(buffer_ref_exists(ref)) << "no buffer of that name yet";
    object* b = buffer("buf1");
    EXPECT_TRUE(buffer_ref_exists(ref));
    EXPECT_EQ(buffer_ref_getobject(ref), b);
    EXPECT_EQ(gensym("buf1")->thing, b);
    EXPECT_EQ(buffer_locksamples(b), nullptr) << "an empty buffer has no samples";
    Watch* w = watcher();
    // Attached before the load, so that its single notification is counted below.
    object_attach_byptr_register(w, b, gensym("box"));

    atom file = S("stereo.wav");
    ASSERT_EQ(object_method_typed(b, gensym("replace"), 1, &file, nullptr), ERR_NONE);
    EXPECT_EQ(buffer_getchannelcount(b), 2);
    EXPECT_EQ(buffer_getframecount(b), 10);
    EXPECT_EQ(buffer_getsamplerate(b), 22050.0);
    EXPECT_EQ(w->modified, 1);
    float* p = buffer_locksamples(b);
    ASSERT_NE(p, nullptr);
    // Samples are interleaved: index 3 is frame 1, channel 1 (1 * 2 + 1), and holds 3 / 100.
    EXPECT_FLOAT_EQ(p[3], 0.03f);
    buffer_unlocksamples(b);
    buffer_info info;
    ASSERT_EQ(buffer_getinfo(b, &info), ERR_NONE);
    EXPECT_EQ(info.b_name, gensym("buf1"));
    // The size counts samples over all channels: 10 frames * 2 channels.
    EXPECT_EQ(info.b_size, 20);
    // After the unlock p serves only as an address to compare; it isn't read.
    EXPECT_EQ(info.b_samples, p);

    atom missing = S("nothere.wav");
    object_method_typed(b, gensym("replace"), 1, &missing, nullptr);
    EXPECT_EQ(buffer_getframecount(b), 10) << "a failed load keeps the old contents";
    auto errors = lines(ZVHOST_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "buffer~ buf1: can't find file nothere.wav");

    // Turning to a name without a buffer and back shows that the reference follows its name,
    // before the buffer itself is freed.
    buffer_ref_set(ref, gensym("other"));
    EXPECT_EQ(buffer_ref_getobject(ref), nullptr);
    buffer_ref_set(ref, gensym("buf1"));
    object_free(b);
    EXPECT_EQ(buffer_ref_getobject(ref), nullptr) << "a freed buffer is found no more";
    object_free(ref);
    object_free(w);
}

TEST_F(Media, BuffersShowExternalSamplesAndCanBeResized) {
    object* b = buffer("buf2");
    ASSERT_NE(object_getmethod(b, gensym("set_external_sampleptr")), nullptr);
    std::vector<float> mine(8, 0.5f);
    // Passes 4 frames of 2 channels, matching the 8 floats. The memory still belongs to the
    // vector, and the lock below must return that very address, not a copy.
    call(b, "set_external_sampleptr", mine.data(), (void*)4, (void*)2, (void*)1);
    EXPECT_EQ(buffer_locksamples(b), mine.data());
    buffer_unlocksamples(b);
    EXPECT_EQ(buffer_getframecount(b), 4);
    EXPECT_EQ(buffer_getchannelcount(b), 2);
    // Has to happen before the vector goes out of scope, since the buffer outlives it in this
    // test.
    call(b, "set_external_sampleptr", nullptr, 0, 0, 0);
    EXPECT_EQ(buffer_getframecount(b), 0) << "back to its own (empty) memory";
    atom size[2] = {L(16), L(3)};
    object_method_typed(b, gensym("sizeinsamps"), 2, size, nullptr);
    EXPECT_EQ(buffer_getframecount(b), 16);
    EXPECT_EQ(buffer_getchannelcount(b), 3);
    // A negative size is refused and leaves the 16 frames from the call before.
    atom bad = L(-5);
    object_method_typed(b, gensym("sizeinsamps"), 1, &bad, nullptr);
    EXPECT_EQ(buffer_getframecount(b), 16);
    // Attached only now, so the changes of size above don't enter the count: the three calls below
    // give two notifications in all.
    Watch* w = watcher();
    object_attach_byptr_register(w, b, gensym("box"));
    EXPECT_EQ(buffer_edit_begin(b), ERR_NONE);
    EXPECT_EQ(buffer_edit_end(b, 1), ERR_NONE);
    EXPECT_EQ(buffer_setdirty(b), ERR_NONE);
    EXPECT_EQ(w->modified, 2);
    EXPECT_EQ(buffer_setdirty(nullptr), ERR_INVALID_PTR);
    object_free(w);
}

TEST_F(Media, DownloadsFromALocalServer) {
    hosttest::HttpServer server(dir_.string());
    ASSERT_GT(server.port(), 0);
    void* r = object_new_imp(gensym("nobox"), gensym("remote_resource"), 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(r, nullptr);
    Watch* w = watcher();
    object_attach_byptr_register(w, r, gensym("nobox"));
    struct Case {
        std::string url;
        bool ok;
    };
    // One file that is there, one the server doesn't have, and an address that isn't the test
    // server's. The success comes first, so the failures also show that the earlier result is
    // cleared.
    const Case cases[] = {{server.url("mono.wav"), true}, {server.url("absent.wav"), false},
                          {"http://127.0.0.1:1/x.wav", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Reset before the message is sent, so that a notification raised during the call itself
        // still counts.
        w->complete = w->error = 0;
        atom u = S(c.url.c_str());
        object_method_typed(r, gensym("download"), 1, &u, nullptr);
        // Runs the host on by 10 ms at a time, at most 500 times (5000 ms of host time), and stops
        // at either outcome.
        for (int i = 0; i < 500 && w->complete + w->error == 0; ++i) zvhost_run_until(zvhost_now() + 10);
        EXPECT_EQ(w->complete, c.ok ? 1 : 0);
        EXPECT_EQ(w->error, c.ok ? 0 : 1);
        EXPECT_EQ(call(r, "geturl"), gensym(c.url.c_str()));
        if (!c.ok) {
            // The same object held a valid folder id after the first case; a failure must set it
            // back to -1.
            EXPECT_EQ((intptr_t)call(r, "vol"), -1);
            continue;
        }
        auto* file = static_cast<symbol*>(call(r, "filename"));
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file->name, "mono.wav");
        char full[ZAVO_PATH_MAX];
        ASSERT_EQ(path_toabsolutesystempath((short)(intptr_t)call(r, "vol"), file->name, full), ERR_NONE);
        EXPECT_EQ(fs::file_size(full), fs::file_size(dir_ / "mono.wav"));
    }
    // A buffer given a URL downloads and loads it.
    object* b = buffer("buf3");
    object_attr_setsym(b, gensym("url"), gensym(server.url("mono.wav").c_str()));
    // No watcher is attached to the buffer, so its frame count, 0 until the load, tells when it is
    // done.
    for (int i = 0; i < 500 && buffer_getframecount(b) == 0; ++i) zvhost_run_until(zvhost_now() + 10);
    EXPECT_EQ(buffer_getframecount(b), 100);
    EXPECT_EQ(buffer_getsamplerate(b), 48000.0);
    EXPECT_EQ(object_attr_getsym(b, gensym("url")), gensym(server.url("mono.wav").c_str()));
    object_free(r);
    object_free(w);
}

// Only http and https are fetched, redirects included, and no more bytes
// than the download limit; a refused download says why on the console.
TEST_F(Media, DownloadsTakeOnlyHttpAndAtMostTheLimit) {
    hosttest::HttpServer server(dir_.string());
    ASSERT_GT(server.port(), 0);
    // Used as a limit, the exact file size must still pass and one byte less must not, which pins
    // the limit as inclusive.
    const long long size = (long long)fs::file_size(dir_ / "mono.wav");
    void* r = object_new_imp(gensym("nobox"), gensym("remote_resource"), 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(r, nullptr);
    Watch* w = watcher();
    object_attach_byptr_register(w, r, gensym("nobox"));
    // The path is absolute, so the URL gets its third slash from the path itself.
    const std::string local = "file://" + (dir_ / "mono.wav").string();
    struct Case {
        std::string url;
        long long limit;
        const char* error;  // part of the console error; null: it downloads
    };
    const Case cases[] = {
        {server.url("mono.wav"), size, nullptr},
        {server.url("mono.wav"), size - 1, "larger than the download limit of "},
        {server.redirect(server.url("mono.wav")), size, nullptr},
        {server.redirect(server.url("mono.wav")), 10, "larger than the download limit of 10 bytes"},
        {local, size, "only http and https are downloaded"},
        {server.redirect(local), size, "only http and https are downloaded"},
        {"ftp://127.0.0.1:1/mono.wav", size, "only http and https are downloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " limit " + std::to_string(c.limit));
        zvhost_set_download_limit(c.limit);
        // Leaves only this case's lines for the search below.
        zvhost_console_clear();
        w->complete = w->error = 0;
        atom u = S(c.url.c_str());
        object_method_typed(r, gensym("download"), 1, &u, nullptr);
        for (int i = 0; i < 500 && w->complete + w->error == 0; ++i) zvhost_run_until(zvhost_now() + 10);
        EXPECT_EQ(w->complete, c.error ? 0 : 1);
        std::string errors;
        for (long i = 0; i < zvhost_console_count(); ++i) {
            int level = 0;
            object* x = nullptr;
            const char* text = nullptr;
            if (zvhost_console_line(i, &level, &x, &text) == ERR_NONE && level == ZVHOST_ERROR) errors += text;
        }
        if (c.error) {
            // The message names the URL that was asked for, also when a redirect's target is what
            // was refused.
            EXPECT_NE(errors.find("remote_resource: cannot download " + c.url + ": " + c.error), std::string::npos)
                << errors;
        } else {
            EXPECT_EQ(errors, "");
            char full[ZAVO_PATH_MAX];
            auto* file = static_cast<symbol*>(call(r, "filename"));
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(path_toabsolutesystempath((short)(intptr_t)call(r, "vol"), file->name, full), ERR_NONE);
            EXPECT_EQ((long long)fs::file_size(full), size);
        }
    }
    // Replaces the last case's small limit with 1 GiB (1,073,741,824 bytes).
    zvhost_set_download_limit(1LL << 30);
    object_free(r);
    object_free(w);
}

// Runs on the same files with the host following the wall clock.
class MediaRealTime : public Media {
protected:
    bool realtime() const override { return true; }
};

// Two objects whose URLs end in the same name each keep a file of their own:
// the other's download, completed or failed, neither replaces nor removes it.
void same_name_downloads_keep_a_file_each(const fs::path& dir) {
    hosttest::HttpServer server(dir.string());
    ASSERT_GT(server.port(), 0);
    for (const char* folder : {"one", "two"}) fs::create_directories(dir / folder);
    std::ofstream(dir / "one" / "data.txt") << "first";
    std::ofstream(dir / "two" / "data.txt") << "the second, longer";
    // One watcher serves both objects and can't tell them apart, so the downloads must run one
    // after the other.
    Watch* w = watcher();
    void* objects[2];
    for (void*& r : objects) {
        r = object_new_imp(gensym("nobox"), gensym("remote_resource"), 0, 0, 0, 0, 0, 0, 0, 0);
        ASSERT_NE(r, nullptr);
        object_attach_byptr_register(w, r, gensym("nobox"));
    }
    // True only for exactly one completion; an error and a wait that runs out both give false.
    auto download = [&](void* r, const std::string& url) {
        w->complete = w->error = 0;
        atom u = S(url.c_str());
        object_method_typed(r, gensym("download"), 1, &u, nullptr);
        for (int i = 0; i < 500 && w->complete + w->error == 0; ++i) zvhost_run_until(zvhost_now() + 10);
        return w->complete == 1;
    };
    // Gives an empty string when the object has no file name, so it can't match a real path.
    auto file_of = [&](void* r) {
        auto* file = static_cast<symbol*>(call(r, "filename"));
        char full[ZAVO_PATH_MAX] = "";
        if (file) path_toabsolutesystempath((short)(intptr_t)call(r, "vol"), file->name, full);
        return std::string(full);
    };
    ASSERT_TRUE(download(objects[0], server.url("one/data.txt")));
    const std::string first = file_of(objects[0]);
    struct Step {
        const char* url;
        bool ok;
    };
    // The second object succeeds, fails on a folder that was never made, then fetches again what
    // it had before. The first object's file must survive each step.
    const Step steps[] = {{"two/data.txt", true}, {"three/data.txt", false}, {"two/data.txt", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.url);
        EXPECT_EQ(download(objects[1], server.url(step.url)), step.ok);
        if (step.ok) {
            EXPECT_NE(file_of(objects[1]), first);
            EXPECT_EQ(slurp_file(file_of(objects[1])), "the second, longer");
        }
        EXPECT_EQ(file_of(objects[0]), first);
        // Both objects report the same name while their full paths differ, so it is the folder ids
        // that keep the files apart.
        EXPECT_EQ(static_cast<symbol*>(call(objects[0], "filename")), gensym("data.txt")) << "the name stays the URL's";
        EXPECT_EQ(slurp_file(first), "first");
    }
    for (void* r : objects) object_free(r);
    object_free(w);
}

TEST_F(Media, DownloadsOfTheSameNameKeepAFileEach) { same_name_downloads_keep_a_file_each(dir_); }

TEST_F(MediaRealTime, DownloadsOfTheSameNameKeepAFileEach) { same_name_downloads_keep_a_file_each(dir_); }

TEST_F(MediaRealTime, DownloadsCompleteOnTheMainThreadLater) {
    hosttest::HttpServer server(dir_.string());
    ASSERT_GT(server.port(), 0);
    void* r = object_new_imp(gensym("nobox"), gensym("remote_resource"), 0, 0, 0, 0, 0, 0, 0, 0);
    Watch* w = watcher();
    object_attach_byptr_register(w, r, gensym("nobox"));
    atom u = S(server.url("stereo.wav").c_str());
    object_method_typed(r, gensym("download"), 1, &u, nullptr);
    // Only a completion ends this wait; a failed download uses up all 500 rounds and then fails
    // the check below.
    for (int i = 0; i < 500 && w->complete == 0; ++i) zvhost_run_until(zvhost_now() + 10);
    EXPECT_EQ(w->complete, 1);
    object_free(r);
    object_free(w);
}

}  // namespace
