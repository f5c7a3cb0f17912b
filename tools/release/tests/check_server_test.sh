#!/usr/bin/env bash
# molvane-release check-server against nginx and the fault server (started by
# test_servers.py): a good release with a delta, resumed and stale downloads in --output, a
# tampered package, a corrupt and a misnamed delta, gzip-coded answers, an HTTPS proxy (a
# loopback CONNECT proxy started here) and a missing manifest. The release is signed with
# a throwaway key by the real minisign tool.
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
# flip FILE OFFSET: changes exactly one byte (writing a fixed byte would leave a random file
# as it was once in 256 runs)
flip() {
  local byte; byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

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

run() {  # the tool's check-server with the test CA, then the arguments; output in $out, status in $status
  out=$("$tool" check-server --public-key release.pub --cafile "$MOLVANE_TEST_CA" "$@" 2>&1)
  status=$?
  printf '%s\n' "$out" | sed 's/^/    /'
}
holds() {  # each argument is a text the last output must hold
  local text
  for text in "$@"; do printf '%s\n' "$out" | grep -qF -- "$text" || fail "no '$text' in the output"; done
}
check() {  # expected exit status, then texts the output must hold; the arguments after --
  local expected=$1
  shift
  local texts=()
  while [ "$1" != "--" ]; do texts+=("$1"); shift; done
  shift
  run "$@" "$url"
  [ "$status" -eq "$expected" ] || fail "exit $status, expected $expected"
  holds "${texts[@]}"
}
package_name="MOLVANE 2.0_${version}_x64-setup.exe"

echo "the help names the delta's two address forms, and the delta's base"
for command in delta-artifact check-server; do
  help=$("$tool" "$command" --help)
  for text in PACKAGE_SHA256.BASE_SHA256.tdelta /v1/updates/artifacts/ delta_from=BASE_SHA256; do
    grep -qF -- "$text" <<<"$help" || fail "$command --help does not name $text"
  done
done
"$tool" delta --help | grep -qF "(e.g. MOLVANE.exe of the release before), not the old release's setup package" ||
  fail "delta --help does not say what the base is"
size=$(stat -c %s package.exe)

echo "good release, with the delta for old.exe"
check 0 "verdict   OK" "$size bytes; $size moved in" -- --base old.exe --output kept
grep -q "^rebuilt " <<<"$out" || fail "no rebuilt step"
cmp -s "kept/$package_name" package.exe || fail "--output does not hold the package"

echo "an interrupted download left in --output is resumed"
head -c 700000 package.exe >"kept/$package_name"
check 0 "$size bytes; $((size - 700000)) moved in" ", resumed after the 700000 bytes kept" "verdict   OK" -- --output kept
echo "a whole package in --output: the server's 416 confirms it and nothing moves"
check 0 "$size bytes; 0 moved in" ", already whole in kept/$package_name" "verdict   OK" -- --output kept

echo "a stale partial in --output fails verification after resuming, and is fetched again from byte 0"
head -c 700000 /dev/urandom >"kept/$package_name"
check 0 "verified  FAILED after a resumed download: 安装包摘要不符; the setup program downloads it once more from byte 0" \
  "$size bytes; $size moved in" "verdict   OK" -- --output kept
cmp -s "kept/$package_name" package.exe || fail "the package was not fetched again whole"

echo "the package on the server changed by one byte"
flip "$site/p.exe" 123456
check 1 "verdict   FAILED: 安装包摘要不符" "in the package, fetched from $url/p.exe" \
  "the package's SHA-256 does not match the manifest" --
cp package.exe "$site/p.exe"

echo "the delta corrupted by one byte: the delta must be made again"
cp "$site/$digest.$base_digest.tdelta" good.tdelta
flip "$site/$digest.$base_digest.tdelta" 200
check 1 "verdict   FAILED: The signature verification failed" \
  "in the delta, fetched from $url/$digest.$base_digest.tdelta" "make the delta again" -- --base old.exe
echo "the delta under another name: a 404 for the delta's address"
mv "$site/$digest.$base_digest.tdelta" "$site/$base_digest.$digest.tdelta"
check 1 "verdict   FAILED: 安装包请求失败（HTTP 404）" "in the delta, fetched from $url/$digest.$base_digest.tdelta" \
  "PACKAGE_SHA256.BASE_SHA256.tdelta beside the package" -- --base old.exe
cp good.tdelta "$site/$digest.$base_digest.tdelta"

echo "a delta the server gzip-codes is reported as the delta's"
mkdir -p "$site/gzip/v1/updates/desktop/stable"
"$tool" manifest --version "$version" --url "$MOLVANE_TEST_FAULT_URL/v1/updates/artifacts/gzip-delta/p.exe" \
  --package package.exe --signature package.exe.minisig --public-key release.pub \
  --output "$site/gzip/v1/updates/desktop/stable/latest.json" || fail "manifest for the fault server"
run --base old.exe "$url/gzip"
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds "verified  package size" "verdict   FAILED: 服务器对安装包使用了不支持的传输编码" \
  "in the delta, fetched from $MOLVANE_TEST_FAULT_URL/v1/updates/artifacts/gzip-delta/p.exe?delta_from=$base_digest" \
  "the server compressed the file"

echo "a manifest whose signature names another version: the hint says which field and what it holds"
minisign -S -s release.key -m package.exe -x other.minisig \
  -t "$(printf 'version:26.1214.30009\tfile:MOLVANE 2.0_%s_x64-setup.exe' "$version")" >/dev/null
mkdir -p "$site/comment/v1/updates/desktop/stable"
python3 - "$site/v1/updates/desktop/stable/latest.json" other.minisig "$site/comment/v1/updates/desktop/stable/latest.json" <<'PY'
import base64, json, sys
manifest = json.load(open(sys.argv[1]))
manifest["platforms"]["windows-x86_64"]["signature"] = base64.b64encode(open(sys.argv[2], "rb").read()).decode()
json.dump(manifest, open(sys.argv[3], "w"))
PY
run "$url/comment"
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds "verdict   FAILED: 安装包签名与发布版本不一致" "in the manifest, fetched from $url/comment/v1/updates/desktop/stable/latest.json" \
  "the signature's trusted comment has version:26.1214.30009 where version:$version is needed"

echo "a manifest forced through gzip: the answer's Content-Encoding is named"
run "$MOLVANE_TEST_FAULT_URL/gzip-manifest"
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds "verdict   FAILED: expected value at line 1 column 1" \
  "in the manifest, fetched from $MOLVANE_TEST_FAULT_URL/gzip-manifest/v1/updates/desktop/stable/latest.json" \
  "the answer carried Content-Encoding: gzip"

echo "a manifest with a byte-order mark: the hint names it"
mkdir -p "$site/bom/v1/updates/desktop/stable"
{ printf '\xef\xbb\xbf'; cat "$site/v1/updates/desktop/stable/latest.json"; } >"$site/bom/v1/updates/desktop/stable/latest.json"
run "$url/bom"
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds "verdict   FAILED: expected value at line 1 column 1" "begins with a byte-order mark (EF BB BF)"

echo "an answer whose Content-Encoding holds an escape sequence: shown escaped"
run "$MOLVANE_TEST_FAULT_URL/escape-manifest"
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds 'Content-Encoding: x\x1b[2Jy'
printf '%s' "$out" | grep -q $'\x1b' && fail "an escape character reached the terminal"

echo "a redirect loop, and a server whose certificate is not trusted: a hint line each"
run "$MOLVANE_TEST_FAULT_URL/redirect-loop"
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds "发布清单请求失败（HTTP 302）" "a redirect loop (the setup program follows at most ten)"
out=$("$tool" check-server --public-key release.pub "$url" 2>&1)
status=$?
printf '%s\n' "$out" | sed 's/^/    /'
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds "the TLS connection failed: the server's certificate must be valid, trusted by the system"

echo "the artifacts layout behind a plain static host: the query is ignored, and the hint says so"
mkdir -p "$site/static/v1/updates/desktop/stable" "$site/v1/updates/artifacts/$digest"
cp package.exe "$site/v1/updates/artifacts/$digest/p.exe"
"$tool" manifest --version "$version" --url "$url/v1/updates/artifacts/$digest/p.exe" --package package.exe \
  --signature package.exe.minisig --public-key release.pub \
  --output "$site/static/v1/updates/desktop/stable/latest.json" || fail "manifest for the static artifacts layout"
run --base old.exe "$url/static"
[ "$status" -eq 1 ] || fail "exit $status, expected 1"
holds "verdict   FAILED: 增量包大小无效" "it ignores the query, as a plain static host does"

echo "behind an HTTPS proxy (https_proxy): the proxy's CONNECT answer is not the server's"
python3 "$(dirname "$0")/../../../release-core/tests/support/connect_proxy.py" proxy.port proxy.log &
proxy=$!
for _ in $(seq 50); do [ -s proxy.port ] && break; sleep 0.1; done
[ -s proxy.port ] || fail "the proxy did not start"
out=$(env -u no_proxy -u NO_PROXY https_proxy="http://127.0.0.1:$(cat proxy.port)" \
  "$tool" check-server --public-key release.pub --cafile "$MOLVANE_TEST_CA" --base old.exe "$url" 2>&1)
status=$?
printf '%s\n' "$out" | sed 's/^/    /'
kill "$proxy"
[ "$status" -eq 0 ] || fail "exit $status through the proxy, expected 0"
holds "verdict   OK"
grep -q "^CONNECT localhost:" proxy.log || fail "check-server did not go through the proxy"

echo "no release on the server (404)"
rm "$site/v1/updates/desktop/stable/latest.json"
check 1 "verdict   FAILED: 发布清单请求失败（HTTP 404）" \
  "in the manifest, fetched from $url/v1/updates/desktop/stable/latest.json" -- 

[ "$failures" -eq 0 ] && echo "check-server: all passed"
exit $((failures != 0))
