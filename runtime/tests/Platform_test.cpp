// The standard platform, the logger and the symbol registry.
#include "TARQ.h"
#include "RecordingPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace TARQ;
using TARQ::test::RecordingPlatform;

// Checks the services the rest of the runtime leans on: memory, errors and number formatting of
// the standard platform, the path of log messages, the symbol registry and the freeing of
// converter buffers. Tests use either a standard platform of their own or a recording one that
// stands in as the current platform and collects printed lines and memory counts. Log messages
// pass from the console through the logger's output function to the current platform. Logger and
// registry are shared by the whole process, so the tests put the default output back or count from
// the registry's current size.
TEST(PlatformStdLib, DefaultInstanceIsTheStaticStdLibInstance)
{
    EXPECT_EQ(Platform::instance(), &platformInstance);
    EXPECT_FALSE(platformInstance.listIndexWarned);
}

TEST(PlatformStdLib, ReallocToZeroFreesAndReturnsNull)
{
    PlatformInterfaceStdLib p;
    void* block = p.malloc(32);
    ASSERT_NE(block, nullptr);
    // The C library leaves the result of a zero-size realloc to the implementation, so the
    // platform settles it: the block is freed and null is returned, and null with size zero stays
    // null.
    EXPECT_EQ(p.realloc(block, 0), nullptr);   // ASan reports a leak if it did not free
    EXPECT_EQ(p.realloc(nullptr, 0), nullptr);
    // A null block with a real size behaves like malloc.
    void* grown = p.realloc(nullptr, 8);
    ASSERT_NE(grown, nullptr);
    p.free(grown);
}

TEST(PlatformStdLib, ErrorKindChoosesTheException)
{
    PlatformInterfaceStdLib p;
    try {
        p.error(RuntimeErrorOutOfRange, "index 9");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "index 9");
    }
    // Kinds other than out of range, a negative one included, end in the general exception.
    // std::out_of_range derives from std::logic_error, not std::runtime_error, so the two handlers
    // below cannot catch each other's exceptions.
    for (RuntimeError kind : {1, 3, -1}) {
        try {
            p.error(kind, "general");
            FAIL() << "no exception for kind " << kind;
        } catch (const std::out_of_range&) {
            FAIL() << "kind " << kind << " must not be out of range";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "general");
        }
    }
}

TEST(PlatformStdLib, AssertTrueThrowsOnlyOnFalse)
{
    PlatformInterfaceStdLib p;
    EXPECT_NO_THROW(p.assertTrue(true, "never"));
    try {
        p.assertTrue(false, "_dataRef must be non null");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "_dataRef must be non null");
    }
}

TEST(PlatformStdLib, ToStringFormats)
{
    PlatformInterfaceStdLib p;
    char b[64];
    p.toString(b, sizeof b, 1.5);                   EXPECT_STREQ(b, "1.500000");
    p.toString(b, sizeof b, -7);                    EXPECT_STREQ(b, "-7");
    p.toString(b, sizeof b, 7u);                    EXPECT_STREQ(b, "7");
    p.toString(b, sizeof b, -8L);                   EXPECT_STREQ(b, "-8");
    p.toString(b, sizeof b, -9LL);                  EXPECT_STREQ(b, "-9");
    p.toString(b, sizeof b, 10UL);                  EXPECT_STREQ(b, "10");
    // This is 2^64 - 1, the largest unsigned 64-bit value; formatting it as signed would give -1.
    p.toString(b, sizeof b, 18446744073709551615ULL); EXPECT_STREQ(b, "18446744073709551615");
    // A size of 4 leaves room for three digits and the terminating zero, so 123456 is cut to
    // "123".
    p.toString(b, 4, 123456);                       EXPECT_STREQ(b, "123");   // bounded
}

TEST(PlatformStdLib, PrintMessageWritesALineAndNullNothing)
{
    PlatformInterfaceStdLib p;
    testing::internal::CaptureStdout();
    p.printMessage("hello");
    // Null prints nothing at all, not even a line break, which is why the expected output has two
    // lines for three calls.
    p.printMessage(nullptr);
    p.printErrorMessage("oops");   // default: same as printMessage
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\noops\n");
}

TEST(Logger, DefaultOutputLabelsEachLevel)
{
    RecordingPlatform platform;
    struct Case { LogLevel level; const char* text; const char* line; };
    const Case cases[] = {
        {LogInfo, "started", "[INFO]\tstarted\n"},
        {LogWarning, "slow", "[WARNING]\tslow\n"},
        {LogError, "", "[ERROR]\t\n"},
    };
    for (const Case& c : cases) {
        platform.printed.clear();
        Logger::defaultLogOutputFunction(c.level, c.text);
        // Label, text and line break go out in a single print call, so an empty text still gives
        // one complete line.
        ASSERT_EQ(platform.printed.size(), 1u);
        EXPECT_EQ(platform.printed[0], c.line);
    }
}

namespace {
// The output callback is a plain function pointer and carries no context, so the captured line has
// to live in a global.
std::string lastLogged;
void captureLog(LogLevel level, ConstCharPointer text) { lastLogged = std::to_string(level) + ":" + text; }
} // namespace

TEST(Logger, ConsoleLogUsesTheInstalledOutputAndNullRestoresTheDefault)
{
    Logger& logger = Logger::getInstance();
    EXPECT_EQ(&logger, &s_logger_instance);
    EXPECT_EQ(console, &s_logger_instance);

    logger.setLoggerOutputCallback(&captureLog);
    consolelog(LogWarning, "through console");
    // The callback receives the level as a number, and LogWarning is 1.
    EXPECT_EQ(lastLogged, "1:through console");

    // Besides being checked, this puts the shared logger back in order for the tests that follow.
    logger.setLoggerOutputCallback(nullptr);
    EXPECT_EQ(logger.outputFunction, &Logger::defaultLogOutputFunction);
    // Installed just for this last step, where the default output prints through the current
    // platform; the captured message above did not need it.
    RecordingPlatform platform;
    consolelog(LogInfo, "back");
    ASSERT_EQ(platform.printed.size(), 1u);
    EXPECT_EQ(platform.printed[0], "[INFO]\tback\n");
}

TEST(DynamicSymbolRegistry, StaticInitialisationRegistersTheLoaderFactoryThenConsole)
{
    const auto& symbols = DynamicSymbolRegistry::getRegisteredSymbols();
    int factory = -1, consoleEntry = -1;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // The test for a negative index keeps the first match, so a later entry with the same name
        // cannot change the order being checked.
        if (std::strcmp(symbols[i].name, "ExternalLoaderFactory") == 0 && factory < 0) {
            factory = static_cast<int>(i);
            EXPECT_EQ(symbols[i].address, reinterpret_cast<void*>(&ExternalLoaderFactory));
        }
        if (std::strcmp(symbols[i].name, "console") == 0 && consoleEntry < 0) {
            consoleEntry = static_cast<int>(i);
            // The entry holds the address of the `console` variable, not of the logger it points
            // to, so a user of the symbol has to dereference once more.
            EXPECT_EQ(symbols[i].address, reinterpret_cast<void*>(&console));
        }
    }
    ASSERT_GE(factory, 0);
    ASSERT_GE(consoleEntry, 0);
    EXPECT_LT(factory, consoleEntry);
}

TEST(DynamicSymbolRegistry, AppendsInOrderAndCutsOverlongNames)
{
    auto& symbols = DynamicSymbolRegistry::getRegisteredSymbols();
    // Static initialisation has already filled the registry, so the new entries are found relative
    // to this size and not at 0 and 1.
    const std::size_t before = symbols.size();
    int a = 0, b = 0;
    DynamicSymbolRegistry::registerSymbol("first", &a);
    const std::string longName(300, 'x');
    DynamicSymbolRegistry::registerSymbol(longName.c_str(), &b);
    ASSERT_EQ(symbols.size(), before + 2);
    EXPECT_STREQ(symbols[before].name, "first");
    EXPECT_EQ(symbols[before].address, &a);
    // Of the 300 characters 255 are kept, and the entry is registered under the cut name instead
    // of being refused.
    EXPECT_EQ(std::strlen(symbols[before + 1].name), 255u);
    EXPECT_EQ(symbols[before + 1].address, &b);
}

TEST(AudioBufferConverterData, DeleteBuffersFreesPresentBuffersAndTheTable)
{
    RecordingPlatform platform;
    AudioBufferConverterData data;
    data.count = 3;
    data.buffers = static_cast<void**>(platform.malloc(3 * sizeof(void*)));
    data.buffers[0] = platform.malloc(16);
    // malloc leaves the table's contents undefined, so the unused slot has to be set to null for
    // deleteBuffers() to recognise it.
    data.buffers[1] = nullptr;
    data.buffers[2] = platform.malloc(16);
    const int freesBefore = platform.frees;
    data.deleteBuffers();
    // Two buffers and the table make three; the null slot is skipped without a call to free.
    EXPECT_EQ(platform.frees - freesBefore, 3);
    // Clearing the pointer is what makes a repeated call harmless.
    EXPECT_EQ(data.buffers, nullptr);
    data.deleteBuffers();   // a second call has nothing to free
    EXPECT_EQ(platform.frees - freesBefore, 3);
}
