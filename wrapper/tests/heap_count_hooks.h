// Replacements of the C heap functions for the test probes: each call is
// reported to countAllocation() and countFree(pointer), which the including
// file defines first, then passed on to the C library. Include it in one
// file of a program or preloaded library, and not under sanitizers (they
// replace these functions themselves).
#pragma once

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    countAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t c, size_t n)
{
    countAllocation();
    return __libc_calloc(c, n);
}
void* realloc(void* p, size_t n)
{
    countAllocation();
    countFree(p);
    return __libc_realloc(p, n);
}
void free(void* p)
{
    countFree(p);
    __libc_free(p);
}
int posix_memalign(void** out, size_t align, size_t n)
{
    countAllocation();
    void* p = __libc_memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n)
{
    countAllocation();
    return __libc_memalign(align, n);
}
void* memalign(size_t align, size_t n)
{
    countAllocation();
    return __libc_memalign(align, n);
}
}  // extern "C"
