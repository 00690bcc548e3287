# Module-definition files of the host's libraries, made from the API headers.
#
# The Windows import libraries of ZavoAPI, ZavoAudio and tvklib are built
# from .def files that list every function the headers declare, so the list
# can never drift from host/include: it is made again at every configure.
#
# zavo_collect_functions(<out-var> <header>...)
#   The names of the functions declared in the headers, in header order.
# zavo_write_def(<def-file> <dll-name> <header>...)
#   Writes "LIBRARY <dll-name>" and an EXPORTS list of those functions.
#
# Both work in a project and in script mode (cmake -P), which the checks use.

function(zavo_collect_functions out_var)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(READ "${header}" text)
    # Comments, then preprocessor lines (with their continuations).
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
    string(REGEX REPLACE "//[^\n]*" " " text "${text}")
    string(REGEX REPLACE "\\\\\n" " " text "${text}")
    string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" text "${text}")
    string(REGEX REPLACE "extern[ \t\n]+\"C\"[ \t\n]*{" " " text "${text}")
    # Brace blocks (struct, union and enum bodies), innermost first.
    set(previous "")
    while(NOT text STREQUAL previous)
      set(previous "${text}")
      string(REGEX REPLACE "{[^{}]*}" " " text "${text}")
    endwhile()
    # What is left is a series of declarations ending in ';'. A function
    # declaration is one without typedef whose first name followed by '('
    # is the function's.
    string(REPLACE ";" "\n@@\n" text "${text}")
    string(REGEX REPLACE "[\n\t ]+" " " text "${text}")
    string(REPLACE "@@" ";" statements "${text}")
    foreach(statement IN LISTS statements)
      if(statement MATCHES "(^|[^A-Za-z0-9_])typedef[^A-Za-z0-9_]")
        continue()
      endif()
      if(statement MATCHES "([A-Za-z_][A-Za-z0-9_]*) ?\\(")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

function(zavo_write_def def_file dll_name)
  zavo_collect_functions(names ${ARGN})
  if(NOT names)
    message(FATAL_ERROR "zavo_write_def: no functions found in ${ARGN}")
  endif()
  set(content "; Made from ${ARGN}\nLIBRARY ${dll_name}\nEXPORTS\n")
  foreach(name IN LISTS names)
    string(APPEND content "    ${name}\n")
  endforeach()
  # Rewrite only on change, so the import library is not rebuilt needlessly.
  set(old "")
  if(EXISTS "${def_file}")
    file(READ "${def_file}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${def_file}" "${content}")
  endif()
endfunction()
