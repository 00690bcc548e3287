// Patcher "quib": a burst generator. Written by hand in the form of a patch
// that the patcher compiler would generate (its objects, tags and clocks keep
// the names such a patch gives them); nothing generates this file, so it is
// edited and tested like any other source.
//
// Any message on "in1" starts a burst: it opens the gates and restarts the
// counter, which then sends "number of bangs" (the last value on "in2", its
// whole part, at least 1) bangs on "out2" at "bangs per second" (the last
// value on "in3"), one end bang on "out3", the running count on "out4" at
// most every 100 ms, and a ramp that rises once per bang on its one signal
// output ("phasor"). "in2" and "in3" only store their values: a burst takes
// them when it starts. "in5" 1 restarts the burst and makes it repeat, any
// other value of 1 or more makes the running burst repeat, anything else lets
// it end at its count. On "in4" only a list's third element counts, read as
// "in5"'s loop without the restart; a number on "in4" changes nothing. The
// gates open with a start and follow the toggle: closed at load (the load
// message, sent then and on its "startupbang", sets it to 0) and set by its
// "valin".
//
// Driven only through TARQ::PatcherInterface; every operation runs on the
// engine's processing thread (the engine never calls two at once). Every
// allocation goes through TARQ::Platform::instance().
#ifndef TARQ_SOURCE_H
#define TARQ_SOURCE_H

#include "TARQ.h"

namespace TARQ {

// Sorts keys[lo..hi] in place (quicksort, Lomuto partition, keys compared as
// doubles) and applies every swap to companion as well. Indices out of range
// read 0 through the list's checked access.
void listquicksort(listbase<Index>& keys, listbase<Index>& companion, std::int64_t lo, std::int64_t hi, bool ascending);

// Remainder of x by d that is defined for every double: 0 for d == 0, the
// integer remainder (sign of x) for whole operands, else the fractional rule
// of the count output. NaN operands and an infinite x give 0.
double safemod(double x, double d);

// How many steps of h (at most `most`) a rising ramp at position can take
// while each step stays below limit and rises, so that none needs a test. A
// step rounds by at most half a unit in the last place of limit, which
// limit * 2^-53 bounds as e; so position + j * (h + e) < limit bounds step j,
// and an h of at least a unit in the last place of limit makes every step
// rise. The quotient's own rounding (a few units in its last place, below
// one step while it is under 2^50) costs one step. For 0 <= position <
// limit <= 2^52 and h > 0; 0 when h is too small to rise surely. Inline:
// the block loop asks it once per ramp.
inline Index rampStepsWithoutTest(double position, double limit, double h, Index most)
{
    const double e = limit * 0x1p-53;
    if (!(h >= 2 * e)) return 0;
    const double room = (limit - position) / (h + e);
    if (!(room >= 1)) return 0;
    const std::int64_t whole = room < 0x1p50 ? static_cast<std::int64_t>(room) : std::int64_t(1) << 50;
    const Index steps = static_cast<Index>(whole - 1);
    return steps < most ? steps : most;
}

// Distance x in samples from the block start rounded (halves away from zero)
// and limited to [0, vectorSize - 1]; NaN gives 0, and so does vectorSize 0.
SampleOffset roundedSampleOffset(double x, std::int64_t vectorSize);

class tarqmatic final : public PatcherInterfaceImpl {
public:
    // Message tags and object ids (tag ids of their texts).
    static constexpr MessageTag TAG_in1 = 0x3422772c;               // "in1": inport "bang"
    static constexpr MessageTag TAG_in2 = 0x3422772d;               // "in2": inport "number of bangs"
    static constexpr MessageTag TAG_in3 = 0x3422772e;               // "in3": inport "bangs per second"
    static constexpr MessageTag TAG_in4 = 0x3422772f;               // "in4": inport "enable"
    static constexpr MessageTag TAG_in5 = 0x34227730;               // "in5": inport "forever"
    static constexpr MessageTag TAG_out2 = 0x6685b584;              // "out2": outport "bangs"
    static constexpr MessageTag TAG_out3 = 0x6685b585;              // "out3": outport "end bang"
    static constexpr MessageTag TAG_out4 = 0x6685b586;              // "out4": outport "count"
    static constexpr MessageTag TAG_number_obj_20 = 0x35bd885e;     // "number~_obj-20": the number box
    static constexpr MessageTag TAG_toggle_obj_19 = 0xd4b123e9;     // "toggle_obj-19": the toggle
    static constexpr MessageTag TAG_button_obj_16 = 0x2ddb50c8;     // "button_obj-16": "end bang" button
    static constexpr MessageTag TAG_button_obj_23 = 0x2ddc5104;     // "button_obj-23": "bangs" button
    static constexpr MessageTag TAG_loadmess_obj_22 = 0x85c7f497;   // "loadmess_obj-22": the load message
    static constexpr MessageTag TAG_valin = 0x25a08786;             // "valin": toggle value in
    static constexpr MessageTag TAG_valout = 0xcd02b92d;            // "valout": toggle value out
    static constexpr MessageTag TAG_bangin = 0x6a9c42bd;            // "bangin": button press in
    static constexpr MessageTag TAG_bangout = 0x822ccbb6;           // "bangout": button flash out
    static constexpr MessageTag TAG_sig = 0x390a1131;               // "sig": number box ramp target in
    static constexpr MessageTag TAG_mode = 0x0673b343;              // "mode": number box mode in
    static constexpr MessageTag TAG_setup = 0x17f32c7d;             // "setup": number box set-up out
    static constexpr MessageTag TAG_monitor = 0x4bf04a3a;           // "monitor": number box display out
    static constexpr MessageTag TAG_startupbang = 0xf18a7415;       // "startupbang": load message trigger in
    static constexpr MessageTag TAG_assign = 0x04aac1cf;            // "assign": known by name only

    // Clock indices of this patcher's own clocks.
    static constexpr ClockId startupClock = 892732297;      // load message at start-up
    static constexpr ClockId bangsRiseClock = -611950441;   // gated phasor stepped up: "bangs"
    static constexpr ClockId bangsFallClock = -1584063977;  // ignored when it fires
    static constexpr ClockId endRiseClock = -1313779944;    // end flag raised: "end bang"
    static constexpr ClockId endFallClock = 1151781846;     // ignored when it fires
    static constexpr ClockId countClock = -1494586265;      // number box report, with the value

    // A block longer than prepared: start marks are kept for any sample up
    // to farStartReach times the prepared size (and at least minFarStartSpan
    // samples); control changes at as many distinct samples past the prepared
    // size as it has, and at least minFarControlSamples.
    static constexpr Index farStartReach = 64;
    static constexpr Index minFarStartSpan = 16384;
    static constexpr Index minFarControlSamples = 64;

    tarqmatic() = default;
    ~tarqmatic() override;
    tarqmatic(const tarqmatic&) = delete;
    tarqmatic& operator=(const tarqmatic&) = delete;

    // ParameterInterface: the patch has no parameters.
    ParameterIndex getNumParameters() const override { return 0; }
    ConstCharPointer getParameterName(ParameterIndex) const override { return "bogus"; }
    ConstCharPointer getParameterId(ParameterIndex) const override { return "bogus"; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue value) const override { return value; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override { return value; }

    // BaseInterface. initialize: defaults, the number box's "setup", start-up.
    using PatcherInterface::initialize;
    void initialize() override;
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 1; }

    // ProcessInterface. prepareToProcess sizes the signal buffers and the
    // event records (never shrinking them), takes the rate and runs the DSP
    // set-up steps. process renders one block of any length; every start and
    // control change takes effect at its own sample (one at or beyond the
    // block's end at its last sample). A block of 0 samples keeps them for
    // the next block, at the same samples (time has not moved). Control
    // changes are held for every sample of a block up to the prepared size
    // plus the far capacity; past that a further one replaces the last.
    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force = false) override;
    void process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs, Index n) override;

    // PatcherInterface.
    void getState(PatcherStateInterface&) override {}
    void getPreset(PatcherStateInterface& preset) override;   // "__presetid" = "tarq"
    void setPreset(MillisecondTime, PatcherStateInterface&) override {}
    DataRefIndex getNumDataRefs() const override { return 0; }
    DataRef* getDataRef(DataRefIndex) override { return nullptr; }
    ParameterIndex getNumSignalInParameters() const override { return 0; }
    ParameterIndex getNumSignalOutParameters() const override { return 0; }
    ConstCharPointer resolveTag(MessageTag tag) const override;
    Index getNumMessages() const override { return 8; }
    const MessageInfo* getMessageInfo(Index index) const override;
    Index getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    void sendParameter(ParameterIndex index, bool ignoreValue) override;

    // EventTarget, PatcherEventTarget, ProbingInterface.
    void processMidiEvent(MillisecondTime, std::int32_t, const std::uint8_t*, Index) override {}
    Index getProbingChannels(std::uint32_t) const override { return 0; }
    void processDataViewUpdate(DataRefIndex, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processParameterBangEvent(ParameterIndex index, MillisecondTime time) override;
    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) override;
    void processOutletAtCurrentTime(EngineLink*, OutletIndex, ParameterValue) override {}
    void processOutletEvent(EngineLink* sender, OutletIndex index, ParameterValue value, MillisecondTime time) override;
    void processNumMessage(MessageTag tag, ObjectId objectId, MillisecondTime time, Number value) override;
    void processListMessage(MessageTag tag, ObjectId objectId, MillisecondTime time, const list& payload) override;
    void processBangMessage(MessageTag tag, ObjectId objectId, MillisecondTime time) override;

    // Read-only views for tests and diagnostics.
    double getAccumulator() const { return chain.m; }
    double getCountInput() const { return countInput; }
    double getRateInput() const { return rateInput; }
    double getLoopInput() const { return loopInput; }
    double getCountDivisor() const { return countDivisor; }
    std::int64_t getMonitorInterval() const { return monitorInterval; }
    std::int64_t getMonitorCountdown() const { return monitorCountdown; }
    SampleOffset getSampleOffset() const { return sampleOffset; }
    MillisecondTime getPatcherTime() const { return patcherTime; }
    Index getBufferCapacity() const { return bufferCapacity; }
    // Distinct samples past the prepared size that can hold control changes,
    // and the samples (from the block start) that can hold start marks.
    Index getFarControlCapacity() const { return farCapacity; }
    Index getStartSpan() const { return startSpan; }
    double getToggleValue() const { return toggleValue; }
    double getPhasorGateControl() const { return phasorGateControl; }
    double getEndGateControl() const { return endGateControl; }
    double getCounterGateControl() const { return counterGateControl; }
    double getSigValue() const { return sigValue; }
    std::int64_t getNumberMode() const { return numberMode; }
    double getPhasorDeltaState() const { return chain.previous; }
    double getInvSampleRate() const { return invSampleRate; }
    const list& getCountRegister() const { return countRegister; }
    const list& getRateRegister() const { return rateRegister; }
    // The number box's input at the last block's first sample (what it
    // reports), and its ramp output; the start marks. Null before preparation.
    double getNumberInput() const { return numberInput; }
    const SampleValue* getNumberOutSignal() const { return numberOutBuffer; }
    const SampleValue* getTriggerSignal() const { return triggerBuffer; }
    SampleOffset getTriggerLastIndex() const { return triggerLastIndex; }

private:
    // The counter's inputs and the gate control (the three gates are always
    // set together), as in effect from one sample on.
    struct Controls {
        double count, rate, loop, gate;
    };
    // What the block loop reads of the controls.
    struct Derived {
        double h, N;
        bool looping, open;
    };
    // The state the block loop carries from sample to sample.
    struct Chain {
        double m, previous, bangsState, endState, lastEnd, counted;
    };

    Derived derive(const Controls& c) const;
    // The counter and its chain over samples [from, to) of the block with
    // constant controls and no start mark; out may be null (no outlet).
    // True when the span ends with the chain at rest (a sample that changes nothing).
    bool renderSpan(Chain& s, const Derived& d, SampleValue* out, Index from, Index to, MillisecondTime t0);
    // A block of n samples with start marks or control changes; true when
    // it ends with the chain at rest.
    bool renderEvents(Chain& s, SampleValue* outlet, Index n);
    // One sample i with every rule: a start mark, the controls in effect
    // before this sample (for the end of the run a start replaces).
    void renderSample(Chain& s, const Derived& d, const Derived& before, bool trigger, SampleValue* out, Index i,
                      MillisecondTime t0);
    // The number box over the block: its ramp (when not passing through)
    // and its report, both rare, out of line.
    void numberBox(Index n);
    void numberRamp(Index n);
    void numberReport(Index n);
    bool growRecords(Index capacity);
    void eventPrologue(MillisecondTime time);
    MillisecondTime engineTime();
    void writeTrigger(SampleOffset k);
    void clearFarStartsAbove(SampleOffset k);
    SampleOffset nextFarStart(SampleOffset from) const;
    void setGates(double control);
    // Schedules the current counter inputs and gates from sampleOffset on.
    void recordControls();
    Controls currentControls() const;
    // At the end of a block: what the handlers left is in effect from the next one.
    void settleControls();
    void startBurst();
    void rateRegisterOutput();
    void countRegisterOutput();
    // The n values become the inlet's list and its register; the lists
    // keep their storage when it is large enough.
    void storeCountList(const double* values, Index n);
    void storeRateList(const double* values, Index n);
    void toggleSet(double value);
    void loadmessOutput();
    void bangsButton();
    void endButton();
    void countOutput(double value);
    void forever(double w);
    void startup();
    void freeSignalBuffers();

    // The members of the patch's objects, in the order of the objects.
    double phasorGateControl = 0;      // phasor gate passes when exactly 1
    list countLeftList;                // listreg_01 left list
    list countInletList;               // listreg_01 last stored list
    double enableInput = 0;            // vorn_01 input 1 ("in4"); unread by the counter
    double triggerNumberInput = 0;     // vorn_01 input 2 as a number; unread
    double loopInput = 0;              // vorn_01 input 3: loops when >= 1
    double countInput = 4;             // vorn_01 input 4: the count N
    double rateInput = 2;              // vorn_01 input 5: counts per second
    list rateLeftList;                 // listreg_02 left list
    list rateInletList;                // listreg_02 last stored list
    double endGateControl = 0;         // end flag gate
    double counterGateControl = 0;     // counter gate
    double rampTime = 0;               // number box ramp time, ms
    double countDivisor = 1;           // expr_02 right operand
    double countAddend = 1;            // expr_02 addend
    double countAddLeft = 0;           // countAdd left operand
    double countAddRight = 1;          // countAdd right operand
    list loadmessList;                 // loadmess_01 list, [0]
    double toggleValue = 0;            // toggle state, 0 or 1
    double foreverMatch = 1;           // "in5" value that restarts the counter
    MillisecondTime patcherTime = 0;   // time of the event or block being handled
    Index sampleCounter = 0;           // samples processed so far
    SampleOffset sampleOffset = 0;     // sample of the event being handled
    SampleValue* numberOutBuffer = nullptr;   // number box output; outlet stand-in
    // The block is computed in one fused pass, so the chain's intermediate
    // signals (trigger, gates, counter, end flag, difference) need no
    // buffers: the number box's input is kept for its first sample only.
    double numberInput = 0;
    bool buffersAllocated = false;
    std::int64_t vectorSize = 0;       // length of the current block
    Index maxBlockSize = 0;            // block size of the last prepareToProcess
    double sampleRate = 44100;
    double invSampleRate = 0.00002267573696;
    list countRegister;                // listreg_01 register; [0] is the count
    // vorn_01's position m, the difference's previous input sample, both
    // edge states, 1 while the run in progress has reached its count, and
    // the gated counter's last sample.
    Chain chain = {0, 0, 0, 0, 0, 0};
    bool bangsEdgeSetupDone = false;
    bool phasorDeltaSetupDone = false;
    list rateRegister;                 // listreg_02 register; [0] is the rate
    bool endEdgeSetupDone = false;
    SampleOffset triggerLastIndex = -1;       // last written mark index, -1 = none
    SampleValue* triggerBuffer = nullptr;     // 1 at start offsets of the coming block
    std::int64_t monitorCountdown = 0; // samples until the number box may report
    std::int64_t monitorInterval = 0;  // 100 ms in samples
    double monitorLastValue = 0;
    double sigValue = 0;               // number box ramp target
    double rampSamples = 0;
    std::int64_t numberMode = 1;       // non-zero: pass through; 0: ramp to sigValue
    double rampState[4] = {0, 0, 0, 0};   // last target, current value, samples left, increment
    bool numbertildeSetupDone = false;
    listbase<Index> paramInitIndices;  // parameter indices banged at start-up
    listbase<Index> paramInitOrder;    // their sort keys

    // The number box's one-element report, allocated by initialize so that
    // blocks do not allocate.
    list monitorReport;

    // Signal buffer length in doubles (never shrinks; at least 1 once allocated).
    Index bufferCapacity = 0;
    // Start marks at offsets >= bufferCapacity: one bit per sample offset
    // below startSpan (a mark further out lands on the last of them), and the
    // highest offset set, -1 for none.
    std::uint64_t* farStarts = nullptr;
    Index startSpan = 0;
    SampleOffset farStartHighest = -1;
    Index farCapacity = 0;
    // The counter's inputs and the gates take a message's values from the
    // sample of that message on, like the start mark does: one snapshot per
    // sample that changed them in the coming block, ascending by offset
    // (changes at one sample collapse into one), bufferCapacity + farCapacity
    // of them; and the values in effect at the block's first sample.
    SampleOffset* controlOffsets = nullptr;
    Controls* controlValues = nullptr;
    Index controlChangeCount = 0;
    Controls controlsAtStart = {4, 2, 0, 0};
    Derived derivedAtStart = {0, 4, false, false};
    // The last block ended with the chain at rest.
    bool resting = false;
};

// The factory handed out by GetPatcherFactoryFunction: a new patcher, owned
// by the caller (released through destroy()).
PatcherInterface* createtarqmatic();

} // namespace TARQ

extern "C" {
// [main] Stores the platform instance for all later allocations of the
// patcher (only when it differs from the current one; a null platform is
// ignored) and returns the address of TARQ::createtarqmatic.
void* GetPatcherFactoryFunction(TARQ::PlatformInterface* platform);
}

#endif
