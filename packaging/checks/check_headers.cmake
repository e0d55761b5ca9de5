# Compiles headers.c with each compiler in every language mode a host may
# use, warnings as errors. Lists are given with | between their items.
#   cmake -DC_COMPILERS=a|b -DCXX_COMPILERS=c|d -DINCLUDES=x|y -DSOURCE=headers.c
#         -DOUTPUT=dir -P check_headers.cmake
foreach(list C_COMPILERS CXX_COMPILERS INCLUDES)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
set(c_flags -Wall -Wextra -Wpedantic -pedantic-errors -Wconversion -Wsign-conversion -Wundef
            -Wshadow -Wstrict-prototypes -Wmissing-prototypes -Werror)
set(cxx_flags -Wall -Wextra -Wpedantic -pedantic-errors -Wconversion -Wsign-conversion -Wundef
              -Wshadow -Wold-style-cast -Wzero-as-null-pointer-constant -Werror)
set(include_flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${OUTPUT})

set(failed 0)
set(runs 0)
macro(check compiler language standard flags)
  get_filename_component(name ${compiler} NAME)
  set(object ${OUTPUT}/${name}-${standard}.o)
  execute_process(
    COMMAND ${compiler} -x ${language} -std=${standard} ${${flags}} ${include_flags}
            -c ${SOURCE} -o ${object}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  math(EXPR runs "${runs} + 1")
  if(status EQUAL 0)
    message(STATUS "${name} -std=${standard}: ok")
  else()
    message(STATUS "${name} -std=${standard}: FAILED\n${out}")
    set(failed 1)
  endif()
endmacro()

foreach(compiler IN LISTS C_COMPILERS)
  foreach(standard c99 c11)
    check(${compiler} c ${standard} c_flags)
  endforeach()
endforeach()
foreach(compiler IN LISTS CXX_COMPILERS)
  foreach(standard c++11 c++14 c++17 c++20)
    check(${compiler} c++ ${standard} cxx_flags)
  endforeach()
endforeach()
if(runs EQUAL 0)
  message(FATAL_ERROR "no compiler to check the headers with")
endif()
if(failed)
  message(FATAL_ERROR "the public headers do not compile everywhere")
endif()
