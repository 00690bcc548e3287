// "dsp64" and the perform routine: stored rate and size, signal connections,
// the "dspsetup" message and the block operator reached through the host's
// chain.
#include "zell_test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
// Several threads allocate while a test runs, so the count is atomic. Its constant initialisation
// also makes it ready before any dynamic initialiser can call operator new.
std::atomic<long> allocations{0};
} // namespace

// Counts every allocation of the process, so a test can show that a code
// path allocates nothing.
void* operator new(std::size_t n) {
    ++allocations;
    // malloc(0) may return null, which would look like a failed allocation, so a request for zero
    // bytes asks for one.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Kept out of line: inlined where a constructor throws, its free() would be
// taken for releasing memory of operator new with the wrong function.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zell_test;
using zell::atom;
using zell::atoms;
using zell::threadsafe;

// Shape of the last block handed to a probe. The fields start at -1 so that a block that never ran
// differs from one with zero channels.
struct bundle_seen {
    long in_channels = -1;
    long out_channels = -1;
    long in_frames = -1;
    long out_frames = -1;
};

// Signal object with a chosen number of ports that records what the framework hands it: the
// dspsetup arguments with their thread, and the bundle shape of the latest block.
template <int inlets, int outlets>
class dsp_probe : public zell::object<dsp_probe<inlets, outlets>>, public zell::vector_operator<> {
public:
    explicit dsp_probe(const atoms& = {}) {
        for (int i = 0; i < inlets; ++i)
            ins.emplace_back(std::make_unique<zell::inlet<>>(this, "in", "signal"));
        for (int i = 0; i < outlets; ++i)
            outs.emplace_back(std::make_unique<zell::outlet<>>(this, "out", "signal"));
    }
    // Held by pointer because a port is registered by its address, which must not move when the
    // vector grows.
    std::vector<std::unique_ptr<zell::inlet<>>> ins;
    std::vector<std::unique_ptr<zell::outlet<>>> outs;
    std::vector<atoms> setups;
    // Runs parallel to setups: entry i tells whether setups[i] was delivered on the main thread.
    std::vector<bool> setup_on_main;
    // The default message policy applies, so a dspsetup raised off the main thread waits there
    // until the host idles.
    zell::message<> dspsetup{this, "dspsetup", [this](const atoms& as, int) -> atoms {
                                 setups.push_back(as);
                                 setup_on_main.push_back(zavo::systhread_ismainthread() != 0);
                                 return {};
                             }};
    std::atomic<long> blocks{0};
    // Plain data written by the audio block. The tests read it after the run has ended, so it
    // needs no lock.
    bundle_seen seen;
    void operator()(zell::audio_bundle in, zell::audio_bundle out) override {
        seen = {in.channel_count, out.channel_count, in.frame_count, out.frame_count};
        // Every frame of channel c holds c + 1, so a value of 2.0 can only come from the second
        // output and swapped channels show up.
        for (long c = 0; c < out.channel_count; ++c)
            for (long i = 0; i < out.frame_count; ++i)
                out.samples[c][i] = static_cast<double>(c + 1);
        ++blocks;
    }
};

// Collects the flags in port order, so a test compares a whole side of the object at once.
std::vector<bool> connections(const std::vector<zell::inlet_base*>& ports) {
    std::vector<bool> out;
    for (auto* p : ports)
        out.push_back(p->has_signal_connection());
    return out;
}
std::vector<bool> connections(const std::vector<zell::outlet_base*>& ports) {
    std::vector<bool> out;
    for (auto* p : ports)
        out.push_back(p->has_signal_connection());
    return out;
}

using dsp = host_test;

// The count array lists the inlets first and then the outlets, and any positive count means
// connected. {0, 3, 2, 0} therefore gives inlets {false, true} and outlets {true, false}.
TEST_F(dsp, CountsMarkTheConnectionsOfTwoByTwo) {
    using probe = dsp_probe<2, 2>;
    zavo::object* x = make_object<probe>("zell_dsp22");
    ASSERT_NE(x, nullptr);
    probe* self = zell::instance_of<probe>(x);
    struct count_case {
        std::vector<short> counts;
        std::vector<bool> ins;
        std::vector<bool> outs;
    };
    const count_case cases[] = {
        {{1, 0, 1, 1}, {true, false}, {true, true}},
        {{0, 0, 0, 0}, {false, false}, {false, false}},
        {{0, 3, 2, 0}, {false, true}, {true, false}},
    };
    // Iterating by copy gives the call a writable count array while the table stays const.
    for (auto c : cases) {
        zell::zell_dsp64<probe>(x, nullptr, c.counts.data(), 44100.0, 64, 0);
        EXPECT_EQ(connections(self->inlets()), c.ins);
        EXPECT_EQ(connections(self->outlets()), c.outs);
    }
    // No count array: everything stays, the rest happens.
    zell::zell_dsp64<probe>(x, nullptr, nullptr, 22050.0, 128, 0);
    // These are still the inlet flags of the last table row, {0, 3, 2, 0}.
    EXPECT_EQ(connections(self->inlets()), (std::vector<bool>{false, true}));
    EXPECT_EQ(self->samplerate(), 22050.0);
    EXPECT_EQ(self->vectorsize(), 128);
    // Three table rows and the call without counts make four setups, delivered at once because the
    // test calls from the main thread.
    ASSERT_EQ(self->setups.size(), 4u);
    const atoms& last = self->setups.back();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].a_type, zavo::A_FLOAT);
    EXPECT_EQ(last[0].get_float(), 22050.0);
    EXPECT_EQ(last[1].a_type, zavo::A_LONG);
    EXPECT_EQ(last[1].get_long(), 128);
}

TEST_F(dsp, CountsMarkTheConnectionsOfOneByThree) {
    using probe = dsp_probe<1, 3>;
    zavo::object* x = make_object<probe>("zell_dsp13");
    ASSERT_NE(x, nullptr);
    probe* self = zell::instance_of<probe>(x);
    // The single inlet takes the first 0, and the three outlets take 1, 0, 1.
    short counts[] = {0, 1, 0, 1};
    zell::zell_dsp64<probe>(x, nullptr, counts, 48000.0, 64, 0);
    EXPECT_EQ(connections(self->inlets()), std::vector<bool>{false});
    EXPECT_EQ(connections(self->outlets()), (std::vector<bool>{true, false, true}));
}

TEST_F(dsp, SetupIsDeferredWhenDsp64ArrivesOffMain) {
    using probe = dsp_probe<1, 1>;
    zavo::object* x = make_object<probe>("zell_dsp11");
    ASSERT_NE(x, nullptr);
    probe* self = zell::instance_of<probe>(x);
    std::thread other([&] { zell::zell_dsp64<probe>(x, nullptr, nullptr, 96000.0, 32, 0); });
    other.join();
    // Rate and size are stored by the calling thread itself, so they can be read right after the
    // join, while dspsetup still waits.
    EXPECT_EQ(self->samplerate(), 96000.0);
    EXPECT_EQ(self->vectorsize(), 32);
    EXPECT_TRUE(self->setups.empty());
    zavo::zvhost_idle();
    ASSERT_EQ(self->setups.size(), 1u);
    EXPECT_TRUE(self->setup_on_main[0]);
}

TEST_F(dsp, HostChainRunsThePerformRoutine) {
    using probe = dsp_probe<1, 2>;
    zavo::object* x = make_object<probe>("zell_dsp12");
    ASSERT_NE(x, nullptr);
    probe* self = zell::instance_of<probe>(x);
    struct capture {
        long numouts = 0;
        long frames = 0;
        double first = 0.0;
        double second = 0.0;
        long calls = 0;
    } cap;
    // The lambda captures nothing and reaches its state through the context pointer.
    zavo::zvhost_set_signal_listener(
        [](void* ctx, double, zavo::object*, long numouts, double** outs, long frames) {
            auto* c = static_cast<capture*>(ctx);
            c->numouts = numouts;
            c->frames = frames;
            // outs[1] exists only with two outputs. Reading the last frame of one channel and the
            // first of the other checks both ends of a block.
            if (numouts >= 2 && frames > 0) {
                c->first = outs[0][frames - 1];
                c->second = outs[1][0];
            }
            ++c->calls;
        },
        &cap);
    ASSERT_EQ(zavo::zvhost_dsp_start(48000, 64), zavo::ERR_NONE);
    // Taken as milliseconds, 20 units hold 15 blocks of 64 samples at 48000, which leaves a margin
    // over the 10 demanded below.
    zavo::zvhost_run_until(zavo::zvhost_now() + 20);
    zavo::zvhost_dsp_stop();
    // The listener holds a pointer to the local cap, so it is removed before the test returns.
    zavo::zvhost_set_signal_listener(nullptr, nullptr);
    EXPECT_GT(self->blocks.load(), 10);
    EXPECT_EQ(self->seen.in_channels, 1);
    EXPECT_EQ(self->seen.out_channels, 2);
    EXPECT_EQ(self->seen.out_frames, 64);
    EXPECT_EQ(self->seen.in_frames, 64);
    EXPECT_EQ(self->samplerate(), 48000.0);
    EXPECT_EQ(self->vectorsize(), 64);
    ASSERT_FALSE(self->setups.empty());
    EXPECT_GT(cap.calls, 0);
    EXPECT_EQ(cap.numouts, 2);
    EXPECT_EQ(cap.first, 1.0);
    EXPECT_EQ(cap.second, 2.0);
}

TEST_F(dsp, PerformBuildsBundlesWithoutAllocating) {
    using probe = dsp_probe<1, 1>;
    zavo::object* x = make_object<probe>("zell_dsp11");
    ASSERT_NE(x, nullptr);
    probe* self = zell::instance_of<probe>(x);
    double samples[64] = {};
    // On the host's audio thread, where the perform routine runs.
    struct blocks {
        zavo::object* x;
        double* outs[1];
        // Starts at -1 so that a callback that never ran fails the check for zero.
        long allocated = -1;
    } run{x, {samples}};
    zavo::zvhost_call_at(zavo::zvhost_now(), zavo::ZVHOST_AUDIO, x, [](void* c) {
        auto& r = *static_cast<blocks*>(c);
        // The counter covers the whole process, so the difference is taken tightly around the
        // loop.
        const long before = allocations.load();
        for (int i = 0; i < 100; ++i)
            zell::performer<probe>::perform(r.x, nullptr, nullptr, 0, r.outs, 1, 64, 0, nullptr);
        r.allocated = allocations.load() - before;
    }, &run);
    zavo::zvhost_run_until(zavo::zvhost_now());
    EXPECT_EQ(run.allocated, 0);
    // No input array and a count of zero still give a valid input bundle: no channels, but the
    // frame count of the block.
    EXPECT_EQ(self->seen.in_channels, 0);
    EXPECT_EQ(self->seen.out_channels, 1);
    EXPECT_EQ(self->seen.in_frames, 64);
    EXPECT_EQ(self->seen.out_frames, 64);
    EXPECT_EQ(samples[63], 1.0);
}

} // namespace
