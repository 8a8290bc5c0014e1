# `cpack` in a build directory makes vqmeter_<version>-<revision>_<arch>.deb of
# exactly what `cmake --install` puts in place (cmake/install_layout.cmake).
# A package must be configured for the prefix /usr, where GNUInstallDirs gives
# Debian's directories (the library in lib/<multiarch triplet>/): the `deb`
# presets say so, and scripts/package.sh configures through them; cpack refuses
# a build configured for any other prefix (cmake/cpack_checks.cmake) rather
# than package another layout under the same name. Depends are computed by
# dpkg-shlibdeps from the shared libraries the packaged programs link.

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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "per-frame PSNR and peak error of two raw YUV 4:2:0 sequences")
set(CPACK_PACKAGE_DESCRIPTION [=[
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

The comparison is also provided as a static C++ library with its headers, a
CMake package (find_package(vqmeter) and the target vqmeter::vqmeter) and a
pkg-config file (pkg-config --cflags --libs vqmeter).]=])
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# vqmeter-batch runs its jobs through GNU parallel; the other tools need it not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS parallel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Programs without their symbols, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# Directories as dpkg creates them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Read by cpack: the prefix this build was configured for, checked there.
set(CPACK_VQMETER_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_checks.cmake)
include(CPack)
