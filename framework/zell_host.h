// The host's API as the framework sees it: the host's C declarations placed in
// namespace lx9::zavo, plus the framework's aliases for its host types.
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
} // namespace zavo
} // namespace lx9

namespace lx9 {
namespace zell {

namespace zavo = ::lx9::zavo;

/// The platform's long (the width of the host's integer arguments of the
/// native method signatures).
using platform_long = long;

/// Casts a framework routine to the host's generic method pointer.
template <typename F>
inline zavo::zmethod host_method(F* fn) {
    // Through a plain function pointer type: the host casts back before calling.
    return reinterpret_cast<zavo::zmethod>(reinterpret_cast<void (*)()>(fn));
}

} // namespace zell
} // namespace lx9
