# molvane_add_test(NAME SOURCES... [LIBS ...])
# One GoogleTest program per call, registered with ctest as one test. Under the
# windows preset ctest runs it through the Wine emulator set in the toolchain file.
function(molvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} molvane_gtest_main)
  target_compile_definitions(${name} PRIVATE MOLVANE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             MOLVANE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
