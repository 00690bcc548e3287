/* The dynamic-loader calls of the stand-in host over the Windows loader,
 * for the host's Windows test build. */
#ifndef ZAVO_WIN_COMPAT_DLFCN_H
#define ZAVO_WIN_COMPAT_DLFCN_H

#include <windows.h>
#include <stdio.h>

#define RTLD_LAZY 1
#define RTLD_NOW 2
#define RTLD_LOCAL 0
#define RTLD_GLOBAL 0x100

static inline char* zavo_dl_error_text(void)
{
    static char text[96];
    return text;
}
static inline void* dlopen(const char* path, int flags)
{
    (void)flags;
    HMODULE m = LoadLibraryA(path);
    if (!m) snprintf(zavo_dl_error_text(), 96, "LoadLibrary failed with error %lu", (unsigned long)GetLastError());
    return (void*)m;
}
static inline void* dlsym(void* handle, const char* name)
{
    return (void*)GetProcAddress((HMODULE)handle, name);
}
static inline int dlclose(void* handle) { return FreeLibrary((HMODULE)handle) ? 0 : 1; }
static inline char* dlerror(void) { return zavo_dl_error_text(); }

#endif
