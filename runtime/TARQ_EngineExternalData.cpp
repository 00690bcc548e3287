// The engine's external-data layer: records of the patcher's named data
// references, the handler's per-block bracket, and the queued requests.
#include "TARQ_Engine.h"
#include "TARQ_Platform.h"

namespace TARQ {

namespace {

// Lets a null name, file or URL be stored as empty text, since a string must not be built from a
// null pointer.
ConstCharPointer orEmpty(ConstCharPointer text) { return text ? text : ""; }

constexpr ConstCharPointer NoDataRefMessage = "_dataRef must be non null";

} // namespace

ExternalDataRef::ExternalDataRef(DataRefIndex index_, DataRef* dataRef_)
    : index(index_), dataRef(dataRef_), id(orEmpty(dataRef_ ? dataRef_->name : nullptr)),
      file(orEmpty(dataRef_ ? dataRef_->file : nullptr)), url(orEmpty(dataRef_ ? dataRef_->url : nullptr)),
      currentData(dataRef_ ? dataRef_->data : nullptr)
{
}

// Counts the offered list, which leaves out internal and unnamed references. If the patcher's
// reference 0 is internal and 1 is named, list index 0 stands for the record whose index is 1.
DataRefIndex Engine::getNumExternalDataRefs() const
{
    return static_cast<DataRefIndex>(externalDataRefList.size());
}

ConstCharPointer Engine::getExternalDataId(DataRefIndex index) const
{
    if (index < 0 || index >= getNumExternalDataRefs()) return "";
    return externalDataRefList[static_cast<std::size_t>(index)]->getId();
}

ExternalDataInfo Engine::getExternalDataInfo(DataRefIndex index) const
{
    ExternalDataInfo info;
    if (index < 0 || index >= getNumExternalDataRefs()) return info;
    const ExternalDataRef& ref = *externalDataRefList[static_cast<std::size_t>(index)];
    info.type = ref.dataRef ? ref.dataRef->type.type : DataType::Untyped;
    info.file = ref.getFile();
    info.url = ref.getUrl();
    return info;
}

void Engine::setExternalDataHandler(ExternalDataHandler* handler)
{
    externalDataHandler.store(handler);
}

// Only queues the request; applyQueuedExternalData installs it from beginProcessDataRefs. The
// pointer is stored without a copy, so the memory must stay valid until it is released.
void Engine::setExternalData(ConstCharPointer id, char* data, Index sizeInBytes, DataType type,
                             ExternalDataReleaseCallback releaseCallback)
{
    auto it = externalDataRefMap.find(String(orEmpty(id)));
    if (it == externalDataRefMap.end()) return;
    // Only the type code is read here; the processing thread never rewrites it
    // (a set or update only installs data of the same code).
    const DataRef* dataRef = it->second->dataRef;
    // On a mismatch nothing is queued and releaseCallback is not called; the reference keeps its
    // present data.
    if (!dataRef || dataRef->type.type == DataType::Untyped || dataRef->type.type != type.type) return;

    ExternalDataEvent event;
    event.id = std::make_shared<const String>(it->first);
    event.data = data;
    event.sizeInBytes = sizeInBytes;
    event.type = type;
    event.action = ExternalDataEvent::Set;
    event.releaseCallback = std::move(releaseCallback);
    externalDataQueue.enqueue(std::move(event));
    // Raised after the enqueue: in the other order the processing thread could take the flag, find
    // the queue empty and leave the event waiting for a later raise.
    externalDataPending.raise();
}

// The id is not looked up here; an unknown one is dropped when the queue is applied.
void Engine::releaseExternalData(ConstCharPointer id)
{
    ExternalDataEvent event;
    event.id = std::make_shared<const String>(orEmpty(id));
    event.action = ExternalDataEvent::Release;
    externalDataQueue.enqueue(std::move(event));
    externalDataPending.raise();
}

// Lets go of the old data before the new pointer overwrites it. The callback run here is the one
// that came with the old data, so callers install a new one only afterwards.
void Engine::replaceExternalData(ExternalDataRef& ref, char* data, Index sizeInBytes)
{
    Platform::instance()->assertTrue(ref.dataRef != nullptr, NoDataRefMessage);
    DataRef& dr = *ref.dataRef;
    if (ref.releaseCallback && dr.data && dr.data != data) ref.releaseCallback(ref.getId(), dr.data);
    if (dr.ownsMemory && dr.data != data) Platform::instance()->free(dr.data);
    dr.data = data;
    dr.sizeInBytes = sizeInBytes;
    // The new memory belongs to whoever supplied it, so the platform must not free it later.
    dr.ownsMemory = false;
    // Mirrors dr.data, so that the pointer can still be passed to the release callback once
    // dataRef has been reset by a patcher change.
    ref.currentData = data;
}

// Leaves the type code untouched, so a later set with the same code is still accepted.
void Engine::clearExternalData(ExternalDataRef& ref)
{
    Platform::instance()->assertTrue(ref.dataRef != nullptr, NoDataRefMessage);
    DataRef& dr = *ref.dataRef;
    if (ref.releaseCallback && dr.data) ref.releaseCallback(ref.getId(), dr.data);
    if (dr.ownsMemory && dr.data) Platform::instance()->free(dr.data);
    dr.data = nullptr;
    dr.sizeInBytes = 0;
    dr.ownsMemory = false;
    ref.currentData = nullptr;
}

namespace {

// The type code is equal by the caller's check; it is not rewritten, so that
// clients reading it in setExternalData never race with this write.
void takeFormat(DataRef& dr, const DataType& type)
{
    if (dr.type.type != type.type) dr.type.type = type.type;
    dr.type.channels = type.channels;
    dr.type.samplerate = type.samplerate;
}

} // namespace

void Engine::scheduleDataRefUpdated(const ExternalDataRef& ref)
{
    DataRefEvent event;
    // This is the patcher's own numbering, not the position in the offered list.
    event.dataRefIndex = ref.index;
    event.time = currentTime;
    event.type = DataRefEvent::Updated;
    event.target = nullptr;   // the patcher
    scheduleEvent(event);
}

void Engine::updateDataRef(DataRefIndex index, char* data, Index sizeInBytes, DataType type)
{
    // An index outside the offered list names no reference: ignored.
    if (index < 0 || index >= getNumExternalDataRefs()) return;
    ExternalDataRef& ref = *externalDataRefList[static_cast<std::size_t>(index)];
    Platform::instance()->assertTrue(ref.dataRef != nullptr, NoDataRefMessage);
    // Unlike setExternalData, which ignores a request with another type code, a mismatch here
    // empties the reference. The patcher is told in both cases.
    if (ref.dataRef->type.type != DataType::Untyped && ref.dataRef->type.type == type.type) {
        replaceExternalData(ref, data, sizeInBytes);
        takeFormat(*ref.dataRef, type);
    } else {
        clearExternalData(ref);
    }
    scheduleDataRefUpdated(ref);
}

void Engine::releaseDataRef(DataRefIndex index)
{
    if (index < 0 || index >= getNumExternalDataRefs()) return;
    ExternalDataRef& ref = *externalDataRefList[static_cast<std::size_t>(index)];
    clearExternalData(ref);
    scheduleDataRefUpdated(ref);
}

// The handler goes first and the queue second, so when both set the same reference in one block,
// the queued data remains.
void Engine::beginProcessDataRefs()
{
    ExternalDataHandler* handler = externalDataHandler.load();
    if (handler && !externalDataRefList.empty()) {
        handler->processBeginCallback(getNumExternalDataRefs(), externalDataRefList.data(),
                                      updateRefCallback, releaseRefCallback);
    }

    if (externalDataPending.take()) applyQueuedExternalData();
}

void Engine::applyQueuedExternalData()
{
    ExternalDataEvent event;
    // Requests apply in queue order: with A and then B set for one id, B replaces A and A's
    // callback receives A.
    while (externalDataQueue.dequeue(event)) {
        if (!event.id) continue;
        auto it = externalDataRefMap.find(*event.id);
        if (it == externalDataRefMap.end()) continue;   // unknown id: data not taken
        ExternalDataRef& ref = *it->second;
        if (event.action == ExternalDataEvent::Set) {
            replaceExternalData(ref, event.data, event.sizeInBytes);
            takeFormat(*ref.dataRef, event.type);
            // Must follow replaceExternalData, which still needs the previous callback for the
            // previous data.
            ref.releaseCallback = std::move(event.releaseCallback);
        } else if (event.action == ExternalDataEvent::Release) {
            clearExternalData(ref);
            ref.releaseCallback = nullptr;
        } else {
            continue;
        }
        scheduleDataRefUpdated(ref);
    }
}

void Engine::endProcessDataRefs()
{
    ExternalDataHandler* handler = externalDataHandler.load();
    if (!handler || externalDataRefList.empty()) return;
    handler->processEndCallback(getNumExternalDataRefs(), externalDataRefList.data());
    // Cleared only after the end callback, so the handler can still see which references were
    // touched in this block.
    for (ExternalDataRef* ref : externalDataRefList) {
        if (ref->dataRef) ref->dataRef->touched = false;
    }
}

// Matches records to the patcher's references by name. Going from references a and b to b and c,
// the record of b is reused with its callback, c gets a new one, and a is released and erased.
void Engine::updateExternalDataRefs()
{
    for (auto& entry : externalDataRefMap) entry.second->dataRef = nullptr;   // stale until seen again
    externalDataRefList.clear();
    const DataRefIndex count = patcher->getNumDataRefs();
    // A negative count would become a huge size in the cast.
    if (count > 0) externalDataRefList.reserve(static_cast<std::size_t>(count));

    for (DataRefIndex i = 0; i < count; ++i) {
        DataRef* dataRef = patcher->getDataRef(i);
        if (!dataRef || dataRef->internal || !dataRef->name || !dataRef->name[0]) continue;
        auto it = externalDataRefMap.find(String(dataRef->name));
        ExternalDataRef* ref;
        if (it != externalDataRefMap.end()) {
            ref = it->second.get();
            if (ref->releaseCallback && ref->currentData && ref->currentData != dataRef->data)
                ref->releaseCallback(ref->getId(), ref->currentData);
            // The same name can sit at another index in the new patcher.
            ref->index = i;
            ref->dataRef = dataRef;
            ref->file = String(orEmpty(dataRef->file));
            ref->url = String(orEmpty(dataRef->url));
        } else {
            auto created = std::make_shared<ExternalDataRef>(i, dataRef);
            // Stays valid after the move, because the map then owns the same heap object.
            ref = created.get();
            externalDataRefMap.emplace(String(dataRef->name), std::move(created));
        }
        externalDataRefList.push_back(ref);
    }

    // Records whose dataRef is still null were not seen above, so they are not in the list either,
    // and erasing them leaves no dangling pointer there.
    for (auto it = externalDataRefMap.begin(); it != externalDataRefMap.end();) {
        ExternalDataRef& ref = *it->second;
        if (ref.dataRef) {
            ++it;
            continue;
        }
        if (ref.releaseCallback && ref.currentData) ref.releaseCallback(ref.getId(), ref.currentData);
        it = externalDataRefMap.erase(it);
    }
}

} // namespace TARQ
