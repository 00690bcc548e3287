#include "TARQ_Engine.h"
#include "TARQ_ParameterInterfaceAsync.h"
#include "TARQ_ParameterInterfaceSync.h"
#include "TARQ_PatcherState.h"
#include "TARQ_ThreadCheck.h"

#include <algorithm>
#include <chrono>

namespace TARQ {

namespace {

std::uint64_t steadyClockNs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Clears a flag when the scope ends, also by an exception. Releasing is
// enough: the section's own writes are what the next one must see; the
// raising side of each flag orders itself against the other flag.
class FlagReset {
public:
    explicit FlagReset(std::atomic<bool>& f) : flag(f) {}
    ~FlagReset() { flag.store(false, std::memory_order_release); }
    FlagReset(const FlagReset&) = delete;
    FlagReset& operator=(const FlagReset&) = delete;

private:
    std::atomic<bool>& flag;
};

} // namespace

Engine::Engine()
    : updateRefCallback([this](DataRefIndex index, char* data, Index size, DataType type) {
          updateDataRef(index, data, size, type);
      }),
      releaseRefCallback([this](DataRefIndex index) { releaseDataRef(index); }),
      swapClock(&steadyClockNs)
{
}

Engine::~Engine()
{
    for (auto& impl : asyncInterfaces) impl->deactivate();
}

void Engine::updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget)
{
    for (std::size_t i = 0; i < runningEvents.size(); ++i) {
        EventVariant& event = runningEventAt(i);
        if (event.getEventTarget() != oldTarget) continue;
        std::visit([newTarget](auto& e) {
            if constexpr (EventVariant::hasTarget<std::decay_t<decltype(e)>>()) e.target = newTarget;
        }, event.base());
        scheduledEvents.addEvent(event);
    }
}

void Engine::rescheduleEventTarget(const EventTarget* target)
{
    for (std::size_t i = 0; i < runningEvents.size(); ++i) {
        const EventVariant& event = runningEventAt(i);
        if (event.getEventTarget() == target) scheduledEvents.addEvent(event);
    }
}

void Engine::retirePreset(PatcherStatePtr state)
{
    // Freeing a large state takes long: it waits for a client thread. Only
    // when the queue is full (no client has come by for many presets) does
    // it go here.
    if (state && !retiredPresets.try_enqueue(std::move(state))) state.reset();
}

void Engine::releaseRetiredPresets()
{
    {
        std::lock_guard<std::mutex> lock(retiredPresetsMutex);
        PatcherStatePtr state;
        while (retiredPresets.try_dequeue(state)) state.reset();
    }
    std::lock_guard<std::mutex> lock(heldPayloadsMutex);
    sweepHeldPayloads();
}

void Engine::holdPayloads(const EventVariant& event)
{
    std::shared_ptr<const void> payload;
    if (const auto* message = std::get_if<MessageEvent>(&event.base())) payload = message->listValue;
    else if (const auto* preset = std::get_if<PresetEvent>(&event.base())) payload = preset->preset;
    if (!payload) return;
    newlyHeld.enqueue(std::move(payload));
    if (newlyHeldCount.fetch_add(1, std::memory_order_relaxed) + 1 < sweepHeldAt.load(std::memory_order_relaxed))
        return;
    // Holding never waits: while another thread sweeps, the new shares wait
    // for the next sweep.
    std::unique_lock<std::mutex> lock(heldPayloadsMutex, std::try_to_lock);
    if (lock.owns_lock()) sweepHeldPayloads();
}

void Engine::sweepHeldPayloads()
{
    std::shared_ptr<const void> payload;
    while (newlyHeld.try_dequeue(payload)) heldPayloads.push_back(std::move(payload));
    newlyHeldCount.store(0, std::memory_order_relaxed);
    // A share here that is the last one: no queued event holds the payload
    // any more and no block does (a block never takes a new share of one it
    // has dropped), so it is freed here. The block's release of its share
    // orders its reads before the free.
    heldPayloads.erase(std::remove_if(heldPayloads.begin(), heldPayloads.end(),
                                      [](const std::shared_ptr<const void>& p) { return p.use_count() == 1; }),
                       heldPayloads.end());
    sweepHeldAt.store(std::max<std::size_t>(16, 2 * heldPayloads.size()), std::memory_order_relaxed);
}

bool Engine::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    if (blockProcessing.load()) return false;
    return EngineCore::prepareToProcess(sampleRate, maxBlockSize, force);
}

bool Engine::setPatcher(UniquePtr<PatcherInterface> newPatcher)
{
    const bool given = static_cast<bool>(newPatcher);
    if (!given) newPatcher.reset(new NullPatcher());

    const std::uint64_t start = swapClock();
    blockProcessing.exchange(true);
    // Spin: the block being processed is short, and sleeping would stretch
    // the time the audio thread stays locked out.
    while (inProcess.load()) {
        if (swapClock() - start > SwapTimeoutNs) {
            blockProcessing.store(false);
            return false;   // newPatcher is released on return
        }
    }
    FlagReset unblock(blockProcessing);

    handleServiceQueue();

    PatcherState state;
    patcher->getState(state);
    const double oldSampleRate = patcher->getSampleRate();
    const Index oldMaxBlockSize = patcher->getMaxBlockSize();

    // Events addressed to parts of the old patcher die with it; untargeted
    // ones (and the kinds without a target) stay for the new patcher.
    auto keep = std::stable_partition(scheduledEvents.begin(), scheduledEvents.end(),
                                      [](const EventVariant& e) { return e.getEventTarget() == nullptr; });
    std::move(keep, scheduledEvents.end(), std::back_inserter(runningEvents));
    scheduledEvents.erase(keep, scheduledEvents.end());

    bool replaced = false;
    bool bracketClosed = false;
    try {
        patcher = std::move(newPatcher);
        replaced = true;
        patcher->engine = this;
        patcher->eventTarget = nullptr;

        scheduleEvent(StartupEvent{currentTime, StartupEvent::Begin});
        patcher->initialize(state);
        scheduleEvent(StartupEvent{currentTime, StartupEvent::End});
        bracketClosed = true;

        paramNameHash.update(patcher.get());
        updateExternalDataRefs();
    } catch (...) {
        // The old patcher is gone: its events must not reach a block, and
        // nothing of the engine may still point into it. The new patcher
        // stays, as far as it got.
        runningEvents.clear();
        if (replaced) settleAfterFailedSwap(bracketClosed);
        throw;
    }
    runningEvents.clear();

    for (auto* pi : activeInterfaces) pi->refreshParameterCountAndValues();

    if (oldSampleRate != 0 || oldMaxBlockSize != 0) {
        // A rate of 0 (or below) would make msPerSample infinite; keep the old one then.
        if (oldSampleRate > 0) msPerSample = 1000.0 / oldSampleRate;
        patcher->prepareToProcess(oldSampleRate, oldMaxBlockSize, false);
    }

    if (patcherChangedHandler) patcherChangedHandler->patcherChanged();
    return given;
}

void Engine::settleAfterFailedSwap(bool bracketClosed)
{
    // Best effort: the exception that failed the swap is the one reported.
    try {
        if (!bracketClosed) scheduleEvent(StartupEvent{currentTime, StartupEvent::End});
        paramNameHash.update(patcher.get());
        updateExternalDataRefs();
        for (auto* pi : activeInterfaces) pi->refreshParameterCountAndValues();
    } catch (...) {
        externalDataRefList.clear();
        for (auto& entry : externalDataRefMap) entry.second->dataRef = nullptr;
        externalDataRefMap.clear();
    }
}

UniquePtr<ParameterEventInterface> Engine::createParameterInterface(ParameterEventInterface::Type type,
                                                                    EventHandler* handler)
{
    switch (type) {
    case ParameterEventInterface::Synchronous:
        return UniquePtr<ParameterEventInterface>(new ParameterInterfaceSync(*this, handler));
    case ParameterEventInterface::Trigger:
        return UniquePtr<ParameterEventInterface>(new ParameterInterfaceTrigger(*this, handler));
    case ParameterEventInterface::NotThreadSafe:
        return UniquePtr<ParameterEventInterface>(
            new ParameterInterfaceAsync(*this, handler, ParameterEventInterface::NotThreadSafe));
    default:
        // Unknown kinds get the one that is safe from any number of threads.
        return UniquePtr<ParameterEventInterface>(
            new ParameterInterfaceAsync(*this, handler, ParameterEventInterface::MultiProducer));
    }
}

void Engine::process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                     Index frames, const MidiEventList* midiInput, MidiEventList* midiOutput)
{
    if (blockProcessing.load()) return;
    const bool overlapping = inProcess.exchange(true);
    TARQ_THREAD_CHECK(!overlapping, "one engine section at a time: a block overlaps another section");
    FlagReset leave(inProcess);
    if (blockProcessing.load()) return;

    // Read only by a thread asking whether it is itself the processing one,
    // which sees its own stores: no ordering is needed.
    struct ThreadMark {
        std::atomic<ThreadIdentity>& id;
        ~ThreadMark() { id.store(ThreadIdentity{}, std::memory_order_relaxed); }
    } mark{processThreadId};
    processThreadId.store(currentThreadIdentity(), std::memory_order_relaxed);

    handleServiceQueue();
    EngineCore::process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
}

void Engine::setPresetSync(UniquePresetPtr preset)
{
    if (blockProcessing.load()) return;
    const bool overlapping = inProcess.exchange(true);
    TARQ_THREAD_CHECK(!overlapping, "one engine section at a time: a preset set overlaps another");
    FlagReset leave(inProcess);
    if (blockProcessing.load()) return;
    EngineCore::setPresetSync(std::move(preset));
}

PatcherStatePtr Engine::getPresetSync()
{
    // Asked from inside a block on its own thread: the block already keeps
    // swaps out, and its flag must stay set.
    if (insideProcessThread()) return EngineCore::getPresetSync();
    if (blockProcessing.load()) return std::make_shared<PatcherState>();
    const bool overlapping = inProcess.exchange(true);
    TARQ_THREAD_CHECK(!overlapping, "one engine section at a time: a preset read overlaps another");
    FlagReset leave(inProcess);
    if (blockProcessing.load()) return std::make_shared<PatcherState>();
    auto state = std::make_shared<PatcherState>();
    patcher->getPreset(*state);
    return state;
}

void Engine::queueServiceEvent(const ServiceNotification& notification)
{
    std::lock_guard<std::mutex> lock(serviceMutex);
    serviceQueue.enqueue(notification);
    servicePending.raise();
}

void Engine::handleServiceQueue()
{
    // Single consumer: the block being processed, or a swap that keeps blocks out.
    TARQ_THREAD_CHECK(insideProcessThread() || blockProcessing.load(),
                      "the service queue is read by the processing thread or a swap");
    if (!servicePending.take()) return;
    ServiceNotification n;
    while (serviceQueue.dequeue(n)) {
        if (!n.interface) continue;
        if (n.type == ServiceNotification::AddInterface) {
            addToActiveInterfaces(n.interface);
        } else if (n.type == ServiceNotification::RemoveInterface) {
            removeFromActiveInterfaces(n.interface);
            n.interface->deactivate();
        }
    }
}

void Engine::registerAsyncParameterInterface(std::shared_ptr<ParameterEventInterfaceImpl> impl)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    clearInactiveParameterInterfaces();
    asyncInterfaces.push_back(std::move(impl));
}

void Engine::clearInactiveParameterInterfaces()
{
    asyncInterfaces.erase(std::remove_if(asyncInterfaces.begin(), asyncInterfaces.end(),
                                         [](const std::shared_ptr<ParameterEventInterfaceImpl>& pi) {
                                             return !pi->isActive();
                                         }),
                          asyncInterfaces.end());
}

bool Engine::insideProcessThread() const
{
    return processThreadId.load(std::memory_order_relaxed) == currentThreadIdentity();
}

} // namespace TARQ
