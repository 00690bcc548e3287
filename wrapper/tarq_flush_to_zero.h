#pragma once
// Subnormal numbers (a ramp at a tiny rate, a decay near its end) are slow
// for whatever computes with them and are rejected by plug-in validators in
// an output. While a block renders, the processor is told to flush them:
// subnormal results become 0 and subnormal operands read as 0. That costs
// two register writes per block instead of a pass over every output sample,
// and the thread's own mode is put back afterwards, for the host's other
// objects on that thread.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <xmmintrin.h>
#define TARQ_FLUSH_TO_ZERO_IN_HARDWARE 1

// [audio] Around a block, on the thread that renders it.
class FlushToZeroScope {
public:
    FlushToZeroScope() : saved(_mm_getcsr())
    {
        if ((saved & kFlushBits) != kFlushBits) _mm_setcsr(saved | kFlushBits);
    }
    ~FlushToZeroScope()
    {
        if ((saved & kFlushBits) != kFlushBits) _mm_setcsr(saved);
    }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

    // Flush-to-zero (results) and denormals-are-zero (operands).
    static constexpr unsigned kFlushBits = 0x8000u | 0x0040u;

private:
    unsigned saved;
};
#else
#define TARQ_FLUSH_TO_ZERO_IN_HARDWARE 0
#endif
