// The calling thread's identity, kept apart from the engine's sources so
// that <windows.h> and its macros meet no other code.
#include "TARQ_Engine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace TARQ {

ThreadIdentity currentThreadIdentity()
{
#ifdef _WIN32
    return static_cast<ThreadIdentity>(GetCurrentThreadId());
#else
    return std::this_thread::get_id();
#endif
}

} // namespace TARQ
