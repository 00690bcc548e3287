/*
 * Builds atoms for tests, names the calling thread and records what a running host sends out.
 * start() launches the host and then registers two static listeners with the fixture itself as
 * their context. Each listener takes mutex_ and appends a copy of what it is given, while the
 * accessors take the same lock and return copies, so a test can read the records while another
 * thread adds to them. stop() ends the host and unhooks the listeners but leaves the records
 * readable.
 */
#include "host_test_support.h"

namespace hosttest {

std::string thread_name() {
    if (systhread_ismainthread()) return "main";
    if (systhread_istimerthread()) return "scheduler";
    if (systhread_isaudiothread()) return "audio";
    return "other";
}

atom L(atom_long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}

atom F(double v) {
    atom a;
    atom_setfloat(&a, v);
    return a;
}

atom S(const char* s) {
    atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

void HostTest::start(bool realtime, double sr, long vs, const char* search) {
    // The empty braces zero any field that is not set below.
    zvhost_config cfg{};
    cfg.sample_rate = sr;
    cfg.vector_size = vs;
    cfg.realtime = realtime ? 1 : 0;
    cfg.search_path = search;
    // A failed assertion returns from start() with running_ still false, so the stop() in TearDown
    // then does nothing.
    ASSERT_EQ(zvhost_start(&cfg), ERR_NONE);
    running_ = true;
    zvhost_set_outlet_listener(on_outlet, this);
    zvhost_set_console_listener(on_console, this);
}

void HostTest::stop() {
    // A test may stop the host itself; the second call from TearDown ends here.
    if (!running_) return;
    zvhost_stop();
    zvhost_set_outlet_listener(nullptr, nullptr);
    zvhost_set_console_listener(nullptr, nullptr);
    running_ = false;
}

std::vector<Sent> HostTest::sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<Printed> HostTest::printed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return printed_;
}

std::vector<std::string> HostTest::lines(int level) {
    std::vector<std::string> out;
    // printed() hands over a copy, so the lock is not held while the lines are filtered.
    for (const Printed& p : printed())
        if (level < 0 || p.level == level) out.push_back(p.text);
    return out;
}

void HostTest::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
    printed_.clear();
}

void HostTest::on_outlet(void* ctx, double time, object* x, long outlet, symbol* sel, long ac, const atom* av) {
    auto* self = static_cast<HostTest*>(ctx);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // thread_name() runs inside the callback, so it records the thread that delivered the message,
    // not the one that later reads it. A null selector is stored as an empty string.
    self->sent_.push_back(Sent{time, x, outlet, sel ? sel->name : "", std::vector<atom>(av, av + ac), thread_name()});
}

void HostTest::on_console(void* ctx, double time, int level, object* x, const char* text) {
    auto* self = static_cast<HostTest*>(ctx);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->printed_.push_back(Printed{time, level, x, text ? text : ""});
}

}  // namespace hosttest
