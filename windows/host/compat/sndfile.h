/* The sound-file calls of the stand-in host, for its Windows test build,
 * where no Windows build of the sound-file library exists. Every open fails
 * with a reason, so buffers stay empty and a session's --wav option reports
 * that it cannot write; everything else of the host works. */
#ifndef ZAVO_WIN_COMPAT_SNDFILE_H
#define ZAVO_WIN_COMPAT_SNDFILE_H

#include <stdint.h>
#include <stdio.h>

typedef int64_t sf_count_t;
typedef struct SNDFILE_tag SNDFILE;

typedef struct SF_INFO {
    sf_count_t frames;
    int samplerate;
    int channels;
    int format;
    int sections;
    int seekable;
} SF_INFO;

enum { SFM_READ = 0x10, SFM_WRITE = 0x20 };
enum { SF_FORMAT_WAV = 0x010000, SF_FORMAT_FLOAT = 0x0006 };

static inline SNDFILE* sf_open(const char* path, int mode, SF_INFO* info)
{
    (void)path;
    (void)mode;
    (void)info;
    return NULL;
}
static inline const char* sf_strerror(SNDFILE* f)
{
    (void)f;
    return "sound files are not supported by this build of the host";
}
static inline int sf_close(SNDFILE* f)
{
    (void)f;
    return 0;
}
static inline sf_count_t sf_readf_float(SNDFILE* f, float* p, sf_count_t n)
{
    (void)f;
    (void)p;
    (void)n;
    return 0;
}
static inline sf_count_t sf_writef_float(SNDFILE* f, const float* p, sf_count_t n)
{
    (void)f;
    (void)p;
    (void)n;
    return 0;
}
static inline sf_count_t sf_seek(SNDFILE* f, sf_count_t frames, int whence)
{
    (void)f;
    (void)frames;
    (void)whence;
    return -1;
}

#endif
