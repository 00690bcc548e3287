// The stand-in host's C API, seen from C++ inside namespace lx9::zavo.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lx9 {
namespace zavo {
#include "zavo_api.h"
#include "zavo_audio.h"
#include "tvk_api.h"
}  // namespace zavo
}  // namespace lx9
