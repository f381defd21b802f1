# Builds without librealsense2 still compile the code that uses it, against our stand-in headers
# (camera/realsense-standin/: the library's names and types, no behaviour), so that a call that no
# longer fits the library's API fails the ordinary build. The objects are never linked into
# anything. With the library found (DIMCORE_WITH_REALSENSE) the real build replaces this check.
include_guard(GLOBAL)

# dimcore_realsense_api_check(TARGET SOURCE...): an OBJECT library in the default build that
# compiles the sources with our warnings as errors; link it to targets for their include folders.
function(dimcore_realsense_api_check target)
  add_library(${target} OBJECT ${ARGN})
  # A system include, as the real library's headers are.
  target_include_directories(${target} SYSTEM PRIVATE
                             ${PROJECT_SOURCE_DIR}/camera/realsense-standin)
  dimcore_strict(${target})
endfunction()
