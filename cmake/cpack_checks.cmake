# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE). The package's
# layout is the installation's for the prefix /usr; a build configured for
# another prefix would put the library and the CMake package elsewhere
# (lib/ instead of lib/<multiarch triplet>/) under the same package name.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_VQMETER_CONFIGURED_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "this build is configured for the prefix '${CPACK_VQMETER_CONFIGURED_PREFIX}'; "
    "the Debian package needs /usr: use the deb presets (cmake --workflow --preset release) "
    "or scripts/package.sh")
endif()
