/* The transfer calls of the stand-in host, for its Windows test build,
 * which has no transfer library: a download fails at once ("no transfer
 * handle") and the object reports the error as it would for a dead link. */
#ifndef ZAVO_WIN_COMPAT_CURL_H
#define ZAVO_WIN_COMPAT_CURL_H

#include <stddef.h>

typedef struct zavo_no_transfer CURL;
typedef long long curl_off_t;
typedef enum { CURLE_OK = 0, CURLE_UNSUPPORTED_PROTOCOL = 1, CURLE_FAILED_INIT = 2, CURLE_FILESIZE_EXCEEDED = 63 } CURLcode;
typedef enum {
    CURLOPT_URL = 1,
    CURLOPT_WRITEFUNCTION,
    CURLOPT_WRITEDATA,
    CURLOPT_FOLLOWLOCATION,
    CURLOPT_MAXREDIRS,
    CURLOPT_FAILONERROR,
    CURLOPT_NOSIGNAL,
    CURLOPT_CONNECTTIMEOUT,
    CURLOPT_TIMEOUT,
    CURLOPT_ERRORBUFFER,
    CURLOPT_PROTOCOLS_STR,
    CURLOPT_REDIR_PROTOCOLS_STR,
    CURLOPT_MAXFILESIZE_LARGE
} CURLoption;
enum { CURL_ERROR_SIZE = 256 };
enum { CURL_GLOBAL_DEFAULT = 3 };

static inline CURLcode curl_global_init(long flags)
{
    (void)flags;
    return CURLE_OK;
}
static inline CURL* curl_easy_init(void) { return NULL; }
static inline CURLcode curl_easy_setopt(CURL* c, CURLoption o, ...)
{
    (void)c;
    (void)o;
    return CURLE_FAILED_INIT;
}
static inline CURLcode curl_easy_perform(CURL* c)
{
    (void)c;
    return CURLE_FAILED_INIT;
}
static inline void curl_easy_cleanup(CURL* c) { (void)c; }
static inline const char* curl_easy_strerror(CURLcode rc)
{
    (void)rc;
    return "downloads are not supported by this build of the host";
}

#endif
