# zavo_add_plugin(<target> OUTPUT_NAME <name> SOURCES <files...> [LIBS <targets...>])
#
# Builds a plug-in for the Zavo host: a MODULE library linked against the
# host's three libraries, written as ${CMAKE_BINARY_DIR}/plugins/<name>.zvx.
# Everything is hidden except the entry point `ext_main` (hidden visibility
# plus a version script), so the host finds nothing else in the file.
set(ZAVO_PLUGIN_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "Folder of ZavoPlugin.cmake")

function(zavo_add_plugin target)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT P_OUTPUT_NAME)
    set(P_OUTPUT_NAME ${target})
  endif()
  if(NOT P_SOURCES)
    message(FATAL_ERROR "zavo_add_plugin(${target}): SOURCES is required")
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  target_link_libraries(${target} PRIVATE ${P_LIBS} ZavoAPI ZavoAudio tvklib)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".zvx"
    OUTPUT_NAME "${P_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugins"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${ZAVO_PLUGIN_CMAKE_DIR}/zavo_plugin.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    "${ZAVO_PLUGIN_CMAKE_DIR}/zavo_plugin.map")
endfunction()
