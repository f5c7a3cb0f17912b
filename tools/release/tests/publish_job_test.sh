#!/usr/bin/env bash
# The setup job under Wine against a tree made by `molvane-release publish` and served by
# plain nginx and by lighttpd (files only): a fresh install of the first release, then the second release
# published with a delta from the first's client and the update to it, which must rebuild
# the package from that delta rather than download it. The payloads are real NSIS
# installers (src/install/tests/data/payload.nsi) signed with this build's throwaway key.
# The native tool is $MOLVANE_NATIVE_RELEASE_TOOL, else build/native's; without it the test
# is skipped (exit 77).
#   publish_job_test.sh HEADLESS_JOB_DRIVER RELEASE_KEY_DIR TLS_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$here/support/static_servers.sh"
tool=${MOLVANE_NATIVE_RELEASE_TOOL:-$root/build/native/tools/release/molvane-release}
v1=26.1214.30001 v2=26.1214.30002
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MOLVANE 2.0'
forget_registration() { "$root/cmake/wine-run" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true; }

if [ "${1:-}" = --inside ]; then
  # Inside the test-server harness: nginx serves WORK/tree/public; lighttpd, started here
  # with the harness's certificate, serves WORK/lighttpd-tree/public.
  shift
  driver=$1 keys=$2 work=$3
  tls=$(dirname "$MOLVANE_TEST_CA")
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  publish() {  # TREE URL VERSION
    "$tool" publish --tree "$1" --version "$3" --package "$work/payload-$3.exe" --client "$work/main-$3.exe" \
      --secret-key "$keys/release.key" --public-key "$keys/release.pub" --base-url "$2" 2>&1 | sed 's/^/   /'
    return "${PIPESTATUS[0]}"
  }
  drive() {  # URL TITLE ARGS...: one job through the headless driver, its lines kept in job.out
    local url=$1
    echo "-- $2"
    shift 2
    "$root/cmake/wine-run" "$driver" --server "$url" --trust-ca "$(windows_path "$MOLVANE_TEST_CA")" "$@" \
      >"$work/job.out" 2>&1
    local status=$?
    sed 's/^/   /' "$work/job.out"
    return $status
  }
  # SERVER TREE URL LOG: a fresh install of v1 from a tree published for URL, then v2
  # published with a delta from v1's client and the update to it by that delta. LOG holds
  # one "METHOD PATH [-] STATUS ..." line per request.
  install_and_update() {
    local server=$1 tree=$2 url=$3 log=$4
    forget_registration
    publish "$tree" "$url" $v1 || fail "$server: publish $v1"
    drive "$url" "$server: fresh install of $v1" --location "$(windows_path "$work/Program Files $server")\\MOLVANE" ||
      fail "$server: install: exit $?"
    grep -q "^stage: Completed" "$work/job.out" || fail "$server: the install did not complete"
    grep -q "DisplayVersion = $v1" "$work/job.out" || fail "$server: $v1 is not registered"
    publish "$tree" "$url" $v2 || fail "$server: publish $v2"
    : >"$log"
    drive "$url" "$server: update to $v2" --update $v2 || fail "$server: update: exit $?"
    grep -q "^stage: Completed" "$work/job.out" || fail "$server: the update did not complete"
    grep -q "DisplayVersion = $v2" "$work/job.out" || fail "$server: $v2 is not registered"
    local package base delta_line
    package=$(sha256sum "$work/payload-$v2.exe" | cut -c1-64)
    base=$(sha256sum "$work/main-$v1.exe" | cut -c1-64)
    delta_line="^GET /releases/$package/$package\.$base\.tdelta (- )?200( |$)"
    if [ "$server" = nginx ]; then
      # nginx logs a request after its answer; its one worker answers /.settled (not logged)
      # only once every earlier line is written.
      curl -s --cacert "$MOLVANE_TEST_CA" -o /dev/null "$url/.settled" || fail "nginx did not answer /.settled"
    else
      # lighttpd writes its access log out in its own time: up to five seconds for the line.
      for _ in $(seq 50); do grep -Eq "$delta_line" "$log" && break; sleep 0.1; done
    fi
    echo "-- $server: the requests during the update"
    sed 's/^/   /' "$log"
    grep -Eq "$delta_line" "$log" || fail "$server: the update did not fetch the delta from beside the package"
    grep -q "_${v2}_x64-setup.exe" "$log" && fail "$server: the update downloaded the package instead of rebuilding it"
  }

  install_and_update nginx "$work/tree" "$MOLVANE_TEST_NGINX_URL" "$MOLVANE_TEST_NGINX_LOG"

  lighttpd_port=$(free_port)
  mkdir -p "$work/lighttpd-tree/public"
  write_lighttpd_conf "$work/lighttpd.conf" "$work/lighttpd-tree/public" "$lighttpd_port" "$tls" "$work"
  lighttpd -D -f "$work/lighttpd.conf" &
  lighttpd_pid=$!
  wait_port "$lighttpd_port" || fail "lighttpd did not start: $(cat "$work/lighttpd-error.log" 2>/dev/null)"
  install_and_update lighttpd "$work/lighttpd-tree" "https://localhost:$lighttpd_port" "$work/lighttpd-access.log"
  kill "$lighttpd_pid" 2>/dev/null
  wait "$lighttpd_pid" 2>/dev/null

  [ "$failures" -eq 0 ] && echo "publish and the setup job, from nginx and from lighttpd: install and update by delta passed"
  exit $((failures != 0))
fi

driver=$1 keys=$2 tls=$3
[ -x "$tool" ] || { echo "SKIP: no native molvane-release at $tool (build the native preset)"; exit 77; }
work=$(mktemp -d)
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
