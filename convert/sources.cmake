# The conversion's sources, one list for every build of it: the project's
# tavconvert, and the 32-bit benchmark's (bench/m32). A tier adds its
# folder's entry here.
set(TAV_CONVERT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/run_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_features.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avx2/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avx512/entry.cpp)
