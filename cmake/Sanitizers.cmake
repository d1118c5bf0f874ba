# NOLV_SANITIZE builds every target of the project (libraries, the executable, tests) with the
# given sanitizers, e.g. -DNOLV_SANITIZE=address,undefined or -DNOLV_SANITIZE=thread.
# scripts/sanitize.sh configures one build directory per sanitizer and runs the tests in it.
set(NOLV_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined | thread | empty")

if(NOLV_SANITIZE)
  string(REPLACE "," ";" nolv_sanitizers "${NOLV_SANITIZE}")
  if("thread" IN_LIST nolv_sanitizers AND "address" IN_LIST nolv_sanitizers)
    message(FATAL_ERROR "NOLV_SANITIZE: thread cannot be combined with address")
  endif()
  set(nolv_sanitize_flags -fsanitize=${NOLV_SANITIZE} -fno-omit-frame-pointer)
  if("undefined" IN_LIST nolv_sanitizers)
    # A finding ends the process, so it fails the test that met it.
    list(APPEND nolv_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  # -O1 keeps stacks readable; line tables (-g1) are all a report needs. Both compile much
  # faster than the default -O2 -g.
  add_compile_options(${nolv_sanitize_flags} -O1 -g1)
  add_link_options(${nolv_sanitize_flags})
  message(STATUS "Sanitizers: ${NOLV_SANITIZE}")
endif()
