// A small signal class built with the framework: a ramp scaled by a gain,
// with a report of what its perform routine was handed.
#include "zell.h"

#include <atomic>

using namespace lx9::zell;

// Control values come in by message and go out by report, and the audio block meets them only
// through atomics and the step attribute.
class zellvec : public object<zellvec, threadsafe::no>, public vector_operator<> {
public:
    int32_t documentation_flags = 1;
    int32_t class_flags = 0;
    int32_t library_flags = 0;

    explicit zellvec(const atoms& = {}) {}

    inlet<> in_signal{this, "(signal) input added to the ramp", "signal"};
    // Declared second, so its index is 1, the number the float handler tests for.
    inlet<> in_gain{this, "(float) gain"};
    outlet<> out_signal{this, "(signal) scaled ramp", "signal"};
    outlet<> out_report{this, "reports"};

    // Ramp increment per frame: 0.01 brings the ramp round about every 100 frames.
    attribute<double, threadsafe::yes> step{this, "step", 0.01};

    // May run on any thread, so the gain goes through an atomic. A float at the other inlet or an
    // empty list changes nothing.
    message<threadsafe::yes> m_float{this, "float", [this](const atoms& as, int inlet) -> atoms {
                                         if (inlet == 1 && !as.empty())
                                             m_gain.store(as[0].get_float());
                                         return {};
                                     }};
    message<threadsafe::yes> m_bang{this, "bang", [this](const atoms&, int) -> atoms {
                                        out_report.send(atoms{atom("blocks"), atom(m_blocks.load()),
                                                              atom(m_frames.load()), atom(m_ins.load()),
                                                              atom(m_outs.load()), atom(m_last.load())});
                                        return {};
                                    }};
    message<> m_setup{this, "setup", [this](const atoms&, int) -> atoms {
                          cout << "setup of " << classname() << " with " << inlets().size()
                               << " inlets" << logger_line_ending;
                          return {};
                      }};
    // Passes on the two setup arguments and then the connection flags as 1 or 0. at() throws if
    // fewer than two arguments arrive.
    message<> m_dspsetup{this, "dspsetup", [this](const atoms& as, int) -> atoms {
                             out_report.send(atoms{atom("dspsetup"), as.at(0), as.at(1),
                                                   atom(in_signal.has_signal_connection() ? 1 : 0),
                                                   atom(out_signal.has_signal_connection() ? 1 : 0)});
                             return {};
                         }};

    void operator()(audio_bundle input, audio_bundle output) override {
        // Gain and step are read once per block, so a change takes effect at a block boundary and
        // not within one.
        const double gain = m_gain.load();
        const double inc = step.get();
        for (long i = 0; i < output.frame_count; ++i) {
            // Without an input channel there is no samples[0] to read, so silence is added
            // instead.
            const double in = input.channel_count > 0 ? input.samples[0][i] : 0.0;
            for (long c = 0; c < output.channel_count; ++c)
                output.samples[c][i] = m_phase * gain + in;
            // Advances after the channel loop, so all channels of a frame carry the same value.
            m_phase += inc;
            // For a step between 0 and 1 one subtraction keeps the phase below 1: 0.995 + 0.01
            // gives 1.005, which wraps to 0.005.
            if (m_phase >= 1.0)
                m_phase -= 1.0;
        }
        // A separate load and store suffice because this operator is the only writer.
        m_blocks.store(m_blocks.load() + 1);
        m_frames.store(output.frame_count);
        m_ins.store(input.channel_count);
        m_outs.store(output.channel_count);
        // An empty block has no last sample, so the previous value stays.
        if (output.channel_count > 0 && output.frame_count > 0)
            m_last.store(output.samples[0][output.frame_count - 1]);
    }

private:
    // Kept between blocks so that the ramp continues without a jump. Only the audio operator
    // touches it, hence no atomic.
    double m_phase = 0.0;
    std::atomic<double> m_gain{1.0};
    std::atomic<long> m_blocks{0};
    std::atomic<long> m_frames{0};
    std::atomic<long> m_ins{0};
    std::atomic<long> m_outs{0};
    std::atomic<double> m_last{0.0};
};

// C linkage keeps the symbol name unmangled, and default visibility exports it even if the library
// is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) void ext_main(void*) {
    wrap_as_zavo_external<zellvec>("zellvec", "zellvec~");
}
