#!/usr/bin/env bash
# DLL planting under Wine: a marker DLL under the name of every system DLL the program may
# use, next to the executable (as in a Downloads folder and in the update staging folder),
# with Wine told to prefer DLLs found there (native first), as Windows does for the
# application folder. No mode of the program may load one. A small program that imports
# winhttp the ordinary way does load it, so the test can fail.
#   planted_dll_test.sh SETUP_EXE PLANTED_DLL WINHTTP_IMPORTER
set -u
exe=$1 planted=$2 importer=$3
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../../cmake/wine-run
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

names=(winhttp d2d1 dwrite windowscodecs shell32 shlwapi comdlg32 comctl32 version shcore uxtheme dwmapi
       crypt32 bcrypt secur32 propsys profapi userenv oleacc)
overrides=$(IFS=,; echo "${names[*]}")
export WINEDLLOVERRIDES="mscoree,mshtml=;$overrides=n,b"

. "$here/window_driver.sh"
export WINEPREFIX=${WINEPREFIX:-$here/../../../build/wine}
data=$(data_directory_unix)
staging=$data/$staging_name
[ -d "$data" ] && made_data= || made_data=yes
work=$(mktemp -d /tmp/planted-dll.XXXXXX)
trap 'rm -rf "$work" "$staging"; [ -z "${listener:-}" ] || kill "$listener" 2>/dev/null; [ -z "$made_data" ] || rmdir "$data" 2>/dev/null' EXIT
plant() {  # FOLDER
  mkdir -p "$1"
  for name in "${names[@]}"; do cp "$planted" "$1/$name.dll"; done
}
markers() { find "$1" -name '*.planted' -printf '%f ' 2>/dev/null; }

# A Downloads folder: every mode, started from there. Window mode runs until it ends or for
# at most 15 seconds: on the virtual display of the window tests that is long enough to
# create the window and draw its first page.
plant "$work/downloads"
cp "$exe" "$work/downloads/molvane-setup.exe"
setup=$work/downloads/molvane-setup.exe
"$run" "$setup" --verify-release "$work/none.json" "$work/none.exe" >/dev/null 2>&1
"$run" "$setup" --verify-delta "$work/none.json" "$work/none.tdelta" >/dev/null 2>&1
"$run" "$setup" --update 26.1214.30001 >/dev/null 2>&1
timeout 15 "$run" "$setup" >/dev/null 2>&1
found=$(markers "$work/downloads")
[ -z "$found" ] || fail "molvane-setup.exe loaded planted DLLs: $found"

# The update staging folder: the copy the installed client starts there, whose window and
# job run at once; at most 15 seconds, as above. A TLS listener on the test build's server
# address takes the job as far as the TLS handshake, where WinHTTP loads its security DLLs
# (a throwaway self-signed certificate: the handshake need not succeed).
helper=$(stage_update_helper "$exe")
plant "$staging"
listener=
if (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null; then
  echo "SKIP: port 8443, the test build's server address, is taken by another program, so the staged helper's TLS handshake is not the test's own"
else
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.crt" -days 1 \
    -subj /CN=localhost >/dev/null 2>&1
  openssl s_server -accept 8443 -cert "$work/tls.crt" -key "$work/tls.key" -quiet </dev/null >/dev/null 2>&1 &
  listener=$!
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null && break; sleep 0.1; done
fi
timeout 15 "$run" "$helper" --update 26.1214.30001 >/dev/null 2>&1
[ -z "$listener" ] || kill "$listener" 2>/dev/null
found=$(markers "$staging")
[ -n "$helper" ] && [ -z "$found" ] || fail "the staged MOLVANE-Update.exe loaded planted DLLs: ${found:-(not staged)}"

# The control: the ordinary import of winhttp takes the planted copy.
plant "$work/control"
cp "$importer" "$work/control/winhttp_importer.exe"
"$run" "$work/control/winhttp_importer.exe" >/dev/null 2>&1
[ -n "$(find "$work/control" -iname winhttp.dll.planted)" ] ||
  fail "the control program did not load the planted winhttp.dll, so this test cannot see a planted DLL"

[ "$failures" -eq 0 ] && echo "planted DLLs: none loaded by molvane-setup.exe; the control loaded winhttp.dll"
exit $((failures > 0))
