# The core (vqmeter and its library) needs a C++17 compiler and CMake only;
# everything else is an optional part with an option of its own:
#
#   vqmeter_optional_part(VQMETER_BUILD_PROBE "vqmeter-probe, the input checker"
#     REQUIRES CLI11:libcli11-dev "nlohmann_json 3:nlohmann-json3-dev")
#   if(VQMETER_BUILD_PROBE) ... add_subdirectory(probe) ... endif()
#
# Each requirement is "find_package arguments:Debian package". The option is a
# cache entry AUTO (the default), ON or OFF. AUTO builds the part when every
# requirement is found and otherwise says at configure time what it skipped
# and which packages would bring it in; ON with a requirement missing is a
# configure error naming the Debian packages; OFF skips it. Below the call,
# the option's name holds the decision, ON or OFF.

function(vqmeter_optional_part option summary)
  cmake_parse_arguments(PARSE_ARGV 2 part "" "" "REQUIRES")
  set(${option} AUTO CACHE STRING "Build ${summary}: AUTO (when its dependencies are found), ON or OFF")
  set_property(CACHE ${option} PROPERTY STRINGS AUTO ON OFF)
  set(request ${${option}})
  string(TOUPPER "${request}" request)

  if(request STREQUAL "AUTO")
    set(wanted ON)
  elseif(request)
    set(wanted ON)
  else()
    set(wanted OFF)
  endif()
  if(NOT wanted)
    message(STATUS "Skipping ${summary}: ${option} is OFF")
    set(${option} OFF PARENT_SCOPE)
    return()
  endif()

  set(missing_names "")
  set(missing_packages "")
  foreach(requirement IN LISTS part_REQUIRES)
    if(NOT requirement MATCHES "^([^:]+):(.+)$")
      message(FATAL_ERROR "vqmeter_optional_part(${option}): '${requirement}' is not 'find_package arguments:Debian package'")
    endif()
    set(debian_package ${CMAKE_MATCH_2})
    separate_arguments(find_arguments UNIX_COMMAND "${CMAKE_MATCH_1}")
    list(GET find_arguments 0 name)
    find_package(${find_arguments} QUIET)
    if(NOT ${name}_FOUND)
      list(APPEND missing_names ${name})
      list(APPEND missing_packages ${debian_package})
    endif()
  endforeach()

  if(NOT missing_names)
    message(STATUS "Building ${summary}")
    set(${option} ON PARENT_SCOPE)
    return()
  endif()
  list(JOIN missing_names ", " missing_names)
  list(JOIN missing_packages " " missing_packages)
  if(request STREQUAL "AUTO")
    message(STATUS "Skipping ${summary}: ${missing_names} not found "
      "(Debian: apt-get install ${missing_packages})")
    set(${option} OFF PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${option} is ON, but ${missing_names} (for ${summary}) "
      "not found; on Debian: apt-get install ${missing_packages}")
  endif()
endfunction()
