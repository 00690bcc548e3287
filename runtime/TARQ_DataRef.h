// Records describing a patcher's named data buffers. [any]: one thread at a time per object.
#pragma once

#include "TARQ_Types.h"

namespace TARQ {

struct DataType {
    enum Type : std::int32_t {
        Untyped = 0,
        Float32AudioBuffer = 1,   // audio, 32-bit floating-point samples
        Float64AudioBuffer = 2    // audio, 64-bit floating-point samples
    };
    Type type = Untyped;
    Index channels = 0;
    double samplerate = 0;        // samples per second
};

// A named data buffer of a patcher (owned by the patcher). Texts are
// allocated through the platform instance; the data too when ownsMemory is
// set. Move-only: a moved-from record owns nothing.
class DataRef {
public:
    DataRef() = default;
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    DataRef(DataRef&& other) noexcept { takeFrom(other); }
    DataRef& operator=(DataRef&& other) noexcept;
    // Frees the data when ownsMemory, and the three texts.
    ~DataRef() { release(); }

    // Replace a text by a platform-allocated copy (null clears it).
    void setName(ConstCharPointer text) { replaceText(name, text); }
    void setFile(ConstCharPointer text) { replaceText(file, text); }
    void setUrl(ConstCharPointer text) { replaceText(url, text); }

    char* name = nullptr;          // the external id
    char* file = nullptr;          // file the data comes from, or null
    char* url = nullptr;           // remote location the data comes from, or null
    Index sizeInBytes = 0;
    Index patcherSize = 0;         // patcher-side size value
    char* data = nullptr;          // the memory, or null
    bool touched = false;          // the patcher wrote into the data this block
    bool ownsMemory = false;       // data was allocated through the platform for this record
    bool patcherFlag = false;      // patcher-side flag
    bool internal = false;         // private to the patcher, never offered to the host
    std::int64_t patcherIndex = -1; // patcher-side value
    DataType type;

private:
    static void replaceText(char*& field, ConstCharPointer text);
    void takeFrom(DataRef& other) noexcept;
    void release() noexcept;
};

// A preset value carrying one owned buffer (platform-allocated). Move-only.
class MultiDataRef {
public:
    MultiDataRef() = default;
    MultiDataRef(const MultiDataRef&) = delete;
    MultiDataRef& operator=(const MultiDataRef&) = delete;
    MultiDataRef(MultiDataRef&& other) noexcept : data(other.data), sizeInBytes(other.sizeInBytes)
    {
        other.data = nullptr;
        other.sizeInBytes = 0;
    }
    MultiDataRef& operator=(MultiDataRef&& other) noexcept;
    ~MultiDataRef();

    char* data = nullptr;          // platform malloc/free
    Index sizeInBytes = 0;
};

} // namespace TARQ
