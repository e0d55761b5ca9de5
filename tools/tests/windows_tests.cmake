# tavrun.exe's test in the Windows build: real G4 documents, rendered at test
# time by the machine's Ghostscript, through tavrun.exe and tavrunpack.dll
# under Wine, every output compared pixel for pixel with the input by the
# native build's image_tool (libtiff's own decoding, not the cross-built
# one tavrun.exe uses). ./run-tests builds the native tree first.
set(TAV_NATIVE_IMAGE_TOOL ${PROJECT_SOURCE_DIR}/build/tools/tests/tavrun_image_tool
    CACHE FILEPATH "The native build's image_tool, for tavrun.exe's test")
add_test(NAME tavrun_windows_round_trip
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_round_trip.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:tavrun> ${TAV_NATIVE_IMAGE_TOOL} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/windows)
set_tests_properties(tavrun_windows_round_trip PROPERTIES LABELS tool)

# Names in Greek, Czech and Japanese, and paths of over 300 characters.
add_test(NAME tavrun_windows_names
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_names.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:tavrun> ${TAV_NATIVE_IMAGE_TOOL} ${CMAKE_CURRENT_BINARY_DIR}/windows_names)
set_tests_properties(tavrun_windows_names PROPERTIES LABELS tool)

# The ZIP's layout with a default library that has only the five services.
add_test(NAME tavrun_windows_default_library
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_default_library.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          ${CMAKE_OBJDUMP} $<TARGET_FILE:tavrun> $<TARGET_FILE:tavrunpack> $<TARGET_FILE:tavdfltn_services_only>
          $<TARGET_FILE:tavdfltn> ${TAV_NATIVE_IMAGE_TOOL} ${CMAKE_CURRENT_BINARY_DIR}/windows_default_library)
set_tests_properties(tavrun_windows_default_library PROPERTIES LABELS tool)
