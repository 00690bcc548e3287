// The host's API as the framework sees it: the host's C declarations in
// namespace lx9::zavo, plus the framework's aliases for its host types.
#pragma once

#include "zavo_cxx.h"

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
