// Class "buffer~" (namespace "box"): named sample memory, interleaved 32-bit
// floats, that can also show memory given from outside; and buffer
// references, which find a buffer by name.
#include "host_internal.h"
#include "audio/sound_io.h"

#include <cstring>

namespace {

// What a buffer shows: its own samples or memory given from outside. A new
// view replaces the old one as a whole, so a reader on another thread sees
// one or the other, never a mix.
struct View {
    std::vector<float> own;  // empty when the samples are external
    float* samples;          // own.data(), the external memory, or null
    long frames;
    long channels;
    double sr;
};

// buffer_new makes the atomics and the list with new after object_alloc, and buffer_free deletes
// them. The object header stays first, because the code casts between object* and Buffer*.
struct Buffer {
    object ob;
    symbol* name;
    std::atomic<View*>* view;
    std::vector<View*>* retired;  // replaced views, kept while samples may be locked
    // Counts locked samples and open edits together. Above zero, show() keeps the replaced views
    // instead of freeing them.
    std::atomic<int>* locks;
    // A counter raised by modified(), not a clock time.
    long modtime;
    symbol* url;
    // Made by url_set for the first non-empty url, reused for later ones and freed with the
    // buffer.
    object* remote;
};

// Holds a name and no buffer pointer, so a lookup follows the name when a newer buffer takes it
// over.
struct BufferRef {
    object ob;
    object* owner;
    symbol* name;
};

// A failed lookup leaves c null and is tried again at the next call; a found class is kept.
hclass* buffer_class() {
    static hclass* c = nullptr;
    return c ? c : (c = class_findbyname(zvh::sym("box"), zvh::sym("buffer~")));
}

// Gives null unless x is a live buffer~. Liveness is tested first, since the class is read from
// the object itself.
Buffer* B(void* x) {
    if (!zvh::is_live(x) || static_cast<object*>(x)->cls != buffer_class()) return nullptr;
    return static_cast<Buffer*>(x);
}

View* view_of(const Buffer* b) { return b->view->load(std::memory_order_seq_cst); }

// The count goes up before the notice is sent, so a listener that calls buffer_getinfo from its
// handler already sees the new value.
void modified(Buffer* b) {
    ++b->modtime;
    if (!zvh::rec(b)->listeners.empty()) object_notify(b, zvh::sym("buffer_modified"), nullptr);
}

// [main] Shows a new view. The old one is freed once no samples are locked:
// a reader counts itself in before it takes the view, so after the exchange
// either it is counted or it takes the new view.
void show(Buffer* b, View* v) {
    View* old = b->view->exchange(v, std::memory_order_seq_cst);
    if (old) b->retired->push_back(old);
    // Unlocking frees nothing, so views wait here for the next show() that finds no locks, or for
    // buffer_free. Two replacements under a lock leave two views in the list; a third one after
    // the unlock frees all three.
    if (b->locks->load(std::memory_order_seq_cst) == 0) {
        for (View* r : *b->retired) delete r;
        b->retired->clear();
    }
    modified(b);
}

// Takes over data as the new view. A channel count below 1 becomes 1, and a rate that is not
// positive becomes the host's rate.
void set_own(Buffer* b, std::vector<float>&& data, long frames, long channels, double sr) {
    auto* v = new View{std::move(data), nullptr, frames, channels > 0 ? channels : 1, sr > 0 ? sr : sys_getsr()};
    // The pointer is taken once the vector sits in its final place. An empty vector gives null,
    // which makes buffer_locksamples report that there is nothing to read.
    v->samples = v->own.empty() ? nullptr : v->own.data();
    show(b, v);
}

// Either failure returns before set_own, so the buffer goes on showing its former samples.
bool load(Buffer* b, const char* file) {
    std::string path = zvh::find_sound_file(file);
    if (path.empty()) {
        object_error(&b->ob, "buffer~ %s: can't find file %s", b->name->name, file);
        return false;
    }
    zvh::SoundData d;
    std::string why;
    if (!zvh::read_sound_file(path, d, why)) {
        object_error(&b->ob, "buffer~ %s: can't read %s: %s", b->name->name, file, why.c_str());
        return false;
    }
    set_own(b, std::move(d.samples), d.frames, d.channels, d.sr);
    return true;
}

void* buffer_replace(Buffer* b, symbol* s, long ac, atom* av) {
    (void)s;
    if (ac < 1 || !av || av[0].a_type != A_SYM) {
        object_error(&b->ob, "buffer~ %s: replace needs a file name", b->name->name);
        return nullptr;
    }
    load(b, av[0].a_w.w_sym->name);
    return nullptr;
}

// A missing frame count means 0 and a missing channel count keeps the present one. The new samples
// are zeros; the old contents are not carried over.
void* buffer_sizeinsamps(Buffer* b, symbol* s, long ac, atom* av) {
    (void)s;
    long frames = ac > 0 ? (long)atom_getlong(&av[0]) : 0;
    long chans = ac > 1 ? (long)atom_getlong(&av[1]) : view_of(b)->channels;
    // Dividing the limit avoids overflow in frames * chans, and chans < 1 is ruled out before the
    // division. With 64 channels the most is 268435456 / 64 = 4194304 frames.
    if (frames < 0 || chans < 1 || chans > 64 || frames > (1L << 28) / chans) {
        object_error(&b->ob, "buffer~ %s: bad size", b->name->name);
        return nullptr;
    }
    set_own(b, std::vector<float>((size_t)frames * (size_t)chans, 0.0f), frames, chans, view_of(b)->sr);
    return nullptr;
}

// The integers arrive in pointer-sized arguments and are cast back. The samples are not copied:
// the memory must stay valid while it is shown, and deleting the view leaves it alone because own
// is empty.
void* buffer_set_external(Buffer* b, float* samples, void* frames, void* channels, void* flag) {
    (void)flag;
    long n = (long)(intptr_t)frames, ch = (long)(intptr_t)channels;
    // The rate is carried over, as the message brings none.
    double sr = view_of(b)->sr;
    if (!samples || n < 0 || ch < 1) {
        // Back to memory of its own, empty.
        set_own(b, std::vector<float>(), 0, view_of(b)->channels, sr);
        return nullptr;
    }
    show(b, new View{std::vector<float>(), samples, n, ch, sr});
    return nullptr;
}

errcode buffer_notify_method(Buffer* b, symbol* sendername, symbol* msg, void* sender, void* data) {
    (void)sendername;
    (void)data;
    // Notices from objects other than this buffer's own download are ignored.
    if (sender != b->remote || !zvh::is_live(sender)) return ERR_NONE;
    if (msg == zvh::sym("complete")) {
        auto* file = static_cast<symbol*>(object_method_imp(sender, zvh::sym("filename"), 0, 0, 0, 0, 0, 0, 0, 0));
        short vol = (short)(intptr_t)object_method_imp(sender, zvh::sym("vol"), 0, 0, 0, 0, 0, 0, 0, 0);
        char full[ZAVO_PATH_MAX];
        if (file && path_toabsolutesystempath(vol, file->name, full) == ERR_NONE) load(b, full);
    } else if (msg == zvh::sym("error")) {
        object_error(&b->ob, "buffer~ %s: download of %s failed", b->name->name, b->url ? b->url->name : "");
    }
    return ERR_NONE;
}

// Writes into the caller's atom when there is room for one, otherwise into a newly allocated one.
errcode url_get(Buffer* b, void* attr, long* ac, atom** av) {
    (void)attr;
    if (!*av || *ac < 1) {
        if (*av && *ac) sysmem_freeptr(*av);
        *av = static_cast<atom*>(sysmem_newptr(sizeof(atom)));
    }
    *ac = 1;
    atom_setsym(*av, b->url ? b->url : zvh::sym(""));
    return ERR_NONE;
}

errcode url_set(Buffer* b, void* attr, long ac, atom* av) {
    (void)attr;
    if (ac < 1 || !av || av[0].a_type != A_SYM) return ERR_GENERIC;
    b->url = av[0].a_w.w_sym;
    // An empty url is stored but starts no download, and the current samples stay.
    if (!b->url->name[0]) return ERR_NONE;
    if (!b->remote) {
        b->remote = static_cast<object*>(
            object_new_imp(zvh::sym("nobox"), zvh::sym("remote_resource"), 0, 0, 0, 0, 0, 0, 0, 0));
        if (!b->remote) return ERR_GENERIC;
        // Attached before the download is requested, so that its "complete" or "error" can reach
        // buffer_notify_method.
        object_attach_byptr_register(b, b->remote, zvh::sym("nobox"));
    }
    atom a;
    atom_setsym(&a, b->url);
    // The result is not checked here; the samples change later, when the "complete" notice makes
    // the buffer load the file.
    object_method_typed(b->remote, zvh::sym("download"), 1, &a, nullptr);
    return ERR_NONE;
}

// Arguments are a name, then either a file name or a length in milliseconds with an optional
// channel count.
void* buffer_new(symbol* cls, long ac, atom* av) {
    (void)cls;
    auto* b = static_cast<Buffer*>(object_alloc(buffer_class()));
    if (!b) return nullptr;
    b->name = ac > 0 && av[0].a_type == A_SYM ? av[0].a_w.w_sym : zvh::sym("");
    // An empty view is in place before anything else runs, because view_of's callers use its
    // result without a null test.
    b->view = new std::atomic<View*>(new View{std::vector<float>(), nullptr, 0, 1, sys_getsr()});
    b->retired = new std::vector<View*>();
    b->locks = new std::atomic<int>(0);
    // A file that fails to load leaves an empty buffer, which is still bound to its name below.
    if (ac > 1 && av[1].a_type == A_SYM) {
        load(b, av[1].a_w.w_sym->name);
    } else if (ac > 1) {
        double ms = atom_getfloat(&av[1]);
        long ch = ac > 2 ? (long)atom_getlong(&av[2]) : 1;
        double sr = view_of(b)->sr;
        // Lengths must be under an hour (3.6e6 ms). At 44100 Hz, 500 ms gives 500 * 44100 / 1000 =
        // 22050 frames. Values out of range keep the empty view.
        if (ms > 0 && ms < 3.6e6 && ch >= 1 && ch <= 64) {
            long frames = (long)(ms * sr / 1000.0);
            set_own(b, std::vector<float>((size_t)frames * (size_t)ch, 0.0f), frames, ch, sr);
        }
    }
    if (b->name->name[0]) {
        // The newest buffer of a name is the one the name finds; it is bound
        // once it is complete, for readers on other threads.
        zvh::rec(b)->registered_name = b->name;
        __atomic_store_n(&b->name->thing, &b->ob, __ATOMIC_RELEASE);
    }
    return b;
}

// Deletes the views whatever the lock count says, so no samples may be in use by now. The current
// view is not in the retired list, so nothing is deleted twice.
void buffer_free(Buffer* b) {
    if (b->remote) object_free(b->remote);
    for (View* r : *b->retired) delete r;
    delete b->view->load();
    delete b->view;
    delete b->retired;
    delete b->locks;
}

void* ref_new() {
    hclass* c = class_findbyname(zvh::sym("nobox"), zvh::sym("buffer_ref"));
    return object_alloc(c);
}

void setup() {
    hclass* c = zvh::builtin_class("buffer~", zvh::as_method(buffer_new),
                                   zvh::as_method(buffer_free), sizeof(Buffer), A_ANY);
    class_addmethod(c, zvh::as_method(buffer_replace), "replace", A_ANY, 0);
    class_addmethod(c, zvh::as_method(buffer_sizeinsamps), "sizeinsamps", A_ANY, 0);
    zvh::add_native(c, "set_external_sampleptr", zvh::as_method(buffer_set_external));
    zvh::add_native(c, "notify", zvh::as_method(buffer_notify_method));
    class_addattr(c, attr_offset_new("url", zvh::sym("symbol"), 0, zvh::as_method(url_get),
                                     zvh::as_method(url_set), 0));
    class_register(zvh::sym("box"), c);
    hclass* r = zvh::builtin_class("buffer_ref", zvh::as_method(ref_new), nullptr, sizeof(BufferRef),
                                   A_NONE);
    class_register(zvh::sym("nobox"), r);
}

// Its constructor runs during static initialisation and only files setup(); the classes are made
// when the host runs its setups.
struct Registrar {
    Registrar() { zvh::register_builtin_setup(setup); }
} registrar;

BufferRef* R(buffer_ref* r) {
    auto* x = reinterpret_cast<BufferRef*>(r);
    return zvh::is_live(x) ? x : nullptr;
}

}  // namespace

extern "C" {

buffer_ref* buffer_ref_new(object* owner, symbol* name) {
    auto* r = static_cast<BufferRef*>(ref_new());
    if (!r) return nullptr;
    r->owner = owner;
    r->name = name ? name : zvh::sym("");
    return reinterpret_cast<buffer_ref*>(r);
}

void buffer_ref_set(buffer_ref* r, symbol* name) {
    if (BufferRef* x = R(r)) x->name = name ? name : zvh::sym("");
}

// The acquire load pairs with the release store in buffer_new, so a buffer found here is seen
// fully built. B() turns away a name bound to something else.
object* buffer_ref_getobject(buffer_ref* r) {
    BufferRef* x = R(r);
    if (!x || !x->name) return nullptr;
    object* t = __atomic_load_n(&x->name->thing, __ATOMIC_ACQUIRE);
    return B(t) ? t : nullptr;
}

long buffer_ref_exists(buffer_ref* r) { return buffer_ref_getobject(r) != nullptr; }

// Nothing to refresh, since the reference keeps no buffer pointer.
errcode buffer_ref_notify(buffer_ref* r, symbol* s, symbol* msg, void* sender, void* data) {
    (void)r;
    (void)s;
    (void)msg;
    (void)sender;
    (void)data;
    return ERR_NONE;
}

// Each non-null result needs one buffer_unlocksamples. A null result has already given its count
// back and must not be unlocked.
float* buffer_locksamples(object* bv) {
    Buffer* b = B(bv);
    if (!b) return nullptr;
    b->locks->fetch_add(1, std::memory_order_seq_cst);
    float* p = view_of(b)->samples;
    if (!p) b->locks->fetch_sub(1, std::memory_order_seq_cst);
    return p;
}

void buffer_unlocksamples(object* bv) {
    Buffer* b = B(bv);
    if (b && b->locks->load() > 0) b->locks->fetch_sub(1, std::memory_order_seq_cst);
}

long buffer_getchannelcount(object* bv) {
    Buffer* b = B(bv);
    return b ? view_of(b)->channels : 0;
}

long buffer_getframecount(object* bv) {
    Buffer* b = B(bv);
    return b ? view_of(b)->frames : 0;
}

double buffer_getsamplerate(object* bv) {
    Buffer* b = B(bv);
    return b ? view_of(b)->sr : 0.0;
}

// For samples changed in place: the view stays, but the count rises and listeners are told.
errcode buffer_setdirty(object* bv) {
    Buffer* b = B(bv);
    if (!b) return ERR_INVALID_PTR;
    modified(b);
    return ERR_NONE;
}

// Shares the count with buffer_locksamples, so it keeps views alive but does not keep readers out.
errcode buffer_edit_begin(object* bv) {
    Buffer* b = B(bv);
    if (!b) return ERR_INVALID_PTR;
    b->locks->fetch_add(1);
    return ERR_NONE;
}

// With valid zero the edit ends without a new modtime or a notice.
errcode buffer_edit_end(object* bv, long valid) {
    Buffer* b = B(bv);
    if (!b) return ERR_INVALID_PTR;
    if (b->locks->load() > 0) b->locks->fetch_sub(1);
    if (valid) modified(b);
    return ERR_NONE;
}

errcode buffer_getinfo(object* bv, buffer_info* info) {
    Buffer* b = B(bv);
    if (!b || !info) return ERR_INVALID_PTR;
    std::memset(info, 0, sizeof *info);
    // Loaded once, so that pointer, sizes and rate describe the same view even if another is shown
    // meanwhile.
    const View* v = view_of(b);
    info->b_name = b->name;
    info->b_samples = v->samples;
    info->b_frames = v->frames;
    info->b_nchans = v->channels;
    // Counts samples over all channels: 100 stereo frames give 200.
    info->b_size = v->frames * v->channels;
    info->b_sr = (float)v->sr;
    info->b_modtime = b->modtime;
    return ERR_NONE;
}

}  // extern "C"
