# GoogleTest for the Windows cross build: built from the sources Debian
# installs under /usr/src/googletest (package googletest), so the suites that
# need no host can run as Windows programs. The targets carry the names the
# project links against.
set(_quib_gtest_src /usr/src/googletest)
if(NOT EXISTS ${_quib_gtest_src}/CMakeLists.txt)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "${_quib_gtest_src} is missing (package googletest)")
  return()
endif()
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${_quib_gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
set(GTest_FOUND TRUE)
