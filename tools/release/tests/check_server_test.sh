#!/usr/bin/env bash
# molvane-release check-server against nginx (started by test_servers.py): a good release
# with a delta, then a tampered package and a corrupt delta. The release is signed with a
# throwaway key by the real minisign tool.
#   check_server_test.sh MOLVANE_RELEASE
set -uo pipefail
tool=$1
: "${MOLVANE_TEST_NGINX_URL:?run through test_servers.py}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
site=$MOLVANE_TEST_SITE
url=$MOLVANE_TEST_NGINX_URL
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

minisign -G -W -p release.pub -s release.key >/dev/null
version=26.1214.30001
comment=$(printf 'version:%s\tfile:MOLVANE 2.0_%s_x64-setup.exe' "$version" "$version")
# A base and a package that shares most of it, so the delta is small.
head -c 1500000 /dev/urandom >old.exe
{ head -c 1000000 old.exe; head -c 20000 /dev/urandom; tail -c 480000 old.exe; } >package.exe
minisign -S -s release.key -m package.exe -t "$comment" >/dev/null
cp package.exe "$site/p.exe"
mkdir -p "$site/v1/updates/desktop/stable"
"$tool" manifest --version "$version" --url "$url/p.exe" --package package.exe --signature package.exe.minisig \
  --public-key release.pub --base-url "$url" --output "$site/v1/updates/desktop/stable/latest.json" ||
  { echo "FAIL: manifest"; exit 1; }
"$tool" delta --base old.exe --package package.exe --output x.delta --proof MOLVANE-DELTA.txt >/dev/null ||
  { echo "FAIL: delta"; exit 1; }
minisign -S -s release.key -m MOLVANE-DELTA.txt -t "file:MOLVANE-DELTA.txt" >/dev/null
"$tool" delta-artifact --container x.delta --proof-signature MOLVANE-DELTA.txt.minisig --output x.tdelta >/dev/null ||
  { echo "FAIL: delta-artifact"; exit 1; }
digest=$(sha256sum package.exe | cut -c1-64)
base_digest=$(sha256sum old.exe | cut -c1-64)
cp x.tdelta "$site/$digest.$base_digest.tdelta"

check() {  # expected exit status, then a text the output must hold, then the arguments
  local expected=$1 text=$2
  shift 2
  local out status
  out=$("$tool" check-server --public-key release.pub --cafile "$MOLVANE_TEST_CA" "$@" "$url" 2>&1)
  status=$?
  printf '%s\n' "$out" | sed 's/^/    /'
  [ "$status" -eq "$expected" ] || fail "exit $status, expected $expected"
  printf '%s\n' "$out" | grep -qF -- "$text" || fail "no '$text' in the output"
}

echo "good release, with the delta for old.exe"
check 0 "verdict   OK" --base old.exe --output kept
grep -q "^rebuilt " <<<"$("$tool" check-server --public-key release.pub --cafile "$MOLVANE_TEST_CA" --base old.exe "$url")" ||
  fail "no rebuilt step"
cmp -s kept/"MOLVANE 2.0_${version}_x64-setup.exe" package.exe || fail "--output does not hold the package"
echo "an interrupted download left in --output is resumed"
head -c 700000 package.exe >kept/"MOLVANE 2.0_${version}_x64-setup.exe"
check 0 ", resumed" --output kept
echo "the package on the server changed by one byte"
printf 'x' | dd of="$site/p.exe" bs=1 seek=123456 conv=notrunc 2>/dev/null
check 1 "verdict   FAILED: 安装包摘要不符"
cp package.exe "$site/p.exe"
echo "the delta corrupted by one byte"
printf 'x' | dd of="$site/$digest.$base_digest.tdelta" bs=1 seek=200 conv=notrunc 2>/dev/null
check 1 "verdict   FAILED: The signature verification failed" --base old.exe
echo "no release on the server (404)"
rm "$site/v1/updates/desktop/stable/latest.json"
check 1 "verdict   FAILED: 发布清单请求失败（HTTP 404）"

[ "$failures" -eq 0 ] && echo "check-server: all passed"
exit $((failures != 0))
