include(GoogleTest)

# zel_add_wine_test(NAME SOURCES... [LIBS ...] [LOCK resource] [DIR subdir])
# One GoogleTest executable; every case runs as its own Wine process, which
# also gives the driver's process-wide state a fresh start per case, in the
# prefix of a slot no other case holds (tools/wine-run --slot): its registry,
# named objects and child processes are its own, so cases run side by side.
# LOCK names a ctest resource for cases that share something beyond their
# prefix.
function(zel_add_wine_test name)
  cmake_parse_arguments(T "" "DIR;TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${name}." PROPERTIES ${props})
endfunction()

# zel_add_native_test(NAME SOURCES... [LIBS ...])
function(zel_add_native_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
endfunction()
