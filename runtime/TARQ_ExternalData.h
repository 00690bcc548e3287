// External data: the engine's records of a patcher's named data buffers that
// the host may fill, the handler the host implements to bind memory to them,
// and the requests other threads queue to set or release that memory.
// The handler is called [audio]; the requests are values: [any].
#pragma once

#include "TARQ_DataRef.h"
#include "TARQ_String.h"

#include <functional>
#include <memory>

namespace TARQ {

class Engine;

// Told when memory the host handed over is no longer used by the engine:
// (the reference's id, the data pointer that was handed over). Runs on the
// processing thread (or on the thread that replaces the patcher).
using ExternalDataReleaseCallback = std::function<void(ConstCharPointer id, char* data)>;

// The engine's record of one named, non-internal data reference of the
// current patcher. Shared by the engine's map (by id) and its list; the
// handler sees it read-only. Lives until a patcher replacement no longer
// names it, or until the engine is destroyed.
class ExternalDataRef {
public:
    ExternalDataRef(DataRefIndex index, DataRef* dataRef);

    // The reference's index in the patcher (the index given to getDataRef).
    DataRefIndex getIndex() const { return index; }
    // The patcher's record; null only while a replacement rebuilds the records.
    const DataRef* getDataRef() const { return dataRef; }
    ConstCharPointer getId() const { return id.c_str(); }
    ConstCharPointer getFile() const { return file.c_str(); }   // "" when none
    ConstCharPointer getUrl() const { return url.c_str(); }     // "" when none
    // The data ref's data, or, without a data ref, the data the engine last put in.
    const char* getData() const { return dataRef ? dataRef->data : currentData; }
    Index getSizeInBytes() const { return dataRef ? dataRef->sizeInBytes : 0; }
    // The data ref's type; Untyped without a data ref.
    DataType getType() const { return dataRef ? dataRef->type : DataType{}; }

private:
    friend class Engine;

    DataRefIndex index;
    DataRef* dataRef;                              // the patcher's; not owned
    String id;
    String file;
    String url;
    char* currentData;                             // last data the engine put in, or none
    ExternalDataReleaseCallback releaseCallback;   // empty until a set installs one
};

// What getExternalDataInfo answers. The texts belong to the engine's record
// and stay valid until the next patcher replacement.
struct ExternalDataInfo {
    std::int32_t type = DataType::Untyped;   // the data ref's DataType code
    ConstCharPointer file = "";
    ConstCharPointer url = "";
};

// A set or release request, queued by a client thread and applied by the
// processing thread at the start of the next block.
struct ExternalDataEvent {
    enum EventAction : std::int32_t { Set = 1, Release = 2 };

    std::shared_ptr<const String> id;             // the reference's name
    char* data = nullptr;                         // handed over to the engine (none for a release)
    Index sizeInBytes = 0;
    DataType type;
    EventAction action = Set;
    ExternalDataReleaseCallback releaseCallback;  // installed with the data
};

using ConstRefList = const ExternalDataRef* const*;
// Valid only during processBeginCallback; index is the position in the list.
// Installs data of the given type (or empties the reference when the type does
// not match the reference's), then tells the patcher.
using UpdateRefCallback = std::function<void(DataRefIndex index, char* data, Index sizeInBytes, DataType type)>;
// Valid only during processBeginCallback; empties the reference, then tells the patcher.
using ReleaseRefCallback = std::function<void(DataRefIndex index)>;

// Implemented by the host side. Both operations run on the processing thread,
// inside the block, and only in blocks where the engine has at least one
// reference.
class ExternalDataHandler {
public:
    virtual ~ExternalDataHandler() = default;

    // Block start, before any event of the block is delivered. refList holds
    // numRefs records; update and release act at once.
    virtual void processBeginCallback(DataRefIndex numRefs, ConstRefList refList,
                                      const UpdateRefCallback& updateDataRef,
                                      const ReleaseRefCallback& releaseDataRef) = 0;
    // Block end, after the patcher's processing, with the same list. The
    // engine clears each data ref's touched flag afterwards.
    virtual void processEndCallback(DataRefIndex numRefs, ConstRefList refList) = 0;
};

} // namespace TARQ
