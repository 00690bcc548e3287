// A build without a generated patcher module still links: the core object
// then gets no factory and runs the null patcher. The module's own
// definition of this entry takes precedence over this weak one.
#include "TARQ_CoreObject.h"

extern "C" __attribute__((weak)) void* GetPatcherFactoryFunction(TARQ::PlatformInterface* platform)
{
    (void)platform;
    return nullptr;
}
