# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu and gcc-aarch64-linux-gnu, whose C and C++ runtimes live in /usr/aarch64-linux-gnu),
# running the built programs under qemu-user. scripts/test-aarch64.sh uses it:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Debian's cross compiler finds the target's headers and libraries itself, and
# its multiarch layout keeps the host's libraries (in lib/x86_64-linux-gnu) out
# of the target's searches, while architecture-independent header-only packages
# in /usr/include and /usr/share/cmake serve both; so no sysroot is set here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc) # for GoogleTest's project, built from source
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkg-config (which CMake's find modules consult) must describe the target's
# libraries, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# ctest runs every test program through this, and so does everything that
# reads CROSSCOMPILING_EMULATOR (GoogleTest's test discovery among them).
# -L points the emulated dynamic loader at the cross runtime libraries.
find_program(VQMETER_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VQMETER_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
