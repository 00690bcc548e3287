// The thread-safe engine: the engine core plus what several threads sharing
// one patcher need — the swap hand-shake, the service queue announcing
// asynchronous parameter interfaces, their registry, synchronous presets and
// the external-data layer.
#pragma once

#include "TARQ_EngineCore.h"
#include "TARQ_EventQueue.h"
#include "TARQ_ExternalData.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace TARQ {

// The operating system's identity of a thread: GetCurrentThreadId's on
// Windows (0 is never a thread's id), the standard library's elsewhere. A
// value-initialised identity means "no thread".
#ifdef _WIN32
using ThreadIdentity = unsigned long;
#else
using ThreadIdentity = std::thread::id;
#endif
// [any] The calling thread's identity.
ThreadIdentity currentThreadIdentity();

// Announces an asynchronous interface to the processing thread.
struct ServiceNotification {
    enum Type : std::int32_t { AddInterface = 1, RemoveInterface = 2 };
    std::int32_t type = 0;                               // other values are skipped
    ParameterEventInterfaceImpl* interface = nullptr;    // kept alive by the engine's registry
};

// Written by any thread under serviceMutex, read by the processing thread.
using ServiceQueue = EventQueue<ServiceNotification, moodycamel::ReaderWriterQueue<ServiceNotification, 512>>;
// Written by one client thread at a time, read by the processing thread.
using ExternalDataQueue = EventQueue<ExternalDataEvent, moodycamel::ReaderWriterQueue<ExternalDataEvent, 512>>;

class Engine : public EngineCore {
public:
    // Monotonic time in nanoseconds, read by the swap while it waits.
    using SwapClock = std::uint64_t (*)();
    // How long a swap waits for a running block before it gives up.
    static constexpr std::uint64_t SwapTimeoutNs = 10000000000ull;

    Engine();
    // Deactivates every registered asynchronous interface, so that handles
    // destroyed later touch nothing of the engine; the patcher goes last.
    ~Engine() override;

    // Moves the events of runningEvents addressed to oldTarget to newTarget
    // and schedules a copy of each (not called in this system).
    void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) override;
    void rescheduleEventTarget(const EventTarget* target) override;

    // [any] Never during a block; false while a swap runs.
    bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force = false) override;
    // [any] One thread at a time. Replaces the patcher while the processing thread
    // is kept out; the old patcher's state is handed to the new one. Waits for
    // a running block, at most SwapTimeoutNs: then false and nothing changed
    // (the given patcher is released). Null installs a NullPatcher and answers
    // false. Exceptions from the patcher propagate with both flags cleared.
    bool setPatcher(UniquePtr<PatcherInterface> patcher) override;
    Index InitialActiveParameterInterfaces() override { return 32; }
    // Type 2 synchronous, 3 trigger, 0 asynchronous with one producer, 1
    // (and every value outside 0 to 3) asynchronous with many producers. The
    // handler's parameterInterface becomes the new interface. Asynchronous
    // kinds: [any]; synchronous and trigger ones join the active
    // interfaces at once: [any] while no block runs on another thread.
    UniquePtr<ParameterEventInterface> createParameterInterface(ParameterEventInterface::Type type,
                                                                EventHandler* handler) override;
    // [audio] One block, unless a swap runs: then nothing happens,
    // outputs are left untouched and the time does not advance. No lock.
    void process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                 Index frames, const MidiEventList* midiInput = nullptr, MidiEventList* midiOutput = nullptr) override;
    // [any] Not overlapping a block (checked). Applies the state at once; dropped during a swap.
    void setPresetSync(UniquePresetPtr preset) override;
    // [any] Not overlapping a block (checked). A new state filled by the patcher; empty during a swap.
    PatcherStatePtr getPresetSync() override;
    // [audio] Block start/end of the external-data layer.
    void beginProcessDataRefs() override;
    void endProcessDataRefs() override;

    // [any] Enqueues under serviceMutex.
    void queueServiceEvent(const ServiceNotification& notification);
    // [audio], or inside a swap (checked). Applies every queued notification.
    void handleServiceQueue();
    // [any] Drops deactivated implementations, then keeps a share of impl.
    void registerAsyncParameterInterface(std::shared_ptr<ParameterEventInterfaceImpl> impl);
    // [any] Under registryMutex. Drops every registered implementation that is no longer active.
    void clearInactiveParameterInterfaces();
    // [any] True on the thread processing a block, while it does.
    bool insideProcessThread() const;

    // ---- external data -----------------------------------------------------
    DataRefIndex getNumExternalDataRefs() const;
    // "" when index is negative or not below the count.
    ConstCharPointer getExternalDataId(DataRefIndex index) const;
    // Type 0 and "" texts when index is out of range.
    ExternalDataInfo getExternalDataInfo(DataRefIndex index) const;
    // [any] Not owned; null removes it.
    void setExternalDataHandler(ExternalDataHandler* handler);
    // [any] Not the processing thread, one at a time. Queues data for the reference named id,
    // applied at the start of the next block. Dropped at once (data not taken,
    // callback never called) when the id is unknown, the reference has no
    // data ref, its type is 0 or differs from type.
    void setExternalData(ConstCharPointer id, char* data, Index sizeInBytes, DataType type,
                         ExternalDataReleaseCallback releaseCallback);
    // [any] Not the processing thread, one at a time. Queues the release of that reference's data.
    void releaseExternalData(ConstCharPointer id);
    // [any] Inside a swap, blocks kept out. Rebuilds the records from the patcher
    // and carries them over by name.
    void updateExternalDataRefs();

    // [any] Not the processing thread. Frees the preset states that blocks
    // applied or captured since the last call, and the held payloads that
    // blocks are done with (blocks never free them).
    void releaseRetiredPresets();
    // [any] Not the processing thread. Keeps a share of what the event owns
    // (its list, its preset state) until blocks have dropped theirs, so that
    // the memory is freed by a client thread (the next to hold or release),
    // however many such events come between two blocks. Takes no lock it
    // would wait for. Called by the asynchronous interfaces before they
    // queue an event.
    void holdPayloads(const EventVariant& event);

    // [any] For tests, before any swap: the clock the swap's bound is measured with.
    void setSwapClock(SwapClock clock) { swapClock = clock; }

protected:
    // [audio] Queues the state for releaseRetiredPresets; no lock.
    void retirePreset(PatcherStatePtr state) override;
    // After a swap whose new patcher failed to initialize: the start-up
    // bracket closed, names and data references taken from the new patcher.
    void settleAfterFailedSwap(bool bracketClosed);
    void updateDataRef(DataRefIndex index, char* data, Index sizeInBytes, DataType type);
    void releaseDataRef(DataRefIndex index);
    void replaceExternalData(ExternalDataRef& ref, char* data, Index sizeInBytes);
    void clearExternalData(ExternalDataRef& ref);
    void scheduleDataRefUpdated(const ExternalDataRef& ref);
    TARQ_NOINLINE void applyQueuedExternalData();

    std::mutex registryMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> asyncInterfaces;

    std::vector<ExternalDataRef*> externalDataRefList;            // offered to the handler, patcher order
    StringMap<std::shared_ptr<ExternalDataRef>> externalDataRefMap; // by id
    ExternalDataQueue externalDataQueue;
    PendingFlag externalDataPending;
    std::atomic<ExternalDataHandler*> externalDataHandler{nullptr};
    UpdateRefCallback updateRefCallback;       // made once: no allocation per block
    ReleaseRefCallback releaseRefCallback;

    std::mutex serviceMutex;
    ServiceQueue serviceQueue;
    PendingFlag servicePending;
    std::atomic<bool> blockProcessing{false};
    std::atomic<bool> inProcess{false};
    std::atomic<ThreadIdentity> processThreadId{ThreadIdentity{}};
    SwapClock swapClock;
    // Processing thread -> client threads; room is made once. For states
    // that reached the engine without a held share.
    moodycamel::ReaderWriterQueue<PatcherStatePtr> retiredPresets{63};
    std::mutex retiredPresetsMutex;   // one client thread drains at a time
    // Shares of queued payloads. holdPayloads puts them in newlyHeld (no
    // lock); a sweep, under heldPayloadsMutex, moves them to heldPayloads
    // and drops those whose share there is the last. A sweep runs when the
    // shares held since the last one reach sweepHeldAt (twice what the last
    // one kept), so that holding costs amortised constant time however many
    // events are in flight, and on releaseRetiredPresets.
    void sweepHeldPayloads();
    moodycamel::ConcurrentQueue<std::shared_ptr<const void>> newlyHeld;
    std::atomic<std::size_t> newlyHeldCount{0};
    std::atomic<std::size_t> sweepHeldAt{16};
    std::mutex heldPayloadsMutex;
    std::vector<std::shared_ptr<const void>> heldPayloads;
};

} // namespace TARQ
