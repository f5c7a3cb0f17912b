#!/usr/bin/env bash
# The setup job under Wine against a tree made by `molvane-release publish` and served by
# plain nginx (files only): a fresh install of the first release, then the second release
# published with a delta from the first's client and the update to it, which must rebuild
# the package from that delta rather than download it. The payloads are real NSIS
# installers (src/install/tests/data/payload.nsi) signed with this build's throwaway key.
# The native tool is $MOLVANE_NATIVE_RELEASE_TOOL, else build/native's; without it the test
# is skipped (exit 77).
#   publish_job_test.sh HEADLESS_JOB_DRIVER RELEASE_KEY_DIR TLS_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
tool=${MOLVANE_NATIVE_RELEASE_TOOL:-$root/build/native/tools/release/molvane-release}
v1=26.1214.30001 v2=26.1214.30002
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

if [ "${1:-}" = --inside ]; then
  # Inside the test-server harness: nginx serves WORK/tree/public.
  shift
  driver=$1 keys=$2 work=$3
  url=$MOLVANE_TEST_NGINX_URL
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  publish() {
    "$tool" publish --tree "$work/tree" --version "$1" --package "$work/payload-$1.exe" --client "$work/main-$1.exe" \
      --secret-key "$keys/release.key" --public-key "$keys/release.pub" --base-url "$url" 2>&1 | sed 's/^/   /'
    return "${PIPESTATUS[0]}"
  }
  drive() {  # TITLE ARGS...: one job through the headless driver, its lines kept in job.out
    echo "-- $1"
    shift
    "$root/cmake/wine-run" "$driver" --server "$url" --trust-ca "$(windows_path "$MOLVANE_TEST_CA")" "$@" \
      >"$work/job.out" 2>&1
    local status=$?
    sed 's/^/   /' "$work/job.out"
    return $status
  }
  publish $v1 || fail "publish $v1"
  drive "fresh install of $v1" --location "$(windows_path "$work/Program Files")\\MOLVANE" || fail "install: exit $?"
  grep -q "^stage: Completed" "$work/job.out" || fail "the install did not complete"
  grep -q "DisplayVersion = $v1" "$work/job.out" || fail "$v1 is not registered"
  publish $v2 || fail "publish $v2"
  : >"$MOLVANE_TEST_NGINX_LOG"
  drive "update to $v2" --update $v2 || fail "update: exit $?"
  grep -q "^stage: Completed" "$work/job.out" || fail "the update did not complete"
  grep -q "DisplayVersion = $v2" "$work/job.out" || fail "$v2 is not registered"
  echo "-- the server's requests during the update"
  sed 's/^/   /' "$MOLVANE_TEST_NGINX_LOG"
  package=$(sha256sum "$work/payload-$v2.exe" | cut -c1-64)
  base=$(sha256sum "$work/main-$v1.exe" | cut -c1-64)
  grep -q "^GET /releases/$package/$package.$base.tdelta - 200 " "$MOLVANE_TEST_NGINX_LOG" ||
    fail "the update did not fetch the delta from beside the package"
  grep -q "_x64-setup.exe" "$MOLVANE_TEST_NGINX_LOG" && fail "the update downloaded the package instead of rebuilding it"
  [ "$failures" -eq 0 ] && echo "publish and the setup job: install and update by delta passed"
  exit $((failures != 0))
fi

driver=$1 keys=$2 tls=$3
[ -x "$tool" ] || { echo "no native molvane-release at $tool (build the native preset): skipped"; exit 77; }
work=$(mktemp -d)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MOLVANE 2.0'
forget_registration() { "$root/cmake/wine-run" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true; }
trap 'forget_registration; rm -rf "$work"' EXIT
forget_registration
# Two main binaries that differ in a few places, each inside a payload installer.
head -c 400000 /dev/urandom >"$work/main-$v1.exe"
{ head -c 200000 "$work/main-$v1.exe"; head -c 4000 /dev/urandom; tail -c +204001 "$work/main-$v1.exe"; } \
  >"$work/main-$v2.exe"
for v in $v1 $v2; do
  makensis -V1 -DVERSION="$v" -DEXIT_CODE=0 -DEVENTS=both -DSTEP_PAUSE=100 -DREGISTER=1 -DMAIN_BINARY="$work/main-$v.exe" \
    -DOUTFILE="$work/payload-$v.exe" "$root/src/install/tests/data/payload.nsi" >/dev/null || { echo "makensis failed"; exit 1; }
done
mkdir -p "$work/tree/public"
python3 "$root/release-core/tests/support/test_servers.py" --tls-dir "$tls" --site "$work/tree/public" --timeout 240 -- \
  bash "${BASH_SOURCE[0]}" --inside "$driver" "$keys" "$work"
