# The integrator's ZIP of the Windows build:
#   bin/tavrunpack.dll     the module: version resource, no debug sections
#   debug/                 its debug information, named by its .gnu_debuglink
#   include/host/          the host interface headers
#   lib/                   the .def of the services the module imports
#   README.md              the package's own: what each folder holds, integrating, smoke-testing
#   doc/                   integration guide, protocol, LICENSE, CHANGELOG, third-party notices
#                          and licences, the example host's source
#   test/                  the stand-in tavdfltn.dll and programs to smoke-test the DLL with

# File and product version, product name and description, from the project.
configure_file(tavrunpack.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.rc @ONLY)
target_sources(tavrunpack PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tavrunpack.rc)

# Debug information for the module's own code, the conversion included: at
# compile time, and at link time too, where link-time optimisation compiles
# the module again. It changes no instruction of the DLL.
target_compile_options(tavrunpack PRIVATE -g)
target_link_options(tavrunpack PRIVATE -g)
target_compile_options(tavconvert PRIVATE -g)

# Authenticode signatures on every DLL and program of the ZIP, when a
# code-signing certificate and its key are given: here, or in the
# environment at build time (packaging/sign-pe.sh, which also takes the
# key's password, from the environment only). Unsigned otherwise.
set(TAV_SIGNING_CERTIFICATE "" CACHE FILEPATH "Code-signing certificate for the ZIP's DLLs and programs")
set(TAV_SIGNING_KEY "" CACHE FILEPATH "The code-signing certificate's private key")
set(TAV_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping service for the signatures")
set(TAV_SIGN ${CMAKE_CURRENT_SOURCE_DIR}/sign-pe.sh --certificate=${TAV_SIGNING_CERTIFICATE}
    --key=${TAV_SIGNING_KEY} --timestamp-url=${TAV_SIGNING_TIMESTAMP_URL} --)
# Changed settings make the signed files again (the environment's are not
# seen: build them again from clean after changing it).
set(TAV_SIGNING_SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/signing-settings.txt)
file(CONFIGURE OUTPUT ${TAV_SIGNING_SETTINGS}
     CONTENT "${TAV_SIGNING_CERTIFICATE}\n${TAV_SIGNING_KEY}\n${TAV_SIGNING_TIMESTAMP_URL}\n")
set(TAV_SIGNING_INPUTS sign-pe.sh ${TAV_SIGNING_SETTINGS} ${TAV_SIGNING_CERTIFICATE} ${TAV_SIGNING_KEY})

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
  COMMAND bash ${TAV_SIGN} ${TAV_STAGE_DIR}/tavrunpack.dll
  DEPENDS tavrunpack ${TAV_SIGNING_INPUTS}
  COMMENT "Stripped tavrunpack.dll and its debug file"
  VERBATIM)
set(TAV_STAGED_FILES ${TAV_STAGE_DIR}/tavrunpack.dll ${TAV_STAGE_DIR}/tavrunpack.dll.debug)

# The smoke-test programs stripped (and signed) as well; they have no debug
# file.
set(TAV_SMOKE_TEST_TARGETS tavdfltn example_host)
if(TARGET tavrun)
  list(APPEND TAV_SMOKE_TEST_TARGETS tavrun)
endif()
set(TAV_SMOKE_TEST_FILES)
foreach(target IN LISTS TAV_SMOKE_TEST_TARGETS)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file ${TAV_STAGE_DIR}/test/${target}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(file ${TAV_STAGE_DIR}/test/${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  add_custom_command(OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAV_STAGE_DIR}/test
    COMMAND ${TAV_OBJCOPY} --strip-all $<TARGET_FILE:${target}> ${file}
    COMMAND bash ${TAV_SIGN} ${file}
    DEPENDS ${target} ${TAV_SIGNING_INPUTS}
    VERBATIM)
  list(APPEND TAV_SMOKE_TEST_FILES ${file})
endforeach()
add_custom_target(tavrunpack_stripped ALL DEPENDS ${TAV_STAGED_FILES} ${TAV_SMOKE_TEST_FILES})

install(FILES ${TAV_STAGE_DIR}/tavrunpack.dll DESTINATION bin)
install(FILES ${TAV_STAGE_DIR}/tavrunpack.dll.debug DESTINATION debug)
install(FILES ${TAV_PUBLIC_HEADERS} DESTINATION include/host)
install(FILES ${PROJECT_SOURCE_DIR}/win32/tavdfltn_imports.def DESTINATION lib)
install(FILES README-windows.md DESTINATION . RENAME README.md)
install(FILES ${PROJECT_SOURCE_DIR}/docs/integration.md ${PROJECT_SOURCE_DIR}/docs/protocol.md
              ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
        DESTINATION doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/licenses/ DESTINATION doc/licenses)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c DESTINATION doc/examples)
# For smoke tests only: the stand-in default library never goes into a
# toolkit installation, which has its own.
install(PROGRAMS ${TAV_SMOKE_TEST_FILES} DESTINATION test)
install(FILES smoke-test.txt DESTINATION test RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Run-list to 1-bit raster filter module for 32-bit Windows toolkit hosts")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
