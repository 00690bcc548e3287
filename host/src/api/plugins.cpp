// Loading plug-ins: open the library, find `ext_main`, call it once.
#include "host_internal.h"

#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace {

std::set<std::string>& loaded() {
    static auto* s = new std::set<std::string>();  // plug-ins stay loaded for the process
    return *s;
}

void set_err(char* err, long size, const std::string& text) {
    if (err && size > 0) strncpy_zero(err, text.c_str(), size);
}

}  // namespace

extern "C" {

errcode zvhost_load_plugin(const char* path, char* err, long errsize) {
    set_err(err, errsize, "");
    if (!path || !*path) {
        set_err(err, errsize, "no plug-in file given");
        return ERR_GENERIC;
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
    struct stat st;
    if (::stat(p.string().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        set_err(err, errsize, std::string("no such plug-in file: ") + path);
        return ERR_GENERIC;
    }
    if (loaded().count(p.string())) return ERR_NONE;
    void* handle = ::dlopen(p.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        set_err(err, errsize, std::string("cannot open plug-in: ") + (why ? why : path));
        return ERR_GENERIC;
    }
    void* entry = ::dlsym(handle, "ext_main");
    if (!entry) {
        set_err(err, errsize, std::string("plug-in has no ext_main: ") + path);
        ::dlclose(handle);
        return ERR_GENERIC;
    }
    loaded().insert(p.string());
    zvh::paths_add_folder(p.parent_path().string());
    reinterpret_cast<void (*)(void*)>(entry)(nullptr);
    return ERR_NONE;
}

}  // extern "C"
