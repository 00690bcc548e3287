// Patcher "quib" (class TARQ::tarqmatic), its factory and its description,
// written by hand in the form of a generated patch. See tarq_source.h for the
// patch's surface.
#include "tarq_source.h"
#include "tarq_description.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace TARQ {

static_assert(TAG("in1") == tarqmatic::TAG_in1, "tag id of in1");
static_assert(TAG("in2") == tarqmatic::TAG_in2, "tag id of in2");
static_assert(TAG("in3") == tarqmatic::TAG_in3, "tag id of in3");
static_assert(TAG("in4") == tarqmatic::TAG_in4, "tag id of in4");
static_assert(TAG("in5") == tarqmatic::TAG_in5, "tag id of in5");
static_assert(TAG("out2") == tarqmatic::TAG_out2, "tag id of out2");
static_assert(TAG("out3") == tarqmatic::TAG_out3, "tag id of out3");
static_assert(TAG("out4") == tarqmatic::TAG_out4, "tag id of out4");
static_assert(TAG("number~_obj-20") == tarqmatic::TAG_number_obj_20, "tag id of number~_obj-20");
static_assert(TAG("toggle_obj-19") == tarqmatic::TAG_toggle_obj_19, "tag id of toggle_obj-19");
static_assert(TAG("button_obj-16") == tarqmatic::TAG_button_obj_16, "tag id of button_obj-16");
static_assert(TAG("button_obj-23") == tarqmatic::TAG_button_obj_23, "tag id of button_obj-23");
static_assert(TAG("loadmess_obj-22") == tarqmatic::TAG_loadmess_obj_22, "tag id of loadmess_obj-22");
static_assert(TAG("valin") == tarqmatic::TAG_valin, "tag id of valin");
static_assert(TAG("valout") == tarqmatic::TAG_valout, "tag id of valout");
static_assert(TAG("bangin") == tarqmatic::TAG_bangin, "tag id of bangin");
static_assert(TAG("bangout") == tarqmatic::TAG_bangout, "tag id of bangout");
static_assert(TAG("sig") == tarqmatic::TAG_sig, "tag id of sig");
static_assert(TAG("mode") == tarqmatic::TAG_mode, "tag id of mode");
static_assert(TAG("setup") == tarqmatic::TAG_setup, "tag id of setup");
static_assert(TAG("monitor") == tarqmatic::TAG_monitor, "tag id of monitor");
static_assert(TAG("startupbang") == tarqmatic::TAG_startupbang, "tag id of startupbang");
static_assert(TAG("assign") == tarqmatic::TAG_assign, "tag id of assign");

extern const char patcherDescriptionJSON[] =
    "{\"parameters\":[],\"numParameters\":0,\"numSignalInParameters\":0,\"numSignalOutParameters\":0,"
    "\"numInputChannels\":0,\"numOutputChannels\":1,\"numMidiInputPorts\":0,\"numMidiOutputPorts\":0,"
    "\"transportUsed\":false,\"externalDataRefs\":[],\"patcherSerial\":0,"
    "\"inports\":[{\"tag\":\"in2\",\"meta\":\"\"},{\"tag\":\"in3\",\"meta\":\"\"},{\"tag\":\"in4\",\"meta\":\"\"},"
    "{\"tag\":\"in1\",\"meta\":\"\"},{\"tag\":\"in5\",\"meta\":\"\"}],"
    "\"outports\":[{\"tag\":\"out2\",\"meta\":\"\"},{\"tag\":\"out3\",\"meta\":\"\"},{\"tag\":\"out4\",\"meta\":\"\"}],"
    "\"inlets\":["
    "{\"type\":\"event\",\"index\":1,\"tag\":\"in1\",\"meta\":\"\",\"comment\":\"bang\"},"
    "{\"type\":\"event\",\"index\":2,\"tag\":\"in2\",\"meta\":\"\",\"comment\":\"number of bangs\"},"
    "{\"type\":\"event\",\"index\":3,\"tag\":\"in3\",\"meta\":\"\",\"comment\":\"bangs per second\"},"
    "{\"type\":\"event\",\"index\":4,\"tag\":\"in4\",\"meta\":\"\",\"comment\":\"enable\"},"
    "{\"type\":\"event\",\"index\":5,\"tag\":\"in5\",\"meta\":\"\",\"comment\":\"forever\"}],"
    "\"outlets\":["
    "{\"type\":\"signal\",\"index\":1,\"tag\":\"out1\",\"meta\":\"\",\"comment\":\"phasor\"},"
    "{\"type\":\"event\",\"index\":2,\"tag\":\"out2\",\"meta\":\"\",\"comment\":\"bangs\"},"
    "{\"type\":\"event\",\"index\":3,\"tag\":\"out3\",\"meta\":\"\",\"comment\":\"end bang\"},"
    "{\"type\":\"event\",\"index\":4,\"tag\":\"out4\",\"meta\":\"\",\"comment\":\"count\"}],"
    "\"presetid\":\"tarq\","
    "\"meta\":{\"architecture\":\"x64\",\"filename\":\"quib_tarq.zavopat\",\"tarqobjname\":\"tarqmatic\","
    "\"zavoversion\":\"8.6.0\",\"tarqversion\":\"1.3.0\",\"name\":\"quib\"}}";

namespace {

// Message-info records; static, they live as long as the program.
const MessageInfo messageInfoTable[8] = {
    {"out2", MessageOutport}, {"out3", MessageOutport}, {"out4", MessageOutport},
    {"in2", MessageInport},   {"in3", MessageInport},   {"in4", MessageInport},
    {"in1", MessageInport},   {"in5", MessageInport},
};

constexpr double twoPow63 = 9223372036854775808.0;

// True when v is whole and has a signed 64-bit value.
inline bool wholeInInt64(double v)
{
    return v >= -twoPow63 && v < twoPow63 && static_cast<double>(static_cast<std::int64_t>(v)) == v;
}

// Whole part toward zero; exact for every finite double (beyond 2^63 every
// double is already whole, so no 64-bit integer is needed there).
inline double wholePart(double v)
{
    if (v > -twoPow63 && v < twoPow63) return static_cast<double>(static_cast<std::int64_t>(v));
    return std::trunc(v);
}

// Truncation toward zero to a signed 64-bit count, saturating; NaN gives 0.
inline std::int64_t saturatingTruncate(double v)
{
    if (!(v == v)) return 0;
    if (v >= twoPow63) return std::numeric_limits<std::int64_t>::max();
    if (v < -twoPow63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

inline std::int64_t saturatingSubtract(std::int64_t a, Index n)
{
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    if (n > static_cast<Index>(std::numeric_limits<std::int64_t>::max())) return lowest;
    const std::int64_t b = static_cast<std::int64_t>(n);
    return a < lowest + b ? lowest : a - b;
}

// Fractional part of the counter position, in [0, 1). Positions beyond a
// signed 64-bit integer are whole in double precision (fraction 0); NaN and
// infinite positions give 0 so that the signal stays finite.
inline double phasorOf(double m)
{
    // The common case in one step: for 0 <= m < 1 the whole part is 0.
    if (m >= 0 && m < twoPow63) return m - static_cast<double>(static_cast<std::int64_t>(m));
    if (!(m > -twoPow63 && m < twoPow63)) return 0;
    std::int64_t k = static_cast<std::int64_t>(m);
    if (m < 0) k -= 1;
    double p = m - static_cast<double>(k);
    if (p >= 1) p -= 1;
    return p;
}

} // namespace

double safemod(double x, double d)
{
    if (d == 0) return 0;
    if (std::isnan(x) || std::isnan(d) || std::isinf(x)) return 0;
    if (wholeInInt64(x) && wholeInInt64(d)) {
        const std::int64_t xi = static_cast<std::int64_t>(x);
        const std::int64_t di = static_cast<std::int64_t>(d);
        if (di == -1) return 0;   // also keeps INT64_MIN % -1 defined
        return static_cast<double>(xi % di);
    }
    d = std::fabs(d);
    if (x >= d) {
        if (x >= 2 * d) {
            const double q = x / d;
            return (q - wholePart(q)) * d;
        }
        return x - d;
    }
    if (x <= -d) {
        if (x <= -2 * d) {
            const double q = x / d;
            return (q - wholePart(q)) * d;
        }
        return x + d;
    }
    return x;
}

SampleOffset roundedSampleOffset(double x, std::int64_t vectorSize)
{
    if (!(x == x) || x == 0) return 0;
    double r;
    if (x >= 0) {
        const double c = std::ceil(x);
        r = (c - x > 0.5) ? c - 1 : c;
    } else {
        const double c = std::ceil(-x);
        r = -((c + x > 0.5) ? c - 1 : c);
    }
    // Limit in double first: r may have no 64-bit value.
    if (r >= static_cast<double>(vectorSize)) {
        const SampleOffset last = vectorSize - 1;
        return last < 0 ? 0 : last;
    }
    if (r < 0) return 0;
    return static_cast<SampleOffset>(r);
}

namespace {

inline void swapElements(listbase<Index>& l, std::int64_t a, std::int64_t b)
{
    const Index ia = static_cast<Index>(a);
    const Index ib = static_cast<Index>(b);
    const Index tmp = l[ia];
    l[ia] = l[ib];
    l[ib] = tmp;
}

std::int64_t listpartition(listbase<Index>& keys, listbase<Index>& companion, std::int64_t lo, std::int64_t hi,
                           bool ascending)
{
    const listbase<Index>& k = keys;
    const double pivot = static_cast<double>(k[static_cast<Index>(hi)]);
    std::int64_t i = lo - 1;
    for (std::int64_t j = lo; j < hi; j++) {
        const double key = static_cast<double>(k[static_cast<Index>(j)]);
        if (ascending ? key <= pivot : key >= pivot) {
            i++;
            swapElements(keys, i, j);
            swapElements(companion, i, j);
        }
    }
    i++;
    swapElements(keys, i, hi);
    swapElements(companion, i, hi);
    return i;
}

} // namespace

void listquicksort(listbase<Index>& keys, listbase<Index>& companion, std::int64_t lo, std::int64_t hi, bool ascending)
{
    while (lo < hi) {
        const std::int64_t p = listpartition(keys, companion, lo, hi, ascending);
        listquicksort(keys, companion, lo, p - 1, ascending);
        lo = p + 1;
    }
}

// ---------------------------------------------------------------- lifecycle

tarqmatic::~tarqmatic()
{
    freeSignalBuffers();
}

void tarqmatic::freeSignalBuffers()
{
    PlatformInterface* platform = Platform::instance();
    void** blocks[] = {reinterpret_cast<void**>(&numberOutBuffer), reinterpret_cast<void**>(&triggerBuffer),
                       reinterpret_cast<void**>(&farStarts), reinterpret_cast<void**>(&controlOffsets),
                       reinterpret_cast<void**>(&controlValues)};
    for (void** b : blocks) {
        if (*b) platform->free(*b);
        *b = nullptr;
    }
    buffersAllocated = false;
    bufferCapacity = 0;
    farCapacity = 0;
    startSpan = 0;
    farStartHighest = -1;
    controlChangeCount = 0;
}

void tarqmatic::initialize()
{
    phasorGateControl = 0;
    enableInput = 0;
    triggerNumberInput = 0;
    loopInput = 0;
    countInput = 4;
    rateInput = 2;
    endGateControl = 0;
    counterGateControl = 0;
    rampTime = 0;
    countDivisor = 1;
    countAddend = 1;
    countAddLeft = 0;
    countAddRight = 1;
    {
        const double loadmessDefault[1] = {0};
        loadmessList.assign(loadmessDefault, 1);
    }
    toggleValue = 0;
    foreverMatch = 1;
    patcherTime = 0;
    sampleCounter = 0;
    sampleOffset = 0;
    // A second initialize must not leak buffers from an earlier preparation.
    freeSignalBuffers();
    vectorSize = 0;
    maxBlockSize = 0;
    sampleRate = 44100;
    invSampleRate = 0.00002267573696;
    chain = {0, 0, 0, 0, 0, 0};
    numberInput = 0;
    resting = false;
    bangsEdgeSetupDone = false;
    phasorDeltaSetupDone = false;
    endEdgeSetupDone = false;
    triggerLastIndex = -1;
    monitorCountdown = 0;
    monitorInterval = 0;
    monitorLastValue = 0;
    sigValue = 0;
    rampSamples = 0;
    numberMode = 1;
    for (double& r : rampState) r = 0;
    numbertildeSetupDone = false;
    {
        const double reportDefault[1] = {0};
        monitorReport.assign(reportDefault, 1);
    }
    settleControls();

    getEngine()->sendNumMessage(TAG_setup, TAG_number_obj_20, 1, patcherTime);
    startup();
}

void tarqmatic::startup()
{
    eventPrologue(engineTime());
    getEngine()->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), startupClock, patcherTime);
    if (paramInitOrder.length >= 2)
        listquicksort(paramInitOrder, paramInitIndices, 0, static_cast<std::int64_t>(paramInitOrder.length) - 1, true);
    const listbase<Index>& indices = paramInitIndices;
    for (Index i = 0; i < paramInitOrder.length; i++)
        getEngine()->scheduleParameterBang(indices[i], 0);
}

bool tarqmatic::growRecords(Index capacity)
{
    const Index far = capacity > minFarControlSamples ? capacity : minFarControlSamples;
    const Index limit = std::numeric_limits<std::size_t>::max() / sizeof(Controls) / farStartReach;
    if (capacity > limit) return false;
    Index span = capacity * farStartReach;
    if (span < minFarStartSpan) span = minFarStartSpan;
    const std::size_t oldWords = static_cast<std::size_t>((startSpan + 63) / 64);
    const std::size_t words = static_cast<std::size_t>((span + 63) / 64);
    PlatformInterface* platform = Platform::instance();
    const std::size_t samples = static_cast<std::size_t>(capacity) * sizeof(SampleValue);
    const std::size_t records = static_cast<std::size_t>(capacity + far);
    struct Block {
        void** storage;
        std::size_t bytes;
    } blocks[] = {
        {reinterpret_cast<void**>(&numberOutBuffer), samples},
        {reinterpret_cast<void**>(&triggerBuffer), samples},
        {reinterpret_cast<void**>(&farStarts), words * sizeof(std::uint64_t)},
        {reinterpret_cast<void**>(&controlOffsets), records * sizeof(SampleOffset)},
        {reinterpret_cast<void**>(&controlValues), records * sizeof(Controls)},
    };
    bool ok = true;
    for (const Block& b : blocks) {
        void* grown = platform->realloc(*b.storage, b.bytes);
        if (grown) *b.storage = grown;
        else ok = false;   // the old block is still valid and kept
    }
    // The records are only ever used up to the smaller of old and new sizes.
    if (ok) {
        platform->memset(farStarts + oldWords, 0, (words - oldWords) * sizeof(std::uint64_t));
        farCapacity = far;
        startSpan = span;
    }
    return ok;
}

void tarqmatic::prepareToProcess(double newSampleRate, Index newMaxBlockSize, bool force)
{
    PlatformInterface* platform = Platform::instance();

    // (Also when an earlier growth failed and left the buffers smaller than
    // the block size on record.)
    if (newMaxBlockSize > maxBlockSize || !buffersAllocated || newMaxBlockSize > bufferCapacity) {
        // At least one element, so that a block of 0 samples still has a
        // first element to look at.
        const Index wanted = newMaxBlockSize > 0 ? newMaxBlockSize : 1;
        const Index oldCapacity = buffersAllocated ? bufferCapacity : 0;
        const bool ok = wanted <= oldCapacity || growRecords(wanted);
        const Index capacity = ok ? (wanted > oldCapacity ? wanted : oldCapacity) : oldCapacity;
        if (capacity > 0) {
            // Zero what the last preparation did not cover: its tail beyond
            // the old block size and any freshly allocated storage.
            const Index from = maxBlockSize < oldCapacity ? maxBlockSize : oldCapacity;
            const Index to = capacity;
            if (from < to) {
                for (SampleValue* b : {numberOutBuffer, triggerBuffer})
                    platform->memset(b + from, 0, static_cast<std::size_t>(to - from) * sizeof(SampleValue));
                if (from == 0) numberInput = 0;
            }
            bufferCapacity = capacity;
            buffersAllocated = true;
        }
    }

    const bool changed = !(newSampleRate == sampleRate) || newMaxBlockSize != maxBlockSize;
    if (changed) {
        maxBlockSize = newMaxBlockSize;
        vectorSize = newMaxBlockSize > static_cast<Index>(std::numeric_limits<std::int64_t>::max())
                         ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(newMaxBlockSize);
        sampleRate = newSampleRate;
        // A rate of 0 has no period; clock times then fall on the block start.
        invSampleRate = newSampleRate != 0 ? 1 / newSampleRate : 0;
        derivedAtStart = derive(controlsAtStart);
    }
    // The set-up below may reset the chain's state.
    resting = false;

    if (changed || force || !phasorDeltaSetupDone) {
        chain.previous = 0;
        phasorDeltaSetupDone = true;
    }
    if (changed || force || !bangsEdgeSetupDone) bangsEdgeSetupDone = true;
    if (changed || force || !endEdgeSetupDone) endEdgeSetupDone = true;
    if (changed || force || !numbertildeSetupDone) {
        monitorInterval = monitorCountdown = saturatingTruncate((100 * sampleRate) * 0.001);
        rampSamples = (sampleRate * rampTime) * 0.001;
        rampState[0] = 0;
        numbertildeSetupDone = true;
    }
}

// ---------------------------------------------------------------- helpers

MillisecondTime tarqmatic::engineTime()
{
    return getEngine()->getCurrentTime();
}

void tarqmatic::eventPrologue(MillisecondTime time)
{
    patcherTime = time;
    // The coming block's length is not known yet (hosts vary it from call to
    // call), so the offset is not limited by the last block's: process
    // places an event at or beyond the block's end at its last sample.
    sampleOffset = roundedSampleOffset((time - engineTime()) * sampleRate * 0.001,
                                       std::numeric_limits<std::int64_t>::max());
}

void tarqmatic::clearFarStartsAbove(SampleOffset k)
{
    // Bits k + 1 to farStartHighest.
    for (SampleOffset i = k + 1; i <= farStartHighest; i++) {
        if ((i & 63) == 0 && i + 63 <= farStartHighest) {
            farStarts[i >> 6] = 0;
            i += 63;
        } else {
            farStarts[i >> 6] &= ~(std::uint64_t(1) << (i & 63));
        }
    }
    if (farStartHighest > k) farStartHighest = k < -1 ? -1 : k;
}

void tarqmatic::writeTrigger(SampleOffset k)
{
    // A mark before the first preparation has no buffer to go to; the
    // counter starts from 0 then anyway.
    if (!buffersAllocated) return;
    // A mark at k ends the mark at k: later samples are no longer part of it.
    clearFarStartsAbove(k);
    if (k < static_cast<SampleOffset>(bufferCapacity)) {
        if (triggerLastIndex + 1 < k) {
            for (SampleOffset i = triggerLastIndex + 1; i < k; i++) triggerBuffer[i] = 0;
        }
        triggerLastIndex = k;
        triggerBuffer[k] = 1;
        return;
    }
    // Beyond the buffers (a block longer than prepared): one bit per sample.
    const SampleOffset lastBit = static_cast<SampleOffset>(startSpan) - 1;
    if (k > lastBit) k = lastBit;
    farStarts[k >> 6] |= std::uint64_t(1) << (k & 63);
    if (k > farStartHighest) farStartHighest = k;
}

SampleOffset tarqmatic::nextFarStart(SampleOffset from) const
{
    // The first far mark at or after `from`, or -1.
    if (from < 0) from = 0;
    for (SampleOffset w = from >> 6; w <= (farStartHighest >> 6); w++) {
        std::uint64_t bits = farStarts[w];
        if (w == (from >> 6)) bits &= ~std::uint64_t(0) << (from & 63);
        if (bits) return (w << 6) + __builtin_ctzll(bits);
    }
    return -1;
}

void tarqmatic::setGates(double control)
{
    phasorGateControl = control;
    endGateControl = control;
    counterGateControl = control;
}

tarqmatic::Controls tarqmatic::currentControls() const
{
    return {countInput, rateInput, loopInput, phasorGateControl};
}

void tarqmatic::recordControls()
{
    // Before preparation there is no block to place the change in.
    if (!buffersAllocated) {
        settleControls();
        return;
    }
    // The coming block switches at this event's sample; a later event at an
    // earlier sample overrides what was scheduled for the samples after it.
    const SampleOffset k = sampleOffset;
    while (controlChangeCount > 0 && controlOffsets[controlChangeCount - 1] >= k) controlChangeCount--;
    if (controlChangeCount == bufferCapacity + farCapacity) controlChangeCount--;
    controlOffsets[controlChangeCount] = k;
    controlValues[controlChangeCount] = currentControls();
    controlChangeCount++;
}

void tarqmatic::settleControls()
{
    controlChangeCount = 0;
    controlsAtStart = currentControls();
    derivedAtStart = derive(controlsAtStart);
}

// ---------------------------------------------------------------- block

namespace {

// Time of sample i of a block that starts at t0.
inline MillisecondTime sampleTime(double msPerSample, Index i, MillisecondTime t0)
{
    const MillisecondTime t = msPerSample * static_cast<double>(i) + t0;
    return std::isfinite(t) ? t : t0;
}

inline double clampToCount(double m, double N)
{
    return (N < m) ? N : (m < 0 ? 0 : m);
}

// Two samples, for the stores that fill the outlet a pair at a time.
typedef double SamplePair __attribute__((vector_size(16)));

// out[from, to) := v, two samples a store, four stores a round.
inline void fillPairs(SampleValue* out, Index from, Index to, double v)
{
    const SamplePair pair = {v, v};
    SampleValue* o = out + from;
    const Index n = to - from;
    for (SampleValue* const end = o + (n & ~Index(7)); o < end; o += 8) {
        std::memcpy(o, &pair, sizeof pair);
        std::memcpy(o + 2, &pair, sizeof pair);
        std::memcpy(o + 4, &pair, sizeof pair);
        std::memcpy(o + 6, &pair, sizeof pair);
    }
    for (SampleValue* const end = o + (n & 6); o < end; o += 2) std::memcpy(o, &pair, sizeof pair);
    if (n & 1) *o = v;
}

// A ramp between two whole positions, gates open: position, phasor and
// outlet only, since nothing else can change in it. Stops before the sample
// that reaches the next whole position or the count, or that does not rise.
template <bool withOutlet>
__attribute__((always_inline)) inline Index rampRun(double& m, double& previous, double h, double N, SampleValue* out,
                                                    Index i, Index to)
{
    const double k = static_cast<double>(static_cast<std::int64_t>(m));
    const double limit = N < k + 1 ? N : k + 1;
    double position = m, phase = previous;
    // Where the phase is the position's fraction, the steps that surely stay
    // below the limit and rise need no test: their number once, then the
    // outlet in pairs. The same additions in the same order, so the same
    // samples as step by step. (Not worth its division for a few samples.)
    if (to - i >= 4 && phase == position - k) {
        const Index steps = rampStepsWithoutTest(position, limit, h, to - i);
        if (withOutlet) {
            SampleValue* o = out + i;
            SampleValue* const end = o + (steps & ~Index(1));
            const SamplePair whole = {k, k};
            for (; o < end; o += 2) {
                const double a = position + h;
                position = a + h;
                const SamplePair p = SamplePair{a, position} - whole;
                std::memcpy(o, &p, sizeof p);
            }
            if (steps & 1) {
                position += h;
                *o = position - k;
            }
        } else {
            for (Index j = 0; j < steps; j++) position += h;
        }
        if (steps > 0) phase = position - k;
        i += steps;
    }
    // The last steps before the limit, each tested.
    for (; i < to; i++) {
        const double next = position + h;
        if (!(next < limit)) break;
        const double p = next - k;
        if (!(p - phase > 0)) break;
        position = next;
        phase = p;
        if (withOutlet) out[i] = p;
    }
    m = position;
    previous = phase;
    return i;
}

} // namespace

tarqmatic::Derived tarqmatic::derive(const Controls& c) const
{
    // The whole part of the count: NaN and infinite counts never end.
    return {sampleRate == 0 ? 0 : c.rate / sampleRate, wholePart(c.count), c.loop >= 1, c.gate == 1};
}

void tarqmatic::renderSample(Chain& s, const Derived& d, const Derived& before, bool trigger, SampleValue* out,
                             Index i, MillisecondTime t0)
{
    // vorn_01: counter, end flag, reset and phasor.
    const double c = clampToCount(s.m + d.h, d.N);
    const double e = (d.N <= c) ? 1 : 0;
    double ending = e;
    if (trigger) {
        // A start replaces the run. Its end shows on this sample only when
        // the run, with the controls it ran with, reaches it right here.
        const double reached = (before.N <= clampToCount(s.m + before.h, before.N)) ? 1 : 0;
        ending = s.lastEnd != 0 ? 0 : reached;
    }
    const bool reset = trigger || (d.looping && e != 0);
    s.m = reset ? 0 : c;
    s.lastEnd = reset ? 0 : e;

    EngineInterface* const engine = getEngine();
    EventTarget* const self = static_cast<PatcherEventTarget*>(this);
    const double msPerSample = invSampleRate * 1000;
    // phasorGate, phasorDelta and its sign, bangsEdge, the outlet.
    const double gated = d.open ? phasorOf(s.m) : 0;
    const bool rising = gated - s.previous > 0;
    s.previous = gated;
    if (s.bangsState != 1) {
        if (rising) {
            engine->scheduleClockEvent(self, bangsRiseClock, sampleTime(msPerSample, i, t0));
            s.bangsState = 1;
        }
    } else if (!rising) {
        engine->scheduleClockEvent(self, bangsFallClock, sampleTime(msPerSample, i, t0));
        s.bangsState = 0;
    }
    if (out) out[i] = gated;
    // endGate and endEdge.
    const double ended = d.open ? ending : 0;
    if (s.endState != 1) {
        if (ended != 0) {
            engine->scheduleClockEvent(self, endRiseClock, sampleTime(msPerSample, i, t0));
            s.endState = 1;
        }
    } else if (ended == 0) {
        engine->scheduleClockEvent(self, endFallClock, sampleTime(msPerSample, i, t0));
        s.endState = 0;
    }
    // counterGate: the number box reports its input's first sample.
    s.counted = d.open ? c : 0;
    if (i == 0) numberInput = s.counted;
}

// Inlined into both callers: a block of one sample is mostly this call.
__attribute__((always_inline)) inline bool tarqmatic::renderSpan(Chain& s, const Derived& d, SampleValue* out, Index i,
                                                                 Index to, MillisecondTime t0)
{
    while (i < to) {
        // Bulk runs where only the position moves: a rising ramp with the
        // gates open, or the counter running unheard with them closed.
        const bool steady = d.h > 0 && s.m >= 0 && s.m < 4503599627370496.0 && s.endState == 0;
        const Index from = i;
        const double m0 = s.m;
        if (steady && d.open && s.bangsState == 1) {
            i = out ? rampRun<true>(s.m, s.previous, d.h, d.N, out, i, to)
                    : rampRun<false>(s.m, s.previous, d.h, d.N, out, i, to);
        } else if (steady && !d.open && s.bangsState == 0 && s.previous == 0) {
            double m = s.m;
            for (; i < to; i++) {
                const double next = m + d.h;
                if (d.N <= next) break;
                m = next;
            }
            s.m = m;
            if (out) fillPairs(out, from, i, 0.0);
        }
        if (i > from) {
            s.lastEnd = 0;
            // The gated counter at the block's first sample, for the number box.
            if (from == 0) numberInput = d.open ? m0 + d.h : 0;
        }
        if (i >= to) break;
        // Any other sample takes every rule; one that changes nothing of the
        // chain's state repeats until the controls change (the counter at rest).
        const Chain was = s;
        renderSample(s, d, d, false, out, i, t0);
        i++;
        if (std::memcmp(&was, &s, sizeof s) == 0) {
            if (out) fillPairs(out, i, to, s.previous);
            return true;
        }
    }
    return false;
}

inline void tarqmatic::numberBox(Index n)
{
    // numbertilde_01 over the gated counter: it reports its first sample.
    if (numberMode == 0) numberRamp(n);
    monitorCountdown = saturatingSubtract(monitorCountdown, n);
    if (!(numberInput == monitorLastValue) && monitorCountdown < 1) numberReport(n);
}

void tarqmatic::process(ConstSampleArray, Index, SampleArray outputs, Index numOutputs, Index n)
{
    vectorSize = n > static_cast<Index>(std::numeric_limits<std::int64_t>::max())
                     ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(n);
    // The event prologue at the engine's time: the block starts at offset 0.
    patcherTime = engineTime();
    sampleOffset = 0;

    // Without an outlet the phasor goes nowhere (the number box would
    // overwrite it in its stand-in buffer anyway).
    SampleValue* outlet = (numOutputs >= 1 && outputs && outputs[0]) ? outputs[0] : nullptr;
    if (!buffersAllocated) {
        // Not prepared: nothing to compute with; stay silent.
        if (outlet && n > 0) Platform::instance()->memset(outlet, 0, static_cast<std::size_t>(n) * sizeof(SampleValue));
        settleControls();
        return;
    }

    const bool events = controlChangeCount > 0 || triggerLastIndex >= 0 || farStartHighest >= 0;
    if (n == 0) {
        // Hosts send blocks of no samples to flush parameters. Time does not
        // move, so what such a block delivered is kept for the next block,
        // at the same samples: a start due now restarts it at its first.
    } else if (resting && !events) {
        // Idle: nothing can change, so the block repeats the resting sample.
        if (n > 0) {
            if (outlet) fillPairs(outlet, 0, n, chain.previous);
            numberInput = chain.counted;
        }
    } else {
        resting = events ? renderEvents(chain, outlet, n)
                         : renderSpan(chain, derivedAtStart, outlet, 0, n, patcherTime);
    }
    numberBox(n);
    sampleCounter += n;
}

bool tarqmatic::renderEvents(Chain& s, SampleValue* outlet, Index n)
{
    // Events were placed before the block's length was known: one at or
    // beyond its end takes effect at its last sample.
    const SampleOffset last = static_cast<SampleOffset>(vectorSize) - 1;
    auto settled = [last](SampleOffset k) { return static_cast<Index>(k < last ? k : last); };
    // Start marks, ascending: the trigger buffer's up to triggerLastIndex,
    // and those beyond the buffers.
    Index nearAt = 0;
    const Index nearEnd = static_cast<Index>(triggerLastIndex + 1);
    SampleOffset farAt = farStartHighest >= 0 ? nextFarStart(0) : -1;
    auto nextStart = [&]() -> Index {
        while (nearAt < nearEnd && triggerBuffer[nearAt] == 0) nearAt++;
        Index k = n;
        if (nearAt < nearEnd) k = settled(static_cast<SampleOffset>(nearAt));
        if (farAt >= 0 && settled(farAt) < k) k = settled(farAt);
        return k;
    };
    auto consumeStartsAt = [&](Index i) {
        while (nearAt < nearEnd && (triggerBuffer[nearAt] == 0 || settled(static_cast<SampleOffset>(nearAt)) <= i))
            nearAt++;
        while (farAt >= 0 && settled(farAt) <= i) farAt = nextFarStart(farAt + 1);
    };
    Index changeAt = 0;
    auto nextChange = [&]() { return changeAt < controlChangeCount ? settled(controlOffsets[changeAt]) : n; };

    const MillisecondTime t0 = patcherTime;
    Derived d = derivedAtStart;
    bool rest = false;
    Index i = 0;
    while (i < n) {
        // Spans between events have constant controls and no mark; a sample
        // with a start or a control change takes every rule.
        const Index a = nextStart(), b = nextChange();
        if (a > i && b > i) {
            const Index to = a < b ? a : b;
            rest = renderSpan(s, d, outlet, i, to, t0);
            i = to;
            continue;
        }
        const Derived before = d;
        if (b == i) {
            while (nextChange() == i) changeAt++;
            d = derive(controlValues[changeAt - 1]);
        }
        if (a == i) consumeStartsAt(i);
        renderSample(s, d, before, a == i, outlet, i, t0);
        rest = false;
        i++;
    }
    // The marks are used up; what the handlers left is in effect from the next block.
    triggerLastIndex = -1;
    clearFarStartsAbove(-1);
    settleControls();
    return rest;
}

void tarqmatic::numberRamp(Index n)
{
    // numbertilde_01 ramping to sigValue; rampTime is always 0 here, so a
    // ramp takes one step.
    SampleValue* const numOut = numberOutBuffer;
    for (Index i = 0; i < n; i++) {
        const double d = sigValue - rampState[0];
        rampState[0] = sigValue;
        if (d != 0 && (sigValue > rampState[1] || sigValue < rampState[1])) {
            rampState[2] = rampSamples < 1 ? 1 : rampSamples;
            rampState[3] = (sigValue - rampState[1]) / rampState[2];
        }
        double value;
        if (rampState[2] > 0) {
            rampState[1] += rampState[3];
            rampState[2] -= 1;
            value = rampState[1];
        } else {
            rampState[1] = sigValue;
            value = sigValue;
        }
        if (i < bufferCapacity) numOut[i] = value;
    }
}

void tarqmatic::numberReport(Index n)
{
    // The report looks at the block's first input sample; with n = 0 that
    // is what the last block left.
    const double v = numberInput;
    MillisecondTime next = static_cast<double>(n) * (1000 * invSampleRate) + patcherTime;
    if (!std::isfinite(next)) next = patcherTime;
    EngineInterface* const engine = getEngine();
    engine->scheduleClockEventWithValue(static_cast<PatcherEventTarget*>(this), countClock, next, v);
    // Reuses the report list's storage (allocates only if initialize could not).
    monitorReport.assign(&v, 1);
    engine->sendListMessage(TAG_monitor, TAG_number_obj_20, monitorReport, patcherTime);
    monitorCountdown = monitorInterval;
    monitorLastValue = v;
}

// ---------------------------------------------------------------- handlers

void tarqmatic::rateRegisterOutput()
{
    if (rateLeftList.length > 0) rateRegister = rateLeftList;
    rateInput = rateRegister.length > 0 ? rateRegister.values[0] : 0;
}

void tarqmatic::countRegisterOutput()
{
    if (countLeftList.length > 0) countRegister = countLeftList;
    const double x = countRegister.length > 0 ? countRegister.values[0] : 0;
    countInput = x < 1 ? 1 : x;
}

void tarqmatic::storeCountList(const double* values, Index n)
{
    countInletList.assign(values, n);
    countLeftList.assign(nullptr, 0);
    countRegister.assign(values, n);
}

void tarqmatic::storeRateList(const double* values, Index n)
{
    rateInletList.assign(values, n);
    rateLeftList.assign(nullptr, 0);
    rateRegister.assign(values, n);
}

void tarqmatic::startBurst()
{
    toggleValue = 1;
    getEngine()->sendNumMessage(TAG_valout, TAG_toggle_obj_19, toggleValue, patcherTime);
    setGates(1);
    rateRegisterOutput();
    countRegisterOutput();
    writeTrigger(sampleOffset);
    recordControls();
}

void tarqmatic::toggleSet(double value)
{
    const double t = value == 0 ? 0 : 1;
    toggleValue = t;
    getEngine()->sendNumMessage(TAG_valout, TAG_toggle_obj_19, t, patcherTime);
    setGates(t);
    recordControls();
}

void tarqmatic::loadmessOutput()
{
    const double t = (loadmessList.length > 0 && loadmessList.values[0] != 0) ? 1 : 0;
    toggleValue = t;
    getEngine()->sendNumMessage(TAG_valout, TAG_toggle_obj_19, t, patcherTime);
    setGates(t);
    recordControls();
}

void tarqmatic::bangsButton()
{
    getEngine()->sendBangMessage(TAG_bangout, TAG_button_obj_23, patcherTime);
    getEngine()->sendBangMessage(TAG_out2, 0, patcherTime);
}

void tarqmatic::endButton()
{
    getEngine()->sendBangMessage(TAG_bangout, TAG_button_obj_16, patcherTime);
    getEngine()->sendBangMessage(TAG_out3, 0, patcherTime);
}

void tarqmatic::countOutput(double value)
{
    const double result = safemod(value + countAddend, countDivisor);
    getEngine()->sendNumMessage(TAG_out4, 0, result, patcherTime);
}

void tarqmatic::forever(double w)
{
    if (w == foreverMatch) {
        writeTrigger(sampleOffset);
        rateRegisterOutput();
        countRegisterOutput();
    }
    loopInput = w;
    recordControls();
}

void tarqmatic::processNumMessage(MessageTag tag, ObjectId objectId, MillisecondTime time, Number value)
{
    eventPrologue(time);
    switch (tag) {
    case TAG_in1:
        startBurst();
        break;
    case TAG_in2: {
        countAddLeft = value;
        countDivisor = countAddRight + value;
        storeCountList(&value, 1);
        break;
    }
    case TAG_in3: {
        storeRateList(&value, 1);
        break;
    }
    case TAG_in4:
        enableInput = value;
        break;
    case TAG_in5:
        forever(value);
        break;
    case TAG_valin:
        if (objectId == TAG_toggle_obj_19) toggleSet(value);
        break;
    case TAG_mode:
        if (objectId == TAG_number_obj_20) {
            if (value == 1) numberMode = 0;
            else if (value == 2) numberMode = 1;
        }
        break;
    case TAG_sig:
        if (objectId == TAG_number_obj_20) sigValue = value;
        break;
    default:
        break;
    }
}

void tarqmatic::processListMessage(MessageTag tag, ObjectId objectId, MillisecondTime time, const list& payload)
{
    eventPrologue(time);
    const Index length = payload.length;
    switch (tag) {
    case TAG_in1:
        startBurst();
        break;
    case TAG_in2:
        if (length >= 2) countAddRight = payload.values[1];
        countAddLeft = length > 0 ? payload.values[0] : 0;
        countDivisor = countAddRight + countAddLeft;
        storeCountList(payload.values, payload.length);
        break;
    case TAG_in3:
        storeRateList(payload.values, payload.length);
        break;
    case TAG_in4:
        if (length >= 3) loopInput = payload.values[2];
        if (length >= 2) triggerNumberInput = payload.values[1];
        enableInput = length > 0 ? payload.values[0] : 0;
        if (length >= 3) recordControls();
        break;
    case TAG_in5:
        forever(length > 0 ? payload.values[0] : 0);
        break;
    case TAG_sig:
        // Through the checked access: an empty list reads 0 (and warns once).
        if (objectId == TAG_number_obj_20) sigValue = payload[0];
        break;
    default:
        break;
    }
}

void tarqmatic::processBangMessage(MessageTag tag, ObjectId objectId, MillisecondTime time)
{
    eventPrologue(time);
    switch (tag) {
    case TAG_in1:
        startBurst();
        break;
    case TAG_in2:
        countDivisor = countAddLeft + countAddRight;
        countLeftList.assign(nullptr, 0);
        countRegister = countInletList;
        break;
    case TAG_in3:
        rateLeftList.assign(nullptr, 0);
        rateRegister = rateInletList;
        break;
    case TAG_bangin:
        if (objectId == TAG_button_obj_23) bangsButton();
        else if (objectId == TAG_button_obj_16) endButton();
        break;
    case TAG_startupbang:
        if (objectId == TAG_loadmess_obj_22) loadmessOutput();
        break;
    default:
        break;
    }
}

void tarqmatic::processClockEvent(MillisecondTime time, ClockId index, bool, ParameterValue value)
{
    eventPrologue(time);
    switch (index) {
    case startupClock:
        loadmessOutput();
        break;
    case bangsRiseClock:
        bangsButton();
        break;
    case endRiseClock:
        endButton();
        break;
    case countClock:
        countOutput(value);
        break;
    default:
        break;
    }
}

void tarqmatic::processOutletEvent(EngineLink* sender, OutletIndex index, ParameterValue value, MillisecondTime time)
{
    eventPrologue(time);
    processOutletAtCurrentTime(sender, index, value);
}

void tarqmatic::processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setParameterValue(index, value, time);
}

void tarqmatic::processParameterBangEvent(ParameterIndex index, MillisecondTime time)
{
    setParameterValue(index, getParameterValue(index), time);
}

void tarqmatic::processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setParameterValueNormalized(index, value, time);
}

// ---------------------------------------------------------------- queries

ParameterValue tarqmatic::convertFromNormalizedParameterValue(ParameterIndex, ParameterValue value) const
{
    if (value < 0) return 0;
    if (value > 1) return 1;
    return value;
}

void tarqmatic::getPreset(PatcherStateInterface& preset)
{
    preset.add("__presetid", "tarq");
}

ConstCharPointer tarqmatic::resolveTag(MessageTag tag) const
{
    switch (tag) {
    case TAG_in1: return "in1";
    case TAG_in2: return "in2";
    case TAG_in3: return "in3";
    case TAG_in4: return "in4";
    case TAG_in5: return "in5";
    case TAG_out2: return "out2";
    case TAG_out3: return "out3";
    case TAG_out4: return "out4";
    case TAG_number_obj_20: return "number~_obj-20";
    case TAG_toggle_obj_19: return "toggle_obj-19";
    case TAG_button_obj_16: return "button_obj-16";
    case TAG_button_obj_23: return "button_obj-23";
    case TAG_loadmess_obj_22: return "loadmess_obj-22";
    case TAG_valin: return "valin";
    case TAG_valout: return "valout";
    case TAG_bangin: return "bangin";
    case TAG_bangout: return "bangout";
    case TAG_sig: return "sig";
    case TAG_mode: return "mode";
    case TAG_setup: return "setup";
    case TAG_monitor: return "monitor";
    case TAG_startupbang: return "startupbang";
    case TAG_assign: return "assign";
    default: return "";
    }
}

const MessageInfo* tarqmatic::getMessageInfo(Index index) const
{
    if (index < 8) return &messageInfoTable[index];
    return &NullMessageInfo;
}

void tarqmatic::sendParameter(ParameterIndex index, bool ignoreValue)
{
    getEngine()->notifyParameterValueChanged(index, ignoreValue ? 0 : getParameterValue(index), ignoreValue);
}

PatcherInterface* createtarqmatic()
{
    return new tarqmatic();
}

} // namespace TARQ

extern "C" void* GetPatcherFactoryFunction(TARQ::PlatformInterface* platform)
{
    // Written only when it changes: every object's core installs the patcher
    // through here while other objects' audio threads read the instance.
    if (platform && TARQ::Platform::instance() != platform) TARQ::Platform::setInstance(platform);
    return reinterpret_cast<void*>(&TARQ::createtarqmatic);
}
