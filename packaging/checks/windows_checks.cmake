# The ZIP as an integrator gets it: made by cpack, unpacked, its contents and
# its DLL checked (no debug sections, a debug link, the version resource as
# Windows reads it), then smoke-tested from its own test/ folder under Wine.
add_executable(version_resource checks/version_resource.c)
target_link_libraries(version_resource PRIVATE version)
target_compile_options(version_resource PRIVATE ${TAV_WARNINGS})

add_test(NAME windows_package
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/checks/windows_package.sh
          ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${CMAKE_OBJDUMP} $<TARGET_FILE:version_resource>
          ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(windows_package PROPERTIES TIMEOUT 300)

# Authenticode signing, with a certificate made at test time.
find_program(TAV_OSSLSIGNCODE osslsigncode)
find_program(TAV_OPENSSL openssl)
find_program(TAV_PYTHON3 python3)  # the local time-stamping service
if(TAV_OSSLSIGNCODE AND TAV_OPENSSL AND TAV_PYTHON3)
  add_test(NAME windows_signing
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/checks/windows_signing.sh
            ${TAV_STAGE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/sign-pe.sh ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(windows_signing PROPERTIES TIMEOUT 300)
else()
  message(WARNING "osslsigncode, openssl or python3 missing: no signing test (scripts/install-deps win32)")
endif()
