# What `cmake --install` puts where, and so what the Debian packages hold: they
# are made from this same installation. Every installed file goes through the
# functions below, which give it its install component and record its path
# relative to the prefix:
#
#   tools  the programs, their manual pages and bash completions, the licence:
#          the Debian package vqmeter
#   dev    the static library, its headers, the CMake package and vqmeter.pc:
#          the Debian package libvqmeter-dev, which does not need the tools
#
# Files that only a Debian package has (its changelog.Debian.gz, its lintian
# overrides, the licence under the -dev package's name) are DEBIAN_ONLY: they
# are installed with EXCLUDE_FROM_ALL, so that a plain `cmake --install` leaves
# them out and only an install of their component, as cpack makes for each
# package, puts them in place. Once the whole project is configured the lists
# go to <build>/installed-files.txt (a plain install) and
# <build>/installed-files-COMPONENT.txt (an install of that component, its
# Debian-only files included), which the install tests and scripts/package.sh
# compare with what actually landed, file for file; <build>/man-pages.txt names
# the manual pages as configured in the build tree, for the test of their
# cross-references.
include(GNUInstallDirs)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name or
# time stamp, so that rebuilds are identical). gzip is on every system that
# packages; where it is missing they are installed uncompressed.
find_program(VQMETER_GZIP gzip)
if(NOT VQMETER_GZIP)
  message(STATUS "gzip not found: manual pages are installed uncompressed")
endif()

# vqmeter_record_installed(COMPONENT [DEBIAN_ONLY] FILE...): the FILEs, relative
# to the prefix, are installed with COMPONENT, and by a plain install unless
# DEBIAN_ONLY.
function(vqmeter_record_installed component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEBIAN_ONLY" "" "")
  set_property(GLOBAL APPEND PROPERTY VQMETER_INSTALL_COMPONENTS ${component})
  set_property(GLOBAL APPEND PROPERTY VQMETER_INSTALLED_FILES_${component} ${arg_UNPARSED_ARGUMENTS})
  if(NOT arg_DEBIAN_ONLY)
    set_property(GLOBAL APPEND PROPERTY VQMETER_INSTALLED_FILES ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# Sets, in the caller, `install_options` (COMPONENT, and EXCLUDE_FROM_ALL for a
# Debian-only file) and `record_options` (the same for vqmeter_record_installed)
# from the caller's arg_COMPONENT (tools when empty) and arg_DEBIAN_ONLY.
macro(vqmeter_component_options)
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT tools)
  endif()
  set(install_options COMPONENT ${arg_COMPONENT})
  set(record_options ${arg_COMPONENT})
  if(arg_DEBIAN_ONLY)
    list(APPEND install_options EXCLUDE_FROM_ALL)
    list(APPEND record_options DEBIAN_ONLY)
  endif()
endmacro()

# When an install strips (`cmake --install --strip`, and cpack for the packages
# through CPACK_STRIP_FILES), CMake runs a plain `strip` over the programs and
# leaves static libraries alone; this strips the installed file DIRECTORY/NAME
# (DIRECTORY relative to the prefix, NAME may be a generator expression), a
# PROGRAM or an ARCHIVE, further, as Debian's dh_strip does: no .comment and
# .note sections (compiler versions), in an archive no debugging information
# either, and members without time stamps or owners.
function(vqmeter_strip_installed component kind directory name)
  if(NOT CMAKE_STRIP)
    return()
  endif()
  set(options --remove-section=.comment --remove-section=.note)
  if(kind STREQUAL "ARCHIVE")
    list(APPEND options --strip-debug --enable-deterministic-archives)
  else()
    list(APPEND options --strip-unneeded)
  endif()
  if(NOT IS_ABSOLUTE "${directory}")
    set(directory "\${CMAKE_INSTALL_PREFIX}/${directory}")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${options}
        \"\$ENV{DESTDIR}${directory}/${name}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()

# vqmeter_install_program(TARGET [DESTINATION dir]): a program of the tools,
# in bin/ unless DESTINATION names another directory (relative to the prefix),
# stripped when the install strips.
function(vqmeter_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION" "")
  set(destination ${CMAKE_INSTALL_BINDIR})
  if(arg_DESTINATION)
    set(destination ${arg_DESTINATION})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT tools)
  vqmeter_strip_installed(tools PROGRAM ${destination} $<TARGET_FILE_NAME:${target}>)
  vqmeter_record_installed(tools ${destination}/$<TARGET_FILE_NAME:${target}>)
  if(NOT arg_DESTINATION)
    set_property(GLOBAL APPEND PROPERTY VQMETER_PROGRAMS ${target})
  endif()
endfunction()

# A script (a program that is not a target): bin/, executable, installed as it is.
function(vqmeter_install_script file)
  get_filename_component(name ${file} NAME)
  install(PROGRAMS ${file} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  vqmeter_record_installed(tools ${CMAKE_INSTALL_BINDIR}/${name})
  set_property(GLOBAL APPEND PROPERTY VQMETER_PROGRAMS ${name})
endfunction()

# A bash completion for COMMAND: FILE installed as
# share/bash-completion/completions/COMMAND, where bash-completion looks for it
# the first time COMMAND is completed. (The programs installed in bin/ are in
# the global property VQMETER_PROGRAMS: completions/ gives each one.)
function(vqmeter_install_completion file command)
  get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(destination ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  install(FILES ${file} DESTINATION ${destination} RENAME ${command} COMPONENT tools)
  vqmeter_record_installed(tools ${destination}/${command})
endfunction()

# vqmeter_compressed(FILE NAME OUTPUT_VARIABLE): FILE (relative to the current
# source directory, or absolute) compressed as NAME.gz in the current build
# directory when the build runs; the variable takes its path (FILE's own where
# there is no gzip).
function(vqmeter_compressed file name output_variable)
  get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT VQMETER_GZIP)
    set(${output_variable} ${file} PARENT_SCOPE)
    return()
  endif()
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}
    COMMAND ${VQMETER_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}
    DEPENDS ${file}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "compress_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  set(${output_variable} ${compressed} PARENT_SCOPE)
endfunction()

# vqmeter_install_compressed(FILE DESTINATION [NAME name] [COMPONENT c]
# [DEBIAN_ONLY]): FILE installed in DESTINATION, gzip-compressed when gzip is
# there, under the name NAME if given.
function(vqmeter_install_compressed file destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "DEBIAN_ONLY" "NAME;COMPONENT" "")
  vqmeter_component_options()
  get_filename_component(name ${file} NAME)
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  if(NOT VQMETER_GZIP)
    install(FILES ${file} DESTINATION ${destination} RENAME ${name} ${install_options})
    vqmeter_record_installed(${record_options} ${destination}/${name})
    return()
  endif()
  vqmeter_compressed(${file} ${name} compressed)
  install(FILES ${compressed} DESTINATION ${destination} ${install_options})
  vqmeter_record_installed(${record_options} ${destination}/${name}.gz)
endfunction()

# A manual page from its template NAME.SECTION.in: configured with the project's
# variables (@PROJECT_VERSION@) into the current build directory, where
# `man -l` reads it, and installed compressed in share/man/manSECTION.
function(vqmeter_install_man_page template)
  get_filename_component(page ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" page ${page})
  string(REGEX MATCH "[^.]+$" section ${page})
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${page} @ONLY)
  vqmeter_install_compressed(${CMAKE_CURRENT_BINARY_DIR}/${page}
    ${CMAKE_INSTALL_MANDIR}/man${section})
  set_property(GLOBAL APPEND PROPERTY VQMETER_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/${page})
endfunction()

# vqmeter_install_files(DESTINATION [COMPONENT c] [DEBIAN_ONLY] FILE...):
# other files, installed as they are (with the tools unless COMPONENT says
# otherwise).
function(vqmeter_install_files destination)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEBIAN_ONLY" "COMPONENT" "")
  vqmeter_component_options()
  install(FILES ${arg_UNPARSED_ARGUMENTS} DESTINATION ${destination} ${install_options})
  foreach(file IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(name ${file} NAME)
    vqmeter_record_installed(${record_options} ${destination}/${name})
  endforeach()
endfunction()

# A pkg-config file from its template NAME.pc.in, installed in LIBDIR/pkgconfig
# with the library (component dev). It names no absolute path: the prefix is
# found from where pkg-config found the file (${pcfiledir}, as many levels up
# as LIBDIR/pkgconfig is deep: ../.. for lib/, ../../.. for Debian's
# lib/<triplet>/), so a prefix copied or unpacked elsewhere still serves its
# users. The template's @VQMETER_PC_PREFIX@, @VQMETER_PC_LIBDIR@ and
# @VQMETER_PC_INCLUDEDIR@ take the prefix, and the library and header
# directories as ${prefix}/...; a directory configured absolute stays
# absolute, and an absolute LIBDIR leaves nothing to find the prefix from, so
# the configured prefix is written then.
function(vqmeter_install_pkg_config template)
  get_filename_component(template ${template} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(VQMETER_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(VQMETER_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(VQMETER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    # The path from LIBDIR/pkgconfig up to the prefix, worked out under a
    # stand-in prefix (LIBDIR may hold "..").
    file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(VQMETER_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  set(written ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name})
  configure_file(${template} ${written} @ONLY)
  vqmeter_install_files(${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev ${written})
endfunction()

function(vqmeter_write_installed_files)
  get_property(files GLOBAL PROPERTY VQMETER_INSTALLED_FILES)
  list(SORT files)
  list(JOIN files "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/installed-files.txt CONTENT "${content}\n")
  get_property(components GLOBAL PROPERTY VQMETER_INSTALL_COMPONENTS)
  list(REMOVE_DUPLICATES components)
  foreach(component IN LISTS components)
    get_property(files GLOBAL PROPERTY VQMETER_INSTALLED_FILES_${component})
    list(SORT files)
    list(JOIN files "\n" content)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/installed-files-${component}.txt
      CONTENT "${content}\n")
  endforeach()
  get_property(pages GLOBAL PROPERTY VQMETER_MAN_PAGES)
  list(SORT pages)
  list(JOIN pages "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/man-pages.txt CONTENT "${content}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vqmeter_write_installed_files)
