# Builds without librealsense2 still compile the code that uses it, against our stand-in headers
# (camera/realsense-standin/: the library's names and types, no behaviour), so that a call that no
# longer fits the library's API fails the ordinary build. The objects are never linked into
# anything. With the library found (DIMCORE_WITH_REALSENSE) the real build replaces this check.
include_guard(GLOBAL)

# dimcore_realsense_api_check(TARGET SOURCE...): an OBJECT library in the default build that
# compiles the sources with our warnings as errors; link it to targets for their include folders.
# The instrumented and cross builds leave it out of their default build
# (-DDIMCORE_REALSENSE_API_CHECK=OFF): names and types are the same for every compiler, and the test
# build already checks them.
option(DIMCORE_REALSENSE_API_CHECK "Compile the librealsense2 users against the stand-in" ON)

function(dimcore_realsense_api_check target)
  set(in_all "")
  if(NOT DIMCORE_REALSENSE_API_CHECK)
    set(in_all EXCLUDE_FROM_ALL)
  endif()
  add_library(${target} OBJECT ${in_all} ${ARGN})
  # A system include, as the real library's headers are.
  target_include_directories(${target} SYSTEM PRIVATE
                             ${PROJECT_SOURCE_DIR}/camera/realsense-standin)
  dimcore_strict(${target})
endfunction()
