# How every target is compiled and linked for safety: the hardening Debian's
# packages are built with, on by default, and the instrumented builds that look
# for memory and undefined-behaviour faults at run time instead.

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

# Hardening, as Debian builds its packages (dpkg-buildflags with hardening=+all):
# buffer-overflow checks in the C library's string, memory and I/O calls
# (_FORTIFY_SOURCE=2), stack canaries in functions with arrays, a read-only
# relocation table bound at start-up (relro, now) and position-independent
# executables. The tools read untrusted files wherever they are installed, not
# only from the Debian package, and the tests should run the code that ships:
# so every build has it, unless configured with -DVQMETER_HARDENING=OFF.
#
# Instrumented builds go without it: AddressSanitizer checks every access that
# these flags check some of, and the fortified C library's checking variants
# would hide calls from its interceptors. _FORTIFY_SOURCE needs optimisation
# (glibc warns without it, an error with -DVQMETER_WERROR=ON), so Debug builds
# get the rest only.
option(VQMETER_HARDENING "Build with Debian's hardening flags (fortified C library calls, \
stack protector, relro and now, PIE)" ON)
set(vqmeter_instrumented OFF)
if(VQMETER_SANITIZE OR VQMETER_BUILD_FUZZERS OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(vqmeter_instrumented ON)
endif()
# Read by cmake/cpack_checks.cmake: a package is made from hardened programs only.
set(VQMETER_HARDENED OFF)
if(NOT VQMETER_HARDENING)
  message(STATUS "Hardening flags off: VQMETER_HARDENING is OFF")
elseif(vqmeter_instrumented)
  message(STATUS "Hardening flags off: this build is instrumented with sanitizers")
else()
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  include(CheckPIESupported)
  set(VQMETER_HARDENED ON)
  check_cxx_compiler_flag(-fstack-protector-strong VQMETER_HAVE_STACK_PROTECTOR_STRONG)
  if(VQMETER_HAVE_STACK_PROTECTOR_STRONG)
    add_compile_options(-fstack-protector-strong)
  else()
    set(VQMETER_HARDENED OFF)
  endif()
  # A toolchain that defines _FORTIFY_SOURCE itself (Ubuntu's does) would
  # otherwise warn that it is redefined; options, unlike definitions, keep
  # their order on the command line.
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
  # Debian's flags make a format string that is not a literal, with no
  # arguments, an error.
  add_compile_options(-Wformat -Werror=format-security)
  # Spelt for the compiler driver rather than as LINKER:, because the install
  # tests hand this build's link options to a consumer project as they are.
  check_linker_flag(CXX "-Wl,-z,relro,-z,now" VQMETER_HAVE_RELRO_NOW)
  if(VQMETER_HAVE_RELRO_NOW)
    add_link_options(-Wl,-z,relro,-z,now)
  else()
    set(VQMETER_HARDENED OFF)
  endif()
  check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  else()
    set(VQMETER_HARDENED OFF)
  endif()
  if(VQMETER_HARDENED)
    message(STATUS "Hardening flags on: -D_FORTIFY_SOURCE=2 (optimised builds), "
      "-fstack-protector-strong, -z relro -z now, PIE")
  else()
    message(STATUS "Hardening flags partly on: this toolchain lacks some of them "
      "(stack protector: ${VQMETER_HAVE_STACK_PROTECTOR_STRONG}, relro and now: "
      "${VQMETER_HAVE_RELRO_NOW}, PIE: ${CMAKE_CXX_LINK_PIE_SUPPORTED})")
  endif()
endif()
