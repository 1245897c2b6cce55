# Adds every direct subfolder of the current source folder that has a
# CMakeLists.txt, except those named in ZEL_SKIP_SUBDIRS (for a partial build).
macro(zel_add_all_subdirectories)
  file(GLOB _zel_children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zel_children)
  foreach(_zel_child ${_zel_children})
    get_filename_component(_zel_name ${_zel_child} NAME)
    if(IS_DIRECTORY ${_zel_child} AND EXISTS ${_zel_child}/CMakeLists.txt AND NOT _zel_name IN_LIST ZEL_SKIP_SUBDIRS)
      add_subdirectory(${_zel_child})
    endif()
  endforeach()
endmacro()
