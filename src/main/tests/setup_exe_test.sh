#!/usr/bin/env bash
# The built executable under Wine, as a caller starts it: exit codes, standard-error lines,
# and what the PE file carries (GUI subsystem, manifest, version resource, imports).
set -u
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../../cmake/wine-run
failures=0; passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

# expect EXIT_CODE EXPECTED_STDERR ARGS...
expect() {
  local want_code=$1 want_err=$2; shift 2
  local err code
  err=$("$run" "$exe" "$@" 2>&1 >/dev/null); code=$?
  if [ "$code" != "$want_code" ]; then fail "$* exited $code, wanted $want_code"; return; fi
  if [ "$err" != "$want_err" ]; then fail "$* printed [$err], wanted [$want_err]"; return; fi
  pass
}

usage="MOLVANE release verification: 发布验证参数无效"
expect 1 "$usage" --verify-release a
expect 1 "$usage" --verify-delta a b c
expect 1 "$usage" --verify-release
expect 2 "" --update
expect 2 "" --update 1.2
expect 2 "" --update v1.2.3

# The line is exactly one line, the prefix and message in UTF-8, ended by a line feed.
bytes=$("$run" "$exe" --verify-release a 2>&1 >/dev/null | od -An -tx1 | tr -d ' \n')
want=$(printf '%s\n' "$usage" | od -An -tx1 | tr -d ' \n')
[ "$bytes" = "$want" ] && pass || fail "standard-error bytes $bytes, wanted $want"

info=$(objdump -p "$exe")
# The fonts, the picture and the icon are inside, and it stays under 5 MB.
size=$(stat -c %s "$exe")
[ "$size" -lt 5000000 ] && pass || fail "the executable is $size bytes, not under 5 MB"
grep -q 'Magic.*020b' <<<"$info" && pass || fail "not PE32+"
grep -q 'Subsystem.*00000002' <<<"$info" && pass || fail "not the GUI subsystem"
# Only DLLs whose load cannot pull a DLL from the executable's folder (everything else is
# delay-loaded after the search is limited to System32; cmake/MolvaneDelayImports.cmake).
imports=$(grep 'DLL Name' <<<"$info" | awk '{print tolower($3)}' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll|advapi32.dll|msvcrt.dll|ws2_32.dll) pass ;;
    *) fail "imports $dll at load time" ;;
  esac
done

rsrc=$(mktemp); trap 'rm -f "$rsrc"' EXIT
x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" "$rsrc"
for text in 'requireAdministrator' 'PerMonitorV2' 'longPathAware' 'name="MOLVANE.Setup" version="1.0.0.0"' \
            '<description>MOLVANE Setup</description>' '4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38' \
            '1f676c76-80e1-4239-95bb-83d0f6d0da78' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' \
            'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'; do
  grep -aqF "$text" "$rsrc" && pass || fail "manifest lacks $text"
done
# The version resource's strings are UTF-16.
wide_strings=$(strings -el "$rsrc")
for text in 'FileDescription' 'MOLVANE Setup' 'ProductName' 'MOLVANE' 'ProductVersion' '0.1.0'; do
  grep -qFx "$text" <<<"$wide_strings" && pass || fail "version resource lacks $text"
done

echo "setup_exe: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
