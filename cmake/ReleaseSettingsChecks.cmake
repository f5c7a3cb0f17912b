# Build settings that cannot work are refused when the build is configured, not when the
# program first runs. Used by MolvaneReleaseSettings.cmake and, with cmake -P, by
# cmake/check-release-settings.cmake (its test).

# The base address of the release server: what the program's address rules accept for
# the manifest address under it (https, a host, no user name or password, no fragment).
function(molvane_check_release_base_url url)
  string(TOLOWER "${url}" lower)
  if(NOT lower MATCHES "^https://")
    message(FATAL_ERROR "MOLVANE_RELEASE_BASE_URL must be an https address (got \"${url}\")")
  endif()
  string(REGEX REPLACE "^https://([^/?#]*).*$" "\\1" authority "${url}")
  if(authority MATCHES "@")
    message(FATAL_ERROR "MOLVANE_RELEASE_BASE_URL must not carry a user name or password (got \"${url}\")")
  endif()
  if(authority STREQUAL "" OR authority MATCHES "^:")
    message(FATAL_ERROR "MOLVANE_RELEASE_BASE_URL must name a host (got \"${url}\")")
  endif()
  if(url MATCHES "#")
    message(FATAL_ERROR "MOLVANE_RELEASE_BASE_URL must not have a fragment (\"#...\") (got \"${url}\")")
  endif()
endfunction()

# The public key: the base64 text of the whole two-line minisign .pub file. The usual
# mistake is passing the key line alone ("RWQ..."), which is base64 too. During a key
# change the setting holds two such texts separated by ";" (a CMake list): the current
# key, then the next one; each is checked, and they must differ.
function(molvane_check_release_public_key keys)
  list(LENGTH keys count)
  if(count EQUAL 0 OR count GREATER 2)
    message(FATAL_ERROR
      "MOLVANE_RELEASE_PUBLIC_KEY must hold one key, or two separated by \";\" (the current key, then "
      "the next) during a key change; it holds ${count}")
  endif()
  set(key_lines "")
  foreach(key IN LISTS keys)
    molvane_check_one_release_public_key("${key}" key_line)
    if(key_line IN_LIST key_lines)
      message(FATAL_ERROR "MOLVANE_RELEASE_PUBLIC_KEY names the same key twice; the second must be the next key")
    endif()
    list(APPEND key_lines "${key_line}")
  endforeach()
endfunction()

function(molvane_check_one_release_public_key key out_key_line)
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "MOLVANE_RELEASE_PUBLIC_KEY must be base64 text (base64 -w0 release.pub)")
  endif()
  find_program(MOLVANE_BASE64 base64 REQUIRED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${key}"
                  COMMAND ${MOLVANE_BASE64} -d
                  OUTPUT_VARIABLE file_text RESULT_VARIABLE decoded ERROR_QUIET)
  if(NOT decoded EQUAL 0 OR NOT file_text MATCHES "^untrusted comment: [^\r\n]*\r?\n([A-Za-z0-9+/]+=*)\r?\n?$")
    message(FATAL_ERROR
      "MOLVANE_RELEASE_PUBLIC_KEY must be the base64 of the whole minisign public-key file, both "
      "lines (base64 -w0 release.pub), not the key line alone")
  endif()
  set(${out_key_line} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
