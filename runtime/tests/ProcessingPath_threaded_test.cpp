// The processing path in steady state takes no lock of the engine and
// allocates and frees nothing: every allocation and free made on the
// processing thread, through the global allocator or the platform instance,
// is counted.
#include "EngineTestPatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

thread_local bool watched = false;   // set on the processing thread around each block
std::atomic<long> globalAllocations{0};
std::atomic<long> globalFrees{0};

void countedFree(void* p)
{
    if (watched && p) globalFrees.fetch_add(1);
    std::free(p);
}

void* countedAlloc(std::size_t size)
{
    if (watched) globalAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align)
{
    if (watched) globalAllocations.fetch_add(1);
    const std::size_t a = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }

namespace TARQ {
namespace test {
namespace {

using namespace std::chrono_literals;

constexpr double SampleRate = 64000;
constexpr Index Frames = 64;   // 1 ms

// Counts the allocations and frees the processing thread makes through the platform.
class CountingPlatform : public PlatformInterfaceStdLib {
public:
    CountingPlatform() : previous(Platform::instance()) { Platform::setInstance(this); }
    ~CountingPlatform() override { Platform::setInstance(previous); }
    void* malloc(std::size_t bytes) override { count(); return PlatformInterfaceStdLib::malloc(bytes); }
    void* calloc(std::size_t n, std::size_t bytes) override { count(); return PlatformInterfaceStdLib::calloc(n, bytes); }
    void* realloc(void* p, std::size_t bytes) override { count(); return PlatformInterfaceStdLib::realloc(p, bytes); }
    void free(void* p) override
    {
        if (watched && p) frees.fetch_add(1);
        PlatformInterfaceStdLib::free(p);
    }
    std::atomic<long> allocations{0};
    std::atomic<long> frees{0};

private:
    void count()
    {
        if (watched) allocations.fetch_add(1);
    }
    PlatformInterface* previous;
};

// Gives the test the engine's two mutexes.
struct ExposedEngine : Engine {
    using Engine::registryMutex;
    using Engine::serviceMutex;
};

struct NullDataHandler : ExternalDataHandler {
    void processBeginCallback(DataRefIndex, ConstRefList, const UpdateRefCallback&, const ReleaseRefCallback&) override {}
    void processEndCallback(DataRefIndex, ConstRefList) override {}
};

// Counts outgoing events without storing them; keeps the first list
// message's list.
struct TallyHandler : EventHandler {
    void eventsAvailable() override { ++wakeups; }
    void handleParameterEvent(const ParameterEvent&) override { ++parameters; }
    void handleMessageEvent(const MessageEvent& e) override
    {
        ++messages;
        if (e.type != MessageEvent::List || !e.listValue) return;
        if (!kept) kept = e.listValue;
        lastListValue = (*e.listValue)[0];
    }
    std::atomic<int> wakeups{0};
    int parameters = 0;
    int messages = 0;
    ListPtr kept;
    double lastListValue = -1;
};

// Steps a processing thread one block at a time, in lock-step with the test.
class BlockThread {
public:
    explicit BlockThread(Engine& e) : engine(e), thread([this] { run(); }) {}
    ~BlockThread()
    {
        stop = true;
        thread.join();
    }
    // Runs one block on the processing thread; false when it did not finish in time.
    bool step(bool countIt, std::chrono::milliseconds limit = 5000ms)
    {
        counting = countIt;
        const long target = requested.fetch_add(1) + 1;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (finished.load() < target) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
    std::function<void()> duringBlock;   // runs on the processing thread, after process

private:
    void run()
    {
        std::vector<double> l(Frames), r(Frames);
        double* outs[2] = {l.data(), r.data()};
        long done = 0;
        double now = 0;
        while (!stop.load()) {
            if (requested.load() == done) {
                std::this_thread::yield();
                continue;
            }
            watched = counting.load();
            engine.setCurrentTime(now);
            engine.process(nullptr, 0, outs, 2, Frames);
            if (duringBlock) duringBlock();
            watched = false;
            now += 1.0;
            finished.store(++done);
        }
    }

    Engine& engine;
    std::atomic<bool> stop{false};
    std::atomic<bool> counting{false};
    std::atomic<long> requested{0};
    std::atomic<long> finished{0};
    std::thread thread;
};

TEST(ProcessingPath, SteadyStateTakesNoEngineLockAndAllocatesNothing)
{
    CountingPlatform platform;
    ExposedEngine engine;
    auto* patcher = new TestPatcher(2);
    patcher->addDataRef("table", DataType::Float32AudioBuffer);
    patcher->log.reserve(100000);
    int block = 0;
    list report{0.0};
    patcher->onProcess = [&block, &report](TestPatcher& p) {
        EngineInterface* e = p.getEngine();
        ++block;
        p.changeParameter(0, block % 10);                        // coalesced on the way out
        e->sendNumMessage(TAG("out1"), 0, block, e->getCurrentTime());
        report[0] = block;
        e->sendListMessage(TAG("out2"), 0, report, e->getCurrentTime());   // to both interfaces
        e->scheduleClockEvent(&p, 5, e->getCurrentTime() + 0.5);   // delivered in the next block
    };
    engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
    engine.prepareToProcess(SampleRate, Frames);
    NullDataHandler dataHandler;
    engine.setExternalDataHandler(&dataHandler);

    TallyHandler handler;
    auto listener = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    auto client = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    BlockThread processing(engine);

    auto oneRound = [&](int i, bool counted) {
        client->sendMessage(TAG("in1"), i, 0, 0);
        client->sendMessage(TAG("in1"), UniqueListPtr(new list{1.0 * i, 2.0}), 0, 0);
        client->setParameterValue(1, i % 7, 0);
        const bool finished = processing.step(counted);
        listener->drainEvents();
        return finished;
    };
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(oneRound(i, false));   // warm-up

    constexpr int Measured = 2000;
    bool allFinished = true;
    {
        std::unique_lock<std::mutex> registry(engine.registryMutex);
        std::unique_lock<std::mutex> service(engine.serviceMutex);
        for (int i = 0; i < Measured && allFinished; ++i) allFinished = oneRound(i, true);
        // A block stuck on one of the mutexes finishes once they are released.
    }
    ASSERT_TRUE(allFinished) << "a block waited for a lock of the engine";
    EXPECT_EQ(globalAllocations.load(), 0);
    EXPECT_EQ(platform.allocations.load(), 0);
    EXPECT_EQ(globalFrees.load(), 0);
    EXPECT_EQ(platform.frees.load(), 0);

    // The traffic really flowed during the measurement.
    EXPECT_GE(handler.messages, 5000);
    EXPECT_EQ(handler.lastListValue, 500 + Measured);
    // The list the handler kept was never written again.
    ASSERT_TRUE(handler.kept);
    EXPECT_EQ((*handler.kept)[0], 1.0);
    EXPECT_GE(handler.parameters, 100);
    EXPECT_GE(patcher->deliveredOf(Delivered::Message).size(), 2500u);
    EXPECT_GE(patcher->deliveredOf(Delivered::List).size(), 2500u);
    EXPECT_GE(patcher->deliveredOf(Delivered::Clock).size(), 2400u);

    // The counters see allocations and frees on the processing thread: a
    // list made and dropped there, an object made and deleted.
    processing.duringBlock = [] {
        list values{1.0, 2.0};
        delete new int(1);
    };
    ASSERT_TRUE(processing.step(true));
    EXPECT_GE(platform.allocations.load(), 1);
    EXPECT_GE(globalAllocations.load(), 1);
    EXPECT_GE(platform.frees.load(), 1);
    EXPECT_GE(globalFrees.load(), 1);
}

// Client threads burst messages into fresh interfaces, whose incoming queues
// start small and must grow on the clients' side: every message arrives, in
// each client's order, every echo reaches the handler, and the processing
// thread allocates nothing meanwhile. A round keeps fewer messages in flight
// than the engine's event lists have room for, so that only the queues can
// need more.
TEST(ProcessingPath, ClientBurstsLoseNothingAndAllocateNothingOnTheProcessingThread)
{
    constexpr int Clients = 4, PerRound = 50, Rounds = 40;
    constexpr std::size_t Total = std::size_t{Clients} * PerRound * Rounds;
    CountingPlatform platform;
    Engine engine;
    auto* patcher = new TestPatcher(0);
    patcher->echoMessages = true;
    patcher->log.reserve(Total + 1000);
    engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
    engine.prepareToProcess(SampleRate, Frames);

    TallyHandler handler;
    auto listener = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    auto client = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    BlockThread processing(engine);
    globalAllocations = 0;   // the count is shared with the other tests

    // Read between blocks only (step() orders them with this thread).
    std::vector<double> received;
    received.reserve(Total);
    std::size_t scanned = 0;
    auto collect = [&] {
        for (; scanned < patcher->log.size(); ++scanned)
            if (patcher->log[scanned].kind == Delivered::Message) received.push_back(patcher->log[scanned].value);
    };

    for (int round = 0; round < Rounds; ++round) {
        std::vector<std::thread> clients;
        for (int c = 0; c < Clients; ++c)
            clients.emplace_back([&client, c, round] {
                for (int k = 0; k < PerRound; ++k)
                    client->sendMessage(TAG("in1"), c * 1e6 + round * PerRound + k, 0, 0);
            });
        const std::size_t due = std::size_t(round + 1) * Clients * PerRound;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (received.size() < due && std::chrono::steady_clock::now() < giveUp) {
            ASSERT_TRUE(processing.step(true));
            collect();
        }
        for (auto& t : clients) t.join();
        ASSERT_EQ(received.size(), due) << "messages lost in round " << round;
        listener->drainEvents();
    }

    EXPECT_EQ(globalAllocations.load(), 0);
    EXPECT_EQ(platform.allocations.load(), 0);
    EXPECT_EQ(handler.messages, static_cast<int>(Total));
    // Each client's messages arrive complete and in the order it sent them.
    std::vector<double> next(Clients);
    for (int c = 0; c < Clients; ++c) next[c] = c * 1e6;
    for (double v : received) {
        const int c = static_cast<int>(v / 1e6);
        ASSERT_TRUE(c >= 0 && c < Clients) << v;
        ASSERT_EQ(v, next[c]);
        next[c] += 1;
    }
}

} // namespace
} // namespace test
} // namespace TARQ
