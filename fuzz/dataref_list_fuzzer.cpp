// Data-reference lists as JSON text. Malformed text and members of the wrong
// kind are reported with the JSON library's exceptions; nothing else may
// escape, and every index (also past the end) must answer.
#include "TARQ_DataRefList.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        TARQ::DataRefList list(text.c_str());
        const TARQ::Index n = list.size();
        for (TARQ::Index i = 0; i <= n + 1; ++i) {
            const char* id = list.datarefIdAtIndex(i);
            const char* location = list.datarefLocationAtIndex(i);
            const TARQ::DataRefType type = list.datarefTypeAtIndex(i);
            if (!id || !location) std::abort();
            if (type != TARQ::DataRefTypeFile && type != TARQ::DataRefTypeUrl) std::abort();
            if (i >= n && (std::strlen(id) != 0 || std::strlen(location) != 0)) std::abort();
        }
    } catch (const nlohmann::json::exception&) {
        // The library's own errors: syntax, members of the wrong kind, and
        // numbers beyond a double's range (its out_of_range).
    }
    return 0;
}
