// Number conversions of the framework's atom and attribute readers.
// [any]
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace lx9 {
namespace zell {

/// Double to integer with a defined result for every input: truncation toward
/// zero inside the range of I, NaN gives 0, values beyond the range (infinities
/// included) give the nearest limit of I.
template <typename I>
constexpr I saturate_cast(double v) {
    static_assert(std::is_integral<I>::value, "integer target");
    if (v != v)
        return I(0);
    // Both limits are exact as doubles for 8..64-bit integers (powers of two
    // or one less than them, rounded up); compare against the exclusive bound.
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    constexpr double hi_excl = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
    if (v <= lo)
        return std::numeric_limits<I>::min();
    if (v >= hi_excl)
        return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

/// The repetition tolerance of attributes: b repeats a when |b - a| is smaller
/// than (max(|a|, |b|) + 1) * 100 * 2^-23.
inline bool within_tolerance(double a, double b) {
    constexpr double eps = 1.1920928955078125e-05;
    return std::fabs(b - a) < (std::fmax(std::fabs(a), std::fabs(b)) + 1.0) * eps;
}

} // namespace zell
} // namespace lx9
