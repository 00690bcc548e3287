// Host-side sources for the engine's external data references: "buffer~"
// objects for 32-bit audio references (shared memory in whichever direction
// changed last), sound files and downloads for 64-bit ones.
#pragma once

#include "TARQ.h"
#include "zell.h"

#include <readerwriterqueue/readerwriterqueue.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Record of host class "tarq_bufferref": binds one engine reference to the
// "buffer~" of a name.
struct _tarq_bufferref {
    lx9::zavo::object ob;
    lx9::zavo::buffer_ref* bufferRef;
    lx9::zavo::symbol* name;
    void* lastAddress;     // sample memory last bound between engine and buffer
    void* pendingAddress;  // the buffer's memory when the engine memory was handed to it
    int8_t locked;         // samples locked for the current block
    int8_t pending;        // the buffer has not yet switched to the engine memory
};

// One loaded sound file, owned by whichever loader field holds it.
struct tarq_loader_record {
    int64_t channels = 0;
    int64_t frames = 0;
    double sampleRate = 0;
    uint64_t bytes = 0;
    void* data = nullptr;  // float or double samples, interleaved as read
    bool doubles = false;
};

// Record of host class "tarq_data_loader": reads a sound file (downloading
// it first for a URL) on the main thread and hands it to the engine on the
// processing thread.
struct _tarq_data_loader {
    lx9::zavo::object ob;
    int32_t dataType;  // 2: 64-bit samples; any other value: 32-bit
    lx9::zavo::symbol* lastRequested;
    lx9::zavo::object* remoteResource;
    std::atomic<tarq_loader_record*>* pendingRecord;  // published by the main thread
    tarq_loader_record* currentRecord;                // used by the engine now
    tarq_loader_record* unretired;                    // replaced, waiting for room in the retire queue
    moodycamel::ReaderWriterQueue<tarq_loader_record*>* retire;  // processing thread -> main thread
    lx9::zavo::qelem* drainQelem;
};

// Plain functions of the two host classes (object pointer first).
void tarq_bufferref_register();
_tarq_bufferref* tarq_bufferref_new(lx9::zavo::symbol* name);
void tarq_bufferref_free(_tarq_bufferref* x);
lx9::zavo::errcode tarq_bufferref_notify(_tarq_bufferref* x, lx9::zavo::symbol* s, lx9::zavo::symbol* msg,
                                         void* sender, void* data);
float* tarq_bufferref_lock(_tarq_bufferref* x);
bool tarq_bufferref_islocked(_tarq_bufferref* x);
void tarq_bufferref_unlock(_tarq_bufferref* x);
void tarq_bufferref_setdirty(_tarq_bufferref* x);
void tarq_bufferref_setname(_tarq_bufferref* x, lx9::zavo::symbol* name);
lx9::zavo::symbol* tarq_bufferref_getname(_tarq_bufferref* x);
void tarq_bufferref_setlastaddress(_tarq_bufferref* x, void* p);
void* tarq_bufferref_getlastaddress(_tarq_bufferref* x);
bool tarq_bufferref_buffer_exists(_tarq_bufferref* x);
void tarq_bufferref_make_pending(_tarq_bufferref* x, void* p);
bool tarq_bufferref_ispending(_tarq_bufferref* x);

void tarq_data_loader_register();
_tarq_data_loader* tarq_data_loader_new(int32_t dataType);
void tarq_data_loader_free(_tarq_data_loader* x);
void tarq_data_loader_load(_tarq_data_loader* x, const char* path);
bool tarq_path_is_url(const char* text);
void tarq_data_loader_file(_tarq_data_loader* x, const char* path);
void tarq_data_loader_url(_tarq_data_loader* x, const char* url);
lx9::zavo::errcode tarq_data_loader_notify(_tarq_data_loader* x, lx9::zavo::symbol* s, lx9::zavo::symbol* msg,
                                           void* sender, void* data);
lx9::zavo::symbol* tarq_data_loader_get_last_requested(_tarq_data_loader* x);
void tarq_data_loader_drain(_tarq_data_loader* x);
void tarq_data_loader_storefile(_tarq_data_loader* x, short pathId, const char* fileName);

namespace TARQ {
// [audio, scheduler] Shares memory between one reference and its buffer.
void DataRefBindZavoBuffer(DataRefIndex index, const ExternalDataRef* ref, _tarq_bufferref* bufferref,
                           const UpdateRefCallback& update, const ReleaseRefCallback& release);
// [audio, scheduler] Ends the block's use of the buffer.
void DataRefUnbindZavoBuffer(const ExternalDataRef* ref, _tarq_bufferref* bufferref);
// [audio, scheduler] Hands the newest loaded record to the engine.
void DataLoaderHandoffData(DataRefIndex index, const ExternalDataRef* ref, _tarq_data_loader* loader,
                           const UpdateRefCallback& update, const ReleaseRefCallback& release);
}  // namespace TARQ

class ZavoExternalDataHandler : public TARQ::ExternalDataHandler {
public:
    // [main] Gives every engine reference its host source and installs
    // itself as the engine's handler.
    ZavoExternalDataHandler(lx9::zell::object_base* owner, TARQ::CoreObject& core);
    // [main] Frees the reference objects and loaders, then the "buffer~"
    // objects it made.
    ~ZavoExternalDataHandler() override;

    void processBeginCallback(TARQ::DataRefIndex numRefs, TARQ::ConstRefList refList,
                              const TARQ::UpdateRefCallback& updateDataRef,
                              const TARQ::ReleaseRefCallback& releaseDataRef) override;
    void processEndCallback(TARQ::DataRefIndex numRefs, TARQ::ConstRefList refList) override;

    // For tests: the bindings by engine reference index.
    const std::vector<std::pair<_tarq_bufferref*, _tarq_data_loader*>>& bindings() const { return refBindings; }

private:
    using ref_attribute = lx9::zell::attribute<lx9::zell::symbol, lx9::zell::threadsafe::no>;

    TARQ::CoreObject& core_;
    std::vector<std::pair<_tarq_bufferref*, _tarq_data_loader*>> refBindings;
    std::vector<std::unique_ptr<ref_attribute>> refAttributes;
    std::vector<lx9::zavo::object*> bufferObjects;
};
