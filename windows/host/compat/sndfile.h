/* The sound-file calls of the stand-in host, for its Windows test build,
 * where no Windows build of the sound-file library exists. Writing makes
 * 32-bit float WAV files (the session runner writes its recording itself).
 * Reading always fails with a reason, so buffers that name a file stay
 * empty. */
#ifndef ZAVO_WIN_COMPAT_SNDFILE_H
#define ZAVO_WIN_COMPAT_SNDFILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int64_t sf_count_t;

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

typedef struct SNDFILE_tag {
    FILE* file;
    int channels;
    int samplerate;
    sf_count_t frames;
} SNDFILE;

static inline const char** zavo_sf_last_error(void)
{
    static const char* text = "";
    return &text;
}

static inline void zavo_sf_put32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* The 44-byte header of a float WAV file holding `frames` frames. */
static inline void zavo_sf_header(unsigned char* h, int channels, int samplerate, sf_count_t frames)
{
    const uint32_t block = (uint32_t)channels * 4u;
    const uint32_t data = (uint32_t)frames * block;
    memcpy(h, "RIFF", 4);
    zavo_sf_put32(h + 4, 36u + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    zavo_sf_put32(h + 16, 16u);
    h[20] = 3; /* IEEE float */
    h[21] = 0;
    h[22] = (unsigned char)channels;
    h[23] = (unsigned char)(channels >> 8);
    zavo_sf_put32(h + 24, (uint32_t)samplerate);
    zavo_sf_put32(h + 28, (uint32_t)samplerate * block);
    h[32] = (unsigned char)block;
    h[33] = (unsigned char)(block >> 8);
    h[34] = 32;
    h[35] = 0;
    memcpy(h + 36, "data", 4);
    zavo_sf_put32(h + 40, data);
}

static inline SNDFILE* sf_open(const char* path, int mode, SF_INFO* info)
{
    if (mode != SFM_WRITE) {
        *zavo_sf_last_error() = "reading sound files is not supported by this build of the host";
        return NULL;
    }
    if (!info || info->format != (SF_FORMAT_WAV | SF_FORMAT_FLOAT) || info->channels < 1 ||
        info->channels > 65535 || info->samplerate < 1) {
        *zavo_sf_last_error() = "only 32-bit float WAV files can be written";
        return NULL;
    }
    FILE* f = fopen(path, "wb");
    if (!f) {
        *zavo_sf_last_error() = "cannot open the file for writing";
        return NULL;
    }
    unsigned char header[44];
    zavo_sf_header(header, info->channels, info->samplerate, 0);
    SNDFILE* s = (SNDFILE*)malloc(sizeof(SNDFILE));
    if (!s || fwrite(header, 1, sizeof header, f) != sizeof header) {
        free(s);
        fclose(f);
        *zavo_sf_last_error() = "cannot write the file";
        return NULL;
    }
    s->file = f;
    s->channels = info->channels;
    s->samplerate = info->samplerate;
    s->frames = 0;
    return s;
}

static inline const char* sf_strerror(SNDFILE* f)
{
    (void)f;
    return *zavo_sf_last_error();
}

/* Samples are written as little-endian 32-bit floats, the machine's order. */
static inline sf_count_t sf_writef_float(SNDFILE* s, const float* p, sf_count_t n)
{
    if (!s || !p || n <= 0) return 0;
    const size_t count = (size_t)n * (size_t)s->channels;
    const size_t written = fwrite(p, sizeof(float), count, s->file);
    const sf_count_t frames = (sf_count_t)(written / (size_t)s->channels);
    s->frames += frames;
    return frames;
}

/* Writes the header again with the final sizes. */
static inline int sf_close(SNDFILE* s)
{
    if (!s) return 0;
    unsigned char header[44];
    zavo_sf_header(header, s->channels, s->samplerate, s->frames);
    int rc = 0;
    if (fseek(s->file, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, s->file) != sizeof header) rc = 1;
    if (fclose(s->file) != 0) rc = 1;
    free(s);
    return rc;
}

static inline sf_count_t sf_readf_float(SNDFILE* f, float* p, sf_count_t n)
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
