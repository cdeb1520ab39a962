# Install and package rules: the programs, the library as one static archive
# libcorvane.a with its public headers, a pkg-config file and a CMake package
# config, the manual pages and the README; and the Debian package built from
# the same files (CPack). Included once from the top CMakeLists.txt, after the
# targets it installs exist.
#
# Installed layout (relative to the prefix; GNUInstallDirs):
#   bin/                         plova, userfile, msgc
#   lib/libcorvane.a             every library layer, the record manager included
#   lib/pkgconfig/corvane.pc     Cflags -I<prefix>/include/corvane
#   lib/cmake/Corvane/           find_package(Corvane) -> Corvane::corvane
#   include/corvane/LAYER/*.h    included as "LAYER/name.h", as inside the tree
#   share/man/man1, man7         plova.1 userfile.1 msgc.1 corvane-settings.7 (gzip)
#   share/doc/corvane/           README.md and the example program
include(GNUInstallDirs)

# The version of the programs' banner ("Corvane Utilities v1.0").
set(CORVANE_VERSION 1.0)

# ------------------------------------------------------------- the library

# The layers other programs build on, bottom first (targets). The utility
# layer is plova's own and stays out.
set(CORVANE_ARCHIVE_LAYERS platform recman text console msg runtime record userfile_layer)

set(corvane_objects)
foreach(layer ${CORVANE_ARCHIVE_LAYERS})
  list(APPEND corvane_objects $<TARGET_OBJECTS:${layer}>)
  # Under link-time optimisation the objects also carry machine code, so a
  # program links the archive with or without LTO (and with another compiler).
  if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    target_compile_options(${layer} PRIVATE -ffat-lto-objects)
  endif()
endforeach()
# One archive from the layers' own objects: nothing is compiled twice.
add_library(corvane STATIC ${corvane_objects})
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
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane/${folder})
endforeach()

# ------------------------------------------------ programs and the archive

foreach(program plova userfile msgc)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(TARGETS corvane ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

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
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_BINARY_DIR}/install/CorvaneConfig.cmake
              ${CMAKE_BINARY_DIR}/install/CorvaneConfigVersion.cmake
        DESTINATION ${CORVANE_CMAKE_DIR})

# ------------------------------------------------- manual pages, documents

# Pages are kept as roff in man/ and installed compressed, as Debian does;
# gzip -n keeps the archives identical from build to build.
set(CORVANE_MAN_PAGES plova.1 userfile.1 msgc.1 corvane-settings.7)
set(man_archives)
foreach(page ${CORVANE_MAN_PAGES})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(archive ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/man/${page} > ${archive}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND man_archives ${archive})
  install(FILES ${archive} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_archives})

set(CORVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CORVANE_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/classcount.cpp
              ${PROJECT_SOURCE_DIR}/examples/Makefile
              ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${CORVANE_DOC_DIR}/examples)

# ------------------------------------------------------ the Debian package

# Installing and packaging copy what `make build` built: they build nothing
# themselves (cpack's preinstall step then has nothing to do, so packaging can
# run beside the tests of the same build).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${CORVANE_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane Software")
set(CPACK_PACKAGE_CONTACT "Corvane Software <packages@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS user-class lists and reports, with their support library")
set(CPACK_PACKAGE_DESCRIPTION
  "plova reads a bulletin-board host's user file bbsusr.dat and writes the
distribution list or the class report of one user class, as the DOS program
did: same switches, texts, DOS text files and exit statuses. userfile makes
and inspects user files; msgc builds message files. The package also holds
the support library (libcorvane.a, headers, pkg-config and CMake files) for
programs built on the same console, record and message layers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies: the programs' shared libraries as dpkg-shlibdeps finds them
# (libc6, libgcc-s1, libsqlite3-0, libstdc++6), with their least versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building on the library needs SQLite's headers and a pkg-config.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsqlite3-dev, pkgconf")
include(CPack)
