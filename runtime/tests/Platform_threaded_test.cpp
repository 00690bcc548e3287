// The platform instance and the one-time list warning under several threads.
#include "TARQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace TARQ;

namespace {
// Counts error lines (under a lock, since any thread may print) and is
// installed for the test's scope.
struct LockedPlatform : PlatformInterfaceStdLib {
    LockedPlatform() : previous(Platform::instance()) { Platform::setInstance(this); }
    ~LockedPlatform() override { Platform::setInstance(previous); }
    void printErrorMessage(ConstCharPointer) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++errorLines;
    }
    PlatformInterface* previous;
    std::mutex lock;
    int errorLines = 0;
};
} // namespace

TEST(PlatformThreaded, ListWarningIsPrintedOnceAcrossThreads)
{
    LockedPlatform platform;
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            list l{1, 2, 3};
            ++ready;
            while (ready.load() < 4) std::this_thread::yield();
            for (int i = 0; i < 1000; ++i) EXPECT_EQ(static_cast<const list&>(l)[10], 0.0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(platform.errorLines, 1);
}

TEST(PlatformThreaded, InstanceCanBeStoredAgainWhileOtherThreadsAllocate)
{
    PlatformInterface* current = Platform::instance();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            list l{1, 2, 3, 4};   // allocates through the instance
            EXPECT_EQ(l[3], 4.0);
        }
    });
    for (int i = 0; i < 10000; ++i) Platform::setInstance(current);   // same value, as patchers do
    stop = true;
    reader.join();
    EXPECT_EQ(Platform::instance(), current);
}
