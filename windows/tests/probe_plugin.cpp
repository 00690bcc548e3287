// A probe plug-in for the cross toolchain: it includes the host headers the
// way the framework does, calls into each of the three host libraries and
// the runtime, and uses the C++ thread library, so a successful link shows
// that import libraries, static runtimes and the export list all work.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "zavo_cxx.h"

#include "TARQ.h"

using namespace lx9::zavo;

namespace {

struct probe {
    object ob;
    void* outlet;
};

hclass* probe_class = nullptr;
std::mutex probe_mutex;

void* probe_new(symbol*, long, atom*)
{
    auto* x = static_cast<probe*>(object_alloc(probe_class));
    if (x) x->outlet = outlet_new(x, nullptr);
    return x;
}

// Sends the tag id of "in2" and whether another thread sees a different
// identity, so a host run shows the runtime and the thread library at work.
void probe_bang(probe* x)
{
    std::lock_guard<std::mutex> lock(probe_mutex);
    const TARQ::String tag("in2");
    bool distinct = false;
    const std::thread::id self = std::this_thread::get_id();
    std::thread other([&] { distinct = std::this_thread::get_id() != self; });
    other.join();
    atom out[2];
    atom_setlong(&out[0], static_cast<atom_long>(TARQ::StringHasher()(tag)));
    atom_setlong(&out[1], distinct ? 1 : 0);
    outlet_list(x->outlet, nullptr, 2, out);
}

template <typename F>
zmethod as_method(F* fn)
{
    // Through a plain function pointer type: the host casts back before calling.
    return reinterpret_cast<zmethod>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

extern "C" ZAVO_EXPORT void ext_main(void*)
{
    hclass* c = class_new("zvprobe", as_method(probe_new), nullptr,
                          static_cast<long>(sizeof(probe)), nullptr, A_ANY, 0);
    class_addmethod(c, as_method(probe_bang), "bang", A_NONE, 0);
    class_dspinit(c);
    if (!c) tvk_class_addattr(c, nullptr);  // never taken; keeps tvklib linked
    class_register(gensym("box"), c);
    probe_class = c;
}
