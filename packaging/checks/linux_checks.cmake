# The Linux install and packages as a user gets them: installed into a
# temporary prefix, a consumer project built against it with find_package
# and with pkg-config, the example host run on the installed module, and
# cpack's .tar.gz and .deb checked.
if(TAV_SANITIZE)
  set(consumer_flags "-fsanitize=${TAV_SANITIZE}")  # libtavconvert.a is built with them
endif()
add_test(NAME linux_packages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/checks/linux_packages.sh
          ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} $<TARGET_FILE:example_host>
          ${CMAKE_CXX_COMPILER} "${consumer_flags}")
set_tests_properties(linux_packages PROPERTIES TIMEOUT 300)
