# Every target of the project is compiled with the common warnings on, C and
# C++ alike. Included after the test framework is found, so a GoogleTest built
# from source (the Windows cross build) keeps its own flags.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang" OR CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
endif()
