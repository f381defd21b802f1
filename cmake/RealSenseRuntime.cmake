# A copy of the camera library's binary folder that lost its symbolic links (an archive or a copy
# made without them) holds small text files where librealsense2.so.2.56 should point to the real
# library. Linking by full path still works, but the loader then finds the stub under the library's
# soname and stops with "file too short". In that case the library is linked through a folder of
# the build's own with a real link under the soname, and that folder becomes the run path.
function(dimcore_realsense_runtime)
  get_target_property(configs realsense2::realsense2 IMPORTED_CONFIGURATIONS)
  list(GET configs 0 config)
  get_target_property(location realsense2::realsense2 IMPORTED_LOCATION_${config})
  get_target_property(soname realsense2::realsense2 IMPORTED_SONAME_${config})
  if(NOT location OR NOT soname)
    return()
  endif()
  get_filename_component(folder "${location}" DIRECTORY)
  if(NOT EXISTS "${folder}/${soname}" OR IS_SYMLINK "${folder}/${soname}")
    return()
  endif()
  file(SIZE "${folder}/${soname}" size)
  if(size GREATER 1024)
    return()  # a real file under the soname
  endif()
  set(runtime "${CMAKE_BINARY_DIR}/realsense2-runtime")
  file(MAKE_DIRECTORY "${runtime}")
  file(CREATE_LINK "${location}" "${runtime}/${soname}" SYMBOLIC)
  set_target_properties(realsense2::realsense2 PROPERTIES IMPORTED_LOCATION_${config}
                                                          "${runtime}/${soname}")
  message(STATUS "camera: librealsense2 linked through ${runtime} (its folder has no links)")
endfunction()
