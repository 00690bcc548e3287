// Both plug-ins in the real-time host: objects made and freed while audio
// runs, messages from several threads at once, preset reads meanwhile.
#include "host_harness.h"

#include <atomic>
#include <chrono>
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

}  // namespace
