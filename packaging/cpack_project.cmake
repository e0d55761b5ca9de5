# Read by cpack before each generator (CPACK_PROJECT_CONFIG_FILE). Every time
# in a package is the commit's time, unless SOURCE_DATE_EPOCH says otherwise:
# cpack's own .deb reads it from the environment, the archives from here.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git -C ${CPACK_TAV_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT commit_time MATCHES "^[0-9]+$")
    set(commit_time 315532800)  # 1980-01-01, the earliest time a ZIP holds: a source tree without its history
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
