# The Linux install and packages, laid out as Debian lays out a project of
# plug-ins (LIBDIR is lib/<multiarch triplet> on Debian, see the top level):
#   LIBDIR/tavrunpack/libtavrunpack.so     the module and the default library it binds to, in a
#   LIBDIR/tavrunpack/libtavdfltn.so       private plug-in folder: hosts load them by path, no
#                                          program links against them, so not beside the system's
#   bin/tavrun, share/man/man1/tavrun.1.gz the converter, which finds the module in that folder
#   LIBDIR/libtavconvert.a                 the conversion, for other programs
#   include/tavrunpack/host, .../convert   the host interface and the conversion's headers (C++
#                                          and C); consumers name them <tavrunpack/...>, the
#                                          include directory given is include/
#   LIBDIR/cmake/tavrunpack/               find_package(tavrunpack CONFIG): tavrunpack::tavconvert,
#                                          tavrunpack::headers, tavrunpack_MODULE, tavrunpack_MODULE_DIR
#   LIBDIR/pkgconfig/tavrunpack.pc         the same for pkg-config, with variables module and moduledir
#   share/doc/PACKAGE/                     copyright, changelog.gz and the package's documents
# Each part is a component and a Debian package of its own (the .tar.gz holds
# all three in the same layout):
#   module -> tavrunpack    dev -> tavrunpack-dev    tavrun -> tavrun
# and the binaries' debug information goes, by build ID, into a -dbgsym
# package beside each package that has binaries; the packaged ones are
# stripped. No build-tree RUNPATH is installed: the module finds
# libtavdfltn.so beside itself, tavrun finds both in the plug-in folder,
# wherever the prefix is.
# The headers under the project's own name, so that a consumer's include
# path gains no generic folder names (host/, convert/).
set(TAV_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tavrunpack)
set(TAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrunpack)
set(TAV_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/tavrunpack)
set(TAV_MODULE_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}tavrunpack${CMAKE_SHARED_LIBRARY_SUFFIX})
set(TAV_DOC_ROOT ${CMAKE_INSTALL_DATAROOTDIR}/doc)

set(TAV_PACKAGE_MAINTAINER "tavrunpack maintainers <maintainers@tavrunpack.example>" CACHE STRING
    "The Debian packages' Maintainer and the copyright file's contact: Name <address>")
if(NOT TAV_PACKAGE_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "TAV_PACKAGE_MAINTAINER is '${TAV_PACKAGE_MAINTAINER}'; give it as Name <address>")
endif()

# Debug information in the shipped binaries, whatever the build type: it
# changes no code, and the packages move it into their -dbgsym packages.
foreach(target tavrunpack tavdfltn tavconvert tavtesthost tavrun)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE -g)
    target_link_options(${target} PRIVATE -g)
  endif()
endforeach()

set_target_properties(tavrunpack PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS tavrunpack tavdfltn LIBRARY DESTINATION ${TAV_MODULE_DIR} COMPONENT module)
if(TARGET tavrun)
  file(RELATIVE_PATH bin_to_modules /${CMAKE_INSTALL_BINDIR} /${TAV_MODULE_DIR})
  set_target_properties(tavrun PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_modules}")
  # An installed tavrun finds the installed module the same way.
  target_compile_definitions(tavrun PRIVATE TAVRUN_INSTALLED_MODULE_DIR="${bin_to_modules}/")
  install(TARGETS tavrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavrun)
  # Manual pages go out compressed, as man reads them; -n leaves the
  # time and name out of the gzip header.
  set(manual_page ${CMAKE_CURRENT_BINARY_DIR}/tavrun.1.gz)
  add_custom_command(OUTPUT ${manual_page}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/tools/tavrun.1 > ${manual_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/tavrun.1 VERBATIM)
  add_custom_target(tavrun_manual_page ALL DEPENDS ${manual_page})
  install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tavrun)
endif()

# The host interface alone, for hosts that load the module at run time.
add_library(tavheaders INTERFACE)
target_include_directories(tavheaders INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${TAV_GENERATED_INCLUDE_DIR}>)
set_target_properties(tavheaders PROPERTIES EXPORT_NAME headers)
add_library(tavrunpack::headers ALIAS tavheaders)
add_library(tavrunpack::tavconvert ALIAS tavconvert)

install(TARGETS tavconvert tavheaders EXPORT tavrunpackTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${TAV_PUBLIC_HEADERS} DESTINATION ${TAV_INCLUDE_DIR}/host COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/convert/run_list.h ${PROJECT_SOURCE_DIR}/convert/tav_convert.h
        DESTINATION ${TAV_INCLUDE_DIR}/convert COMPONENT dev)
install(EXPORT tavrunpackTargets NAMESPACE tavrunpack:: DESTINATION ${TAV_CMAKE_DIR} COMPONENT dev)

include(CMakePackageConfigHelpers)
set(TAV_MODULE_PATH ${TAV_MODULE_DIR}/${TAV_MODULE_FILE})
configure_package_config_file(tavrunpackConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfig.cmake
  INSTALL_DESTINATION ${TAV_CMAKE_DIR}
  PATH_VARS TAV_MODULE_PATH TAV_MODULE_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfigVersion.cmake
        DESTINATION ${TAV_CMAKE_DIR} COMPONENT dev)

# pkg-config: paths relative to the .pc file, so any prefix works.
file(RELATIVE_PATH TAV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(tavrunpack.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Every package's documents folder holds the copyright in Debian's
# machine-readable form (the licence's text from LICENSE) and changelog.gz,
# CHANGELOG.md in the form of a Debian changelog.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${licence}")
set(TAV_COPYRIGHT_HOLDERS ${CMAKE_MATCH_1})
string(FIND "${licence}" "Permission is hereby granted" licence_start)
if(NOT TAV_COPYRIGHT_HOLDERS OR licence_start LESS 0)
  message(FATAL_ERROR "LICENSE lacks its copyright line or the licence's text")
endif()
string(SUBSTRING "${licence}" ${licence_start} -1 licence)
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")    # a blank line is " ." in the file
string(REPLACE "\n" "\n " licence "${licence}")
set(TAV_LICENSE_TEXT " ${licence}")
set(copyright_file ${CMAKE_CURRENT_BINARY_DIR}/deb/copyright)
configure_file(deb/copyright.in ${copyright_file} @ONLY)

set(changelog ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/deb/changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          tavrunpack ${PROJECT_VERSION} ${TAV_PACKAGE_MAINTAINER} > ${changelog}.txt
  COMMAND gzip -9n -c ${changelog}.txt > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md deb/changelog.sh VERBATIM)
add_custom_target(tavrunpack_changelog ALL DEPENDS ${changelog})

foreach(pair module:tavrunpack dev:tavrunpack-dev tavrun:tavrun)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  if(component STREQUAL tavrun AND NOT TARGET tavrun)
    continue()
  endif()
  install(FILES ${copyright_file} ${changelog} DESTINATION ${TAV_DOC_ROOT}/${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TAV_DOC_ROOT}/tavrunpack COMPONENT module)
install(FILES ${PROJECT_SOURCE_DIR}/docs/integration.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
        DESTINATION ${TAV_DOC_ROOT}/tavrunpack-dev COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c DESTINATION ${TAV_DOC_ROOT}/tavrunpack-dev/examples COMPONENT dev)

# The packages. The .tar.gz is one archive of every component; the .debs are
# one per component, named and described as Debian names its own.
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module dev)
if(TARGET tavrun)
  list(APPEND CPACK_COMPONENTS_ALL tavrun)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE tavrunpack)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds tavrun's libtavdfltn.so, which is in the module's
# package, where the build made it (the top of the build tree).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/deb/dbgsym.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/deb/static-libraries.cmake)
set(CPACK_TAV_STRIP ${CMAKE_STRIP})

set(CPACK_DEBIAN_MODULE_PACKAGE_NAME tavrunpack)
set(CPACK_DEBIAN_MODULE_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_MODULE_DESCRIPTION "filter module turning run lists into packed 1-bit lines
tavrunpack is a filter module for imaging toolkits whose hosts load filter
modules and drive them with numbered messages. It turns scan lines given as
run lists (the pixel positions at which the colour changes) into packed 1-bit
raster lines, most significant bit first, and sends them downstream in pieces
of at most 32000 bytes.

The package holds the module and the stand-in default library it binds to,
in the plug-in folder /usr/${TAV_MODULE_DIR}/,
where hosts load them by path.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME tavrunpack-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS module)
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files for the tavrunpack filter module
tavrunpack is a filter module for imaging toolkits that turns run lists into
packed 1-bit raster lines.

This package holds what hosts and other programs are built with: the host
interface's headers (plain C99 and C++11), the conversion on its own as the
static library libtavconvert.a with its header, a CMake package
(find_package(tavrunpack)) and a pkg-config file that name the module's
path, the integration guide and an example host in C.")

set(CPACK_DEBIAN_TAVRUN_PACKAGE_NAME tavrun)
set(CPACK_DEBIAN_TAVRUN_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TAVRUN_DEPENDS module)
set(CPACK_COMPONENT_TAVRUN_DESCRIPTION "put bilevel images through the tavrunpack filter module
tavrun loads the tavrunpack filter module as a toolkit host does and drives
it through its whole message protocol, once per input file. It reads TIFF,
PNG, PBM, PAM and run-list files, puts every line through the module and
writes what the module sends back as TIFF, PBM or run lists; it can also
trace every message and draw a sample page of its own.")
