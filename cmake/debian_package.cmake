# `cpack` in a build directory makes two Debian packages of exactly what
# `cmake --install` puts in place (cmake/install_layout.cmake), one per install
# component:
#   vqmeter_<version>-<revision>_<arch>.deb         the tools, their manual
#                                                   pages and bash completions
#   libvqmeter-dev_<version>-<revision>_<arch>.deb  the static library, its
#                                                   headers, the CMake package
#                                                   and vqmeter.pc
# each with its copyright file, changelog and lintian overrides. Neither needs
# the other: the library is complete without the tools, and the tools are
# linked with it statically.
# A package must be configured for the prefix /usr, where GNUInstallDirs gives
# Debian's directories (the library in lib/<multiarch triplet>/), and hardened
# (cmake/hardening.cmake): the `deb` presets say so, and scripts/package.sh
# configures through them; cpack refuses any other build
# (cmake/cpack_checks.cmake) rather than package another layout, or programs
# without the hardening, under the same names. The tools' Depends are computed
# by dpkg-shlibdeps from the shared libraries the programs link.

set(VQMETER_PACKAGE_MAINTAINER "vqmeter maintainers <maintainers@vqmeter.invalid>"
  CACHE STRING "Maintainer named in the Debian package")

# The Debian revision comes from the latest entry of the package's changelog,
# whose upstream version must be this project's: a new version needs an entry.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} latest_entry LIMIT_COUNT 1)
if(NOT latest_entry MATCHES "^vqmeter \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog must start with 'vqmeter (VERSION-REVISION) ...', "
    "not '${latest_entry}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog's latest entry is for ${CMAKE_MATCH_1}, "
    "but the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vqmeter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VQMETER_PACKAGE_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vqmeter)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION [=[per-frame PSNR and peak error of two raw YUV 4:2:0 sequences
vqmeter compares two raw 8-bit planar YUV 4:2:0 sequences frame by frame and
writes the PSNR and the peak absolute sample difference of the Y, U and V
planes of every frame to a text report, exact to the byte, for people and for
scripts that score many encodes. vqmeter-summary reads such reports back and
pools, compares and plots them. vqmeter-probe checks the input files first:
their size and whole frames, Y4M headers, 10-bit samples, whether rows line
up at the given size (or which sizes fit), and equal lengths. vqmeter-batch
scores a manifest of many pairs, probing each first, on all cores or on many
hosts through GNU parallel, and summarises the reports. vqmeter-score scores
what encoders take and give today: one reference against a ladder of encodes,
raw or Y4M, 8 to 16 bits, 4:0:0 to 4:4:4 and semi-planar, up to 16384x16384,
with PSNR, MSE, peak error and SSIM per frame and pooled, as JSON, CSV or
vqmeter's report, and refuses inputs that do not match instead of scoring them.

The library behind the tools is in libvqmeter-dev.]=])
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# vqmeter-batch runs its jobs through GNU parallel; the other tools need it not.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS parallel)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VQMETER_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[PSNR, MSE, peak error and SSIM of raw YUV and Y4M sequences (static C++ library)
The library behind the vqmeter tools: it walks raw and Y4M sequences read from
files, pipes or devices and scores each frame's planes (PSNR, MSE, the peak
absolute sample difference and SSIM, 8 to 16 bits), with kernels for SSE2,
AVX2, AVX-512 and NEON picked at run time, and knows the raw pixel formats by
ffmpeg's names.

This package holds the static C++17 library, its headers, a CMake package
(find_package(vqmeter) and the target vqmeter::vqmeter) and a pkg-config file
(pkg-config --cflags --libs vqmeter).]=])
# A static library with headers that need only the C++ standard library, which
# any C++ compiler brings: no Depends. The tools are only suggested.
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS vqmeter)

# Programs without their symbols, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# Directories as dpkg creates them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Read by cpack: the prefix this build was configured for, checked there.
set(CPACK_VQMETER_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_VQMETER_HARDENED ${VQMETER_HARDENED})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_checks.cmake)
include(CPack)
