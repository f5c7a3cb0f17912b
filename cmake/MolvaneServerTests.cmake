# molvane_add_server_test(NAME SOURCES... [LIBS ...] [PREFIX_LOCKED])
# A GoogleTest program whose cases run against the test servers. Like molvane_add_test,
# each case is a CTest test of its own ("Suite.Case"), listed when ctest runs; each runs
# through release-core/tests/support/test_servers.py, which starts nginx and the fault
# server on free loopback ports for that one case, hands their addresses to it in its
# environment, and stops them when it ends (under the windows preset the case runs
# through Wine). A fresh site and fresh logs per case keep the cases apart, so they run in
# parallel. The CA lives in the build tree (test-tls), made on first use.
#
# Under Wine the CA must be in the prefix's Root store: the test "test_ca_trusted"
# (molvane_add_test_ca_setup) adds it once, as the CTest fixture every server case
# requires, holding the "wine_prefix" lock; the cases then only read the store. A program
# whose cases change what the whole prefix shares (the product's Uninstall key, the
# user's data directory) says PREFIX_LOCKED: each of its cases holds the lock.
set(MOLVANE_TEST_SERVERS ${CMAKE_CURRENT_LIST_DIR}/../release-core/tests/support/test_servers.py)

function(molvane_server_harness out_var)
  set(${out_var} python3 ${MOLVANE_TEST_SERVERS} --tls-dir ${PROJECT_BINARY_DIR}/test-tls --timeout 280 --
      ${CMAKE_CROSSCOMPILING_EMULATOR} PARENT_SCOPE)
endfunction()

function(molvane_add_server_test name)
  cmake_parse_arguments(T "PREFIX_LOCKED" "" "" ${ARGN})
  molvane_test_program(${name} ${T_UNPARSED_ARGUMENTS})
  # The harness runs in front of the program: GoogleTest discovery runs the listing
  # through it too, and the harness runs a listing without servers.
  molvane_server_harness(harness)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${harness}")
  set(properties TIMEOUT 300 LABELS ${name})
  if(WIN32)
    list(APPEND properties FIXTURES_REQUIRED molvane_test_ca)
    if(T_PREFIX_LOCKED)
      list(APPEND properties RESOURCE_LOCK wine_prefix)
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
endfunction()

# molvane_add_test_ca_setup(PROGRAM): the test "test_ca_trusted", which runs PROGRAM (a
# GoogleTest program that adds the CA from its harness environment to the Root store)
# once under the harness, as the setup of the fixture the Windows server cases require.
function(molvane_add_test_ca_setup program)
  molvane_server_harness(harness)
  add_test(NAME test_ca_trusted COMMAND ${harness} $<TARGET_FILE:${program}>)
  set_tests_properties(test_ca_trusted PROPERTIES TIMEOUT 300 FIXTURES_SETUP molvane_test_ca
                       RESOURCE_LOCK wine_prefix)
endfunction()
