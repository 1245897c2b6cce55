# What a deployment ships: the binaries that the dictation, density and soak
# runs start, stripped, in the tree's ship/ folder, each with its debug
# information in a file of its own beside it (NAME.debug, named by the
# binary's .gnu_debuglink, which gdb follows). The tree's bin/ keeps the
# unstripped binaries, which the tests run.
#
# Under Wine the difference is memory: an image linked with the default file
# alignment cannot be mapped from its file, so Wine reads its sections,
# debug sections included, into private memory of every process.
set(ZEL_SHIP_DIR ${CMAKE_BINARY_DIR}/ship)

# The file name a target links to (OUTPUT may not use the target's
# generator expressions).
function(zel_linked_file_name target out)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(${out} ${name}${CMAKE_EXECUTABLE_SUFFIX} PARENT_SCOPE)
    return()
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(prefix STREQUAL "prefix-NOTFOUND")
    set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
  endif()
  set(${out} ${prefix}${name}${CMAKE_SHARED_LIBRARY_SUFFIX} PARENT_SCOPE)
endfunction()

# zel_ship(NAME TARGET...): the custom target NAME (built by default) puts the
# stripped TARGETs and their debug files into ZEL_SHIP_DIR, again whenever a
# TARGET is linked again; `cmake --install` copies both into bin/.
function(zel_ship name)
  set(outputs)
  foreach(target ${ARGN})
    zel_linked_file_name(${target} file_name)
    set(binary ${ZEL_SHIP_DIR}/${file_name})
    add_custom_command(
      OUTPUT ${binary} ${binary}.debug
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEL_SHIP_DIR}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${binary}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${binary}.debug $<TARGET_FILE:${target}> ${binary}
      DEPENDS ${target}
      COMMENT "Shipping ${file_name} stripped, its debug information in ${file_name}.debug"
      VERBATIM)
    list(APPEND outputs ${binary} ${binary}.debug)
    install(PROGRAMS ${binary} DESTINATION bin)
    install(FILES ${binary}.debug DESTINATION bin)
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${outputs})
endfunction()
