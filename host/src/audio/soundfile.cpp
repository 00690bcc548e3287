// Class "jsoundfile" (namespace "nobox"): reads sound files through libsndfile.
//
// Native messages (object_method_imp): "open" (path id, file name) answers 0
// on success; "getchannelcount", "getlength" (frames), "getsr" (integer);
// "readfloats" (float* dest, start frame, frames, channels) answers the frames
// read, interleaved; "close".
#include "host_internal.h"
#include "audio/sound_io.h"

#include <cstring>
#include <sndfile.h>

namespace zvh {

// On failure why is set and out is left untouched.
bool read_sound_file(const std::string& path, SoundData& out, std::string& why) {
    SF_INFO info;
    // libsndfile wants the format field zero when it opens a file for reading, other than for raw
    // data.
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        // There is no handle after a failed open, so the null argument asks for the library's
        // latest open error.
        why = sf_strerror(nullptr);
        return false;
    }
    // Checked before the header's numbers are used to size memory.
    if (info.channels <= 0 || info.frames < 0 || info.frames > (sf_count_t)1 << 31) {
        sf_close(f);
        why = "unsupported layout";
        return false;
    }
    out.frames = (long)info.frames;
    out.channels = info.channels;
    out.sr = info.samplerate;
    out.samples.assign((size_t)out.frames * (size_t)out.channels, 0.0f);
    sf_count_t got = out.frames ? sf_readf_float(f, out.samples.data(), info.frames) : 0;
    sf_close(f);
    // A file may hold fewer frames than its header says, so both sizes follow what was read. If
    // 900 of 1000 stereo frames arrive, samples shrinks from 2000 to 1800 floats. A negative count
    // becomes an empty result, still reported as success.
    if (got < 0) got = 0;
    out.frames = (long)got;
    out.samples.resize((size_t)out.frames * (size_t)out.channels);
    return true;
}

std::string find_sound_file(const char* name) {
    if (!name || !*name) return "";
    char buf[ZAVO_PATH_MAX];
    // The search takes a writable name, so it works on a copy; the folder id and name it leaves
    // are then joined into an absolute path.
    strncpy_zero(buf, name, sizeof buf);
    short vol = 0;
    uint32_t type = 0;
    const uint32_t types[] = {ZAVO_FOURCC('W', 'A', 'V', 'E'), ZAVO_FOURCC('A', 'I', 'F', 'F'),
                              ZAVO_FOURCC('A', 'I', 'F', 'C'), ZAVO_FOURCC('F', 'L', 'A', 'C'),
                              ZAVO_FOURCC('C', 'A', 'F', ' '), ZAVO_FOURCC('w', 'v', '6', '4'),
                              ZAVO_FOURCC('U', 'L', 'A', 'W')};
    if (locatefile_extended(buf, &vol, &type, types, (short)(sizeof types / sizeof types[0])) != 0) return "";
    char full[ZAVO_PATH_MAX];
    if (path_toabsolutesystempath(vol, buf, full) != ERR_NONE) return "";
    return full;
}

}  // namespace zvh

namespace {

// file is null while nothing is open; info lives as long as the object.
struct SoundFile {
    object ob;
    SNDFILE* file;
    SF_INFO* info;
};

// file is not set here, though sf_closefile tests it, so this relies on object_alloc giving zeroed
// memory.
void* sf_new() {
    hclass* c = class_findbyname(zvh::sym("nobox"), zvh::sym("jsoundfile"));
    auto* s = static_cast<SoundFile*>(object_alloc(c));
    if (s) s->info = new SF_INFO();
    return s;
}

// May be called with nothing open. Clearing info also readies it for the next sf_open, which reads
// its format field.
void* sf_closefile(SoundFile* s) {
    if (s->file) sf_close(s->file);
    s->file = nullptr;
    std::memset(s->info, 0, sizeof *s->info);
    return nullptr;
}

void sf_free(SoundFile* s) {
    sf_closefile(s);
    delete s->info;
}

void* sf_openfile(SoundFile* s, void* path, const char* name) {
    // The previous file is closed first, so a failed open leaves the object with no file.
    sf_closefile(s);
    char full[ZAVO_PATH_MAX];
    if (!name || path_toabsolutesystempath((short)(intptr_t)path, name, full) != ERR_NONE)
        return reinterpret_cast<void*>((intptr_t)1);
    s->file = sf_open(full, SFM_READ, s->info);
    return reinterpret_cast<void*>((intptr_t)(s->file ? 0 : 1));
}

// These three answer 0 while no file is open.
void* sf_channels(SoundFile* s) { return reinterpret_cast<void*>((intptr_t)(s->file ? s->info->channels : 0)); }
void* sf_length(SoundFile* s) { return reinterpret_cast<void*>((intptr_t)(s->file ? s->info->frames : 0)); }
void* sf_sr(SoundFile* s) { return reinterpret_cast<void*>((intptr_t)(s->file ? s->info->samplerate : 0)); }

// The channel count must match the file's, because libsndfile writes whole frames: 64 stereo
// frames need room for 128 floats in dest. Refused arguments and failed seeks answer 0, and a read
// near the end may answer fewer frames than asked.
void* sf_readfloats(SoundFile* s, float* dest, void* start, void* frames, void* channels) {
    long st = (long)(intptr_t)start, n = (long)(intptr_t)frames, ch = (long)(intptr_t)channels;
    if (!s->file || !dest || st < 0 || n <= 0 || ch != s->info->channels) return nullptr;
    // Seeking each time makes a read independent of where the last one stopped.
    if (sf_seek(s->file, st, SEEK_SET) < 0) return nullptr;
    sf_count_t got = sf_readf_float(s->file, dest, n);
    return reinterpret_cast<void*>((intptr_t)(got > 0 ? got : 0));
}

void setup() {
    hclass* c = zvh::builtin_class("jsoundfile", zvh::as_method(sf_new), zvh::as_method(sf_free),
                                   sizeof(SoundFile), A_NONE);
    zvh::add_native(c, "open", zvh::as_method(sf_openfile));
    zvh::add_native(c, "close", zvh::as_method(sf_closefile));
    zvh::add_native(c, "getchannelcount", zvh::as_method(sf_channels));
    zvh::add_native(c, "getlength", zvh::as_method(sf_length));
    zvh::add_native(c, "getsr", zvh::as_method(sf_sr));
    zvh::add_native(c, "readfloats", zvh::as_method(sf_readfloats));
    class_register(zvh::sym("nobox"), c);
}

struct Registrar {
    Registrar() { zvh::register_builtin_setup(setup); }
} registrar;

}  // namespace
