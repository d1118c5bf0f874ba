# NOLV_SANITIZE builds every target of the project (libraries, the executable, tests) with the
# given sanitizers, e.g. -DNOLV_SANITIZE=address,undefined or -DNOLV_SANITIZE=thread, except the
# targets handed to nolv_build_without_sanitizers().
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

# Builds `target` with the options of an ordinary build, without the sanitizer flags: for the
# C++ that protoc generates, a thin layer over the (uninstrumented) protobuf and gRPC libraries
# that takes long to compile. Its objects then match the main build's in the compiler cache;
# our code that calls it stays instrumented.
function(nolv_build_without_sanitizers target)
  if(NOLV_SANITIZE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options ${nolv_sanitize_flags} -O1 -g1)
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endif()
endfunction()

# Under ThreadSanitizer, `target` (code that uses protobuf messages) is compiled with
# __SANITIZE_THREAD__ undefined: protobuf's map_field.h adds two counters to every map field
# when it sees that macro, while Debian's libprotobuf (and the generated code above) lay map
# fields out without them, and the two sides would read each other's members at the wrong
# places. The target's code is still instrumented; only the headers' TSan-only parts are off.
# NOLV_THREAD_SANITIZER tells the target's own code that it runs under ThreadSanitizer.
function(nolv_protobuf_layout_of_system_library target)
  if("thread" IN_LIST nolv_sanitizers)
    target_compile_options(${target} PRIVATE -U__SANITIZE_THREAD__)
    target_compile_definitions(${target} PRIVATE NOLV_THREAD_SANITIZER=1)
  endif()
endfunction()
