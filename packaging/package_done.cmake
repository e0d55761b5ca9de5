# Run by cpack after each package is made (CPACK_POST_BUILD_SCRIPTS): the
# archives made again reproducibly, and every package's SHA-256 recorded in
# SHA256SUMS beside the packages, in the form sha256sum -c reads.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(zip|tar\\.gz|deb)$")
    execute_process(
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/reproducible-archive.sh pack
              ${CPACK_TEMPORARY_DIRECTORY} ${package} $ENV{SOURCE_DATE_EPOCH}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot make ${package} again reproducibly")
    endif()
  endif()
endforeach()

# Lines of packages made earlier stay while their files do.
set(sums_file ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
set(sums)
if(EXISTS ${sums_file})
  file(STRINGS ${sums_file} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+  (.+)$")
      set(name ${CMAKE_MATCH_1})  # apart: if() expands its arguments before it matches
      if(EXISTS ${CPACK_PACKAGE_DIRECTORY}/${name})
        list(APPEND sums "${name}|${line}")
      endif()
    endif()
  endforeach()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} hash)
  list(FILTER sums EXCLUDE REGEX "^${name}\\|")  # package names hold no regex characters but .
  list(APPEND sums "${name}|${hash}  ${name}")
endforeach()
list(SORT sums)
set(content "")
foreach(entry IN LISTS sums)
  string(REGEX REPLACE "^[^|]*\\|" "" line "${entry}")
  string(APPEND content "${line}\n")
endforeach()
file(WRITE ${sums_file} "${content}")
