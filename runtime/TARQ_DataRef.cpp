/*
 * Keeps each buffer and text held by one record at a time: move assignment frees what the target
 * holds, copies the pointers across and nulls them in the source, whose destructor then finds
 * nothing to free.
 */
#include "TARQ_DataRef.h"
#include "TARQ_Platform.h"

namespace TARQ {

void DataRef::replaceText(char*& field, ConstCharPointer text)
{
    PlatformInterface* platform = Platform::instance();
    if (field) platform->free(field);
    field = nullptr;
    if (!text) return;
    const std::size_t n = platform->strlen(text);
    // The extra byte holds the terminating zero, so "abc" takes 4 bytes. If the allocation fails,
    // the field stays null.
    field = static_cast<char*>(platform->malloc(n + 1));
    if (field) platform->memcpy(field, text, n + 1);
}

// Overwrites the pointers without freeing them, so this record must hold nothing yet: the move
// assignment calls release() first.
void DataRef::takeFrom(DataRef& other) noexcept
{
    name = other.name;
    file = other.file;
    url = other.url;
    sizeInBytes = other.sizeInBytes;
    patcherSize = other.patcherSize;
    data = other.data;
    touched = other.touched;
    ownsMemory = other.ownsMemory;
    // Not carried over: the receiving record starts with the flag cleared, whatever the source
    // held.
    patcherFlag = false;
    internal = other.internal;
    patcherIndex = other.patcherIndex;
    type = other.type;

    other.name = other.file = other.url = nullptr;
    other.data = nullptr;
    other.sizeInBytes = 0;
    other.patcherSize = 0;
    other.ownsMemory = false;
    other.patcherIndex = -1;
}

DataRef& DataRef::operator=(DataRef&& other) noexcept
{
    // Moving a record onto itself would free the memory it should keep.
    if (this != &other) {
        release();
        takeFrom(other);
    }
    return *this;
}

void DataRef::release() noexcept
{
    PlatformInterface* platform = Platform::instance();
    if (ownsMemory && data) platform->free(data);
    if (name) platform->free(name);
    if (file) platform->free(file);
    if (url) platform->free(url);
    data = nullptr;
    name = file = url = nullptr;
    ownsMemory = false;
}

MultiDataRef& MultiDataRef::operator=(MultiDataRef&& other) noexcept
{
    if (this != &other) {
        if (data) Platform::instance()->free(data);
        data = other.data;
        sizeInBytes = other.sizeInBytes;
        other.data = nullptr;
        other.sizeInBytes = 0;
    }
    return *this;
}

MultiDataRef::~MultiDataRef()
{
    if (data) Platform::instance()->free(data);
}

} // namespace TARQ
