# Run by cpack once it has installed what a package holds and before it packs
# it (CPACK_PRE_BUILD_SCRIPTS): fixed modes, whatever the umask of the build.
execute_process(
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/reproducible-archive.sh modes ${CPACK_TEMPORARY_DIRECTORY}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot set the modes of ${CPACK_TEMPORARY_DIRECTORY}")
endif()
