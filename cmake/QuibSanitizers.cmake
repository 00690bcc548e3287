# Sanitizers apply to every target of the build, so the plug-in, the host and
# the tests are instrumented alike.
if(QUIB_SANITIZE STREQUAL "address")
  set(_quib_san_flags
      -fsanitize=address,undefined,float-cast-overflow,float-divide-by-zero
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(QUIB_SANITIZE STREQUAL "thread")
  set(_quib_san_flags -fsanitize=thread -fno-omit-frame-pointer)
  # The lock-free queues' sanitizer annotations, the same in every unit.
  add_compile_options("SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/QuibTsanQueueAnnotations.h")
elseif(NOT QUIB_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUIB_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_quib_san_flags)
  add_compile_options(${_quib_san_flags})
  add_link_options(${_quib_san_flags})
endif()
