# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE). The packages'
# layout is the installation's for the prefix /usr; a build configured for
# another prefix would put the library and the CMake package elsewhere
# (lib/ instead of lib/<multiarch triplet>/) under the same package names. And
# the programs must carry the hardening Debian's are built with
# (cmake/hardening.cmake), which an instrumented build or
# -DVQMETER_HARDENING=OFF leaves out.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_VQMETER_CONFIGURED_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "this build is configured for the prefix '${CPACK_VQMETER_CONFIGURED_PREFIX}'; "
      "the Debian packages need /usr: use the deb presets (cmake --workflow --preset release) "
      "or scripts/package.sh")
  endif()
  if(NOT CPACK_VQMETER_HARDENED)
    message(FATAL_ERROR "this build's programs lack the hardening flags (VQMETER_HARDENING "
      "is OFF, the build is instrumented, or the toolchain lacks a flag; see the configure "
      "output): the Debian packages need them")
  endif()
endif()
