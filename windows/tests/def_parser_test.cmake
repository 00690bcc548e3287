# cmake -DZAVO_DEF_MODULE=<ZavoDefFiles.cmake> -P def_parser_test.cmake
# The .def maker must list exactly the functions a header declares, once
# each and in order, and write a file the import library tool accepts.
include(${ZAVO_DEF_MODULE})
set(header ${CMAKE_CURRENT_LIST_DIR}/fixtures/tricky_header.h)

zavo_collect_functions(names ${header})
set(expected plain returns_pointer spread_over variadic spaced_name)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "functions of the header: [${names}], expected [${expected}]")
endif()

string(RANDOM LENGTH 8 tag)
set(def "${CMAKE_CURRENT_BINARY_DIR}/tricky-${tag}.def")
zavo_write_def(${def} tricky.dll ${header})
file(READ ${def} content)
file(REMOVE ${def})
string(REGEX REPLACE "^;[^\n]*\n" "" content "${content}")
set(want "LIBRARY tricky.dll\nEXPORTS\n    plain\n    returns_pointer\n    spread_over\n    variadic\n    spaced_name\n")
if(NOT content STREQUAL want)
  message(FATAL_ERROR "written .def:\n${content}\nexpected:\n${want}")
endif()
message(STATUS "def maker: ${names}")
