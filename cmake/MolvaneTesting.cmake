include(GoogleTest)

# molvane_test_program(NAME SOURCES... [LIBS ...]): the GoogleTest executable alone, with
# the source and build folders it may read; the registration functions call it.
function(molvane_test_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} molvane_gtest_main)
  target_compile_definitions(${name} PRIVATE MOLVANE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             MOLVANE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# molvane_add_test(NAME SOURCES... [LIBS ...] [PREFIX_LOCKED_CASES FILTER])
# One GoogleTest program per call. Each of its cases becomes a CTest test of its own
# ("Suite.Case"), so ctest shows every case and reports a GTEST_SKIP() as skipped. Under
# the windows preset the cases run through the Wine emulator set in the toolchain file;
# they are listed when ctest runs (not at build time), so building needs no Wine.
#
# Cases that change state the whole Wine prefix shares (its registry roots beyond a key
# of their own, files in its system folder, its certificate stores) are named by the
# GoogleTest filter PREFIX_LOCKED_CASES ("Suite.*:Other.Case"); they hold the CTest
# resource lock "wine_prefix", so ctest -j never runs two of them at once. Every other
# case runs in parallel.
function(molvane_add_test name)
  cmake_parse_arguments(T "" "PREFIX_LOCKED_CASES" "SOURCES;LIBS" ${ARGN})
  molvane_test_program(${name} SOURCES ${T_SOURCES} ${T_UNPARSED_ARGUMENTS} LIBS ${T_LIBS})
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  if(T_PREFIX_LOCKED_CASES)
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "-${T_PREFIX_LOCKED_CASES}"
                         PROPERTIES TIMEOUT 300 LABELS ${name})
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "${T_PREFIX_LOCKED_CASES}"
                         PROPERTIES TIMEOUT 300 LABELS ${name} RESOURCE_LOCK wine_prefix)
  else()
    gtest_discover_tests(${name} ${discovery} PROPERTIES TIMEOUT 300 LABELS ${name})
  endif()
endfunction()
