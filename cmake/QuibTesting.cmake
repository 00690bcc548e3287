# quib_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Builds one GoogleTest executable and registers each of its cases with CTest,
# labelled <name> plus LABELS. Label "threaded" marks suites that also run
# under ThreadSanitizer.
if(QUIB_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Suites that need POSIX-only facilities stay out of a Windows build's "all";
  # scripts/windows-build.sh still tries each one and reports it when it builds.
  set(QUIB_POSIX_ONLY_SUITES "")
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../windows/tests/posix-only-suites.txt lines REGEX "^[A-Za-z]")
    foreach(line ${lines})
      string(REGEX MATCH "^[^ \t]+" suite "${line}")
      list(APPEND QUIB_POSIX_ONLY_SUITES ${suite})
    endforeach()
  endif()
endif()

function(quib_add_test)
  if(NOT QUIB_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_NAME IN_LIST QUIB_POSIX_ONLY_SUITES)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_cases)
  # The discovered cases get their labels from a script run after discovery:
  # a list handed through gtest_discover_tests' PROPERTIES loses all but its
  # first element.
  set(labels ${T_NAME} ${T_LABELS})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${script}
       "if(${T_NAME}_cases)\n  set_tests_properties(\${${T_NAME}_cases} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
