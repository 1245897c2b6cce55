include(GoogleTest)

# The x86 tree's cases are told apart from the x64 tree's by their names, and
# each tree's by its label (one ctest over both reports each).
if(ZEL_X86)
  set(ZEL_TEST_PREFIX "x86.")
  set(ZEL_TEST_LABEL x86)
else()
  set(ZEL_TEST_PREFIX "")
  set(ZEL_TEST_LABEL x64)
endif()

# zel_add_wine_test(NAME SOURCES... [LIBS ...] [LOCK resource] [DIR subdir] [X86 [X86_FILTER gtest-filter]])
# One GoogleTest executable; every case runs as its own Wine process, which
# also gives the driver's process-wide state a fresh start per case, in the
# prefix of a slot no other case holds (tools/wine-run --slot): its registry,
# named objects and child processes are its own, so cases run side by side.
# LOCK names a ctest resource for cases that share something beyond their
# prefix.
#
# X86 marks the tests that also run in the x86 tree (build/win32), against
# the 32-bit driver in 32-bit processes: those of what can differ between the
# two kinds of process (the module's exports and imports, layouts and
# narrowing, open and close, buffers both ways, delivery, the fault matrix,
# the recording end to end). This keyword is the one list of them. There
# their cases are named x86.NAME.CASE and carry the label x86 (the x64
# tree's carry x64); X86_FILTER keeps only the cases of an executable that
# its filter names. The other executables are defined but not built.
function(zel_add_wine_test name)
  cmake_parse_arguments(T "X86" "DIR;TIMEOUT;LOCK;X86_FILTER" "SOURCES;LIBS" ${ARGN})
  if(ZEL_X86 AND NOT T_X86)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR};--slot")
  target_link_libraries(${name} PRIVATE GTest::gtest_main zel_testsupport ${T_LIBS})
  target_link_options(${name} PRIVATE ${ZEL_EXE_LINK_FLAGS})
  if(T_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${T_DIR})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(ZEL_X86 AND NOT T_X86)
    return()
  endif()
  list(APPEND props LABELS ${ZEL_TEST_LABEL})
  set(filter)
  if(ZEL_X86 AND T_X86_FILTER)
    set(filter TEST_FILTER ${T_X86_FILTER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                       TEST_PREFIX "${ZEL_TEST_PREFIX}${name}." PROPERTIES ${props})
endfunction()

# zel_add_native_test(NAME SOURCES... [LIBS ...])
function(zel_add_native_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
endfunction()
