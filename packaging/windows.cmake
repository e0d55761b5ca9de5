# The integrator's ZIP of the Windows build:
#   bin/tavrunpack.dll     the module: version resource, no debug sections
#   debug/                 its debug information, named by its .gnu_debuglink
#   include/host/          the host interface headers
#   lib/                   the .def of the services the module imports
#   doc/                   integration guide, protocol, README, LICENSE, the example host's source
#   test/                  the stand-in tavdfltn.dll and programs to smoke-test the DLL with

# File and product version, product name and description, from the project.
configure_file(tavrunpack.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.rc @ONLY)
target_sources(tavrunpack PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.rc)

# The shipped DLL without its DWARF sections (the statically linked runtime
# brings most of them) and symbol table; both stay in the debug file, which
# gdb finds through the debug link.
find_program(TAV_OBJCOPY NAMES ${TAV_MINGW_TRIPLET}-objcopy REQUIRED)
set(TAV_STAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/stage)
add_custom_command(
  OUTPUT ${TAV_STAGE_DIR}/tavrunpack.dll ${TAV_STAGE_DIR}/tavrunpack.dll.debug
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAV_STAGE_DIR}
  COMMAND ${TAV_OBJCOPY} --only-keep-debug $<TARGET_FILE:tavrunpack> ${TAV_STAGE_DIR}/tavrunpack.dll.debug
  COMMAND ${TAV_OBJCOPY} --strip-all --add-gnu-debuglink=${TAV_STAGE_DIR}/tavrunpack.dll.debug
          $<TARGET_FILE:tavrunpack> ${TAV_STAGE_DIR}/tavrunpack.dll
  DEPENDS tavrunpack
  COMMENT "Stripped tavrunpack.dll and its debug file"
  VERBATIM)
add_custom_target(tavrunpack_stripped ALL
  DEPENDS ${TAV_STAGE_DIR}/tavrunpack.dll ${TAV_STAGE_DIR}/tavrunpack.dll.debug)

install(FILES ${TAV_STAGE_DIR}/tavrunpack.dll DESTINATION bin)
install(FILES ${TAV_STAGE_DIR}/tavrunpack.dll.debug DESTINATION debug)
install(FILES ${TAV_PUBLIC_HEADERS} DESTINATION include/host)
install(FILES ${PROJECT_SOURCE_DIR}/win32/tavdfltn_imports.def DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/docs/integration.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION doc)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c DESTINATION doc/examples)
# For smoke tests only: the stand-in default library never goes into a
# toolkit installation, which has its own.
install(FILES $<TARGET_FILE:tavdfltn> DESTINATION test)
install(PROGRAMS $<TARGET_FILE:example_host> DESTINATION test)
if(TARGET tavrun)
  install(PROGRAMS $<TARGET_FILE:tavrun> DESTINATION test)
endif()
install(FILES smoke-test.txt DESTINATION test RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Run-list to 1-bit raster filter module for 32-bit Windows toolkit hosts")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
