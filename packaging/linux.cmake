# The Linux install and packages, in the GNUInstallDirs places:
#   lib/libtavrunpack.so, lib/libtavdfltn.so   the module and the default library it binds to
#   lib/libtavconvert.a                        the conversion, for other programs
#   include/tavrunpack/host, .../convert       the host interface and the conversion's headers (C++
#                                              and C); consumers name them <tavrunpack/...>, the
#                                              include directory given is include/
#   lib/cmake/tavrunpack/                      find_package(tavrunpack CONFIG): tavrunpack::tavconvert,
#                                              tavrunpack::headers, tavrunpack_MODULE
#   lib/pkgconfig/tavrunpack.pc                the same for pkg-config
#   share/doc/tavrunpack/                      LICENSE, README, guides, the example host
# No build-tree RUNPATH is installed: the module finds libtavdfltn.so beside
# itself, tavrun finds both in the library folder, wherever the prefix is.
# The headers under the project's own name, so that a consumer's include
# path gains no generic folder names (host/, convert/).
set(TAV_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tavrunpack)
set(TAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrunpack)
set(TAV_MODULE_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}tavrunpack${CMAKE_SHARED_LIBRARY_SUFFIX})

set_target_properties(tavrunpack PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS tavrunpack tavdfltn LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET tavrun)
  file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(tavrun PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  # An installed tavrun finds the installed module the same way.
  target_compile_definitions(tavrun PRIVATE TAVRUN_INSTALLED_MODULE_DIR="${bin_to_lib}/")
endif()

# The host interface alone, for hosts that load the module at run time.
add_library(tavheaders INTERFACE)
target_include_directories(tavheaders INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${TAV_GENERATED_INCLUDE_DIR}>)
set_target_properties(tavheaders PROPERTIES EXPORT_NAME headers)
add_library(tavrunpack::headers ALIAS tavheaders)
add_library(tavrunpack::tavconvert ALIAS tavconvert)

install(TARGETS tavconvert tavheaders EXPORT tavrunpackTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${TAV_PUBLIC_HEADERS} DESTINATION ${TAV_INCLUDE_DIR}/host)
install(FILES ${PROJECT_SOURCE_DIR}/convert/run_list.h ${PROJECT_SOURCE_DIR}/convert/tav_convert.h
        DESTINATION ${TAV_INCLUDE_DIR}/convert)
install(EXPORT tavrunpackTargets NAMESPACE tavrunpack:: DESTINATION ${TAV_CMAKE_DIR})

include(CMakePackageConfigHelpers)
set(TAV_MODULE_PATH ${CMAKE_INSTALL_LIBDIR}/${TAV_MODULE_FILE})
configure_package_config_file(tavrunpackConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfig.cmake
  INSTALL_DESTINATION ${TAV_CMAKE_DIR}
  PATH_VARS TAV_MODULE_PATH)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tavrunpackConfigVersion.cmake
        DESTINATION ${TAV_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so any prefix works.
file(RELATIVE_PATH TAV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(tavrunpack.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/integration.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Run-list to 1-bit raster filter module, its host interface and conversion library")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
