// Folders known by path id, the search path and file lookup by type.
#include "host_internal.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct Paths {
    std::mutex mutex;
    std::vector<std::string> folders;  // id = index + 1
    std::vector<short> search;         // ids searched by locatefile_extended
};

Paths& P() {
    static Paths* p = new Paths();
    return *p;
}

std::string clean(const std::string& p) {
    std::string s;
    for (char c : p) {
        if (c == '\\') c = '/';
        if (c == '/' && !s.empty() && s.back() == '/') continue;
        s += c;
    }
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

short id_locked(Paths& p, const std::string& folder) {
    std::string f = clean(folder);
    for (size_t i = 0; i < p.folders.size(); ++i)
        if (p.folders[i] == f) return (short)(i + 1);
    if (p.folders.size() >= 32000) return 0;
    p.folders.push_back(f);
    return (short)p.folders.size();
}

bool folder_of(short id, std::string& out) {
    Paths& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (id < 1 || (size_t)id > p.folders.size()) return false;
    out = p.folders[(size_t)id - 1];
    return true;
}

uint32_t type_of(const fs::path& f) {
    std::error_code ec;
    if (fs::is_directory(f, ec)) return ZAVO_FOURCC('f', 'o', 'l', 'd');
    std::string e = f.extension().string();
    for (auto& c : e) c = (char)std::tolower((unsigned char)c);
    struct { const char* ext; uint32_t code; } const table[] = {
        {".wav", ZAVO_FOURCC('W', 'A', 'V', 'E')}, {".aif", ZAVO_FOURCC('A', 'I', 'F', 'F')},
        {".aiff", ZAVO_FOURCC('A', 'I', 'F', 'F')}, {".aifc", ZAVO_FOURCC('A', 'I', 'F', 'C')},
        {".flac", ZAVO_FOURCC('F', 'L', 'A', 'C')}, {".mp3", ZAVO_FOURCC('M', 'p', '3', ' ')},
        {".m4a", ZAVO_FOURCC('M', '4', 'a', ' ')}, {".caf", ZAVO_FOURCC('C', 'A', 'F', ' ')},
        {".w64", ZAVO_FOURCC('w', 'v', '6', '4')}, {".au", ZAVO_FOURCC('U', 'L', 'A', 'W')},
        {".zvx", ZAVO_FOURCC('i', 'L', 'a', 'X')}, {".zvx64", ZAVO_FOURCC('i', 'L', 'a', 'X')}, {".txt", ZAVO_FOURCC('T', 'E', 'X', 'T')},
        {".json", ZAVO_FOURCC('J', 'S', 'O', 'N')}, {".xml", ZAVO_FOURCC('T', 'E', 'X', 'T')},
        {".raw", ZAVO_FOURCC('D', 'A', 'T', 'A')},
    };
    for (auto& t : table)
        if (e == t.ext) return t.code;
    return ZAVO_FOURCC('?', '?', '?', '?');
}

bool type_ok(uint32_t t, const uint32_t* list, short n) {
    if (!list || n <= 0) return true;
    for (short i = 0; i < n; ++i)
        if (list[i] == t) return true;
    return false;
}

// A file or folder `name` in `folder` that has one of the types; a name
// without its ending also finds a file of a listed type.
bool find_in(const std::string& folder, const std::string& name, const uint32_t* list, short n, fs::path& found) {
    std::error_code ec;
    fs::path cand = fs::path(folder) / name;
    if (fs::exists(cand, ec) && type_ok(type_of(cand), list, n)) {
        found = cand;
        return true;
    }
    if (!list || n <= 0) return false;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.stem().string() == name && p.has_extension() && type_ok(type_of(p), list, n)) {
            found = p;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace zvh {

void paths_reset(const char* extra) {
    Paths& p = P();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.search.clear();
    }
    std::error_code ec;
    paths_add_folder(fs::current_path(ec).string());
    if (extra) {
        std::string s = extra;
        size_t start = 0;
        while (start <= s.size()) {
            size_t e = s.find(':', start);
            if (e == std::string::npos) e = s.size();
            if (e > start) paths_add_folder(s.substr(start, e - start));
            start = e + 1;
        }
    }
}

void paths_add_folder(const std::string& folder) {
    Paths& p = P();
    std::error_code ec;
    std::string abs = fs::absolute(folder, ec).lexically_normal().string();
    std::lock_guard<std::mutex> lock(p.mutex);
    short id = id_locked(p, abs);
    if (!id) return;
    for (short s : p.search)
        if (s == id) return;
    // Folders added later are searched first: a session's own folder wins.
    p.search.insert(p.search.begin(), id);
}

short path_id_for_folder(const std::string& folder) {
    Paths& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    return id_locked(p, folder);
}

}  // namespace zvh

extern "C" {

short locatefile_extended(char* name, short* outvol, uint32_t* outtype, const uint32_t* typelist, short numtypes) {
    if (!name || !*name) return 1;
    std::string n = clean(name);
    fs::path found;
    bool ok = false;
    std::error_code ec;
    if (!n.empty() && n[0] == '/') {
        fs::path p(n);
        ok = find_in(p.parent_path().string(), p.filename().string(), typelist, numtypes, found);
    } else {
        std::vector<short> search;
        {
            std::lock_guard<std::mutex> lock(P().mutex);
            search = P().search;
        }
        for (short id : search) {
            std::string folder;
            if (folder_of(id, folder) && find_in(folder, n, typelist, numtypes, found)) {
                ok = true;
                break;
            }
        }
    }
    if (!ok) return 1;
    found = found.lexically_normal();
    short vol = zvh::path_id_for_folder(found.parent_path().string());
    if (!vol) return 1;
    if (outvol) *outvol = vol;
    if (outtype) *outtype = type_of(found);
    strncpy_zero(name, found.filename().string().c_str(), ZAVO_PATH_MAX);
    return 0;
}

errcode path_toabsolutesystempath(short path, const char* filename, char* outpath) {
    std::string folder;
    if (!outpath || !folder_of(path, folder)) return ERR_GENERIC;
    std::string full = folder;
    if (filename && *filename) full = clean(folder + "/" + filename);
    if (full.size() >= ZAVO_PATH_MAX) return ERR_GENERIC;
    strncpy_zero(outpath, full.c_str(), ZAVO_PATH_MAX);
    return ERR_NONE;
}

short path_frompathname(const char* pathname, short* path, char* filename) {
    if (!pathname || !*pathname) return 1;
    std::error_code ec;
    fs::path p = fs::absolute(clean(pathname), ec).lexically_normal();
    if (ec) return 1;
    if (fs::is_directory(p, ec)) {
        // A folder is given by its own id and an empty name.
        short id = zvh::path_id_for_folder(p.string());
        if (!id) return 1;
        if (path) *path = id;
        if (filename) filename[0] = 0;
        return 0;
    }
    if (!fs::exists(p.parent_path(), ec)) return 1;
    short id = zvh::path_id_for_folder(p.parent_path().string());
    if (!id) return 1;
    if (path) *path = id;
    if (filename) strncpy_zero(filename, p.filename().string().c_str(), ZAVO_PATH_MAX);
    return 0;
}

short path_getpath(short path, const char* name, short* outpath) {
    std::string folder;
    if (!folder_of(path, folder)) return 1;
    fs::path p = name && *name ? fs::path(folder) / name : fs::path(folder);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return 1;
    short id = zvh::path_id_for_folder(p.lexically_normal().string());
    if (!id) return 1;
    if (outpath) *outpath = id;
    return 0;
}

short path_createfolder(short path, const char* name, short* newpath) {
    std::string folder;
    if (!folder_of(path, folder) || !name || !*name || std::strchr(name, '/')) return 1;
    fs::path p = fs::path(folder) / name;
    std::error_code ec;
    if (!fs::is_directory(p, ec) && !fs::create_directory(p, ec)) return 1;
    short id = zvh::path_id_for_folder(p.lexically_normal().string());
    if (!id) return 1;
    if (newpath) *newpath = id;
    return 0;
}

short path_nameconform(const char* src, char* dst, long style, long type) {
    (void)style;
    (void)type;
    if (!src || !dst) return 1;
    strncpy_zero(dst, clean(src).c_str(), ZAVO_PATH_MAX);
    return 0;
}

static short moddate(const std::string& p, uint64_t* date) {
    struct stat st;
    if (!date || ::stat(p.c_str(), &st) != 0) return 1;
    *date = (uint64_t)st.st_mtime;
    return 0;
}

short path_getmoddate(short path, uint64_t* date) {
    std::string folder;
    if (!folder_of(path, folder)) return 1;
    return moddate(folder, date);
}

short path_getfilemoddate(const char* filename, short path, uint64_t* date) {
    std::string folder;
    if (!filename || !folder_of(path, folder)) return 1;
    return moddate(folder + "/" + filename, date);
}

void typelist_make(uint32_t* types, long include, short* numtypes) {
    short n = 0;
    if (types && (include & 1)) {
        for (uint32_t t : {ZAVO_FOURCC('W', 'A', 'V', 'E'), ZAVO_FOURCC('A', 'I', 'F', 'F'),
                           ZAVO_FOURCC('A', 'I', 'F', 'C'), ZAVO_FOURCC('F', 'L', 'A', 'C'),
                           ZAVO_FOURCC('T', 'E', 'X', 'T'), ZAVO_FOURCC('J', 'S', 'O', 'N'),
                           ZAVO_FOURCC('D', 'A', 'T', 'A')})
            types[n++] = t;
    }
    if (types && (include & 2)) types[n++] = ZAVO_FOURCC('i', 'L', 'a', 'X');
    if (numtypes) *numtypes = n;
}

}  // extern "C"
