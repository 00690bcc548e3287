/*
 * Hands the runtime's messages to the host console through a fixed "%s" format, because a text
 * holding "%d" would otherwise make the console call read an argument that was never passed.
 */
#include "tarq_zavo_platform.h"

#include "zavo_cxx.h"

namespace zavo = lx9::zavo;

void ZavoPlatformInterface::printMessage(TARQ::ConstCharPointer message)
{
    if (message) zavo::object_post(nullptr, "%s", message);
}

void ZavoPlatformInterface::printErrorMessage(TARQ::ConstCharPointer message)
{
    if (message) zavo::object_error(nullptr, "%s", message);
}

void LoggerOutputFunction(TARQ::LogLevel level, TARQ::ConstCharPointer message)
{
    if (!message) return;
    switch (level) {
        case 0: zavo::object_post(nullptr, "%s", message); break;
        case 1: zavo::object_warn(nullptr, "%s", message); break;
        default: zavo::object_error(nullptr, "%s", message); break;
    }
}
