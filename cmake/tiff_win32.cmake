# libtiff for tavrun.exe: Debian's source package `tiff` (Debian's patches
# applied), fetched once by scripts/fetch-tiff-source into the build tree's
# _deps, cross-built here with libtiff's own CMake build as a static library
# with only the codecs a bilevel converter needs (CCITT, PackBits, LZW,
# Deflate through zlib) and the POSIX-style file I/O, so that file
# descriptors mean the same as on Linux. zlib is Debian's static
# libz-mingw-w64-dev. Defines the target tav_tiff_win32.
include(ExternalProject)

set(TAV_DEPS_DIR ${CMAKE_BINARY_DIR}/_deps)
set(TAV_TIFF_SOURCE_DIR ${TAV_DEPS_DIR}/tiff CACHE PATH "libtiff's source for tavrun.exe")
if(NOT EXISTS ${TAV_TIFF_SOURCE_DIR}/.complete)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-tiff-source ${TAV_DEPS_DIR}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${TAV_TIFF_SOURCE_DIR}/.complete)
    message(FATAL_ERROR "libtiff's source is missing in ${TAV_TIFF_SOURCE_DIR} (scripts/fetch-tiff-source)")
  endif()
endif()

find_library(TAV_ZLIB_STATIC NAMES libz.a)
find_path(TAV_ZLIB_INCLUDE_DIR zlib.h)
if(NOT TAV_ZLIB_STATIC OR NOT TAV_ZLIB_INCLUDE_DIR)
  message(FATAL_ERROR "zlib for the target is missing (package libz-mingw-w64-dev)")
endif()

set(tiff_install ${TAV_DEPS_DIR}/tiff-install)
set(tiff_codecs_off jpeg old-jpeg jpeg12 jbig lerc lzma zstd webp libdeflate pixarlog thunder next logluv mdi)
set(tiff_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX=${tiff_install}
  -DBUILD_SHARED_LIBS=OFF
  -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF
  -Dwin32-io=OFF
  -Dzlib=ON -Dccitt=ON -Dpackbits=ON -Dlzw=ON
  -DZLIB_LIBRARY=${TAV_ZLIB_STATIC} -DZLIB_INCLUDE_DIR=${TAV_ZLIB_INCLUDE_DIR})
foreach(codec ${tiff_codecs_off})
  list(APPEND tiff_args -D${codec}=OFF)
endforeach()

ExternalProject_Add(tiff_win32_build
  SOURCE_DIR ${TAV_TIFF_SOURCE_DIR}
  BINARY_DIR ${TAV_DEPS_DIR}/tiff-build
  INSTALL_DIR ${tiff_install}
  CMAKE_ARGS ${tiff_args}
  BUILD_BYPRODUCTS ${tiff_install}/lib/libtiff.a
  UPDATE_COMMAND ""
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

file(MAKE_DIRECTORY ${tiff_install}/include)  # named by the target before it is built
add_library(tav_tiff_win32 STATIC IMPORTED)
set_target_properties(tav_tiff_win32 PROPERTIES
  IMPORTED_LOCATION ${tiff_install}/lib/libtiff.a
  INTERFACE_INCLUDE_DIRECTORIES ${tiff_install}/include
  INTERFACE_LINK_LIBRARIES ${TAV_ZLIB_STATIC})
add_dependencies(tav_tiff_win32 tiff_win32_build)
