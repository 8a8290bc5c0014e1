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

# Unlike the other optional parts (cmake/optional_parts.cmake), the fuzzers are
# never switched on by finding Clang: they instrument every target, the tool
# included, which an ordinary or packaged build must not be.
if(NOT VQMETER_BUILD_FUZZERS)
  message(STATUS "Skipping the fuzzers: VQMETER_BUILD_FUZZERS is OFF "
    "(they instrument the whole build; scripts/fuzz.sh builds them with clang++)")
else()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VQMETER_BUILD_FUZZERS is ON, but the fuzzers need Clang with libFuzzer: "
      "configure with CXX=clang++; on Debian: apt-get install clang")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles([=[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
  ]=] VQMETER_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT VQMETER_HAVE_LIBFUZZER)
    string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
    message(FATAL_ERROR "VQMETER_BUILD_FUZZERS is ON, but ${CMAKE_CXX_COMPILER} cannot link "
      "libFuzzer; on Debian: apt-get install libclang-rt-${clang_major}-dev")
  endif()
  # Coverage feedback for libFuzzer in every library; only the fuzz targets
  # themselves link libFuzzer's main (see fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link ${vqmeter_sanitizer_flags})
  add_link_options(-fsanitize=address,undefined)
endif()
