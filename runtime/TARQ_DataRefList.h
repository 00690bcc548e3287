// The list of data references a patcher description names, read from JSON.
// [any]: one thread at a time per list.
#pragma once

#include "TARQ_Types.h"

#include <string>
#include <vector>

namespace TARQ {

enum DataRefType : std::int32_t {
    DataRefTypeFile = 0,
    DataRefTypeUrl = 1
};

// Built from JSON text: every element of the parsed value (array element or
// object member) that is an object with a string "id" and a string "file" or
// "url". Bad JSON throws the JSON library's exceptions: its parse error for
// a syntax error, its out-of-range error for a number beyond a double's
// range, its type error for a member of the wrong kind. Read-only after
// construction.
class DataRefList {
public:
    explicit DataRefList(ConstCharPointer json);

    Index size() const { return ids.size(); }
    // "" when index is not below size().
    ConstCharPointer datarefIdAtIndex(Index index) const;
    // The file when the element had one, else its url; "" past the end.
    ConstCharPointer datarefLocationAtIndex(Index index) const;
    // DataRefTypeFile past the end.
    DataRefType datarefTypeAtIndex(Index index) const;

private:
    std::vector<std::string> ids;
    std::vector<std::string> locations;
    std::vector<DataRefType> types;
};

} // namespace TARQ
