// Test support: a running stand-in host per test, with what objects send and
// print recorded, and the framework's per-process registration state reset
// between tests so that every test can register a class of its own.
#pragma once

#include "zell.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace zell_test {

namespace zell = lx9::zell;
namespace zavo = lx9::zavo;

struct sent {
    double time;
    zavo::object* object;
    long outlet;
    std::string selector;
    zell::atoms args;
};

struct printed {
    int level;
    zavo::object* object;
    std::string text;
};

class host_test : public ::testing::Test {
protected:
    void SetUp() override {
        zavo::zvhost_config cfg{};
        ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
        zavo::zvhost_set_outlet_listener(&host_test::on_outlet, this);
    }

    void TearDown() override {
        zavo::zvhost_stop();
        zell::this_class = nullptr;
        zell::this_class_dummy_constructed = false;
        zell::s_timer_impl_class = nullptr;
    }

    /// Console lines printed since the host started.
    std::vector<printed> console() const {
        std::vector<printed> lines;
        const long n = zavo::zvhost_console_count();
        for (long i = 0; i < n; ++i) {
            int level = 0;
            zavo::object* x = nullptr;
            const char* text = nullptr;
            if (zavo::zvhost_console_line(i, &level, &x, &text) == zavo::ERR_NONE)
                lines.push_back({level, x, text ? text : ""});
        }
        return lines;
    }

    std::vector<sent> outputs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

private:
    static void on_outlet(void* ctx, double time, zavo::object* x, long outlet, zavo::symbol* sel,
                          long ac, const zavo::atom* av) {
        auto* self = static_cast<host_test*>(ctx);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_sent.push_back(
            {time, x, outlet, sel ? sel->name : "", zell::to_atoms(ac, av)});
    }

    std::mutex m_mutex;
    std::vector<sent> m_sent;
};

/// Registers T as the host class `name` and makes one object of it.
template <typename T>
zavo::object* make_object(const char* name, const zell::atoms& args = {}) {
    zell::wrap_as_zavo_external<T>(name, name);
    return zavo::zvhost_new_object(name, static_cast<long>(args.size()), zell::host_atoms(args));
}

inline std::vector<std::string> texts(const zell::atoms& as) {
    std::vector<std::string> out;
    for (const auto& a : as)
        out.push_back(static_cast<std::string>(a));
    return out;
}

} // namespace zell_test
