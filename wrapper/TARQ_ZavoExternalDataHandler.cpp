/*
 * Connects the engine's external data refs to named host buffers and to audio files loaded from
 * disk or a URL. The handler's constructor makes one binding per ref, in ref order: a
 * tarq_bufferref for 32-bit audio, a tarq_data_loader for 64-bit audio that names a file, or an
 * empty pair. Before a block each buffer is locked and synchronised, or a newly loaded record is
 * handed to the engine; after the block the buffers are unlocked. Loaded records reach the
 * processing thread through an atomic pointer, and replaced ones go back through a queue, so that
 * thread does not free them.
 */
#include "TARQ_ZavoExternalDataHandler.h"

#include <cstring>
#include <limits>
#include <new>

namespace zavo = lx9::zavo;
namespace zell = lx9::zell;

namespace {

// Both class pointers stay null until the register functions run. The two "new" functions allocate
// from them, so registration must come first.
zavo::hclass* s_tarq_bufferref_class = nullptr;
zavo::hclass* s_tarq_data_loader_class = nullptr;

zavo::symbol* sym(const char* text) { return zavo::gensym(text); }

// Sends a message by name with up to four arguments and returns the raw pointer-sized result,
// which callers cast back to an integer where one is meant. The name is looked up on each call, so
// the per-block code uses a static symbol and object_method_imp instead.
void* method(void* x, const char* name, void* a = nullptr, void* b = nullptr, void* c = nullptr, void* d = nullptr)
{
    return zavo::object_method_imp(x, sym(name), a, b, c, d, nullptr, nullptr, nullptr, nullptr);
}

void* asArg(intptr_t v) { return reinterpret_cast<void*>(v); }

// The file types a loader looks for, as four-character codes.
const uint32_t s_types[14] = {
    ZAVO_FOURCC('A', 'I', 'F', 'F'), ZAVO_FOURCC('A', 'I', 'F', 'C'), ZAVO_FOURCC('U', 'L', 'A', 'W'),
    ZAVO_FOURCC('W', 'A', 'V', 'E'), ZAVO_FOURCC('F', 'L', 'A', 'C'), ZAVO_FOURCC('S', 'd', '2', 'f'),
    ZAVO_FOURCC('Q', 'Q', 'Q', 'Q'), ZAVO_FOURCC('B', 'I', 'N', 'A'), ZAVO_FOURCC('N', 'x', 'T', 'S'),
    ZAVO_FOURCC('M', 'p', '3', ' '), ZAVO_FOURCC('D', 'A', 'T', 'A'), ZAVO_FOURCC('M', '4', 'a', ' '),
    ZAVO_FOURCC('C', 'A', 'F', ' '), ZAVO_FOURCC('w', 'v', '6', '4'),
};

// The doubles flag must describe how data was allocated, because delete[] needs the original
// element type. Null is accepted, so callers pass their pointers unchecked.
void freeRecord(tarq_loader_record* rec)
{
    if (!rec) return;
    if (rec->doubles) delete[] static_cast<double*>(rec->data);
    else delete[] static_cast<float*>(rec->data);
    delete rec;
}

// The result can be null when there is no buffer behind the name, and callers that use the object
// test for that.
zavo::object* bufferObjectOf(_tarq_bufferref* x) { return x ? zavo::buffer_ref_getobject(x->bufferRef) : nullptr; }

}  // namespace

// ------------------------------------------------------------ tarq_bufferref

void tarq_bufferref_register()
{
    if (s_tarq_bufferref_class) return;
    zavo::symbol* nobox = sym("nobox");
    // A second plug-in built from these sources may have filed the class
    // already; its records have the same layout.
    if ((s_tarq_bufferref_class = zavo::class_findbyname(nobox, sym("tarq_bufferref")))) return;
    zavo::hclass* c = zavo::class_new("tarq_bufferref", zell::host_method(&tarq_bufferref_new),
                                      zell::host_method(&tarq_bufferref_free), static_cast<long>(sizeof(_tarq_bufferref)),
                                      nullptr, zavo::A_NATIVE, 0);
    zavo::class_addmethod(c, zell::host_method(&tarq_bufferref_notify), "notify", zavo::A_NATIVE, 0);
    zavo::class_register(nobox, c);
    s_tarq_bufferref_class = c;
}

_tarq_bufferref* tarq_bufferref_new(zavo::symbol* name)
{
    auto* x = static_cast<_tarq_bufferref*>(zavo::object_alloc(s_tarq_bufferref_class));
    if (!x) return nullptr;
    // The new object is given as the owner of the buffer ref, and tarq_bufferref_notify forwards
    // the notifications it receives to that ref.
    x->bufferRef = zavo::buffer_ref_new(&x->ob, name);
    x->name = name;
    // A null address means that engine and buffer have not yet agreed on any memory.
    x->lastAddress = nullptr;
    x->pendingAddress = nullptr;
    x->locked = 0;
    x->pending = 0;
    return x;
}

void tarq_bufferref_free(_tarq_bufferref* x)
{
    if (x && x->bufferRef) zavo::object_free(x->bufferRef);
}

zavo::errcode tarq_bufferref_notify(_tarq_bufferref* x, zavo::symbol* s, zavo::symbol* msg, void* sender, void* data)
{
    return zavo::buffer_ref_notify(x->bufferRef, s, msg, sender, data);
}

// Locks the samples for the coming block and records whether there is something to unlock. A
// pending hand-over ends as soon as the buffer shows another address than before: with
// pendingAddress at A, a lock that returns A keeps it pending, and one that returns B clears it.
float* tarq_bufferref_lock(_tarq_bufferref* x)
{
    float* p = zavo::buffer_locksamples(bufferObjectOf(x));
    x->locked = p != nullptr;
    if (x->pending) x->pending = p == x->pendingAddress;
    return p;
}

bool tarq_bufferref_islocked(_tarq_bufferref* x) { return x->locked != 0; }
// The caller must hold the lock. DataRefUnbindZavoBuffer tests locked first.
void tarq_bufferref_unlock(_tarq_bufferref* x) { zavo::buffer_unlocksamples(bufferObjectOf(x)); }
void tarq_bufferref_setdirty(_tarq_bufferref* x) { zavo::buffer_setdirty(bufferObjectOf(x)); }

// Leaves lastAddress alone on purpose of the sync: if the engine still holds that memory, the next
// bind sees a different host address and takes over the samples of the newly named buffer.
void tarq_bufferref_setname(_tarq_bufferref* x, zavo::symbol* name)
{
    x->name = name;
    zavo::buffer_ref_set(x->bufferRef, name);
}

zavo::symbol* tarq_bufferref_getname(_tarq_bufferref* x) { return x->name; }
void tarq_bufferref_setlastaddress(_tarq_bufferref* x, void* p) { x->lastAddress = p; }
void* tarq_bufferref_getlastaddress(_tarq_bufferref* x) { return x->lastAddress; }
bool tarq_bufferref_buffer_exists(_tarq_bufferref* x) { return zavo::buffer_ref_exists(x->bufferRef) != 0; }

// p is the address the buffer had before it was offered the engine's memory, which
// tarq_bufferref_lock compares against.
void tarq_bufferref_make_pending(_tarq_bufferref* x, void* p)
{
    x->pending = 1;
    x->pendingAddress = p;
}

bool tarq_bufferref_ispending(_tarq_bufferref* x) { return x->pending != 0; }

// ----------------------------------------------------------- tarq_data_loader

void tarq_data_loader_register()
{
    sym("close");
    sym("error");
    sym("open");
    if (s_tarq_data_loader_class) return;
    zavo::symbol* nobox = sym("nobox");
    if ((s_tarq_data_loader_class = zavo::class_findbyname(nobox, sym("tarq_data_loader")))) return;
    zavo::hclass* c = zavo::class_new("tarq_data_loader", zell::host_method(&tarq_data_loader_new),
                                      zell::host_method(&tarq_data_loader_free),
                                      static_cast<long>(sizeof(_tarq_data_loader)), nullptr, zavo::A_NATIVE, 0);
    zavo::class_addmethod(c, zell::host_method(&tarq_data_loader_notify), "notify", zavo::A_NATIVE, 0);
    zavo::class_register(nobox, c);
    s_tarq_data_loader_class = c;
}

// A dataType of 2 makes the loader keep samples as doubles; other values keep floats.
_tarq_data_loader* tarq_data_loader_new(int32_t dataType)
{
    auto* x = static_cast<_tarq_data_loader*>(zavo::object_alloc(s_tarq_data_loader_class));
    if (!x) return nullptr;
    x->dataType = dataType;
    x->lastRequested = nullptr;
    x->remoteResource = nullptr;
    // The object's memory comes from object_alloc, which runs no C++ constructors, so the atomic
    // and the queue are created with new and deleted in tarq_data_loader_free.
    x->pendingRecord = new std::atomic<tarq_loader_record*>(nullptr);
    x->currentRecord = nullptr;
    x->unretired = nullptr;
    // Single-producer, single-consumer queue: the processing thread puts replaced records in and
    // the drain callback takes them out. try_enqueue fails when it is full instead of allocating.
    x->retire = new moodycamel::ReaderWriterQueue<tarq_loader_record*>(63);
    x->drainQelem = zavo::qelem_new(x, zell::host_method(&tarq_data_loader_drain));
    return x;
}

// Frees the records in all four places they can be: pending, current, waiting and queued. The
// engine may have been given the data of the current record, so the loader must be out of the
// processing path before this runs.
void tarq_data_loader_free(_tarq_data_loader* x)
{
    if (!x) return;
    if (x->pendingRecord) {
        freeRecord(x->pendingRecord->exchange(nullptr));
        delete x->pendingRecord;
        x->pendingRecord = nullptr;
    }
    freeRecord(x->currentRecord);
    x->currentRecord = nullptr;
    freeRecord(x->unretired);
    x->unretired = nullptr;
    if (x->remoteResource) zavo::object_free(x->remoteResource);
    x->remoteResource = nullptr;
    // The drain callback goes before the queue it reads, so it cannot run on a deleted queue.
    if (x->drainQelem) zavo::qelem_free(x->drainQelem);
    x->drainQelem = nullptr;
    if (x->retire) {
        tarq_loader_record* rec = nullptr;
        while (x->retire->try_dequeue(rec)) freeRecord(rec);
        delete x->retire;
        x->retire = nullptr;
    }
}

// Any "://" in the text makes it a URL, so "C:/a.wav" counts as a file. Null gives false.
bool tarq_path_is_url(const char* text) { return text && std::strstr(text, "://") != nullptr; }

void tarq_data_loader_load(_tarq_data_loader* x, const char* path)
{
    if (!x || !path) return;
    if (tarq_path_is_url(path)) tarq_data_loader_url(x, path);
    else tarq_data_loader_file(x, path);
}

void tarq_data_loader_file(_tarq_data_loader* x, const char* path)
{
    // Set before the search, so that a download still running for an earlier URL no longer matches
    // and its notification is ignored.
    x->lastRequested = sym(path);
    char name[zavo::ZAVO_PATH_MAX];
    zavo::strncpy_zero(name, path, zavo::ZAVO_PATH_MAX);
    short pathId = 0;
    uint32_t foundType = 0;
    char full[zavo::ZAVO_PATH_MAX] = {0};
    char fileName[zavo::ZAVO_PATH_MAX] = {0};
    // Three steps, each needing the one before: find the file by name, form its absolute path,
    // then split that into the folder id and bare file name that storefile expects. If one fails,
    // the data loaded earlier stays in use.
    if (zavo::locatefile_extended(name, &pathId, &foundType, s_types, 14) != 0 ||
        zavo::path_toabsolutesystempath(pathId, name, full) != zavo::ERR_NONE ||
        zavo::path_frompathname(full, &pathId, fileName) != 0) {
        zavo::object_error(nullptr, "%s: can't open file", path);
        return;
    }
    tarq_data_loader_storefile(x, pathId, fileName);
}

void tarq_data_loader_url(_tarq_data_loader* x, const char* url)
{
    static zavo::symbol* const download = sym("download");
    x->lastRequested = sym(url);
    // One download object is created on first need and used again for later URLs. Attaching to it
    // is what brings its messages to tarq_data_loader_notify.
    if (!x->remoteResource) {
        x->remoteResource = static_cast<zavo::object*>(zavo::object_new_imp(
            sym("nobox"), sym("remote_resource"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        if (x->remoteResource) zavo::object_attach_byptr_register(x, x->remoteResource, sym("nobox"));
    }
    if (!x->remoteResource) {
        zavo::object_error(nullptr, "Couldn't download file from %s", url);
        return;
    }
    zell::atom a(x->lastRequested);
    // The call only starts the download. The file is read when the "complete" notification
    // arrives.
    zavo::object_method_typed(x->remoteResource, download, 1, &a, nullptr);
}

zavo::errcode tarq_data_loader_notify(_tarq_data_loader* x, zavo::symbol*, zavo::symbol* msg, void* sender, void*)
{
    static zavo::symbol* const complete = sym("complete");
    static zavo::symbol* const error = sym("error");
    static zavo::symbol* const remote = sym("remote_resource");
    if (!x || !sender || !zavo::object_classname_compare(sender, remote)) return 0;
    // Symbols are unique per text, so comparing pointers compares the URLs. Only the latest
    // request may replace the data, even if an older one finishes later.
    auto* url = static_cast<zavo::symbol*>(method(sender, "geturl"));
    if (url != x->lastRequested) return 0;  // an older request
    if (msg == complete) {
        auto* file = static_cast<zavo::symbol*>(method(sender, "filename"));
        const auto vol = static_cast<short>(reinterpret_cast<intptr_t>(method(sender, "vol")));
        if (file && vol != -1) {
            tarq_data_loader_storefile(x, vol, file->name);
            return 0;
        }
    } else if (msg != error) {
        return 0;
    }
    // Reached on "error", and also on "complete" when there is no file name or the folder id is
    // -1.
    zavo::object_error(nullptr, "Couldn't download file from %s", url ? url->name : "unknown url");
    return 0;
}

zavo::symbol* tarq_data_loader_get_last_requested(_tarq_data_loader* x) { return x->lastRequested; }

// Consumer side of the retire queue, run from the qelem. It empties the queue, so several retired
// records can share one wake-up.
void tarq_data_loader_drain(_tarq_data_loader* x)
{
    if (!x || !x->retire) return;
    tarq_loader_record* rec = nullptr;
    while (x->retire->try_dequeue(rec)) freeRecord(rec);
}

// Reads a whole file into a new record and publishes it with an atomic exchange. The record must
// be complete before that point, since the processing thread may take it at once. Each early
// return leaves the previous data in place.
void tarq_data_loader_storefile(_tarq_data_loader* x, short pathId, const char* fileName)
{
    auto* sf = static_cast<zavo::object*>(zavo::object_new_imp(sym("nobox"), sym("jsoundfile"), nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!sf) return;
    // "open" answers null for success, so any other result is a failure.
    if (method(sf, "open", asArg(pathId), const_cast<char*>(fileName)) != nullptr) {
        zavo::object_free(sf);
        return;
    }
    const auto channels = static_cast<int64_t>(reinterpret_cast<intptr_t>(method(sf, "getchannelcount")));
    const auto frames = static_cast<int64_t>(reinterpret_cast<intptr_t>(method(sf, "getlength")));
    const auto rate = static_cast<double>(reinterpret_cast<intptr_t>(method(sf, "getsr")));
    // A file that reports a negative size, or one too large to hold, is
    // skipped like one that does not open.
    if (channels < 0 || frames < 0 || (channels > 0 && frames > std::numeric_limits<int64_t>::max() / 8 / channels)) {
        method(sf, "close");
        zavo::object_free(sf);
        return;
    }
    // The check above keeps this product, and the product times 8, within 64 bits. With 2
    // channels, up to 576460752303423487 frames pass. Zero channels or frames give an empty record
    // of 0 bytes.
    const int64_t n = channels * frames;
    auto rec = std::make_unique<tarq_loader_record>();
    rec->channels = channels;
    rec->frames = frames;
    rec->sampleRate = rate;
    std::unique_ptr<float[]> floats;
    try {
        // The trailing parentheses zero the samples, so frames that the read does not fill are
        // silent.
        floats.reset(new float[static_cast<size_t>(n)]());
    } catch (const std::bad_alloc&) {
        method(sf, "close");
        zavo::object_free(sf);
        return;
    }
    method(sf, "readfloats", floats.get(), asArg(0), asArg(static_cast<intptr_t>(frames)),
           asArg(static_cast<intptr_t>(channels)));
    method(sf, "close");
    zavo::object_free(sf);
    // The file is read as floats in either case and widened here for a 64-bit ref. 2 channels of
    // 1000 frames are 2000 samples: 16000 bytes as doubles, 8000 as floats.
    if (x->dataType == 2) {
        std::unique_ptr<double[]> doubles;
        try {
            doubles.reset(new double[static_cast<size_t>(n)]);
        } catch (const std::bad_alloc&) {
            return;
        }
        for (int64_t i = 0; i < n; ++i) doubles[i] = static_cast<double>(floats[i]);
        // Ownership moves from the smart pointer to the record, and the flag set next tells
        // freeRecord which type to delete.
        rec->data = doubles.release();
        rec->doubles = true;
        rec->bytes = static_cast<uint64_t>(n) * 8;
    } else {
        rec->data = floats.release();
        rec->doubles = false;
        rec->bytes = static_cast<uint64_t>(n) * 4;
    }
    // A record the engine never took is freed here, on the main thread.
    freeRecord(x->pendingRecord->exchange(rec.release()));
}

// ------------------------------------------------------- processing thread

namespace TARQ {

// Brings an engine ref and a host buffer onto the same memory. It either points the engine at the
// buffer's samples or offers the engine's memory to the buffer, depending on which side moved
// since they last agreed. Without a bufferref, engine data is simply released.
void DataRefBindZavoBuffer(DataRefIndex index, const ExternalDataRef* ref, _tarq_bufferref* bufferref,
                           const UpdateRefCallback& update, const ReleaseRefCallback& release)
{
    static zavo::symbol* const setExternal = sym("set_external_sampleptr");
    const char* D = ref ? ref->getData() : nullptr;
    if (!bufferref) {
        if (D) release(index);
        return;
    }
    // The lock is kept on all the return paths below and is given up in DataRefUnbindZavoBuffer
    // after the block, because the engine may read these samples while processing.
    float* p = tarq_bufferref_lock(bufferref);
    // Must be read after the lock, which is where a finished hand-over clears the flag.
    const bool stillPending = bufferref->pending != 0;
    if (!D && !p) return;

    zavo::object* buffer = bufferObjectOf(bufferref);
    Index hostChannels = 0;
    Index hostSize = 0;
    double hostRate = 44100;
    if (buffer) {
        const long channels = zavo::buffer_getchannelcount(buffer);
        const long frames = zavo::buffer_getframecount(buffer);
        hostChannels = channels > 0 ? static_cast<Index>(channels) : 0;
        hostRate = zavo::buffer_getsamplerate(buffer);
        // Size in bytes of 32-bit samples: 1000 frames of 2 channels are 1000 * 2 * 4 = 8000.
        // Counts that are zero or negative become 0.
        hostSize = frames > 0 ? static_cast<Index>(frames) * hostChannels * 4 : 0;
    }
    const DataRef* dataRef = ref->getDataRef();
    if (!dataRef || dataRef->type.type != DataType::Float32AudioBuffer) {
        zavo::object_warn(buffer, "%s", "Can't sync TARQ buffer to Zavo buffer: TARQ buffer is not 32-bit");
        return;
    }
    const char* E = dataRef->data;
    // The address alone is not enough: the sample rate, size and channel count must match as well
    // before the sync is skipped.
    if (E == reinterpret_cast<const char*>(p) && dataRef->type.samplerate == hostRate &&
        dataRef->sizeInBytes == hostSize && dataRef->type.channels == hostChannels)
        return;  // in sync

    // The host side moved if the engine has no data yet, or if it still holds the last agreed
    // address A while the buffer now shows B. If the engine holds C instead of A, the engine moved
    // and its memory is offered to the buffer below.
    const bool hostChanged = !E || (E == bufferref->lastAddress && bufferref->lastAddress != p);
    if (hostChanged) {
        // After an offer lastAddress is the engine's memory while the buffer still shows its old
        // address, which looks like a host change. Without this return the engine would be
        // switched back to the old samples.
        if (stillPending) return;  // the buffer has not taken the engine memory yet
        DataType type;
        type.type = DataType::Float32AudioBuffer;
        type.channels = hostChannels;
        type.samplerate = hostRate;
        // A buffer with no samples is passed on as a null pointer with size 0.
        update(index, reinterpret_cast<char*>(p), p ? hostSize : 0, type);
        bufferref->lastAddress = p;
        return;
    }
    if (!buffer || !zavo::object_getmethod(buffer, setExternal)) {
        zavo::object_warn(buffer, "%s",
                          "Can't sync TARQ buffer to Zavo buffer: Zavo buffer does not support external samples");
        return;
    }
    // Turns the byte size into frames: 8000 bytes of 2 channels are 8 bytes per frame, so 1000
    // frames. Zero channels give 0 frames instead of a division by zero.
    const Index bytesPerFrame = dataRef->type.channels * 4;
    const Index frames = bytesPerFrame ? dataRef->sizeInBytes / bytesPerFrame : 0;
    zavo::object_method_imp(buffer, setExternal, const_cast<char*>(D), asArg(static_cast<intptr_t>(frames)),
                            asArg(static_cast<intptr_t>(dataRef->type.channels)), asArg(p ? 0 : 1), nullptr, nullptr,
                            nullptr, nullptr);
    // Records the buffer's old address p, so that later locks can tell when the buffer has moved
    // away from it.
    tarq_bufferref_make_pending(bufferref, p);
    bufferref->lastAddress = const_cast<char*>(D);
}

// Closes what the bind opened for this block. The buffer is unlocked only if the lock gave
// samples, and marked dirty only if the engine touched the data.
void DataRefUnbindZavoBuffer(const ExternalDataRef* ref, _tarq_bufferref* bufferref)
{
    if (!bufferref) return;
    if (bufferref->locked) tarq_bufferref_unlock(bufferref);
    const DataRef* dataRef = ref ? ref->getDataRef() : nullptr;
    if (dataRef && dataRef->touched) tarq_bufferref_setdirty(bufferref);
}

// Runs on the processing thread and takes at most one new record per call. The loader keeps
// ownership of the samples; the engine is only given a pointer to them.
void DataLoaderHandoffData(DataRefIndex index, const ExternalDataRef*, _tarq_data_loader* loader,
                           const UpdateRefCallback& update, const ReleaseRefCallback&)
{
    if (!loader) return;
    // A replaced record waits here while the retire queue is full, so that
    // no record is lost and none is freed on this thread.
    if (loader->unretired) {
        // While the waiting record does not fit, no new one is taken. The single unretired slot is
        // therefore empty whenever a record is replaced below.
        if (!loader->retire->try_enqueue(loader->unretired)) return;
        loader->unretired = nullptr;
        zavo::qelem_set(loader->drainQelem);
    }
    // Taking the pointer and leaving null is one atomic step, so the loading side cannot free a
    // record taken here.
    tarq_loader_record* rec = loader->pendingRecord->exchange(nullptr);
    if (!rec || rec == loader->currentRecord) return;
    DataType type;
    type.type = loader->dataType == 2 ? DataType::Float64AudioBuffer : DataType::Float32AudioBuffer;
    type.channels = static_cast<Index>(rec->channels);
    type.samplerate = rec->sampleRate;
    // The engine gets the new memory before the old record is retired. In the other order the
    // drain could free samples the engine still points to.
    update(index, static_cast<char*>(rec->data), rec->bytes, type);
    if (loader->currentRecord) {
        if (loader->retire->try_enqueue(loader->currentRecord)) zavo::qelem_set(loader->drainQelem);
        else loader->unretired = loader->currentRecord;
    }
    loader->currentRecord = rec;
}

}  // namespace TARQ

// ------------------------------------------------------------------ handler

ZavoExternalDataHandler::ZavoExternalDataHandler(zell::object_base* owner, TARQ::CoreObject& core) : core_(core)
{
    static zavo::symbol* const loaderClass = sym("tarq_data_loader");
    static zavo::symbol* const bufferrefClass = sym("tarq_bufferref");
    static zavo::symbol* const bufferClass = sym("buffer~");
    static zavo::symbol* const urlSymbol = sym("url");
    static zavo::symbol* const replaceSymbol = sym("replace");
    // The objects below are created by class name, so both classes must exist before the loop.
    tarq_bufferref_register();
    tarq_data_loader_register();

    zavo::symbol* nobox = sym("nobox");
    zavo::symbol* box = sym("box");
    const TARQ::DataRefIndex count = core_.getNumExternalDataRefs();
    // Each pass adds exactly one entry to refBindings, an empty pair if need be. The process
    // callbacks use the ref index directly as the index into this list.
    for (TARQ::DataRefIndex i = 0; i < count; ++i) {
        const TARQ::ExternalDataInfo info = core_.getExternalDataInfo(i);
        const char* id = core_.getExternalDataId(i);
        const char* file = info.file ? info.file : "";
        if (info.type == TARQ::DataType::Float32AudioBuffer) {
            zavo::symbol* name = sym(id ? id : "");
            auto* ref = static_cast<_tarq_bufferref*>(zavo::object_new_imp(nobox, bufferrefClass, name, nullptr, nullptr,
                                                                           nullptr, nullptr, nullptr, nullptr, nullptr));
            // Creates a buffer under the same name as the ref. The handler owns this object and
            // frees it in its destructor.
            if (auto* b = static_cast<zavo::object*>(zavo::object_new_imp(box, bufferClass, name, nullptr, nullptr,
                                                                           nullptr, nullptr, nullptr, nullptr, nullptr)))
                bufferObjects.push_back(b);
            // A file is loaded only when the ref finds a buffer. A URL goes through the buffer's
            // "url" attribute, a plain path through its "replace" message.
            if (ref && file[0] != '\0' && tarq_bufferref_buffer_exists(ref)) {
                zavo::object* buffer = bufferObjectOf(ref);
                if (tarq_path_is_url(file)) {
                    zavo::object_attr_setsym(buffer, urlSymbol, sym(file));
                } else {
                    zell::atom a(sym(file));
                    zavo::object_method_typed(buffer, replaceSymbol, 1, &a, nullptr);
                }
            }
            refBindings.emplace_back(ref, nullptr);
            if (ref) {
                // Exposes the buffer name as an attribute called after the data id, so the ref can
                // be pointed at another buffer later. Setting it with no value keeps the present
                // name.
                refAttributes.push_back(std::make_unique<ref_attribute>(
                    owner, id ? id : "", zell::symbol(ref->name),
                    [ref](const zell::atoms& a, int) -> zell::atoms {
                        if (!a.empty()) tarq_bufferref_setname(ref, a[0].get_sym());
                        return {};
                    },
                    [ref]() -> zell::atoms { return zell::atoms{zell::atom(tarq_bufferref_getname(ref))}; }));
            }
        } else if (info.type == TARQ::DataType::Float64AudioBuffer && file[0] != '\0') {
            // The argument 2 is the loader's dataType and selects double samples, matching the
            // 64-bit ref.
            auto* loader = static_cast<_tarq_data_loader*>(
                zavo::object_new_imp(nobox, loaderClass, asArg(2), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
            if (loader) tarq_data_loader_load(loader, file);
            refBindings.emplace_back(nullptr, loader);
        } else {
            refBindings.emplace_back(nullptr, nullptr);
        }
    }
    // Installed last, so that the list of bindings is complete before the engine can call back.
    core_.setExternalDataHandler(this);
}

ZavoExternalDataHandler::~ZavoExternalDataHandler()
{
    // Detached first, so that the engine no longer calls back into bindings that are about to be
    // freed.
    core_.setExternalDataHandler(nullptr);
    for (auto& binding : refBindings) {
        if (binding.first) zavo::object_free(binding.first);
        if (binding.second) zavo::object_free(binding.second);
    }
    for (zavo::object* b : bufferObjects) zavo::object_free(b);
    refAttributes.clear();
    refBindings.clear();
    bufferObjects.clear();
}

// Visits the refs up to the shorter of the engine's count and the list of bindings. A ref with an
// empty pair is left alone.
void ZavoExternalDataHandler::processBeginCallback(TARQ::DataRefIndex numRefs, TARQ::ConstRefList refList,
                                                   const TARQ::UpdateRefCallback& update,
                                                   const TARQ::ReleaseRefCallback& release)
{
    for (TARQ::DataRefIndex i = 0; i < numRefs && static_cast<size_t>(i) < refBindings.size(); ++i) {
        const auto& binding = refBindings[static_cast<size_t>(i)];
        if (binding.first) TARQ::DataRefBindZavoBuffer(i, refList[i], binding.first, update, release);
        else if (binding.second) TARQ::DataLoaderHandoffData(i, refList[i], binding.second, update, release);
    }
}

// Only buffers need a step after the block, since loaders hold no lock.
void ZavoExternalDataHandler::processEndCallback(TARQ::DataRefIndex numRefs, TARQ::ConstRefList refList)
{
    for (TARQ::DataRefIndex i = 0; i < numRefs && static_cast<size_t>(i) < refBindings.size(); ++i) {
        const auto& binding = refBindings[static_cast<size_t>(i)];
        if (binding.first) TARQ::DataRefUnbindZavoBuffer(refList[i], binding.first);
    }
}
