// The runtime's own string, its hash (also the tag-id function of the whole
// system) and hash maps keyed by it. [any]: one thread at a time per object.
#pragma once

#include "TARQ_Types.h"

#include <functional>
#include <unordered_map>

namespace TARQ {

// A growable text without small-buffer storage. The buffer comes from new[]
// (capacity 16, doubled as needed); lengths and copies go through the platform
// instance's strlen and memcpy. Not shared mutably between threads.
class String {
public:
    String() = default;
    explicit String(ConstCharPointer text) { append(text); }
    String(const String& other) { if (other.buffer) append(other.buffer); }
    String(String&& other) noexcept
        : buffer(other.buffer), length(other.length), capacity(other.capacity)
    {
        other.buffer = nullptr;
        other.length = 0;
        other.capacity = 0;
    }
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String() { delete[] buffer; }

    // Appends text (null appends nothing and allocates nothing).
    void append(ConstCharPointer text);
    String& operator+=(ConstCharPointer text) { append(text); return *this; }

    // The characters; "" while nothing was appended.
    ConstCharPointer c_str() const { return buffer ? buffer : ""; }
    Index size() const { return length; }
    bool empty() const { return length == 0; }

    bool operator==(const String& other) const;
    bool operator!=(const String& other) const { return !(*this == other); }

    char* buffer = nullptr;   // characters and terminator; null until the first append
    Index length = 0;         // characters in use, terminator not counted
    Index capacity = 0;       // bytes allocated for buffer, > length once allocated
};

// h := h * 65599 + b over the bytes, b taken as signed 8-bit, 32-bit wrapping.
struct StringHasher {
    static constexpr MessageTag hash(ConstCharPointer text)
    {
        std::uint32_t h = 0;
        if (!text) return 0;
        for (; *text; ++text)
            h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*text)));
        return h;
    }
    std::size_t operator()(const String& s) const { return hash(s.c_str()); }
    std::size_t operator()(ConstCharPointer s) const { return hash(s); }
};

// Compile-time tag id of a text.
constexpr MessageTag TAG(ConstCharPointer text) { return StringHasher::hash(text); }

// Text equality through the platform's strcmp.
struct StringEqual {
    bool operator()(const String& a, const String& b) const { return a == b; }
};

// Hash map keyed by String. The subscript with a text inserts a missing key as
// a fresh String built by appending that text, with a default value.
template <typename T>
class StringMap : public std::unordered_map<String, T, StringHasher, StringEqual> {
    using Base = std::unordered_map<String, T, StringHasher, StringEqual>;

public:
    using Base::Base;
    using Base::operator[];
    using Base::find;
    using Base::count;

    T& operator[](ConstCharPointer key) { return Base::operator[](String(key)); }
    typename Base::iterator find(ConstCharPointer key) { return Base::find(String(key)); }
    typename Base::const_iterator find(ConstCharPointer key) const { return Base::find(String(key)); }
    std::size_t count(ConstCharPointer key) const { return Base::count(String(key)); }
};

} // namespace TARQ
