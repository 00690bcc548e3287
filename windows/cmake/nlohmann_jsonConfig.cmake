# nlohmann_json for the Windows cross build.
#
# The library is header-only and installed for the build machine under
# /usr/include. The toolchain file (cmake/mingw-w64-x86_64.cmake) links it,
# with the lock-free queue headers, into a folder that every compile of the
# cross build searches, so the target only has to exist.
if(NOT QUIB_DEBIAN_HEADERS OR NOT EXISTS "${QUIB_DEBIAN_HEADERS}/nlohmann/json.hpp")
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE
      "the JSON headers are not linked into the build (use the MinGW toolchain file; package nlohmann-json3-dev)")
  return()
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
endif()
set(nlohmann_json_FOUND TRUE)
