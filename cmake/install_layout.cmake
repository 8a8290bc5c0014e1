# What `cmake --install` puts where, and so what the Debian package holds: the
# package is made from this same installation. Programs, manual pages and the
# other installed files go through the functions below, which record each
# file's path relative to the prefix. Once the whole project is configured,
# the list goes to <build>/installed-files.txt, which the install test and
# scripts/package.sh compare with what actually landed, file for file.
include(GNUInstallDirs)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name or
# time stamp, so that rebuilds are identical). gzip is on every system that
# packages; where it is missing they are installed uncompressed.
find_program(VQMETER_GZIP gzip)
if(NOT VQMETER_GZIP)
  message(STATUS "gzip not found: manual pages are installed uncompressed")
endif()

function(vqmeter_record_installed)
  set_property(GLOBAL APPEND PROPERTY VQMETER_INSTALLED_FILES ${ARGN})
endfunction()

# A program: bin/, stripped in the package (CPACK_STRIP_FILES).
function(vqmeter_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  vqmeter_record_installed(${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>)
endfunction()

# A script (a program that is not a target): bin/, executable, installed as it is.
function(vqmeter_install_script file)
  get_filename_component(name ${file} NAME)
  install(PROGRAMS ${file} DESTINATION ${CMAKE_INSTALL_BINDIR})
  vqmeter_record_installed(${CMAKE_INSTALL_BINDIR}/${name})
endfunction()

# Installs FILE (relative to the current source directory, or absolute) in
# DESTINATION, gzip-compressed when gzip is there; under the name NAME if given.
function(vqmeter_install_compressed file destination)
  get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(name ${file} NAME)
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  if(NOT VQMETER_GZIP)
    install(FILES ${file} DESTINATION ${destination} RENAME ${name})
    vqmeter_record_installed(${destination}/${name})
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
  install(FILES ${compressed} DESTINATION ${destination})
  vqmeter_record_installed(${destination}/${name}.gz)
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
endfunction()

# Other files, installed as they are.
function(vqmeter_install_files destination)
  install(FILES ${ARGN} DESTINATION ${destination})
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME)
    vqmeter_record_installed(${destination}/${name})
  endforeach()
endfunction()

# A pkg-config file from its template NAME.pc.in, installed in
# LIBDIR/pkgconfig. Its prefix must be the one the files are installed under,
# which `cmake --install --prefix` may choose after configuring, so the file is
# written when installing; everything else (@PROJECT_VERSION@, the directories
# below the prefix) is filled in now. The template's @VQMETER_PC_PREFIX@,
# @VQMETER_PC_LIBDIR@ and @VQMETER_PC_INCLUDEDIR@ take the prefix, and the library
# and header directories, written as ${prefix}/... unless configured absolute.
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
  set(VQMETER_PC_PREFIX "@VQMETER_PC_PREFIX@") # kept for the install step
  set(pending ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.in)
  configure_file(${template} ${pending} @ONLY)
  set(destination ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  # When installing, CMAKE_INSTALL_PREFIX is the prefix the files go under
  # (cpack stages the package under DESTDIR with the prefix /usr). Installs to
  # different places may run at once from one build, as the tests do: each
  # writes its own copy, in a directory named after its destination.
  install(CODE "
    set(VQMETER_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 destination_id \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(written \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/\${destination_id}/${name}\")
    configure_file(\"${pending}\" \"\${written}\" @ONLY)
    file(INSTALL DESTINATION \"${destination}\" TYPE FILE FILES \"\${written}\")")
  vqmeter_record_installed(${CMAKE_INSTALL_LIBDIR}/pkgconfig/${name})
endfunction()

function(vqmeter_write_installed_files)
  get_property(files GLOBAL PROPERTY VQMETER_INSTALLED_FILES)
  list(SORT files)
  list(JOIN files "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/installed-files.txt CONTENT "${content}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vqmeter_write_installed_files)
