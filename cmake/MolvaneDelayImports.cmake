# Every system DLL but four is reached only after the entry point has limited the DLL
# search to System32 (SetDefaultDllDirectories in main/entry_win32.cpp).
#
# Usage: link `molvane_delay_<name>` instead of `<name>` (molvane_delay_winhttp,
# molvane_delay_d2d1, molvane_delay_dwrite, molvane_delay_windowscodecs, molvane_delay_user32,
# molvane_delay_ole32, molvane_delay_oleacc, ...; the list is at the end of this file). The
# code calls the functions exactly as before; the DLL is loaded on the first call, through
# the restricted search, instead of by the Windows loader from the executable's folder
# before any code of ours runs. A DLL that is missing from System32 ends the process on
# that first call, so only DLLs that every supported Windows has belong here.
#
# Only kernel32, advapi32, msvcrt and ws2_32 stay in the import table (check_imports.cmake
# refuses anything else). user32, gdi32 and ole32 are KnownDLLs on Windows, but loading them
# at start pulls version.dll from the executable's folder under Wine (measured with a
# planted copy, main/tests/planted_dll_test.sh), so they are delay-loaded too; on Windows
# that changes nothing.
#
# The delay-import library is made at configure time with `dlltool --output-delaylib`
# from the export names of mingw-w64's own import library.
find_program(MOLVANE_DLLTOOL ${MINGW_PREFIX}-dlltool REQUIRED)
find_program(MOLVANE_NM ${MINGW_PREFIX}-nm REQUIRED)
set(MOLVANE_KNOWN_DLLS kernel32 advapi32 msvcrt ws2_32)

function(molvane_delay_import name)
  if(TARGET molvane_delay_${name})
    return()
  endif()
  find_library(MOLVANE_IMPORT_LIB_${name} NAMES lib${name}.a REQUIRED)
  execute_process(COMMAND ${MOLVANE_NM} ${MOLVANE_IMPORT_LIB_${name}}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result ERROR_QUIET)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "cannot read the import library ${MOLVANE_IMPORT_LIB_${name}}")
  endif()
  string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^[ \t]I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  # Interface and library identifiers some DLLs export (oleacc's IID_IAccessible) are data,
  # which a delay-load stub cannot stand for; the program takes them from libuuid.
  list(FILTER imports EXCLUDE REGEX "^(IID|CLSID|LIBID)_")
  list(SORT imports)
  list(JOIN imports "\n" exports)
  set(dir ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
  # dlltool writes its temporary files into the current folder: the build tree's, not
  # wherever cmake was started.
  execute_process(COMMAND ${MOLVANE_DLLTOOL} --input-def ${dir}/${name}.def --dllname ${name}.dll
                          --output-delaylib ${dir}/lib${name}_delay.a --temp-prefix ${dir}/${name}-tmp
                  WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE dlltool_result)
  if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "dlltool could not make the delay-import library of ${name}.dll")
  endif()
  add_library(molvane_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(molvane_delay_${name} PROPERTIES IMPORTED_LOCATION ${dir}/lib${name}_delay.a)
endfunction()

foreach(name user32 gdi32 ole32 oleaut32 oleacc comctl32 shell32 shlwapi comdlg32 winhttp d2d1 dwrite windowscodecs
             uxtheme dwmapi shcore version crypt32)
  molvane_delay_import(${name})
endforeach()

# Fails the build when the executable's import table names a DLL outside MOLVANE_KNOWN_DLLS.
function(molvane_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXECUTABLE=$<TARGET_FILE:${target}>
            "-DALLOWED=${MOLVANE_KNOWN_DLLS}" -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake
    VERBATIM)
endfunction()
