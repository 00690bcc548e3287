// A growable array of bytes, for data handed to or read from data references.
// [any]: one thread at a time per object.
#pragma once

#include "TARQ_Types.h"

#include <vector>

namespace TARQ {

// Plain value; not shared between threads while it changes.
class DataBuffer {
public:
    // `size` zero bytes.
    explicit DataBuffer(Index size = 0) : bytes(static_cast<std::size_t>(size), 0) {}
    // A copy of `size` bytes at data (null copies nothing and gives zero bytes).
    DataBuffer(const char* data, Index size);
    // A copy of the text including its terminating zero byte (null: one zero byte).
    explicit DataBuffer(ConstCharPointer text);

    // Keeps the first bytes, appends zero bytes when growing, drops the tail when shrinking.
    void resize(Index size) { bytes.resize(static_cast<std::size_t>(size), 0); }

    Index size() const { return bytes.size(); }
    char* data() { return bytes.data(); }
    const char* data() const { return bytes.data(); }

private:
    std::vector<char> bytes;
};

} // namespace TARQ
