// The host's C API seen from C++: every host header, placed in namespace
// lx9::zavo. C++ code outside the host (the framework, plug-ins, their tests
// and fuzzers) includes this rather than the C headers, so that every unit
// sees the same declarations in the same namespace.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <cstddef>
#include <cstdint>

namespace lx9 {
namespace zavo {
#include "zavo_api.h"
#include "zavo_audio.h"
#include "tvk_api.h"
#include "zavo_host.h"
}  // namespace zavo
}  // namespace lx9
