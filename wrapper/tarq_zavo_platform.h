// The runtime's platform instance and log output while the plug-in is
// loaded: everything the runtime prints reaches the host console.
#pragma once

#include "TARQ_Platform.h"

// Prints through the host console; every other operation is the standard
// library's. Texts are printed verbatim (never used as a format).
class ZavoPlatformInterface : public TARQ::PlatformInterfaceStdLib {
public:
    // [any] A plain console line, no newline added; null prints nothing.
    void printMessage(TARQ::ConstCharPointer message) override;
    // [any] An error line in the console; null prints nothing.
    void printErrorMessage(TARQ::ConstCharPointer message) override;
};

// [any] The runtime logger's output: level 0 a plain console line,
// 1 a warning, any other level an error line. Printed verbatim.
void LoggerOutputFunction(TARQ::LogLevel level, TARQ::ConstCharPointer message);
