// Shared fixture of the host's tests: a running host in virtual time whose
// outlet and console traffic is recorded.
#pragma once

#include <cstdint>
#include <cstddef>

#include "tvk_api.h"
#include "zavo_api.h"
#include "zavo_audio.h"
#include "zavo_host.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace hosttest {

struct Sent {
    double time;
    object* x;
    long outlet;
    std::string selector;
    std::vector<atom> args;
    std::string thread;
};

struct Printed {
    double time;
    int level;
    object* x;
    std::string text;
};

// A test routine as the host's generic method pointer, and back: through a
// plain function pointer type, which says the cast is meant.
template <class F>
zmethod method(F* fn) {
    return reinterpret_cast<zmethod>(reinterpret_cast<void (*)()>(fn));
}
template <class F>
F method_as(zmethod m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

std::string thread_name();
atom L(atom_long v);
atom F(double v);
atom S(const char* s);

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { start(false); }
    void TearDown() override { stop(); }

    void start(bool realtime, double sr = 44100.0, long vs = 64, const char* search = nullptr);
    void stop();

    std::vector<Sent> sent();
    std::vector<Printed> printed();
    // Texts of the console lines at a level (-1 all).
    std::vector<std::string> lines(int level = -1);
    void clear();

private:
    static void on_outlet(void* ctx, double time, object* x, long outlet, symbol* sel, long ac, const atom* av);
    static void on_console(void* ctx, double time, int level, object* x, const char* text);
    std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<Printed> printed_;
    bool running_ = false;
};

}  // namespace hosttest
