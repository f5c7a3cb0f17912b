#!/usr/bin/env bash
# Update-helper start-up and self-removal with the real executable under Wine, staged the
# way the installed client stages it: %LOCALAPPDATA%\MOLVANE Installer\update-helper-XXXXXX\
# MOLVANE-Update.exe. Wine has neither POSIX-semantics deletion nor PowerShell, so the
# deferred clean-up runs; a stand-in at the PowerShell path records what it was handed
# and then does what the script says.
#   update_helper_test.sh MOLVANE-SETUP-EXE CLEANUP-STAND-IN-EXE
set -u
exe=$1 stand_in=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../../cmake/wine-run
prefix=${WINEPREFIX:-$here/../../../build/wine}
export WINEPREFIX=$prefix
# Wine has a built-in powershell.exe of its own; the stand-in must be the one started.
export WINEDLLOVERRIDES="mscoree,mshtml=;powershell.exe=n"
failures=0; passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

user=$(id -un)
local_unix=$prefix/drive_c/users/$user/AppData/Local
[ -d "$local_unix" ] || local_unix=$(ls -d "$prefix"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -n 1)
user=$(basename "$(dirname "$(dirname "$local_unix")")")
local_windows="C:\\users\\$user\\AppData\\Local"
data_unix=$local_unix/MOLVANE\ Installer
data_windows="$local_windows\\MOLVANE Installer"

powershell=$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe
record=$(mktemp -d /tmp/molvane-update-helper-XXXXXX)
outside=$(mktemp -d /tmp/molvane-update-helper-outside-XXXXXX)
staged=()
# The prefix's own powershell.exe is moved aside for the run and put back on every path:
# at the end, on a signal, and, should a run have been killed outright (SIGKILL, a
# ctest timeout), by the next run before it starts. The marker says a run is active.
saved=$powershell.molvane-test-saved
mkdir -p "$(dirname "$powershell")"
restore_powershell() {
  if [ -e "$saved" ]; then mv -f "$saved" "$powershell"
  elif [ -e "$saved.none" ]; then rm -f "$powershell" "$saved.none"
  fi
}
restore_powershell  # what a killed run left behind
if [ -e "$powershell" ]; then mv "$powershell" "$saved"; else : >"$saved.none"; fi
cleanup() {
  restore_powershell
  for dir in "${staged[@]}"; do rm -rf "$dir"; done
  rm -rf "$record" "$outside"
  rmdir "$data_unix" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
cp "$stand_in" "$powershell"
export MOLVANE_TEST_CLEANUP_RECORD="Z:${record//\//\\}"

# stage UNIX_DIR FILE_NAME: a copy of the program there; prints nothing
stage() {
  mkdir -p "$1"; cp "$exe" "$1/$2"; staged+=("$1")
}

# refused WINDOWS_DIR UNIX_DIR FILE_NAME: exit 2, no output, the copy left alone
refused() {
  local windows_dir=$1 unix_dir=$2 name=$3 err code
  stage "$unix_dir" "$name"
  err=$("$run" "$windows_dir\\$name" --update 2.0.0 2>&1 >/dev/null); code=$?
  if [ "$code" != 2 ] || [ -n "$err" ]; then fail "$windows_dir\\$name exited $code, printed [$err]"; return; fi
  [ -f "$unix_dir/$name" ] && pass || fail "$windows_dir\\$name removed itself"
  [ -e "$record/argc" ] && fail "$windows_dir\\$name started the clean-up" || pass
}

mkdir -p "$data_unix"
for name in update-helper-abc_12 update-helper-abcdefg update-helper-abcde Update-helper-abc123 update-helper-ab12C-; do
  refused "$data_windows\\$name" "$data_unix/$name" MOLVANE-Update.exe
done
refused "$data_windows\\update-helper-ab12CD" "$data_unix/update-helper-ab12CD" molvane-update.exe
rm -rf "$data_unix/update-helper-ab12CD"
refused "$local_windows\\update-helper-ab12CD" "$local_unix/update-helper-ab12CD" MOLVANE-Update.exe
refused "Z:${outside//\//\\}\\update-helper-ab12CD" "$outside/update-helper-ab12CD" MOLVANE-Update.exe
refused "$data_windows\\update-helper-ab12CD\\inner" "$data_unix/update-helper-ab12CD/inner" MOLVANE-Update.exe
rm -rf "$data_unix/update-helper-ab12CD"

# The helper staged right: the update window starts the job at once; with no release
# server here the job fails (its one standard-error line), Escape closes the failure page,
# and the window's exit code for it (2) is the helper's. The copy goes anyway.
. "$here/window_driver.sh"
stage "$data_unix/update-helper-ab12CD" MOLVANE-Update.exe
errors=$(mktemp); staged+=("$errors")
# Its standard error stays a pipe, as the clean-up's inherited one is checked below.
"$run" "$data_windows\\update-helper-ab12CD\\MOLVANE-Update.exe" --update 2.0.0 extra 2> >(cat >"$errors") >/dev/null &
helper=$!
if window=$(wait_for_window "MOLVANE 更新程序"); then
  sleep 3  # the failure page
  press "$window" Escape
else
  fail "no update window appeared"
  kill "$helper"
fi
wait "$helper"; code=$?
err=$(cat "$errors")
[ "$code" = 2 ] && pass || fail "the staged helper exited $code, wanted the window's 2"
# The failed job's one line, and nothing else.
[ "$(wc -l <"$errors")" = 1 ] && [[ $err == "MOLVANE setup: "* ]] && pass ||
  fail "the staged helper printed [$err], wanted one line from the failed job"
gone=no
for _ in $(seq 1 50); do
  [ -e "$data_unix/update-helper-ab12CD" ] || { gone=yes; break; }
  sleep 0.1
done
[ "$gone" = yes ] && pass || fail "the staging directory is still there five seconds after the helper ended"

expected_script=$(mktemp); staged+=("$expected_script")
printf '%s\n' '' \
  '$file = $env:MOLVANE_CLEANUP_HELPER_FILE' \
  '$directory = [IO.Path]::GetDirectoryName($file)' \
  'for ($attempt = 0; $attempt -lt 40; $attempt++) {' \
  '    try {' \
  '        [IO.File]::Delete($file)' \
  '        [IO.Directory]::Delete($directory, $false)' \
  "        if (\$env:MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT -eq '1') {" \
  '            try { [IO.Directory]::Delete([IO.Path]::GetDirectoryName($directory), $false) } catch {}' \
  '        }' \
  '        exit 0' \
  '    } catch {' \
  '        Start-Sleep -Milliseconds 125' \
  '    }' \
  '}' \
  'exit 2' >"$expected_script"
[ "$(wc -c <"$expected_script")" = 491 ] || fail "the expected script is not 491 bytes"

# expect_record NAME TEXT
expect_record() {
  local got
  got=$(cat "$record/$1" 2>/dev/null) || { fail "the clean-up got no $1"; return; }
  [ "$got" = "$2" ] && pass || fail "the clean-up got $1 [$got], wanted [$2]"
}
expect_record argc 6
expect_record arg0 '\\?\C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe'
expect_record arg1 -NoLogo
expect_record arg2 -NoProfile
expect_record arg3 -NonInteractive
expect_record arg4 -Command
cmp -s "$expected_script" "$record/arg5" && pass ||
  fail "the script handed over differs: $(wc -c <"$record/arg5" 2>/dev/null) bytes"
expect_record MOLVANE_CLEANUP_HELPER_FILE "\\\\?\\$data_windows\\update-helper-ab12CD\\MOLVANE-Update.exe"
expect_record MOLVANE_CLEANUP_REMOVE_EMPTY_PARENT 1
expect_record helper ended
expect_record stderr pipe
expect_record done 0

echo "update_helper: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
