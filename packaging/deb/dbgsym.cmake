# Run by cpack after each generator (CPACK_POST_BUILD_SCRIPTS). The -dbgsym
# packages that CPack's DEB generator writes list their files in md5sums
# under the paths of its staging tree, not their own, and have no documents
# folder. Each .ddeb is unpacked and built again with md5sums of its own
# paths and, as Debian's debug packages have it, its documents folder a link
# to that of the package it holds the debug information of (on which it
# depends, exact version), where the copyright and changelog are.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.ddeb$")
    continue()
  endif()
  set(root ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-rebuild)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb --raw-extract ${package_file} ${root} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --field ${package_file} Package
    OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" debugged ${package})
  if(debugged STREQUAL package)
    message(FATAL_ERROR "${package_file}: ${package} is not named as a -dbgsym package")
  endif()

  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${debugged} ${root}/usr/share/doc/${package} SYMBOLIC)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${root}/${file})
      # Debug files are data, not programs (CPack keeps the binaries' modes).
      file(CHMOD ${root}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 ${root}/${file} sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")

  file(REMOVE ${package_file})
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${root} ${package_file}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
