# Cross build for Windows x86-64 with Debian's MinGW-w64 compilers
# (package g++-mingw-w64-x86-64).
#
# The "posix" flavour of the compilers is taken because std::thread and
# std::mutex need its threading model; the plug-ins link its runtimes
# statically (windows/CMakeLists.txt), so they depend on no MinGW DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUIB_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(QUIB_MINGW_GCC NAMES ${QUIB_MINGW_TRIPLET}-gcc-posix ${QUIB_MINGW_TRIPLET}-gcc REQUIRED)
find_program(QUIB_MINGW_GXX NAMES ${QUIB_MINGW_TRIPLET}-g++-posix ${QUIB_MINGW_TRIPLET}-g++ REQUIRED)
find_program(QUIB_MINGW_WINDRES NAMES ${QUIB_MINGW_TRIPLET}-windres)
find_program(QUIB_MINGW_DLLTOOL NAMES ${QUIB_MINGW_TRIPLET}-dlltool REQUIRED)
find_program(QUIB_MINGW_OBJDUMP NAMES ${QUIB_MINGW_TRIPLET}-objdump REQUIRED)

set(CMAKE_C_COMPILER ${QUIB_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${QUIB_MINGW_GXX})
if(QUIB_MINGW_WINDRES)
  set(CMAKE_RC_COMPILER ${QUIB_MINGW_WINDRES})
endif()

# Libraries and headers come from the MinGW sysroot only; programs run on
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUIB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only Debian packages (JSON, lock-free queues) live in the build
# machine's /usr/include, which a Windows compile must never search as a
# whole: its C library headers would shadow the Windows ones. A folder of the
# build tree holds links to just those packages and every compile searches
# it, as /usr/include is searched on Linux. windows/cmake holds a package
# file for nlohmann_json that goes with it.
set(QUIB_DEBIAN_HEADERS "${CMAKE_BINARY_DIR}/debian-headers")
foreach(_quib_pkg nlohmann concurrentqueue readerwriterqueue)
  if(EXISTS "/usr/include/${_quib_pkg}" AND NOT EXISTS "${QUIB_DEBIAN_HEADERS}/${_quib_pkg}")
    file(MAKE_DIRECTORY "${QUIB_DEBIAN_HEADERS}")
    file(CREATE_LINK "/usr/include/${_quib_pkg}" "${QUIB_DEBIAN_HEADERS}/${_quib_pkg}" SYMBOLIC)
  endif()
endforeach()
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "${QUIB_DEBIAN_HEADERS}")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${QUIB_DEBIAN_HEADERS}")
get_filename_component(QUIB_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(nlohmann_json_DIR "${QUIB_SOURCE_ROOT}/windows/cmake" CACHE PATH
    "Package file of the header-only JSON library for the Windows build" FORCE)
# GoogleTest from Debian's sources, for a cross build with tests; the test
# programs then run under wine64.
set(GTest_DIR "${QUIB_SOURCE_ROOT}/windows/cmake" CACHE PATH
    "Package file of GoogleTest for the Windows build" FORCE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QUIB_SOURCE_ROOT}/windows/tests/wine-emulator.sh")

# <windows.h> without its min/max macros (they break std::min and
# std::numeric_limits<T>::max) and without the rarely used parts.
set(CMAKE_C_FLAGS_INIT "-DNOMINMAX -DWIN32_LEAN_AND_MEAN")
set(CMAKE_CXX_FLAGS_INIT "-DNOMINMAX -DWIN32_LEAN_AND_MEAN")

# Windows programs of the build (test programs, the host bench) carry the
# C, C++ and thread runtimes, so they run without MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
