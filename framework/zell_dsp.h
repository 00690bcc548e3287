// Signal processing glue: the block operator base of signal classes, the
// host "dsp64" method and the perform routine the host's audio thread calls.
#pragma once

#include "zell_message.h"
#include "zell_port.h"

namespace lx9 {
namespace zell {

/// A block of signal channels handed to a perform operator.
struct audio_bundle {
    double** samples;
    platform_long channel_count;
    platform_long frame_count;

    double* channel(platform_long i) const { return samples[i]; }
};

class vector_operator_base {};

/// Base of classes that process audio. [audio] for the operator.
template <placeholder p = placeholder::none>
class vector_operator : public vector_operator_base {
public:
    vector_operator() = default;
    vector_operator(double sr, platform_long vs) : m_samplerate(sr), m_vectorsize(vs) {}
    virtual ~vector_operator() = default;

    virtual void operator()(audio_bundle input, audio_bundle output) = 0;

    double samplerate() const { return m_samplerate; }
    platform_long vectorsize() const { return m_vectorsize; }
    void set_dsp_parameters(double sr, platform_long vs) {
        m_samplerate = sr;
        m_vectorsize = vs;
    }

private:
    double m_samplerate = 0.0;
    platform_long m_vectorsize = 0;
};

template <typename T>
struct performer {
    /// The perform routine [audio]: builds the two bundles on the stack and
    /// calls the instance's block operator; no lock, no allocation.
    static void perform(zavo::object* x, zavo::object* /*chain*/, double** ins, long numins,
                        double** outs, long numouts, long frames, long /*flags*/,
                        void* /*userparam*/) {
        ZELL_THREAD_CHECK(role_audio);
        T* self = instance_of<T>(x);
        audio_bundle input{ins, numins, frames};
        audio_bundle output{outs, numouts, frames};
        static_cast<vector_operator<>&>(*self)(input, output);
    }
};

inline void report_dspsetup_failure(zavo::object* x, const char* what) {
    const std::string text = std::string("error in message dspsetup: ") + what;
    zavo::object_error(x, "%s", text.c_str());
}

/// The class's host "dsp64" method: stores the rate and the vector size,
/// marks the signal connections, gives the class its "dspsetup" message and
/// adds the perform routine to the chain. [any] ("dspsetup" runs on main:
/// called elsewhere, it waits for the main thread.)
template <typename T>
void zell_dsp64(zavo::object* x, zavo::object* chain, short* counts, double samplerate,
                long maxvectorsize, long /*flags*/) {
    T* self = instance_of<T>(x);
    static_cast<vector_operator<>&>(*self).set_dsp_parameters(samplerate, maxvectorsize);
    object_base& obj = *self;
    if (counts) {
        const auto& ins = obj.inlets();
        const auto& outs = obj.outlets();
        for (std::size_t i = 0; i < ins.size(); ++i)
            ins[i]->update_signal_connection(counts[i] != 0);
        for (std::size_t j = 0; j < outs.size(); ++j)
            outs[j]->update_signal_connection(counts[ins.size() + j] != 0);
    }
    if (message_base* setup = obj.find_message("dspsetup")) {
        // An exception must not unwind through the host; the object then
        // stays out of the chain.
        try {
            (*setup)(atoms{atom(samplerate), atom(zavo::atom_long(maxvectorsize))}, -1);
        } catch (const std::exception& e) {
            report_dspsetup_failure(x, e.what());
            return;
        } catch (...) {
            report_dspsetup_failure(x, "unknown exception");
            return;
        }
    }
    zavo::symbol* add = zavo::gensym("dsp_add64");
    auto method = zavo::object_method_direct_getmethod(chain, add);
    void* target = zavo::object_method_direct_getobject(chain, add);
    if (method) {
        using add_fn = void (*)(void*, zavo::object*, zavo::perform64_fn, long, void*);
        reinterpret_cast<add_fn>(reinterpret_cast<void (*)()>(method))(target, x, &performer<T>::perform, 0, nullptr);
    }
}

} // namespace zell
} // namespace lx9
