// Basic value types and ownership helpers shared by the whole runtime. [any]
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

// Keeps a rarely taken path out of its caller, so that the common path of a
// per-block call saves no registers for it.
#if defined(__GNUC__)
#define TARQ_NOINLINE __attribute__((noinline))
#else
#define TARQ_NOINLINE
#endif

namespace TARQ {

using ConstCharPointer = const char*;
using CharPointer = char*;

using Index = std::uint64_t;           // parameter index, list length, sample count, block size, channel count
using ParameterIndex = Index;
using OutletIndex = Index;
using SampleIndex = Index;
using DataRefIndex = std::int64_t;     // data-reference index; -1 = none
using ClockId = std::int64_t;          // clock index inside its target
using SampleOffset = std::int64_t;     // sample position inside a block (may be out of range)
using MessageTag = std::uint32_t;      // tag id, see StringHasher
using ObjectId = std::uint32_t;        // object inside a patcher, 0 = none
using MillisecondTime = double;        // time in milliseconds on the host scheduler's clock
using ParameterValue = double;
using SampleValue = double;
using Number = double;
using ConstSampleArray = const SampleValue* const*;   // channels of input samples
using SampleArray = SampleValue* const*;             // channels of output samples

class PatcherInterface;

// Deleter of TARQ::UniquePtr. Objects derived from PatcherInterface are handed
// back through their destroy() operation (the object may come from another
// module's allocator); everything else is deleted.
template <typename T>
struct default_delete {
    constexpr default_delete() noexcept = default;
    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    default_delete(const default_delete<U>&) noexcept {}

    void operator()(T* p) const {
        static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
        if constexpr (std::is_base_of<PatcherInterface, T>::value) {
            if (p) p->destroy();
        } else {
            delete p;
        }
    }
};

template <typename T, typename D = default_delete<T>>
using UniquePtr = std::unique_ptr<T, D>;

template <typename T, typename... Args>
UniquePtr<T> make_unique(Args&&... args)
{
    return UniquePtr<T>(new T(std::forward<Args>(args)...));
}

// Owning pointer to an external processing unit held by a preset value.
template <typename T>
using HolderPtr = std::unique_ptr<T>;

// 0 stopped, 1 running.
using TransportState = std::int32_t;
constexpr TransportState TransportStopped = 0;
constexpr TransportState TransportRunning = 1;

// Kinds passed to PlatformInterface::error.
using RuntimeError = std::int32_t;
constexpr RuntimeError RuntimeErrorOutOfRange = 0;
constexpr RuntimeError RuntimeErrorGeneric = 1;

// 0 info, 1 warning, 2 error.
using LogLevel = std::int32_t;
constexpr LogLevel LogInfo = 0;
constexpr LogLevel LogWarning = 1;
constexpr LogLevel LogError = 2;

// A parameter's description; the patcher fills it in getParameterInfo.
struct ParameterInfo {
    std::int32_t type = 0;                    // 0 = number (the only kind turned into a host attribute)
    std::int32_t ioKind = 2;                  // carried, unread
    ParameterValue minimum = 0.0;
    ParameterValue maximum = 1.0;
    ParameterValue initialValue = 0.0;
    double curve = 1.0;                       // carried, unread
    std::int32_t steps = 0;                   // with enumValues: number of texts
    bool internal = false;                    // no host attribute when set
    bool reservedFlagA = false;
    bool reservedFlagB = false;
    bool reservedFlagC = false;
    bool visible = false;                     // host attribute only when set
    ConstCharPointer* enumValues = nullptr;   // `steps` texts owned by the patcher, or null
    ConstCharPointer displayName = "";
    ConstCharPointer unit = "";
    std::int64_t signalIndex = -1;            // carried, unread
};

// What getMessageInfo returns for a message index.
struct MessageInfo {
    ConstCharPointer tag;    // inport or outport tag text
    std::int32_t type;       // 0 inport, 1 outport, 2 none
};
constexpr std::int32_t MessageInport = 0;
constexpr std::int32_t MessageOutport = 1;
constexpr std::int32_t MessageNone = 2;

extern const MessageInfo NullMessageInfo;   // {"", 2}

} // namespace TARQ
