# zavo_add_plugin(<target> OUTPUT_NAME <name> SOURCES <files...> [LIBS <targets...>])
#
# Builds a plug-in for the Zavo host: a MODULE library linked against the
# host's three libraries (ZavoAPI, ZavoAudio, tvklib), written into
# ${CMAKE_BINARY_DIR}/plugins. It exports the entry point `ext_main` and
# nothing else, so the host finds nothing else in the file.
#
# - Linux: <name>.zvx; everything is hidden except `ext_main` (hidden
#   visibility plus a version script).
# - Windows: <name>.zvx64, a DLL; only `ext_main` is exported (the
#   module-definition file ZAVO_PLUGIN_DEF, the automatic export of every
#   symbol off). The C, C++ and thread runtimes are linked in statically, so
#   the file needs no MinGW DLL next to it.
set(ZAVO_PLUGIN_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "Folder of ZavoPlugin.cmake")

function(zavo_add_plugin target)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT P_OUTPUT_NAME)
    set(P_OUTPUT_NAME ${target})
  endif()
  if(NOT P_SOURCES)
    message(FATAL_ERROR "zavo_add_plugin(${target}): SOURCES is required")
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    if(NOT ZAVO_PLUGIN_DEF)
      message(FATAL_ERROR "zavo_add_plugin(${target}): ZAVO_PLUGIN_DEF (the exports of a plug-in) is not set")
    endif()
    add_library(${target} MODULE ${P_SOURCES} ${ZAVO_PLUGIN_DEF})
  else()
    add_library(${target} MODULE ${P_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE ${P_LIBS} ZavoAPI ZavoAudio tvklib)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${P_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugins")
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    target_compile_definitions(${target} PRIVATE "ZAVO_EXPORT=__declspec(dllexport)")
    set_target_properties(${target} PROPERTIES SUFFIX ".zvx64")
    target_link_options(${target} PRIVATE
      -static -static-libgcc -static-libstdc++
      "LINKER:--exclude-all-symbols"
      $<$<CONFIG:Release,MinSizeRel>:-Wl,--strip-debug>)
  else()
    set_target_properties(${target} PROPERTIES
      SUFFIX ".zvx"
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${ZAVO_PLUGIN_CMAKE_DIR}/zavo_plugin.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
      "${ZAVO_PLUGIN_CMAKE_DIR}/zavo_plugin.map")
  endif()
endfunction()
