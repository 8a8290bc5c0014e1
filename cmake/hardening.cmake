# Instrumented builds that look for memory and undefined-behaviour faults at run
# time. Both apply to every target, so the tool, its libraries and the tests are
# checked alike; any finding aborts the program that made it.

option(VQMETER_SANITIZE "Build everything with AddressSanitizer and UBSan" OFF)
option(VQMETER_BUILD_FUZZERS "Build the libFuzzer targets under fuzz/ (needs Clang)" OFF)

set(vqmeter_sanitizer_flags
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(VQMETER_SANITIZE)
  add_compile_options(${vqmeter_sanitizer_flags})
  add_link_options(-fsanitize=address,undefined)
endif()

if(VQMETER_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VQMETER_BUILD_FUZZERS needs Clang (configure with CXX=clang++)")
  endif()
  # Coverage feedback for libFuzzer in every library; only the fuzz targets
  # themselves link libFuzzer's main (see fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link ${vqmeter_sanitizer_flags})
  add_link_options(-fsanitize=address,undefined)
endif()
