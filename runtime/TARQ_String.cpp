#include "TARQ_String.h"
#include "TARQ_Platform.h"

namespace TARQ {

String& String::operator=(const String& other)
{
    if (this == &other) return *this;
    // Rebuild by appending, so the capacity follows the same growth rule.
    String copy(other);
    *this = std::move(copy);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        delete[] buffer;
        buffer = other.buffer;
        length = other.length;
        capacity = other.capacity;
        other.buffer = nullptr;
        other.length = 0;
        other.capacity = 0;
    }
    return *this;
}

void String::append(ConstCharPointer text)
{
    if (!text) return;
    PlatformInterface* platform = Platform::instance();
    const Index n = platform->strlen(text);
    const Index needed = length + n;
    if (capacity <= needed) {
        Index grown = capacity <= 15 ? 16 : capacity;
        while (grown <= needed) grown *= 2;
        char* fresh = new char[grown];
        // The text may live in our own buffer: copy it out before freeing.
        if (length) platform->memcpy(fresh, buffer, length);
        const bool selfAppend = buffer && text >= buffer && text < buffer + capacity;
        if (selfAppend) text = fresh + (text - buffer);
        delete[] buffer;
        buffer = fresh;
        capacity = grown;
    }
    // A text taken from our own buffer ends at buffer + length: no overlap.
    if (n) platform->memcpy(buffer + length, text, n);
    buffer[needed] = 0;
    length = needed;
}

bool String::operator==(const String& other) const
{
    return Platform::instance()->strcmp(c_str(), other.c_str()) == 0;
}

} // namespace TARQ
