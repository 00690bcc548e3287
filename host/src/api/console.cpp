// The console: every line is recorded with its level and object and handed
// to the listener (the headless host writes it out).
#include "host_internal.h"

#include <cstdio>
#include <deque>

namespace {

// obj is stored as given and takes no hold on the object, so a line can outlive the object it
// names.
struct Line {
    int level;
    object* obj;
    std::string text;
};

// The mutex covers the lines and the listener pair, so fn is never called with the ctx of another
// listener.
struct Console {
    std::mutex mutex;
    std::deque<Line> lines;
    zvhost_console_fn fn = nullptr;
    void* ctx = nullptr;
};

// Allocated once and never deleted, so code that runs during static destruction can still post.
Console& con() {
    static Console* c = new Console();
    return *c;
}

}  // namespace

namespace zvh {

// Formats into a stack buffer first and allocates only for longer text. The first pass reads a
// copy because vsnprintf uses up its va_list and a second pass needs ap intact.
std::string vformat(const char* fmt, va_list ap) {
    if (!fmt) return std::string();
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n leaves out the terminator: 511 characters fit in small, while 512 need the second pass
    // with a buffer of 513, cut back to 512 afterwards.
    if ((size_t)n < sizeof small) return std::string(small, (size_t)n);
    std::string big((size_t)n + 1, '\0');
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    big.resize((size_t)n);
    return big;
}

void console_line(int level, object* x, const std::string& text) {
    Console& c = con();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.lines.push_back(Line{level, x, text});
    // The listener runs with the mutex held, which keeps its calls in the order of the lines. It
    // must not post or call other console functions, since the mutex is not recursive.
    if (c.fn) c.fn(c.ctx, gettime_forobject(x), level, x, text.c_str());
}

void console_reset() {
    Console& c = con();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.lines.clear();
}

}  // namespace zvh

extern "C" {

// A macro because va_start has to run in the variadic function itself; it relies on parameters
// named x and fmt.
#define ZVH_CONSOLE(level)                       \
    va_list ap;                                  \
    va_start(ap, fmt);                           \
    std::string text = zvh::vformat(fmt, ap);    \
    va_end(ap);                                  \
    zvh::console_line(level, static_cast<object*>(x), text)

void object_post(void* x, const char* fmt, ...) { ZVH_CONSOLE(ZVHOST_POST); }
void object_warn(void* x, const char* fmt, ...) { ZVH_CONSOLE(ZVHOST_WARN); }
void object_error(void* x, const char* fmt, ...) { ZVH_CONSOLE(ZVHOST_ERROR); }

void zvhost_set_console_listener(zvhost_console_fn fn, void* ctx) {
    Console& c = con();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.fn = fn;
    c.ctx = ctx;
}

long zvhost_console_count(void) {
    Console& c = con();
    std::lock_guard<std::mutex> lock(c.mutex);
    return (long)c.lines.size();
}

errcode zvhost_console_line(long i, int* level, object** x, const char** text) {
    Console& c = con();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (i < 0 || i >= (long)c.lines.size()) return ERR_GENERIC;
    if (level) *level = c.lines[(size_t)i].level;
    if (x) *x = c.lines[(size_t)i].obj;
    // Points into the stored line. Later posts leave it in place, since push_back on a deque does
    // not move elements, but clearing the console ends it.
    if (text) *text = c.lines[(size_t)i].text.c_str();
    return ERR_NONE;
}

void zvhost_console_clear(void) { zvh::console_reset(); }

}  // extern "C"
