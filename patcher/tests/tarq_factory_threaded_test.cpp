// Installing the patcher on the main thread while other objects' audio
// threads run: the factory entry must not write the platform instance when
// it does not change it.
#include "tarq_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(PatcherFactoryThreaded, SamePlatformIsNotRewrittenWhileAudioReadsIt)
{
    TARQ::PlatformInterface* current = TARQ::Platform::instance();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            if (TARQ::Platform::instance() == current) reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 2000; i++) {
        void* entry = GetPatcherFactoryFunction(current);
        ASSERT_NE(entry, nullptr);
        TARQ::PatcherInterface* p = reinterpret_cast<TARQ::PatcherInterface* (*)()>(entry)();
        p->destroy();
    }
    while (reads.load() == 0) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(TARQ::Platform::instance(), current);
}

} // namespace
