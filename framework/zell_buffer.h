// Sample buffers: a reference to a named host "buffer~" and the locks that
// give access to its samples.
#pragma once

#include "zell_object.h"

namespace lx9 {
namespace zell {

/// A reference to the host buffer of a name (which may not exist yet). [main]
class buffer_reference {
public:
    buffer_reference(object_base* owner, const symbol& name = symbol())
        : m_ref(zavo::buffer_ref_new(owner->host_object(), name)) {}
    ~buffer_reference() {
        if (m_ref)
            zavo::object_free(m_ref);
    }
    buffer_reference(const buffer_reference&) = delete;
    buffer_reference& operator=(const buffer_reference&) = delete;

    void set(const symbol& name) { zavo::buffer_ref_set(m_ref, name); }
    zavo::buffer_ref* host_reference() const { return m_ref; }
    zavo::object* buffer_object() const { return m_ref ? zavo::buffer_ref_getobject(m_ref) : nullptr; }

private:
    zavo::buffer_ref* m_ref;
};

/// Access to a buffer's samples (interleaved 32-bit floats) while it lives.
/// buffer_lock<true> locks the samples against replacement; buffer_lock<false>
/// opens an edit that marks the contents changed when it ends.
template <bool locking = true>
class buffer_lock {
public:
    explicit buffer_lock(buffer_reference& ref) : m_reference(ref), m_object(ref.buffer_object()) {
        if (!m_object)
            return;
        if constexpr (locking) {
            m_samples = zavo::buffer_locksamples(m_object);
        } else {
            zavo::buffer_edit_begin(m_object);
            zavo::buffer_info info{};
            if (zavo::buffer_getinfo(m_object, &info) == zavo::ERR_NONE)
                m_samples = info.b_samples;
        }
    }
    ~buffer_lock() {
        if constexpr (locking) {
            if (m_samples)
                zavo::buffer_unlocksamples(m_object);
        } else {
            if (m_object)
                zavo::buffer_edit_end(m_object, 1);
        }
    }
    buffer_lock(const buffer_lock&) = delete;
    buffer_lock& operator=(const buffer_lock&) = delete;

    bool valid() const { return m_samples != nullptr; }
    float* samples() const { return m_samples; }
    long frame_count() const { return m_object ? zavo::buffer_getframecount(m_object) : 0; }
    long channel_count() const { return m_object ? zavo::buffer_getchannelcount(m_object) : 0; }
    buffer_reference& reference() const { return m_reference; }

private:
    buffer_reference& m_reference;
    zavo::object* m_object;
    float* m_samples = nullptr;
};

} // namespace zell
} // namespace lx9
