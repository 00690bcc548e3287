# nlohmann_json for the Windows cross build.
#
# The library is header-only and installed for the build machine under
# /usr/include. Pointing a MinGW compile at /usr/include would let the build
# machine's C library headers shadow the Windows ones, so a folder in the
# build tree holds links to just the header-only packages the sources use
# (the JSON library and the two lock-free queue libraries), and the target
# nlohmann_json::nlohmann_json carries that folder.
set(_quib_debian_include "/usr/include")
set(_quib_header_dir "${CMAKE_BINARY_DIR}/debian-headers")
file(MAKE_DIRECTORY "${_quib_header_dir}")
foreach(_quib_pkg nlohmann concurrentqueue readerwriterqueue)
  if(NOT EXISTS "${_quib_debian_include}/${_quib_pkg}")
    set(nlohmann_json_FOUND FALSE)
    set(nlohmann_json_NOT_FOUND_MESSAGE "${_quib_debian_include}/${_quib_pkg} is missing")
    return()
  endif()
  if(NOT EXISTS "${_quib_header_dir}/${_quib_pkg}")
    file(CREATE_LINK "${_quib_debian_include}/${_quib_pkg}" "${_quib_header_dir}/${_quib_pkg}" SYMBOLIC)
  endif()
endforeach()

if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_quib_header_dir}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_quib_header_dir}")
endif()
set(nlohmann_json_FOUND TRUE)
