// Compile-time checks of the Windows data model: the platform's long is 32
// bits there, and the framework's fields that follow it (the host-magic
// word, the audio bundle's counts, the vector size) take that width, while
// the host's atom value stays 64 bits.
#include "zell.h"

#include <cstdint>
#include <type_traits>

namespace zell = lx9::zell;

static_assert(sizeof(long) == 4, "a Windows long is 32 bits");
static_assert(std::is_same<zell::platform_long, long>::value, "the framework's long is the platform's");
static_assert(sizeof(zell::k_host_magic) == 4, "the host-magic word is a 32-bit long on Windows");
static_assert(sizeof(zell::audio_bundle::channel_count) == 4 && sizeof(zell::audio_bundle::frame_count) == 4,
              "the audio bundle's counts are platform longs");
static_assert(sizeof(lx9::zavo::atom_long) == 8, "an atom's integer keeps 64 bits");
static_assert(sizeof(lx9::zavo::atom) == 16, "a host atom is a 16-bit type code and a 64-bit word");
