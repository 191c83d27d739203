# Install rules that every deliverable follows (docs/building.md, "Installing"): the GNU
# folders, shared libraries with a version and SONAME, programs that find the project's
# libraries wherever the tree is installed, public headers that need nothing from the source
# tree, and packages for pkg-config and find_package.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Folders for the files that fit the deliverables into the system, relative to the prefix
# unless absolute. systemd and udev read them under /usr and /usr/local; for any other prefix,
# point them at the folders under /etc when the system should find the files.
set(IRVOS_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING "Folder of installed udev rules")
set(IRVOS_INSTALL_SYSTEMDUNITDIR "lib/systemd/system" CACHE STRING "Folder of installed systemd units")
set(IRVOS_INSTALL_SYSUSERSDIR "lib/sysusers.d" CACHE STRING "Folder of installed sysusers.d entries")
set(IRVOS_INSTALL_TMPFILESDIR "lib/tmpfiles.d" CACHE STRING "Folder of installed tmpfiles.d entries")

# irvos_install_shared_library(<target> [EXPORT <export set>] [RUNTIME_ONLY])
# Installs a shared library into LIBDIR as lib<name>.so.<version> with the SONAME
# lib<name>.so.<major> (the project's version). It finds the project's other libraries beside
# itself. RUNTIME_ONLY leaves out the development link lib<name>.so, for libraries that only
# the project's own programs load.
function(irvos_install_shared_library target)
  cmake_parse_arguments(L "RUNTIME_ONLY" "EXPORT" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
  set(export_args)
  if(L_EXPORT)
    set(export_args EXPORT ${L_EXPORT})
  endif()
  set(namelink_args)
  if(L_RUNTIME_ONLY)
    set(namelink_args NAMELINK_SKIP)
  endif()
  install(TARGETS ${target} ${export_args}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ${namelink_args})
  set_property(GLOBAL APPEND PROPERTY IRVOS_INSTALLED_TARGETS ${target})
endfunction()

# irvos_install_program(<target> [SBIN])
# Installs a program into BINDIR (SBINDIR for system services); it finds the project's shared
# libraries in LIBDIR relative to itself.
function(irvos_install_program target)
  cmake_parse_arguments(P "SBIN" "" "" ${ARGN})
  set(dir ${CMAKE_INSTALL_BINDIR})
  if(P_SBIN)
    set(dir ${CMAKE_INSTALL_SBINDIR})
  endif()
  file(RELATIVE_PATH to_libs "/prefix/${dir}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libs}")
  install(TARGETS ${target} RUNTIME DESTINATION ${dir})
  set_property(GLOBAL APPEND PROPERTY IRVOS_INSTALLED_TARGETS ${target})
endfunction()

# irvos_depends_on_installed(<target>)
# Makes <target> (a test that runs cmake --install) depend on every target that the helpers
# above install, including those of folders added after the caller's.
function(irvos_depends_on_installed target)
  # A deferred call expands its arguments when it runs: the name goes in as a literal.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _irvos_add_installed_dependencies [[${target}]])")
endfunction()

function(_irvos_add_installed_dependencies target)
  get_property(installed GLOBAL PROPERTY IRVOS_INSTALLED_TARGETS)
  add_dependencies(${target} ${installed})
endfunction()

# irvos_install_public_headers(<package> <header>...)
# Installs the headers, given from the repository root, flat into include/<package>. Their
# includes of each other ("src/api/irvos_api.h") become includes of the sibling
# ("irvos_api.h"); including any other header of the source tree stops the configuration, so an
# installed header never needs the source tree.
function(irvos_install_public_headers package)
  set(public_names)
  foreach(header ${ARGN})
    get_filename_component(name ${header} NAME)
    if(name IN_LIST public_names)
      message(FATAL_ERROR "public headers of ${package}: two headers are named ${name}")
    endif()
    list(APPEND public_names ${name})
  endforeach()
  set(out_dir ${PROJECT_BINARY_DIR}/public_headers/${package})
  set(outputs)
  foreach(header ${ARGN})
    set(source ${PROJECT_SOURCE_DIR}/${header})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} lines)
    file(READ ${source} text)
    foreach(line ${lines})
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(included ${CMAKE_MATCH_1})
        get_filename_component(included_name ${included} NAME)
        if(NOT included IN_LIST ARGN)
          message(FATAL_ERROR "public header ${header} of ${package} includes \"${included}\", which is not public")
        endif()
        string(REPLACE "\"${included}\"" "\"${included_name}\"" text "${text}")
      endif()
    endforeach()
    get_filename_component(name ${header} NAME)
    # Rewritten only when the text changed, so an unchanged header keeps its time stamp.
    file(WRITE ${out_dir}/${name}.new "${text}")
    file(COPY_FILE ${out_dir}/${name}.new ${out_dir}/${name} ONLY_IF_DIFFERENT)
    file(REMOVE ${out_dir}/${name}.new)
    list(APPEND outputs ${out_dir}/${name})
  endforeach()
  install(FILES ${outputs} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${package})
endfunction()

# irvos_install_configured(<template> DESTINATION <dir> [RENAME <name>] [VARIABLES NAME=value...])
# Installs <template> (a file with @NAME@ places; a relative path is in the current source
# folder) into <dir>,
# filled in at install time, so that the prefix chosen then ("cmake --install --prefix") is the
# one the file names: @IRVOS_PREFIX@, @IRVOS_FULL_BINDIR@, @IRVOS_FULL_SBINDIR@,
# @IRVOS_FULL_LIBDIR@, @IRVOS_FULL_LIBEXECDIR@, @IRVOS_FULL_INCLUDEDIR@, @IRVOS_VERSION@ and the
# VARIABLES given. The installed name is the template's without ".in" unless RENAME says
# otherwise.
function(irvos_install_configured template)
  cmake_parse_arguments(C "" "DESTINATION;RENAME" "VARIABLES" ${ARGN})
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  if(C_RENAME)
    set(name ${C_RENAME})
  endif()
  set(assignments "set(IRVOS_VERSION \"${PROJECT_VERSION}\")\n")
  foreach(dir BINDIR SBINDIR LIBDIR LIBEXECDIR INCLUDEDIR)
    string(APPEND assignments "set(IRVOS_FULL_${dir} \"${CMAKE_INSTALL_${dir}}\")\n"
      "if(NOT IS_ABSOLUTE \"\${IRVOS_FULL_${dir}}\")\n"
      "  set(IRVOS_FULL_${dir} \"\${CMAKE_INSTALL_PREFIX}/\${IRVOS_FULL_${dir}}\")\n"
      "endif()\n")
  endforeach()
  foreach(variable ${C_VARIABLES})
    if(NOT variable MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
      message(FATAL_ERROR "irvos_install_configured: \"${variable}\" is not NAME=value")
    endif()
    string(APPEND assignments "set(${CMAKE_MATCH_1} \"${CMAKE_MATCH_2}\")\n")
  endforeach()
  set(destination ${C_DESTINATION})
  if(NOT IS_ABSOLUTE ${destination})
    set(destination "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  if(NOT IS_ABSOLUTE ${template})
    set(template ${CMAKE_CURRENT_SOURCE_DIR}/${template})
  endif()
  # Staged per destination, so that installs into several prefixes at once do not meet.
  set(staging ${CMAKE_CURRENT_BINARY_DIR}/install_time)
  install(CODE "${assignments}set(IRVOS_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
string(MD5 irvos_staging \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${template}\" \"${staging}/\${irvos_staging}/${name}\" @ONLY)
file(INSTALL DESTINATION \"${destination}\" TYPE FILE FILES \"${staging}/\${irvos_staging}/${name}\")
file(REMOVE_RECURSE \"${staging}/\${irvos_staging}\")")
endfunction()

# irvos_install_package(<target> DESCRIPTION <text> INCLUDE_SUBDIR <dir>)
# Makes an exported shared library usable from outside: a pkg-config file <target>.pc and a
# CMake package (find_package(<target>) gives the imported target <target>::<target>), both
# with the include folder include/<dir>. The target must have been installed with
# irvos_install_shared_library(<target> EXPORT <target>Targets).
function(irvos_install_package target)
  cmake_parse_arguments(K "" "DESCRIPTION;INCLUDE_SUBDIR" "" ${ARGN})
  target_include_directories(${target} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${K_INCLUDE_SUBDIR}>)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${cmake_dir})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    "include(\"\${CMAKE_CURRENT_LIST_DIR}/${target}Targets.cmake\")\n")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake DESTINATION ${cmake_dir})
  irvos_install_pkg_config(${target} DESCRIPTION "${K_DESCRIPTION}" INCLUDE_SUBDIR ${K_INCLUDE_SUBDIR})
endfunction()

# irvos_install_pkg_config(<target> DESCRIPTION <text> INCLUDE_SUBDIR <dir>)
# The pkg-config file <target>.pc alone, for a shared library installed with its development
# link: C programs build with "pkg-config --cflags --libs <target>" (include folder
# include/<dir>, linked with -l<target>).
function(irvos_install_pkg_config target)
  cmake_parse_arguments(K "" "DESCRIPTION;INCLUDE_SUBDIR" "" ${ARGN})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc.in
    "prefix=@IRVOS_PREFIX@\n"
    "libdir=@IRVOS_FULL_LIBDIR@\n"
    "includedir=@IRVOS_FULL_INCLUDEDIR@/${K_INCLUDE_SUBDIR}\n"
    "\n"
    "Name: ${target}\n"
    "Description: ${K_DESCRIPTION}\n"
    "Version: @IRVOS_VERSION@\n"
    "Libs: -L\${libdir} -l${target}\n"
    "Cflags: -I\${includedir}\n")
  irvos_install_configured(${CMAKE_CURRENT_BINARY_DIR}/${target}.pc.in
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
