// A small patcher for the wrapper's second plug-in: it exercises what the
// burst patch does not have (parameters of three kinds, MIDI ports, signal
// inputs, inport messages, outports without outlets, transport output).
//
// Behaviour:
//   signals      out[c] = in[c] * gain (parameter 0)
//   "freq" n     -> outport "out3" number 2n
//   "note" list  -> outport "status" the same list
//   bang on any  -> outport "out3" bang
//   "settempo" t -> tempo event t; "seek" b -> beat time b; "play" s -> transport s;
//   "sig" n d    -> time signature n/d
//   MIDI in      -> the same bytes out of port 0
//   tempo/transport/beat time/time signature in -> outport "status" [code, values...]
//     (code 1 tempo, 2 transport, 3 beat time, 4 time signature)
//   "report"     -> outport "status" [5, gain, mute, mode] (the engine's values)
//   "announce"   -> "100% load" through the platform print and the logger at
//                   levels 0, 1, 2 and 5
//   "peek" list  -> reads element 5 of the list (out of range for short lists)
//   "stamp"      -> outport "status" [6, the message's time]
//   "touch"      -> the patcher reports its state changed
//   "delay" d    -> after d ms a clock sends outport "status" [7, the clock's time]
//   "setgain" g  -> the patcher sets parameter 0 itself
//   data refs    0 "buf32" 32-bit audio (a host "buffer~" of that name),
//                1 "snd64" 64-bit audio from the file named by $TARQTEST_FILE,
//                2 "url64" 64-bit audio from the URL named by $TARQTEST_URL
//                (both read when the patcher is made; unset means none);
//                an update -> outport "status" [9, index, bytes, channels, rate, first sample]
//   "fill" v     -> "buf32" gets memory of the patcher's own: 2 channels x 8 frames of v
//   "write" v    -> every sample of "buf32"'s current memory becomes v
//   "gap"        -> from then on the preset also holds a sub-state array
//                   "layers" with element 1 only (no element 0)
//   preset       {"__presetid": "testplug", "gain": gain}
#include "TARQ.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace TARQ {

extern const char patcherDescriptionJSON[];

const char patcherDescriptionJSON[] = R"json({
"parameters":[
 {"type":"ParameterTypeNumber","index":0,"name":"gain","paramId":"gain","minimum":0,"maximum":1,"initialValue":0.25,"visible":true},
 {"type":"ParameterTypeNumber","index":1,"name":"mute","paramId":"mute","initialValue":1,"enumValues":["0","1"],"visible":true},
 {"type":"ParameterTypeNumber","index":2,"name":"mode","paramId":"mode","initialValue":7.9,"enumValues":["low","mid","high"],"visible":true},
 {"type":"ParameterTypeNumber","index":3,"name":"secret","paramId":"secret","visible":false},
 {"type":"ParameterTypeNumber","index":4,"name":"inner","paramId":"inner","visible":true,"internal":true}],
"numParameters":5,
"numInputChannels":2,"numOutputChannels":2,"numMidiInputPorts":1,"numMidiOutputPorts":1,
"inports":[{"tag":"in1"},{"tag":"freq"},{"tag":"note"},{"tag":"settempo"},{"tag":"seek"},{"tag":"play"},{"tag":"sig"},
 {"tag":"report"},{"tag":"announce"},{"tag":"peek"},{"tag":"stamp"},{"tag":"touch"},{"tag":"delay"},{"tag":"setgain"},
 {"tag":"fill"},{"tag":"write"},{"tag":"gap"}],
"outports":[{"tag":"out3"},{"tag":"status"}],
"outlets":[
 {"type":"signal","index":1,"tag":"out1","comment":"left"},
 {"type":"signal","index":2,"tag":"out2","comment":""},
 {"type":"event","index":3,"tag":"out3","comment":"doubled"},
 {"type":"audio","index":4,"tag":"outx"}],
"externalDataRefs":[{"id":"buf32","type":"Float32Buffer"},{"id":"snd64","type":"Float64Buffer"},
 {"id":"url64","type":"Float64Buffer"}],
"presetid":"testplug",
"meta":{}
})json";

namespace {

// A number as a 32-bit integer with defined results: NaN gives 0, values
// beyond the range the nearest limit.
std::int32_t toInt32(double v)
{
    if (!(v == v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

constexpr MessageTag tagId(const char* s)
{
    MessageTag h = 0;
    while (*s) h = h * 65599u + static_cast<MessageTag>(static_cast<signed char>(*s++));
    return h;
}

struct Tag {
    const char* text;
    MessageTag id;
};
constexpr Tag kTags[] = {
    {"in1", tagId("in1")},       {"freq", tagId("freq")},   {"note", tagId("note")},
    {"settempo", tagId("settempo")}, {"seek", tagId("seek")}, {"play", tagId("play")},
    {"sig", tagId("sig")},       {"out3", tagId("out3")},   {"status", tagId("status")},
    {"report", tagId("report")}, {"announce", tagId("announce")}, {"peek", tagId("peek")},
    {"stamp", tagId("stamp")},   {"touch", tagId("touch")},  {"delay", tagId("delay")},
    {"setgain", tagId("setgain")}, {"fill", tagId("fill")}, {"write", tagId("write")},
    {"gap", tagId("gap")},
};

const char* const kSwitchTexts[] = {"0", "1"};
const char* const kChoiceTexts[] = {"low", "mid", "high"};

struct Param {
    const char* id;
    double initial;
    const char* const* enumValues;
    int steps;
    bool visible;
    bool internal;
};
constexpr Param kParams[] = {
    {"gain", 0.25, nullptr, 0, true, false},
    {"mute", 1.0, kSwitchTexts, 2, true, false},
    {"mode", 7.9, kChoiceTexts, 3, true, false},
    {"secret", 0.0, nullptr, 0, false, false},
    {"inner", 0.0, nullptr, 0, true, true},
};
constexpr Index kNumParams = sizeof(kParams) / sizeof(kParams[0]);

class TestPatcher : public NullPatcher {
public:
    TestPatcher()
    {
        for (Index i = 0; i < kNumParams; ++i) values[i] = kParams[i].initial;
        refs[0].setName("buf32");
        refs[0].type.type = DataType::Float32AudioBuffer;
        refs[1].setName("snd64");
        refs[1].type.type = DataType::Float64AudioBuffer;
        refs[2].setName("url64");
        refs[2].type.type = DataType::Float64AudioBuffer;
        if (const char* f = std::getenv("TARQTEST_FILE")) refs[1].setFile(f);
        if (const char* u = std::getenv("TARQTEST_URL")) refs[2].setFile(u);
    }

    DataRefIndex getNumDataRefs() const override { return 3; }
    DataRef* getDataRef(DataRefIndex i) override { return i >= 0 && i < 3 ? &refs[i] : nullptr; }

    void processDataViewUpdate(DataRefIndex i, MillisecondTime time) override
    {
        if (i < 0 || i >= 3) return;
        const DataRef& r = refs[i];
        report(time, {9, double(i), double(r.sizeInBytes), double(r.type.channels), r.type.samplerate, first(r)});
    }

    ParameterIndex getNumParameters() const override { return kNumParams; }
    ConstCharPointer getParameterName(ParameterIndex i) const override { return i < kNumParams ? kParams[i].id : ""; }
    ConstCharPointer getParameterId(ParameterIndex i) const override { return getParameterName(i); }
    void getParameterInfo(ParameterIndex i, ParameterInfo* info) const override
    {
        if (i >= kNumParams || !info) return;
        info->type = 0;
        info->initialValue = kParams[i].initial;
        info->minimum = 0;
        info->maximum = kParams[i].steps ? kParams[i].steps - 1 : 1;
        info->steps = kParams[i].steps;
        info->enumValues = const_cast<ConstCharPointer*>(kParams[i].enumValues);
        info->visible = kParams[i].visible;
        info->internal = kParams[i].internal;
    }
    ParameterValue getParameterValue(ParameterIndex i) override { return i < kNumParams ? values[i] : 0.0; }
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i >= kNumParams) return;
        values[i] = v;
        if (getEngine()) getEngine()->notifyParameterValueChanged(i, v, false);
    }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        setParameterValue(i, v, t);
    }

    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumMidiOutputPorts() const override { return 1; }
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }

    void process(ConstSampleArray inputs, Index numInputs, SampleArray outputs, Index numOutputs,
                 Index frames) override
    {
        const double gain = values[0];
        for (Index c = 0; c < numOutputs; ++c) {
            if (!outputs[c]) continue;
            const SampleValue* in = c < numInputs ? inputs[c] : nullptr;
            for (Index f = 0; f < frames; ++f) outputs[c][f] = in ? in[f] * gain : 0.0;
        }
    }

    void processMidiEvent(MillisecondTime time, std::int32_t, const std::uint8_t* data, Index length) override
    {
        if (!getEngine() || length == 0) return;
        getEngine()->sendMidiEvent(0, data[0], length > 1 ? data[1] : 0, length > 2 ? data[2] : 0, time);
    }

    void processClockEvent(MillisecondTime time, ClockId index, bool, ParameterValue) override
    {
        if (index == 1) report(time, {7, time});
    }

    void processNumMessage(MessageTag tag, ObjectId, MillisecondTime time, Number v) override
    {
        EngineInterface* e = getEngine();
        if (!e) return;
        if (tag == tagId("freq")) e->sendNumMessage(tagId("out3"), 0, 2 * v, time);
        else if (tag == tagId("delay")) e->scheduleClockEvent(this, 1, time + v);
        else if (tag == tagId("setgain")) setParameterValue(0, v, time);
        else if (tag == tagId("stamp")) report(time, {6, time});
        else if (tag == tagId("fill")) fill(v);
        else if (tag == tagId("write")) write(v);
        else if (tag == tagId("settempo")) e->sendTempoEvent(v);
        else if (tag == tagId("seek")) e->sendBeatTimeEvent(v);
        else if (tag == tagId("play")) e->sendTransportEvent(v != 0 ? TransportRunning : TransportStopped);
    }
    void processListMessage(MessageTag tag, ObjectId, MillisecondTime time, const list& l) override
    {
        EngineInterface* e = getEngine();
        if (!e) return;
        if (tag == tagId("note")) e->sendListMessage(tagId("status"), 0, l, time);
        else if (tag == tagId("peek")) report(time, {8, l[5]});
        else if (tag == tagId("report")) report(time, {5, values[0], values[1], values[2]});
        else if (tag == tagId("announce")) announce();
        else if (tag == tagId("touch")) e->presetTouched();
        else if (tag == tagId("stamp")) report(time, {6, time});
        else if (tag == tagId("sig") && l.size() >= 2)
            e->sendTimeSignatureEvent(toInt32(l[0]), toInt32(l[1]));
    }
    void processBangMessage(MessageTag tag, ObjectId, MillisecondTime time) override
    {
        if (!getEngine()) return;
        if (tag == tagId("gap")) gapped = true;
        else if (tag == tagId("stamp")) report(time, {6, time});
        else getEngine()->sendBangMessage(tagId("out3"), 0, time);
    }

    void processTempoEvent(MillisecondTime t, double tempo) override { report(t, {1, tempo}); }
    void processTransportEvent(MillisecondTime t, TransportState s) override { report(t, {2, double(s)}); }
    void processBeatTimeEvent(MillisecondTime t, double b) override { report(t, {3, b}); }
    void processTimeSignatureEvent(MillisecondTime t, std::int32_t n, std::int32_t d) override
    {
        report(t, {4, double(n), double(d)});
    }

    void getPreset(PatcherStateInterface& preset) override
    {
        preset.add("__presetid", "testplug");
        preset.add("gain", values[0]);
        if (gapped) preset.getSubStateAt("layers", 1).add("depth", 2.0);
    }
    void setPreset(MillisecondTime, PatcherStateInterface& preset) override
    {
        if (preset.containsValue("gain")) setParameterValue(0, preset.getDouble("gain"), 0);
    }

    ConstCharPointer resolveTag(MessageTag tag) const override
    {
        for (const Tag& t : kTags)
            if (t.id == tag) return t.text;
        return "";
    }
    Index getNumMessages() const override { return sizeof(kTags) / sizeof(kTags[0]); }

private:
    static double first(const DataRef& r)
    {
        if (!r.data || r.sizeInBytes == 0) return -1;
        if (r.type.type == DataType::Float64AudioBuffer) return reinterpret_cast<const double*>(r.data)[0];
        return reinterpret_cast<const float*>(r.data)[0];
    }

    void fill(double v)
    {
        DataRef& r = refs[0];
        const Index frames = 8, channels = 2;
        auto* data = static_cast<float*>(Platform::instance()->malloc(frames * channels * sizeof(float)));
        if (!data) return;
        for (Index k = 0; k < frames * channels; ++k) data[k] = static_cast<float>(v);
        if (r.ownsMemory && r.data) Platform::instance()->free(r.data);
        r.data = reinterpret_cast<char*>(data);
        r.sizeInBytes = frames * channels * sizeof(float);
        r.ownsMemory = true;
        r.type.channels = channels;
        r.type.samplerate = 44100;
        r.touched = true;
    }

    void write(double v)
    {
        DataRef& r = refs[0];
        if (!r.data) return;
        auto* data = reinterpret_cast<float*>(r.data);
        for (Index k = 0; k < r.sizeInBytes / sizeof(float); ++k) data[k] = static_cast<float>(v);
        r.touched = true;
    }

    static void announce()
    {
        Platform::instance()->printMessage("100% load");
        Platform::instance()->printErrorMessage("100% load");
        consolelog(LogInfo, "100% load");
        consolelog(LogWarning, "100% load");
        consolelog(LogError, "100% load");
        consolelog(5, "100% load");
    }

    void report(MillisecondTime t, std::initializer_list<double> values)
    {
        if (getEngine()) getEngine()->sendListMessage(tagId("status"), 0, list(values), t);
    }

    double values[kNumParams];
    std::atomic<bool> gapped{false};
    DataRef refs[3];
};

PatcherInterface* createTestPatcher() { return new TestPatcher(); }

}  // namespace
}  // namespace TARQ

extern "C" void* GetPatcherFactoryFunction(TARQ::PlatformInterface* platform)
{
    (void)platform;  // allocations go through the runtime's current instance already
    return reinterpret_cast<void*>(&TARQ::createTestPatcher);
}
