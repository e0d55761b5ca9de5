# libspng for tavrun.exe's PNG input: Debian's source package `libspng`
# (Debian's patches applied), fetched once by scripts/fetch-debian-source
# into the build tree's _deps, as libtiff's is. The library is the one file
# spng/spng.c; it is compiled here as a static library, without its SIMD
# paths (the i686 target has no SSE2 by default), over the same static zlib
# as libtiff (tiff_win32.cmake, included first). Defines tav_spng_win32.
set(TAV_SPNG_SOURCE_DIR ${TAV_DEPS_DIR}/libspng CACHE PATH "libspng's source for tavrun.exe")
if(NOT EXISTS ${TAV_SPNG_SOURCE_DIR}/.complete)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source ${TAV_DEPS_DIR} libspng
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${TAV_SPNG_SOURCE_DIR}/.complete)
    message(FATAL_ERROR "libspng's source is missing in ${TAV_SPNG_SOURCE_DIR} (scripts/fetch-debian-source)")
  endif()
endif()

add_library(tav_spng_win32 STATIC ${TAV_SPNG_SOURCE_DIR}/spng/spng.c)
target_include_directories(tav_spng_win32 SYSTEM PUBLIC ${TAV_SPNG_SOURCE_DIR}/spng)
target_include_directories(tav_spng_win32 SYSTEM PRIVATE ${TAV_ZLIB_INCLUDE_DIR})
target_compile_definitions(tav_spng_win32 PUBLIC SPNG_STATIC PRIVATE SPNG_DISABLE_OPT=1)
target_compile_options(tav_spng_win32 PRIVATE -w)  # not the project's code
target_link_libraries(tav_spng_win32 PUBLIC ${TAV_ZLIB_STATIC})
