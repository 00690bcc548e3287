/*
 * Parses the JSON once into three parallel vectors, so one index gives the id, location and type
 * of the same reference; the byte buffer's copying constructors are defined here too.
 */
#include "TARQ_DataRefList.h"
#include "TARQ_DataBuffer.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace TARQ {

DataBuffer::DataBuffer(const char* data, Index size)
{
    if (data && size > 0) bytes.assign(data, data + size);
}

DataBuffer::DataBuffer(ConstCharPointer text)
{
    if (text) bytes.assign(text, text + std::strlen(text) + 1);
    else bytes.assign(1, 0);
}

DataRefList::DataRefList(ConstCharPointer json)
{
    const nlohmann::json parsed = nlohmann::json::parse(json ? json : "");
    for (const auto& element : parsed) {
        // Skipped elements take no index: if the first of two has no id, the second becomes index
        // 0.
        if (!element.is_object() || !element.contains("id")) continue;
        const bool hasFile = element.contains("file");
        if (!hasFile && !element.contains("url")) continue;
        ids.push_back(element.at("id").get<std::string>());
        locations.push_back(element.at(hasFile ? "file" : "url").get<std::string>());
        types.push_back(hasFile ? DataRefTypeFile : DataRefTypeUrl);
    }
}

ConstCharPointer DataRefList::datarefIdAtIndex(Index index) const
{
    // The pointer refers to the string stored in the list, so it must not be used after the list
    // is destroyed.
    return index < ids.size() ? ids[index].c_str() : "";
}

ConstCharPointer DataRefList::datarefLocationAtIndex(Index index) const
{
    return index < locations.size() ? locations[index].c_str() : "";
}

DataRefType DataRefList::datarefTypeAtIndex(Index index) const
{
    return index < types.size() ? types[index] : DataRefTypeFile;
}

} // namespace TARQ
