# Run by cpack before each generator packs its staging tree
# (CPACK_PRE_BUILD_SCRIPTS): static libraries lose their debug information,
# as Debian's own do, so that the packages and the .tar.gz ship no debug
# sections (the shared objects' goes to the -dbgsym packages). Their symbols
# stay: programs link against them.
file(GLOB_RECURSE archives "${CPACK_TEMPORARY_DIRECTORY}/*.a")
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${CPACK_TAV_STRIP} --strip-debug --enable-deterministic-archives ${archive}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
