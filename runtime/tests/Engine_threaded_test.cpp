// The engine shared by threads: producers scheduling through asynchronous
// interfaces while another thread processes blocks, interfaces coming and
// going meanwhile, the swap hand-shake and external data from another thread.
#include "EngineTestPatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace TARQ {
namespace test {
namespace {

// 64 frames at 64000 Hz last exactly 1 ms, which is why the processing loops below advance their
// time by 1.0 per block. Change either constant and those steps must change with it.
constexpr double SampleRate = 64000;
constexpr Index Frames = 64;   // 1 ms blocks

using namespace std::chrono_literals;

// Spins (yielding) until pred holds or the deadline passes; answers pred().
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // The condition is tested once more after the deadline, so one that came true during the
        // last yield still counts as met.
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::yield();
    }
    return true;
}

// A handler drained on a thread of its own, like a host timer would.
class CountingHandler : public EventHandler {
public:
    // Only counts. The events themselves are handled when the draining thread calls drainEvents(),
    // and the counter is atomic because that thread polls it while others may raise it.
    void eventsAvailable() override { wakeups.fetch_add(1); }
    void handleMessageEvent(const MessageEvent& e) override
    {
        // Each producer sends its own tag and numbers its messages through objectId, so every
        // message has its own key. A message delivered twice shows up as a count of 2.
        ++received[{e.tag, e.objectId}];
        ++messages;
    }
    std::atomic<int> wakeups{0};
    std::map<std::pair<MessageTag, ObjectId>, int> received;   // drain thread only
    int messages = 0;                                          // drain thread only
};

TEST(EngineThreaded, ProducersProcessingAndHandlerExactlyOnceInTimeOrder)
{
    constexpr int Producers = 4;
    constexpr int PerProducer = 1500;
    constexpr int Total = Producers * PerProducer;

    Engine engine;
    auto* patcher = new TestPatcher(1);
    patcher->echoMessages = true;
    // Reserved up front so that the log need not reallocate while blocks run, as long as it stays
    // within this size.
    patcher->log.reserve(Total + 64);
    engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
    engine.prepareToProcess(SampleRate, Frames);

    CountingHandler handler;
    // Nothing is sent through this interface. It exists to carry messages out to the handler,
    // while the sending interfaces below have no handler.
    auto listener = engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    // Two producers share each interface.
    auto inA = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    auto inB = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);

    // Published by the processing thread after each block. Producers read it to schedule relative
    // to the engine's progress.
    std::atomic<double> hostNow{0};
    std::atomic<bool> producing{true};
    std::atomic<bool> processing{true};

    std::thread processor([&] {
        std::vector<double> l(Frames), r(Frames);
        double* outs[2] = {l.data(), r.data()};
        double now = 0;
        while (processing.load()) {
            engine.setCurrentTime(now);
            engine.process(nullptr, 0, outs, 2, Frames);
            now += 1.0;
            hostNow.store(now);
            // Blocks run flat out while producers are sending. Afterwards the loop yields, leaving
            // processor time for the drainer to catch up.
            if (!producing.load()) std::this_thread::yield();
        }
    });
    std::thread drainer([&] {
        int seen = 0;
        // The time limit applies to each wait for a new wake-up, not to the whole run. If wake-ups
        // stop early the loop ends, and the count check at the end fails instead of the test
        // hanging.
        while (handler.messages < Total && waitFor([&] { return handler.wakeups.load() != seen; }, 10000ms)) {
            // The counter is read before draining. A wake-up that arrives during the drain then
            // differs from seen and causes another pass; reading it afterwards could lose that
            // wake-up.
            seen = handler.wakeups.load();
            listener->drainEvents();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.emplace_back([&, p] {
            ParameterEventInterface& pi = p % 2 ? *inB : *inA;
            double last = 0;
            for (int seq = 0; seq < PerProducer; ++seq) {
                // Pairs of messages share a time; times never go back per producer.
                if (seq % 2 == 0) last = std::max(last, hostNow.load() + 0.5 * (p + 1));
                pi.sendMessage(static_cast<MessageTag>(p + 1), seq, static_cast<ObjectId>(seq), last);
                if (seq % 64 == 0) std::this_thread::yield();
            }
        });
    }
    // The order of shutdown matters. Producers finish first, then the drainer, and the processing
    // thread last, because messages still scheduled reach the patcher and the handler only while
    // blocks keep running.
    for (auto& t : producers) t.join();
    producing = false;
    drainer.join();
    // The processing thread may still be running blocks; its log is read after it stops.
    processing = false;
    processor.join();

    auto messages = patcher->deliveredOf(Delivered::Message);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(Total));
    std::vector<int> nextSeq(Producers, 0);
    double lastTime = -1;
    for (const auto& m : messages) {
        // Equal times are allowed, since each producer sends pairs with the same time.
        ASSERT_GE(m.time, lastTime) << "delivered out of time order";
        lastTime = m.time;
        const int p = static_cast<int>(m.tag) - 1;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, Producers);
        // Each producer's numbers must run 0, 1, 2 and so on without a gap or repeat, even within
        // a pair sharing a time. Together with the total checked above, this proves that nothing
        // was lost or doubled.
        ASSERT_EQ(static_cast<int>(m.objectId), nextSeq[p]) << "producer " << p;   // each once, in order
        ++nextSeq[p];
    }
    EXPECT_EQ(handler.messages, Total);
    for (const auto& entry : handler.received) ASSERT_EQ(entry.second, 1);
    EXPECT_EQ(handler.received.size(), static_cast<std::size_t>(Total));
}

TEST(EngineThreaded, InterfacesComeAndGoWhileBlocksRun)
{
    Engine engine;
    auto* patcher = new TestPatcher(2);
    patcher->log.reserve(50000);
    engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
    engine.prepareToProcess(SampleRate, Frames);
    auto persistent = engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread processor([&] {
        std::vector<double> l(Frames), r(Frames);
        double* outs[2] = {l.data(), r.data()};
        double now = 0;
        while (running.load()) {
            engine.setCurrentTime(now);
            engine.process(nullptr, 0, outs, 2, Frames);
            now += 1.0;
            ++blocks;
        }
    });

    constexpr int Churners = 3;
    constexpr int Rounds = 300;
    // A handler must outlive the blocks that still serve its interface after
    // the handle is gone (until the removal is handled at a block start).
    std::vector<RecordingHandler> handlers(Churners);
    std::vector<std::thread> churners;
    for (int c = 0; c < Churners; ++c) {
        churners.emplace_back([&, c] {
            RecordingHandler& handler = handlers[c];
            for (int i = 0; i < Rounds; ++i) {
                // The two choices repeat every six rounds and cover all four combinations of type
                // and handler; round 0 is NotThreadSafe without one, round 3 NotThreadSafe with
                // one. The NotThreadSafe interfaces are used only by the thread that created them.
                const auto type = i % 3 == 0 ? ParameterEventInterface::NotThreadSafe : ParameterEventInterface::MultiProducer;
                // The handle dies at the end of each round, often with the message just sent still
                // queued, so creation and removal constantly overlap running blocks.
                auto pi = engine.createParameterInterface(type, i % 2 ? &handler : nullptr);
                pi->sendMessage(static_cast<MessageTag>(c + 1), i, 0, 0);
                pi->setParameterValue(static_cast<ParameterIndex>(i % 2), 1.0, 0);
                if (i % 4 == 0) std::this_thread::yield();
                EXPECT_GE(pi->getParameterValue(0), 0.0);
            }
        });
    }
    for (auto& t : churners) t.join();
    persistent->sendMessage(99, 1.0, 0, 0);
    // At this point one block may already be under way. Waiting for the count to exceed this by
    // more than 3 means at least three further blocks start afterwards, which gives the engine
    // block starts at which to handle the last removals and the persistent message.
    const int seenBlocks = blocks.load();
    ASSERT_TRUE(waitFor([&] { return blocks.load() > seenBlocks + 3; }));
    running = false;
    processor.join();

    // Every interface that went away was retired; the persistent one is still served.
    ASSERT_EQ(engine.getActiveInterfaces().size(), 1u);
    EXPECT_EQ(engine.getActiveInterfaces()[0], static_cast<ParameterInterfaceAsync*>(persistent.get())->getImpl());
    int delivered = 0, persistentSeen = 0;
    for (const auto& m : patcher->deliveredOf(Delivered::Message)) {
        if (m.tag == 99) ++persistentSeen;
        else ++delivered;
    }
    EXPECT_EQ(persistentSeen, 1);
    // Only an upper limit of 3 * 300 = 900 can be checked, since how many messages are delivered
    // before their handle goes depends on thread timing.
    EXPECT_LE(delivered, Churners * Rounds);   // messages still queued at a handle's end are dropped
}

// A patcher whose block waits for the test: lets a swap meet a running block.
struct HeldBlock {
    std::atomic<bool> inBlock{false};
    std::atomic<bool> release{false};
    void hold(TestPatcher& p)
    {
        // The callback captures this, so the HeldBlock must outlive the held block. inBlock tells
        // the test that the block has begun, and the block then spins until the test sets release.
        p.onNextProcess = [this](TestPatcher&) {
            inBlock = true;
            while (!release.load()) std::this_thread::yield();
        };
    }
};

std::atomic<std::uint64_t> fastNs{0};
// fetch_add returns the value before the addition, so successive reads give 0, 0.5 s, 1 s and so
// on. A timeout expires after a few reads with hardly any real waiting.
std::uint64_t fastClock() { return fastNs.fetch_add(500000000ull); }   // half a second per read

std::uint64_t realClock()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

TEST(EngineThreaded, SwapWaitsForARunningBlockAndGivesUpAfterItsBound)
{
    Engine engine;
    std::atomic<int> destroyed{0};
    auto* first = new TestPatcher(1, &destroyed);
    first->handover = 3.0;
    engine.setPatcher(UniquePtr<PatcherInterface>(first));
    engine.prepareToProcess(SampleRate, Frames);
    HeldBlock held;
    // Installed before the processing thread starts, because the callback is a plain member with
    // no synchronisation of its own.
    held.hold(*first);

    std::thread processor([&] {
        std::vector<double> l(Frames), r(Frames);
        double* outs[2] = {l.data(), r.data()};
        engine.process(nullptr, 0, outs, 2, Frames);
    });
    // Without this wait the swap could get in before the block begins and would have nothing to
    // wait for.
    ASSERT_TRUE(waitFor([&] { return held.inBlock.load(); }));

    // With a clock that runs fast the bound passes at once: false, nothing changed.
    engine.setSwapClock(&fastClock);
    std::atomic<int> rejectedDestroyed{0};
    EXPECT_FALSE(engine.setPatcher(UniquePtr<PatcherInterface>(new TestPatcher(4, &rejectedDestroyed))));
    // The engine took ownership of the rejected patcher and must destroy it exactly once, while
    // the first one stays alive because a block is still running inside it.
    EXPECT_EQ(rejectedDestroyed.load(), 1);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_TRUE(held.inBlock.load());

    // With the real clock the swap waits until the block ends.
    engine.setSwapClock(&realClock);
    // The raw pointer is kept for the checks at the end; ownership passes to the engine in the
    // swap.
    auto* second = new TestPatcher(2);
    std::atomic<bool> swapped{false};
    std::thread swapper([&] {
        EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(second)));
        swapped = true;
    });
    // Gives the swapper time to reach its wait. A slow start cannot fail the check below, as
    // swapped is then still false.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(swapped.load());
    EXPECT_EQ(destroyed.load(), 0);
    held.release = true;
    swapper.join();
    processor.join();
    EXPECT_TRUE(swapped.load());
    EXPECT_EQ(destroyed.load(), 1);
    // The value set as handover on the first patcher must arrive in its successor.
    EXPECT_EQ(second->receivedHandover, 3.0);
    EXPECT_EQ(&engine.getPatcher(), second);
}

TEST(EngineThreaded, BlockDuringASwapIsSkipped)
{
    Engine engine;
    engine.setPatcher(UniquePtr<PatcherInterface>(new TestPatcher(1)));
    engine.prepareToProcess(SampleRate, Frames);
    engine.setCurrentTime(25.0);

    std::atomic<bool> initializing{false};
    std::atomic<bool> release{false};
    auto* second = new TestPatcher(1);
    // Runs inside setPatcher() on the swapper thread and holds the swap half done until release is
    // set.
    second->onInitialize = [&](TestPatcher&) {
        initializing = true;
        while (!release.load()) std::this_thread::yield();
    };
    std::thread swapper([&] { engine.setPatcher(UniquePtr<PatcherInterface>(second)); });
    ASSERT_TRUE(waitFor([&] { return initializing.load(); }));

    // Filled with 7.0 so that a skipped block can be told from one that wrote silence or signal.
    std::vector<double> l(Frames, 7.0), r(Frames, 7.0);
    double* outs[2] = {l.data(), r.data()};
    std::thread processor([&] { engine.process(nullptr, 0, outs, 2, Frames); });
    // Joined before release is set, so process() has to return while the swap is still in
    // progress. If it waited for the swap, the test would hang here.
    processor.join();
    for (double v : l) ASSERT_EQ(v, 7.0);
    release = true;
    swapper.join();
    // A skipped block must not move the engine's time; the next real block does.
    EXPECT_EQ(engine.getCurrentTime(), 25.0);
    engine.process(nullptr, 0, outs, 2, Frames);
    EXPECT_EQ(l[0], 1.0);
    EXPECT_GT(engine.getCurrentTime(), 25.0);
}

TEST(EngineThreaded, ExternalDataSetAndReleasedFromAnotherThread)
{
    Engine engine;
    auto* patcher = new TestPatcher(0);
    patcher->addDataRef("buf", DataType::Float32AudioBuffer);
    patcher->log.reserve(20000);
    engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
    engine.prepareToProcess(SampleRate, Frames);

    static char buffers[2][32];
    std::atomic<int> releasesCalled{0};
    std::atomic<bool> running{true};
    std::atomic<bool> finalSetApplied{false};
    std::thread processor([&] {
        std::vector<double> l(Frames), r(Frames);
        double* outs[2] = {l.data(), r.data()};
        double now = 0;
        while (running.load()) {
            engine.setCurrentTime(now);
            engine.process(nullptr, 0, outs, 2, Frames);
            now += 1.0;
            // Size 16 is used only by the last set, the others pass 32, so it marks the end of the
            // request stream. The view is read here, on the processing thread, between blocks.
            if (patcher->dataRefs[0]->sizeInBytes == 16) finalSetApplied = true;
        }
    });
    constexpr int Rounds = 2000;
    for (int i = 0; i < Rounds; ++i) {
        // Rounds 9, 19, 29 and so on release the data, 200 of the 2000; the others set it,
        // alternating between the two buffers.
        if (i % 10 == 9) {
            engine.releaseExternalData("buf");
        } else {
            engine.setExternalData("buf", buffers[i % 2], 32, DataType{DataType::Float32AudioBuffer, 1, 44100},
                                   [&releasesCalled](ConstCharPointer, char*) { ++releasesCalled; });
        }
        if (i % 16 == 0) std::this_thread::yield();
    }
    engine.setExternalData("buf", buffers[0], 16, DataType{DataType::Float32AudioBuffer, 2, 48000}, nullptr);
    ASSERT_TRUE(waitFor([&] { return finalSetApplied.load(); }));
    running = false;
    processor.join();
    EXPECT_EQ(patcher->dataRefs[0]->data, buffers[0]);
    EXPECT_EQ(patcher->dataRefs[0]->type.channels, 2u);
    EXPECT_GT(releasesCalled.load(), 0);
    // Each of the 2000 requests and the final set must reach the patcher as its own view, releases
    // included: 2001 in all, with none merged.
    EXPECT_EQ(patcher->deliveredOf(Delivered::DataView).size(), static_cast<std::size_t>(Rounds + 1));
}

} // namespace
} // namespace test
} // namespace TARQ
