# The Linux install as a user gets it: installed into a temporary prefix, a
# consumer project built against it with find_package and with pkg-config,
# the example host and tavrun run on the installed module. The packages
# cpack makes of it are checked by ci/steps/15-debian.sh, once, from the
# Release build (debian_packages.sh).
if(TAV_SANITIZE)
  set(consumer_flags "-fsanitize=${TAV_SANITIZE}")  # libtavconvert.a is built with them
endif()
add_test(NAME linux_packages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/checks/linux_packages.sh
          ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} $<TARGET_FILE:example_host>
          ${CMAKE_CXX_COMPILER} "${consumer_flags}")
set_tests_properties(linux_packages PROPERTIES TIMEOUT 300
  ENVIRONMENT "VALGRIND_OPTS=--suppressions=${CMAKE_CURRENT_SOURCE_DIR}/checks/ld-so.supp")

# A host's own default library: the services defined in the host program
# take the place of libtavdfltn.so's.
add_executable(own_services checks/own_services.c)
set_target_properties(own_services PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                              ENABLE_EXPORTS ON)
target_include_directories(own_services PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(own_services PRIVATE ${TAV_WARNINGS})
target_link_libraries(own_services PRIVATE ${CMAKE_DL_LIBS})
add_test(NAME module_uses_the_host_services COMMAND own_services $<TARGET_FILE:tavrunpack>)

# CHANGELOG.md into the packages' Debian changelog, and what it refuses.
add_test(NAME debian_changelog COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/checks/debian_changelog.sh)
