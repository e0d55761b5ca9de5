# Two builds of one commit give the same bytes, whatever folder they are made
# in and whenever: the source and build folders are mapped out of every file
# name the compiler records (__FILE__, debug information), here and in the
# link-time compilation, and no PE file carries the time it was linked.
# The debug information then names the sources under one fixed folder,
# which a debugger is pointed at (gdb: set substitute-path).
set(TAV_SOURCE_PREFIX /usr/src/tavrunpack-${PROJECT_VERSION})
set(TAV_PREFIX_MAPS
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=${TAV_SOURCE_PREFIX}
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=${TAV_SOURCE_PREFIX}/build)  # the later map wins where both match
add_compile_options(${TAV_PREFIX_MAPS})
# The build tree's search paths relative to each binary: the install writes
# its own over them in place, in the space they took, so their length must
# not depend on the folder.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
add_link_options(${TAV_PREFIX_MAPS})
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
