// Both plug-ins in the real-time host: objects made and freed while audio
// runs, messages from several threads at once, preset reads meanwhile.
#include "host_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace harness;

namespace {

class RealtimeHost : public ::testing::Environment {
public:
    void SetUp() override
    {
        zavo::zvhost_config cfg{};
        cfg.realtime = 1;
        ASSERT_EQ(zavo::zvhost_start(&cfg), zavo::ERR_NONE);
        zavo::zvhost_set_outlet_listener(&Recorder::onOutlet, nullptr);
        zavo::zvhost_set_console_listener(&Recorder::onConsole, nullptr);
        char err[512] = {0};
        ASSERT_EQ(zavo::zvhost_load_plugin(QUIB_PLUGIN_PATH, err, sizeof err), zavo::ERR_NONE) << err;
        ASSERT_EQ(zavo::zvhost_load_plugin(TESTPLUG_PLUGIN_PATH, err, sizeof err), zavo::ERR_NONE) << err;
    }
    void TearDown() override { zavo::zvhost_stop(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RealtimeHost);

void waitMs(double ms) { zavo::zvhost_run_until(zavo::zvhost_now() + ms); }

std::vector<std::string> errorsExcept(const std::string& allowed)
{
    std::vector<std::string> r;
    for (const auto& t : consoleTexts(zavo::ZVHOST_ERROR))
        if (t != allowed) r.push_back(t);
    return r;
}

TEST(WrapperThreaded, ObjectsComeAndGoWhileAudioRuns)
{
    Recorder::instance().clear();
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    std::vector<zavo::object*> alive;
    for (int round = 0; round < 30; ++round) {
        zavo::object* q = zavo::zvhost_new_object("quib~", 0, nullptr);
        zavo::object* t = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
        ASSERT_NE(q, nullptr);
        ASSERT_NE(t, nullptr);
        send(q, 1, "int", {L(3)});
        send(q, 2, "int", {L(50)});
        send(q, 0, "bang");
        send(t, 0, "freq", {L(round)});
        send(t, 2, "int", {L(0x90)});
        alive.push_back(q);
        alive.push_back(t);
        if (round % 3 == 2) {
            // Free the oldest pair while its bursts and timers may still run.
            zavo::object_free(alive[0]);
            zavo::object_free(alive[1]);
            alive.erase(alive.begin(), alive.begin() + 2);
        }
        waitMs(2);
    }
    waitMs(30);
    for (zavo::object* x : alive) zavo::object_free(x);
    zavo::zvhost_dsp_stop();
    waitMs(10);
    EXPECT_TRUE(errorsExcept("unknown iolet type audio for tag: outx").empty());
}

TEST(WrapperThreaded, MessagesFromSeveralThreadsAndPresetReads)
{
    Recorder::instance().clear();
    zavo::object* q = zavo::zvhost_new_object("quib~", 0, nullptr);
    zavo::object* t = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    // A bounded load: the engine keeps its events in time-ordered arrays,
    // and a flood without end only measures how far the audio thread lags.
    std::atomic<bool> go{true};
    std::vector<std::thread> senders;
    for (int k = 0; k < 4; ++k) {
        senders.emplace_back([&, k] {
            for (int n = 0; n < 300 && go.load(); ++n) {
                send(q, 1 + (n % 2), "int", {L(2 + n % 3)});
                send(q, 0, "message", {Y("in1"), Y("bang")});
                send(t, 0, "freq", {L(k * 1000 + n)});
                send(t, 0, "note", {L(k), L(n)});
                zavo::atom v = F((n % 10) / 10.0);
                zavo::object_attr_setvalueof(t, S("gain"), 1, &v);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    for (int k = 0; k < 10; ++k) {
        long ac = 0;
        zavo::atom* av = nullptr;
        ASSERT_EQ(zavo::object_attr_getvalueof(t, S("value"), &ac, &av), zavo::ERR_NONE);
        ASSERT_EQ(ac, 1);
        zavo::object_free(zavo::atom_getobj(&av[0]));
        zavo::sysmem_freeptr(av);
        waitMs(5);
    }
    go = false;
    for (auto& th : senders) th.join();
    waitMs(50);
    zavo::zvhost_dsp_stop();
    EXPECT_FALSE(Recorder::instance().outletsOf(t, 2).empty());
    EXPECT_FALSE(Recorder::instance().outletsOf(q, 1).empty());
    zavo::object_free(q);
    zavo::object_free(t);
    EXPECT_TRUE(errorsExcept("unknown iolet type audio for tag: outx").empty());
}

// In the device context the scheduler thread runs the engine itself for
// messages, wake-ups and parameter sets, beside the audio thread's blocks.
TEST(WrapperThreaded, DeviceContextSchedulerAndAudioTakeTurns)
{
    Recorder::instance().clear();
    zavo::zvhost_set_device_context(1, 0);
    zavo::object* t = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
    zavo::zvhost_set_device_context(0, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    const double t0 = zavo::zvhost_now() + 5;
    for (int k = 0; k < 200; ++k) {
        sendAt(t0 + k * 0.5, zavo::ZVHOST_SCHEDULER, t, 0, "freq", {L(k)});
        sendAt(t0 + k * 0.5, zavo::ZVHOST_SCHEDULER, t, 0, "delay", {F(0.3)});
        sendAt(t0 + k * 0.5 + 0.2, zavo::ZVHOST_AUDIO, t, 0, "note", {L(k), L(1)});
    }
    zavo::zvhost_run_until(t0 + 150);
    // A loaded machine may serve the scheduler late; wait for it, bounded.
    for (int k = 0; k < 500 && Recorder::instance().outletsOf(t, 2).size() < 200; ++k) waitMs(10);
    zavo::zvhost_dsp_stop();
    EXPECT_EQ(Recorder::instance().outletsOf(t, 2).size(), 200u);
    for (const auto& o : Recorder::instance().outletsOf(t, 4)) EXPECT_FALSE(o.onAudioThread);
    zavo::object_free(t);
}

// A receiver of one object's bangs that, on the first, frees that object and
// makes another, from inside the object's own outlet call.
struct FreeAndMake {
    std::atomic<zavo::object*> victim{nullptr};
    std::atomic<zavo::object*> made{nullptr};
    std::atomic<bool> onScheduler{false};

    static void onOutlet(void* ctx, double time, zavo::object* x, long outlet, zavo::symbol* sel, long ac,
                         const zavo::atom* av)
    {
        Recorder::onOutlet(nullptr, time, x, outlet, sel, ac, av);
        auto* self = static_cast<FreeAndMake*>(ctx);
        zavo::object* v = x;
        if (outlet != 1 || !self->victim.compare_exchange_strong(v, nullptr)) return;
        self->onScheduler = zavo::systhread_istimerthread() != 0;
        zavo::object_free(x);
        // As a plug-in makes one (not placed in the patcher, so it runs
        // without the host's audio).
        self->made = static_cast<zavo::object*>(zavo::object_new_typed(S("box"), S("quib~"), 0, nullptr));
    }
};

// The bang leaves from the engine's wake-up in the device context and from
// the drain of its events elsewhere: either way the object calls out with
// nothing of its own held, and ends the call without touching itself.
TEST(WrapperThreaded, ReceiverOfABangFreesItsSenderAndMakesAnother)
{
    for (const bool device : {true, false}) {
        Recorder::instance().clear();
        ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
        zavo::zvhost_set_device_context(device ? 1 : 0, 0);
        zavo::object* q = zavo::zvhost_new_object("quib~", 0, nullptr);
        zavo::zvhost_set_device_context(0, 0);
        ASSERT_NE(q, nullptr);
        FreeAndMake receiver;
        receiver.victim = q;
        zavo::zvhost_set_outlet_listener(&FreeAndMake::onOutlet, &receiver);
        send(q, 1, "int", {L(50)});
        send(q, 2, "int", {L(1000)});
        send(q, 0, "bang");
        for (int k = 0; k < 500 && !receiver.made.load(); ++k) waitMs(2);
        zavo::zvhost_set_outlet_listener(&Recorder::onOutlet, nullptr);
        zavo::object* made = receiver.made.load();
        ASSERT_NE(made, nullptr) << device;
        EXPECT_TRUE(receiver.onScheduler.load()) << device;
        // The new object bursts (it may have the address of the freed one,
        // whose bang the recorder holds).
        const size_t before = Recorder::instance().outletsOf(made, 1).size();
        send(made, 1, "int", {L(3)});
        send(made, 2, "int", {L(500)});
        send(made, 0, "bang");
        for (int k = 0; k < 500 && Recorder::instance().outletsOf(made, 1).size() < before + 3; ++k) waitMs(2);
        waitMs(10);
        EXPECT_EQ(Recorder::instance().outletsOf(made, 1).size(), before + 3) << device;
        zavo::zvhost_dsp_stop();
        zavo::object_free(made);
        EXPECT_TRUE(errorsExcept("unknown iolet type audio for tag: outx").empty()) << device;
    }
}

// Per block of one object, as the audio thread delivered it.
struct BlockLog {
    std::mutex m;
    zavo::object* watched = nullptr;
    std::vector<bool> silent;
    std::vector<std::chrono::steady_clock::time_point> at;

    static BlockLog& instance()
    {
        static BlockLog log;
        return log;
    }
    static void onSignal(void*, double, zavo::object* x, long numouts, double** outs, long frames)
    {
        BlockLog& self = instance();
        std::lock_guard<std::mutex> lock(self.m);
        if (x != self.watched || numouts < 1) return;
        bool zero = true;
        for (long f = 0; f < frames && zero; ++f) zero = outs[0][f] == 0.0;
        self.silent.push_back(zero);
        self.at.push_back(std::chrono::steady_clock::now());
    }
    void watch(zavo::object* x)
    {
        std::lock_guard<std::mutex> lock(m);
        watched = x;
        silent.clear();
        at.clear();
    }
};

// A quib~ ramping without pause: four bangs per burst, forever.
void startEndlessRamp(zavo::object* q)
{
    send(q, 4, "int", {L(1)});
    send(q, 1, "int", {L(4)});
    send(q, 2, "int", {L(40)});
    send(q, 0, "bang");
}

// Silent blocks between the first and the last that carries the ramp.
size_t silentBlocksInsideTheRamp()
{
    BlockLog& log = BlockLog::instance();
    std::lock_guard<std::mutex> lock(log.m);
    size_t first = 0;
    while (first < log.silent.size() && log.silent[first]) ++first;
    size_t last = log.silent.size();
    while (last > first && log.silent[last - 1]) --last;
    size_t n = 0;
    for (size_t k = first; k < last; ++k) n += log.silent[k] ? 1 : 0;
    return n;
}

// In the device context the scheduler thread runs the engine for every
// inward message; with one every 0.37 ms, a block that meets such a section
// waits for it instead of going out silent. It waits half a block period at
// most: on a loaded machine the odd section is preempted for longer, and
// costs its block (a block that gave up whenever it met a section loses
// three to a dozen here under the thread sanitizer).
TEST(WrapperThreaded, DeviceContextBlocksWaitForTheSchedulerInsteadOfGoingSilent)
{
    Recorder::instance().clear();
    zavo::zvhost_set_device_context(1, 0);
    zavo::object* q = zavo::zvhost_new_object("quib~", 0, nullptr);
    zavo::zvhost_set_device_context(0, 0);
    ASSERT_NE(q, nullptr);
    BlockLog::instance().watch(q);
    zavo::zvhost_set_signal_listener(&BlockLog::onSignal, nullptr);
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    startEndlessRamp(q);
    const double t0 = zavo::zvhost_now() + 20;
    for (int k = 0; k < 2000; ++k) sendAt(t0 + k * 0.37, zavo::ZVHOST_SCHEDULER, q, 1, "int", {L(4)});
    zavo::zvhost_run_until(t0 + 760);
    zavo::zvhost_dsp_stop();
    zavo::zvhost_set_signal_listener(nullptr, nullptr);
    EXPECT_GT(BlockLog::instance().silent.size(), 200u);
    EXPECT_LE(silentBlocksInsideTheRamp(), 2u);
    zavo::object_free(q);
}

// Preset reads from the audio thread read at once: the blocks keep coming
// at their pace (a read that waited for the audio thread to answer would
// hold it for seconds).
TEST(WrapperThreaded, PresetReadsOnTheAudioThreadDoNotHoldItsBlocks)
{
    Recorder::instance().clear();
    zavo::object* q = zavo::zvhost_new_object("quib~", 0, nullptr);
    ASSERT_NE(q, nullptr);
    BlockLog::instance().watch(q);
    zavo::zvhost_set_signal_listener(&BlockLog::onSignal, nullptr);
    ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
    startEndlessRamp(q);
    zavo::object* buffer = zavo::gensym("_preset")->thing;
    ASSERT_NE(buffer, nullptr);
    const long before = zavo::zvhost_binbuf_count(buffer);
    const double t0 = zavo::zvhost_now() + 20;
    for (int k = 0; k < 10; ++k) sendAt(t0 + k * 10, zavo::ZVHOST_AUDIO, q, 0, "preset");
    zavo::zvhost_run_until(t0 + 150);
    for (int k = 0; k < 100 && zavo::zvhost_binbuf_count(buffer) < before + 10; ++k) waitMs(10);
    zavo::zvhost_dsp_stop();
    zavo::zvhost_set_signal_listener(nullptr, nullptr);
    EXPECT_EQ(zavo::zvhost_binbuf_count(buffer), before + 10);
    for (long line = before; line < zavo::zvhost_binbuf_count(buffer); ++line) {
        long ac = 0;
        zavo::atom* av = nullptr;
        ASSERT_EQ(zavo::zvhost_binbuf_line(buffer, line, &ac, &av), zavo::ERR_NONE);
        if (ac == 4) zavo::object_free(zavo::atom_getobj(&av[3]));
    }
    // The longest gap between two blocks: a block period, plus what a
    // loaded machine (or a sanitizer) adds, far below a stalled read.
    BlockLog& log = BlockLog::instance();
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_GT(log.at.size(), 50u);
    std::chrono::steady_clock::duration longest{};
    for (size_t k = 1; k < log.at.size(); ++k) longest = std::max(longest, log.at[k] - log.at[k - 1]);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 250);
    zavo::object_free(q);
}

// The patcher's tempo and seek events reach the transport on the scheduler
// thread (the handler clock's drain) while the main thread switches audio
// on and off, re-binding the transport each time.
TEST(WrapperThreaded, TransportEventsWhileAudioSwitchesAndRebinds)
{
    Recorder::instance().clear();
    zavo::object* t = zavo::zvhost_new_object("tarqtest~", 0, nullptr);
    ASSERT_NE(t, nullptr);
    std::atomic<bool> go{true};
    std::thread sender([&] {
        for (int n = 0; n < 400 && go.load(); ++n) {
            send(t, 0, "settempo", {F(100 + n % 20)});
            send(t, 0, "seek", {F(n % 8)});
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int k = 0; k < 20; ++k) {
        ASSERT_EQ(zavo::zvhost_dsp_start(0, 0), zavo::ERR_NONE);
        waitMs(3);
        zavo::zvhost_dsp_stop();
        waitMs(2);
    }
    go = false;
    sender.join();
    waitMs(20);
    // The patcher heard its own tempo back from the transport.
    EXPECT_FALSE(Recorder::instance().outletsOf(t, 4).empty());
    zavo::object_free(t);
    EXPECT_TRUE(errorsExcept("unknown iolet type audio for tag: outx").empty());
}

}  // namespace
