# molvane_add_server_test(NAME SOURCES... [LIBS ...])
# A GoogleTest program that runs against the test servers: ctest starts it through
# release-core/tests/support/test_servers.py, which starts nginx and the fault server on
# free loopback ports, hands their addresses to the program in its environment, and stops
# them when it ends (under the windows preset the program runs through Wine). The CA
# lives in the build tree (test-tls), made on first use. The servers are started once for
# the whole program, so it is one CTest test (not one per case); under Wine it adds the
# CA to the prefix's certificate store and so holds the "wine_prefix" resource lock.
set(MOLVANE_TEST_SERVERS ${CMAKE_CURRENT_LIST_DIR}/../release-core/tests/support/test_servers.py)

function(molvane_add_server_test name)
  molvane_test_program(${name} ${ARGN})
  add_test(NAME ${name}
           COMMAND python3 ${MOLVANE_TEST_SERVERS} --tls-dir ${PROJECT_BINARY_DIR}/test-tls --timeout 280 --
                   ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(WIN32)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_prefix)
  endif()
endfunction()
