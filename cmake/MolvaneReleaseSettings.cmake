# The program's only configuration: where the release server is and which key signs
# releases. A real build names both; test and demo builds make a throwaway key pair in
# the build tree (the secret half never leaves it) and use a local server address.
set(MOLVANE_RELEASE_BASE_URL "" CACHE STRING "https base address of the release server")
set(MOLVANE_RELEASE_PUBLIC_KEY "" CACHE STRING
    "base64 text (152 characters) of the release's minisign public-key file; during a key change two, current;next")

set(MOLVANE_RELEASE_KEY_DIR ${CMAKE_BINARY_DIR}/release-key)
if(MOLVANE_THROWAWAY_RELEASE_KEY)
  if(MOLVANE_RELEASE_BASE_URL STREQUAL "")
    set(MOLVANE_RELEASE_BASE_URL "https://localhost:8443" CACHE STRING "" FORCE)
  endif()
  if(MOLVANE_RELEASE_PUBLIC_KEY STREQUAL "")
    find_program(MINISIGN minisign REQUIRED)
    # minisign writes the key id in the comment line without leading zeros, so about one
    # key in 4,096 has a shorter file; the built-in form is 152 characters, so such a key
    # is made again.
    foreach(attempt RANGE 8)
      if(NOT EXISTS ${MOLVANE_RELEASE_KEY_DIR}/release.pub)
        file(MAKE_DIRECTORY ${MOLVANE_RELEASE_KEY_DIR})
        execute_process(COMMAND ${MINISIGN} -G -W -f -p ${MOLVANE_RELEASE_KEY_DIR}/release.pub
                                -s ${MOLVANE_RELEASE_KEY_DIR}/release.key
                        RESULT_VARIABLE keygen_result OUTPUT_QUIET)
        if(NOT keygen_result EQUAL 0)
          message(FATAL_ERROR "minisign could not make the throwaway release key pair")
        endif()
      endif()
      execute_process(COMMAND base64 -w0 ${MOLVANE_RELEASE_KEY_DIR}/release.pub
                      OUTPUT_VARIABLE throwaway_key OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE base64_result)
      if(NOT base64_result EQUAL 0)
        message(FATAL_ERROR "could not encode the throwaway release public key")
      endif()
      string(LENGTH "${throwaway_key}" throwaway_key_length)
      if(throwaway_key_length EQUAL 152)
        break()
      endif()
      file(REMOVE ${MOLVANE_RELEASE_KEY_DIR}/release.pub ${MOLVANE_RELEASE_KEY_DIR}/release.key)
    endforeach()
    set(MOLVANE_RELEASE_PUBLIC_KEY "${throwaway_key}" CACHE STRING "" FORCE)
  endif()
endif()

if(MOLVANE_RELEASE_BASE_URL STREQUAL "" OR MOLVANE_RELEASE_PUBLIC_KEY STREQUAL "")
  message(FATAL_ERROR
    "MOLVANE_RELEASE_BASE_URL and MOLVANE_RELEASE_PUBLIC_KEY must both be set: the https base "
    "address of the release server and the base64 text of the release's minisign public-key "
    "file (base64 -w0 release.pub). Test and demo builds use -DMOLVANE_THROWAWAY_RELEASE_KEY=ON.")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseSettingsChecks.cmake)
molvane_check_release_base_url("${MOLVANE_RELEASE_BASE_URL}")
molvane_check_release_public_key("${MOLVANE_RELEASE_PUBLIC_KEY}")

# Wine refuses WINHTTP_OPTION_REJECT_USERPWD_IN_URL (WinHttpSetOption fails with error
# 12009, and every request with it). With this the program goes on past that one refused
# option, so a build can be tried under Wine; its own address rules refuse user names and
# passwords in an address all the same. On by default in the test builds only.
if(MOLVANE_THROWAWAY_RELEASE_KEY)
  set(molvane_tolerate_default ON)
else()
  set(molvane_tolerate_default OFF)
endif()
option(MOLVANE_TOLERATE_WINE_REFUSED_USERPWD_OPTION
       "Go on when WinHTTP refuses WINHTTP_OPTION_REJECT_USERPWD_IN_URL, as Wine does (to try a build under Wine)"
       ${molvane_tolerate_default})
if(MOLVANE_TOLERATE_WINE_REFUSED_USERPWD_OPTION)
  set(MOLVANE_TOLERATE_REFUSED_USERPWD true)
else()
  set(MOLVANE_TOLERATE_REFUSED_USERPWD false)
endif()
# Written into a generated header; both values are public (the key is the public half).
configure_file(${CMAKE_CURRENT_LIST_DIR}/release_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/molvane/release_settings.h @ONLY)
add_library(molvane_release_settings INTERFACE)
target_include_directories(molvane_release_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
