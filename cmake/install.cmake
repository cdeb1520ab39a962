# Install and package rules: the programs, the library as one static archive
# libcorvane.a with its public headers, a pkg-config file and a CMake package
# config, the manual pages and the documents; and the two Debian packages
# built from the same files (CPack). Included once from the top
# CMakeLists.txt, after the targets it installs exist.
#
# Installed layout (relative to the prefix; GNUInstallDirs, LIBDIR
# lib/<triplet> on a multiarch system, see the top CMakeLists.txt):
#   bin/                           plova, userfile, msgc
#   LIBDIR/libcorvane.a            every library layer, the record manager included
#   LIBDIR/pkgconfig/corvane.pc    Cflags -I<prefix>/include/corvane
#   LIBDIR/cmake/Corvane/          find_package(Corvane) -> Corvane::corvane
#   include/corvane/LAYER/*.h      included as "LAYER/name.h", as inside the tree
#   share/man/man1, man7           plova.1 userfile.1 msgc.1 corvane-settings.7 (gzip)
#   share/doc/corvane/             the README, the licence and the changelog
#   share/doc/corvane-dev/         the licence, the changelog and the example program
#
# Two components, one package each: `programs` (corvane: the programs, their
# pages, the README) and `development` (corvane-dev: the archive, headers,
# pkg-config and CMake files, the example).

# The version of the programs' banner ("Corvane Utilities v1.0"), and the
# Debian revision of the packages made from it.
set(CORVANE_VERSION 1.0)
set(CORVANE_DEBIAN_REVISION 1)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# ------------------------------------------------------------- the library

# The layers other programs build on, bottom first (targets). The utility
# layer is plova's own and stays out.
set(CORVANE_ARCHIVE_LAYERS platform recman text console msg runtime record userfile_layer)

set(corvane_objects)
foreach(layer ${CORVANE_ARCHIVE_LAYERS})
  # The file faults that tests inject (platform/file_faults.cpp) stay out;
  # platform/release/no_file_faults.cpp stands in for them.
  list(APPEND corvane_objects
       "$<FILTER:$<TARGET_OBJECTS:${layer}>,EXCLUDE,/file_faults\\.cpp\\.o$>")
  # Under link-time optimisation the objects also carry machine code, so a
  # program links the archive with or without LTO (and with another
  # compiler); the packages' archive keeps that code alone (below).
  if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    target_compile_options(${layer} PRIVATE -ffat-lto-objects)
  endif()
endforeach()
# One archive from the layers' own objects: nothing else is compiled twice.
add_library(corvane STATIC ${corvane_objects}
            ${PROJECT_SOURCE_DIR}/src/platform/release/no_file_faults.cpp)
target_include_directories(corvane PRIVATE ${PROJECT_SOURCE_DIR}/src)
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  target_compile_options(corvane PRIVATE -ffat-lto-objects)
endif()
set_target_properties(corvane PROPERTIES
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  LINKER_LANGUAGE CXX)

# ------------------------------------------------------------- the headers

# Public headers: every header of these layers (src/LAYER/*.h) except the
# layers' own *_internal.h and the ones named below. A new header of a public
# layer is public unless its name ends in _internal.h.
set(CORVANE_PUBLIC_LAYERS platform text console msg runtime record userfile)
# Headers of public layers that stay inside the tree.
set(CORVANE_PRIVATE_HEADERS
  platform/renderer.h          # the display's frame builder, used by the terminal only
)
# Headers outside the public layers that public headers or their callers need.
set(CORVANE_EXTRA_HEADERS)

set(CORVANE_INSTALLED_HEADERS)
foreach(layer ${CORVANE_PUBLIC_LAYERS})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
       ${PROJECT_SOURCE_DIR}/src/${layer}/*.h)
  list(FILTER headers EXCLUDE REGEX "_internal\\.h$")
  list(REMOVE_ITEM headers ${CORVANE_PRIVATE_HEADERS})
  list(APPEND CORVANE_INSTALLED_HEADERS ${headers})
endforeach()
list(APPEND CORVANE_INSTALLED_HEADERS ${CORVANE_EXTRA_HEADERS})
list(SORT CORVANE_INSTALLED_HEADERS)

foreach(header ${CORVANE_INSTALLED_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane/${folder} COMPONENT development)
endforeach()

# ------------------------------------------------ programs and the archive

set(CORVANE_PROGRAMS plova userfile msgc)
install(TARGETS ${CORVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/tools/userfile/completion.bash RENAME userfile COMPONENT programs DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(TARGETS corvane ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# A stripping install (cmake --install --strip, and CPack's) strips as
# Debian's dh_strip does: the programs lose the .comment and .note sections
# besides their symbols, and the archive keeps its symbols but loses its
# debugging information, those two sections and the LTO bytecode, so it holds
# plain machine code. A plain install copies what was built.
set(corvane_strip_programs)
foreach(program ${CORVANE_PROGRAMS})
  list(APPEND corvane_strip_programs
       "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
endforeach()
set(corvane_strip_sections --remove-section=.comment --remove-section=.note)
set(corvane_strip_lto -R ".gnu.lto_*" -R ".gnu.debuglto_*" -N __gnu_lto_slim -N __gnu_lto_v1)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file ${corvane_strip_programs})
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${corvane_strip_sections} \"\$ENV{DESTDIR}\${file}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT programs)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug ${corvane_strip_sections}
                            --enable-deterministic-archives ${corvane_strip_lto}
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:corvane>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT development)

# ------------------------------------------- pkg-config and CMake package

# Both files find the prefix from where they lie, so an installed tree can be
# moved (a DESTDIR staging folder, a package unpacked elsewhere).
file(RELATIVE_PATH CORVANE_PC_TO_PREFIX
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" CORVANE_PC_TO_PREFIX "${CORVANE_PC_TO_PREFIX}")
set(CORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Corvane)
file(RELATIVE_PATH CORVANE_CONFIG_TO_PREFIX
     ${CMAKE_INSTALL_PREFIX}/${CORVANE_CMAKE_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" CORVANE_CONFIG_TO_PREFIX "${CORVANE_CONFIG_TO_PREFIX}")

configure_file(${PROJECT_SOURCE_DIR}/cmake/corvane.pc.in
               ${CMAKE_BINARY_DIR}/install/corvane.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/CorvaneConfig.cmake.in
               ${CMAKE_BINARY_DIR}/install/CorvaneConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/CorvaneConfigVersion.cmake
  VERSION ${CORVANE_VERSION} COMPATIBILITY SameMajorVersion)

install(FILES ${CMAKE_BINARY_DIR}/install/corvane.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/install/CorvaneConfig.cmake
              ${CMAKE_BINARY_DIR}/install/CorvaneConfigVersion.cmake
        DESTINATION ${CORVANE_CMAKE_DIR} COMPONENT development)

# ------------------------------------------------- manual pages, documents

# Pages and documents are kept as plain text in the tree and installed
# compressed, as Debian does; gzip -n keeps the archives identical from build
# to build.
set(corvane_archives)
function(corvane_gzip source archive)
  get_filename_component(folder ${archive} DIRECTORY)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND gzip -9nc ${source} > ${archive}
    DEPENDS ${source}
    VERBATIM)
  set(corvane_archives ${corvane_archives} ${archive} PARENT_SCOPE)
endfunction()

set(CORVANE_MAN_PAGES plova.1 userfile.1 msgc.1 corvane-settings.7)
foreach(page ${CORVANE_MAN_PAGES})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(archive ${CMAKE_BINARY_DIR}/man/${page}.gz)
  corvane_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${archive})
  install(FILES ${archive} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT programs)
endforeach()
corvane_gzip(${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/doc/README.md.gz)
corvane_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
add_custom_target(compressed_documents ALL DEPENDS ${corvane_archives})

# Each package's folder holds the licence (Debian's machine-readable
# copyright file, packaging/copyright) and the changelog (packaging/changelog).
foreach(component programs development)
  if(component STREQUAL programs)
    set(folder ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane)
  else()
    set(folder ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz
          DESTINATION ${folder} COMPONENT ${component})
endforeach()
# lintian's overrides, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/corvane
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/corvane-dev
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/doc/README.md.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/classcount.cpp
              ${PROJECT_SOURCE_DIR}/examples/Makefile
              ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane-dev/examples COMPONENT development)
# The users the example's comment imports to have a user file to count.
install(FILES ${PROJECT_SOURCE_DIR}/examples/users.csv DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane-dev/examples COMPONENT development)

# ----------------------------------------------------- the Debian packages

# Installing and packaging copy what was built: they build nothing
# themselves (cpack's preinstall step then has nothing to do, so packaging can
# run beside the tests of the same build).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${CORVANE_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CORVANE_DEBIAN_REVISION})
set(CPACK_PACKAGE_VENDOR "The corvane authors")
set(CPACK_PACKAGE_CONTACT "The corvane authors <packages@corvane.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)

# corvane: the programs. Dependencies: their shared libraries as
# dpkg-shlibdeps finds them (libc6, libgcc-s1, libsqlite3-0, libstdc++6),
# with their least versions.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME corvane)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "BBS user-class lists and reports
plova reads a bulletin-board host's user file bbsusr.dat and writes the
distribution list or the class report of one user class, as the DOS program
did: same switches, texts, DOS text files and exit statuses. userfile makes
and inspects user files; msgc builds message files.")

# corvane-dev: the library. corvane.pc requires sqlite3, so the package
# depends on SQLite's own development package.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME corvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libsqlite3-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "pkgconf")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "support library of the corvane BBS utilities (static)
The console, run-time, text, message and record layers that plova is built
on, for programs built on the same layers: a direct-video console over an
emulated PC text screen, and a record layer over a record manager kept in
SQLite. The package holds the static archive libcorvane.a, its C++20
headers, a pkg-config file and a CMake package configuration.")
include(CPack)
