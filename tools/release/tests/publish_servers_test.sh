#!/usr/bin/env bash
# molvane-release publish, and the trees it makes served by real static servers: plain
# nginx (files only, started by test_servers.py), lighttpd (files only; its 416 answers
# carry no Content-Range) and nginx with the README's configuration for the artifacts
# layout. Each tree gets two releases, the second with a delta from the first's client, and
# check-server must accept what each server then publishes, delta included. Then the
# refusals (the tree stays as it was), the pruning of old releases and bases, and the
# example configuration's answers to ?delta_from=. Keys are throwaway (minisign -G -W).
#   publish_servers_test.sh MOLVANE_RELEASE README.md
set -uo pipefail
tool=$1 readme=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
example=$here/../examples/nginx-artifacts.conf
. "$here/support/static_servers.sh"
: "${MOLVANE_TEST_NGINX_URL:?run through test_servers.py}"
tls=$(dirname "$MOLVANE_TEST_CA")
enter_scratch

minisign -G -W -p release.pub -s release.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
v1=26.1214.30001 v2=26.1214.30002 v3=26.1214.30003 v4=26.1214.30004
# Clients that differ in a few places, each inside a "package" that carries it, so the
# deltas are small; the base of a delta is the client, not the earlier package.
head -c 600000 /dev/urandom >"client-$v1.exe"
previous=client-$v1.exe
for v in $v2 $v3 $v4; do
  { head -c 300000 "$previous"; head -c 5000 /dev/urandom; tail -c +305001 "$previous"; } >"client-$v.exe"
  previous=client-$v.exe
done
for v in $v1 $v2 $v3 $v4; do { x64_header; head -c 2000 /dev/urandom; cat "client-$v.exe"; } >"package-$v.exe"; done

publish() {  # TREE URL VERSION [OPTIONS...]: publishes, output indented
  local tree=$1 url=$2 v=$3
  shift 3
  "$tool" publish --tree "$tree" --version "$v" --package "package-$v.exe" --client "client-$v.exe" \
    --secret-key release.key --public-key release.pub --base-url "$url" "$@" >"publish.out" 2>&1
  local status=$?
  sed "s/^/    /" publish.out
  return $status
}
check() {  # URL, then a text the output must hold, then check-server's options
  local url=$1 text=$2
  shift 2
  local out
  out=$("$tool" check-server --public-key release.pub --cafile "$MOLVANE_TEST_CA" "$@" "$url" 2>&1)
  local status=$?
  printf '%s\n' "$out" | sed 's/^/    /'
  [ "$status" -eq 0 ] || fail "check-server $* $url: exit $status"
  printf '%s\n' "$out" | grep -qF -- "$text" || fail "check-server $* $url: no '$text'"
}
two_releases() {  # TREE URL [OPTIONS...]: v1, then v2 with a delta from v1's client, both checked
  local tree=$1 url=$2
  shift 2
  publish "$tree" "$url" $v1 "$@" || fail "publish $v1 into $tree"
  check "$url" "verdict   OK"
  publish "$tree" "$url" $v2 "$@" || fail "publish $v2 into $tree"
  grep -q "delta from $v1" publish.out || fail "$tree: no delta from $v1"
  check "$url" "rebuilt " --base "client-$v1.exe"
}

echo "plain nginx, files only: two releases, uploaded in the printed order"
# The test server serves a folder of its own: the tree's public/ is uploaded there the way
# publish says, the release folder first and the manifest last.
nginx_tree=$work/nginx-tree
publish "$nginx_tree" "$MOLVANE_TEST_NGINX_URL" $v1 || fail "publish $v1 (nginx)"
cp -a "$nginx_tree/public/." "$MOLVANE_TEST_SITE/"
check "$MOLVANE_TEST_NGINX_URL" "verdict   OK"
publish "$nginx_tree" "$MOLVANE_TEST_NGINX_URL" $v2 || fail "publish $v2 (nginx)"
folder=$(sed -n 's/^  1\. public\/\(.*\)\/  .*/\1/p' publish.out)
[ -n "$folder" ] || fail "no release folder in the upload order"
mkdir -p "$MOLVANE_TEST_SITE/$folder"
cp -a "$nginx_tree/public/$folder/." "$MOLVANE_TEST_SITE/$folder/"
cp "$nginx_tree/public/v1/updates/desktop/stable/latest.json" "$MOLVANE_TEST_SITE/v1/updates/desktop/stable/"
check "$MOLVANE_TEST_NGINX_URL" "rebuilt " --base "client-$v1.exe" --output nginx-kept
echo "  a finished download in --output, asked for again (nginx: 416 with Content-Range)"
check "$MOLVANE_TEST_NGINX_URL" "verdict   OK" --output nginx-kept

echo "lighttpd, files only: two releases"
lighttpd_port=$(free_port)
lighttpd_tree=$work/lighttpd-tree
mkdir -p "$lighttpd_tree/public"
write_lighttpd_conf lighttpd.conf "$lighttpd_tree/public" "$lighttpd_port" "$tls" "$work"
lighttpd -D -f lighttpd.conf &
servers+=($!)
wait_port "$lighttpd_port" || fail "lighttpd did not start: $(cat lighttpd-error.log 2>/dev/null)"
lighttpd_url=https://localhost:$lighttpd_port
two_releases "$lighttpd_tree" "$lighttpd_url"
name="MOLVANE 2.0_${v2}_x64-setup.exe"
echo "  an interrupted download resumed, then a finished one asked for again (416 without Content-Range)"
mkdir -p lighttpd-kept
head -c 200000 "package-$v2.exe" >"lighttpd-kept/$name"
check "$lighttpd_url" ", resumed" --output lighttpd-kept
cmp -s "lighttpd-kept/$name" "package-$v2.exe" || fail "lighttpd: the resumed package differs"
check "$lighttpd_url" "verdict   OK" --output lighttpd-kept

echo "nginx with the README's configuration, artifacts layout: two releases"
python3 -c 'import sys; block = "".join(("    " + l if l.strip() else l) for l in open(sys.argv[1])); sys.exit(block not in open(sys.argv[2]).read())' \
  "$example" "$readme" || fail "README.md does not show $example as it is (indented by four spaces)"
artifacts_port=$(free_port)
artifacts_tree=$work/artifacts-tree
mkdir -p "$artifacts_tree/public" nginx-artifacts
{
  echo "worker_processes 1; daemon off; user root root; pid $work/nginx-artifacts/nginx.pid;"
  echo "error_log $work/nginx-artifacts/error.log warn; events { worker_connections 64; }"
  echo "http { default_type application/octet-stream; access_log $work/nginx-artifacts/access.log;"
  echo "client_body_temp_path $work/nginx-artifacts; proxy_temp_path $work/nginx-artifacts;"
  echo "fastcgi_temp_path $work/nginx-artifacts; uwsgi_temp_path $work/nginx-artifacts; scgi_temp_path $work/nginx-artifacts;"
  sed -e "s|listen 443 ssl;|listen 127.0.0.1:$artifacts_port ssl;|" -e "s|server_name releases.example.com;|server_name localhost;|" \
    -e "s|/etc/ssl/releases.example.com.pem|$tls/server.pem|" -e "s|/etc/ssl/releases.example.com.key|$tls/server.key|" \
    -e "s|/srv/molvane/public|$artifacts_tree/public|" "$example"
  echo "}"
} >nginx-artifacts.conf
nginx -p "$work/nginx-artifacts" -c "$work/nginx-artifacts.conf" -e "$work/nginx-artifacts/error.log" &
servers+=($!)
wait_port "$artifacts_port" || fail "nginx (artifacts) did not start: $(cat nginx-artifacts/error.log)"
artifacts_url=https://localhost:$artifacts_port
two_releases "$artifacts_tree" "$artifacts_url" --layout artifacts
# nginx logs a request after its answer; its one worker answers a later request only once
# every earlier line is written.
curl -s --cacert "$MOLVANE_TEST_CA" -o /dev/null "$artifacts_url/" || fail "nginx (artifacts) did not answer"
grep -q "delta_from=$(digest "client-$v1.exe")" nginx-artifacts/access.log ||
  fail "the setup program's code did not ask for the delta with ?delta_from="
package_digest=$(digest "package-$v2.exe")
package_url="$artifacts_url/v1/updates/artifacts/$package_digest/MOLVANE%202.0_${v2}_x64-setup.exe"
fetch() { curl -s --cacert "$MOLVANE_TEST_CA" -o fetched -w '%{http_code}' "$1"; }
echo "  the example's answers: the package, its delta, 404 for a base without one or a bad query"
[ "$(fetch "$package_url")" = 200 ] && cmp -s fetched "package-$v2.exe" || fail "the package itself"
[ "$(fetch "$package_url?delta_from=$(digest "client-$v1.exe")")" = 200 ] &&
  cmp -s fetched "$artifacts_tree/public/v1/updates/artifacts/$package_digest/$package_digest.$(digest "client-$v1.exe").tdelta" ||
  fail "?delta_from= does not give the artefact"
for query in "delta_from=$(digest "package-$v1.exe")" "delta_from=..%2F..%2Fdesktop%2Fstable%2Flatest.json" \
             "delta_from=$(digest "client-$v1.exe" | tr a-f A-F)"; do
  code=$(fetch "$package_url?$query")
  [ "$code" = 404 ] || fail "?$query answered $code, not 404"
done
curl -s --cacert "$MOLVANE_TEST_CA" -D headers -o /dev/null "$package_url"
grep -qi '^cache-control: public, max-age=31536000, immutable' headers || fail "the package is not cached as immutable"
curl -s --cacert "$MOLVANE_TEST_CA" -D headers -o /dev/null "$artifacts_url/v1/updates/desktop/stable/latest.json"
grep -qi '^cache-control: public, max-age=60' headers || fail "the manifest is not short-lived"

echo "refusals leave the tree as it was"
snapshot() { (cd "$1" && find . -printf '%p %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(snapshot "$lighttpd_tree")
refused() {  # MESSAGE, then publish's arguments after the tree
  local message=$1
  shift
  local out
  local lock=()
  if [ "${*: -1}" = --lock-held ]; then
    lock=(flock --nonblock "$lighttpd_tree")
    set -- "${@:1:$#-1}"
  fi
  out=$("${lock[@]}" "$tool" publish --tree "$lighttpd_tree" "$@" 2>&1)
  local status=$?
  printf '%s\n' "$out" | sed 's/^/    /'
  [ "$status" -eq 1 ] || fail "publish $*: exit $status, expected 1"
  printf '%s\n' "$out" | grep -qF -- "$message" || fail "publish $*: no '$message'"
  [ "$(snapshot "$lighttpd_tree")" = "$before" ] || fail "publish $*: the tree changed"
}
common=(--package "package-$v3.exe" --client "client-$v3.exe" --public-key release.pub)
# Refused before minisign is asked (a key that would need a password is never opened).
refused "该安装包已停用，请获取最新客户端" --version 26.1214.30000 "${common[@]}" --secret-key missing.key --base-url "$lighttpd_url"
refused "该安装包已停用，请获取最新客户端" --version 27.0.0-beta.1 "${common[@]}" --secret-key release.key --base-url "$lighttpd_url"
refused "invalid semantic version" --version v$v3 "${common[@]}" --secret-key release.key --base-url "$lighttpd_url"
refused "发布地址无效" --version $v3 "${common[@]}" --secret-key release.key --base-url "http://localhost:$lighttpd_port"
refused "发布地址无效" --version $v3 "${common[@]}" --secret-key release.key --base-url "https://user@localhost:$lighttpd_port"
# Signed by another key than the one the setup program carries: refused after signing.
refused "The signature was created with a different key than the one provided" --version $v3 "${common[@]}" \
  --secret-key other.key --base-url "$lighttpd_url"
refused "minisign did not sign" --version $v3 "${common[@]}" --secret-key missing.key --base-url "$lighttpd_url"
# Another publish at work holds the tree's lock (an flock on the folder itself).
refused "another publish is at work in $lighttpd_tree" --version $v3 "${common[@]}" --secret-key release.key \
  --base-url "$lighttpd_url" --lock-held
out=$("$tool" publish --tree "$work/new-tree" --version 26.1214.30000 "${common[@]}" --secret-key release.key \
        --base-url "$lighttpd_url" 2>&1)
[ ! -e "$work/new-tree" ] || fail "a refused first publish left $work/new-tree behind"

echo "--help names both delta addresses and the exit statuses; usage errors exit 2"
help=$("$tool" publish --help) || fail "publish --help: exit $?"
for text in "SHA256.BASE_SHA256.tdelta" "?delta_from=BASE_SHA256" "Exit status: 0 published, 1 refused"; do
  grep -qF -- "$text" <<<"$help" || fail "publish --help does not say '$text'"
done
for usage in "--keep 17" "--layout cdn" "--no-such-option x"; do
  # shellcheck disable=SC2086
  "$tool" publish --tree "$lighttpd_tree" --version $v3 "${common[@]}" --secret-key release.key \
    --base-url "$lighttpd_url" $usage >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "publish $usage: exit $status, expected 2"
done
"$tool" publish --tree "$lighttpd_tree" --version $v3 --package "package-$v3.exe" --public-key release.pub \
  --secret-key release.key --base-url "$lighttpd_url" >/dev/null 2>&1
[ $? -eq 2 ] || fail "publish without --client: not a usage error"
[ "$(snapshot "$lighttpd_tree")" = "$before" ] || fail "a usage error changed the tree"

echo "three bases, then one: old releases, clients and deltas pruned"
publish "$lighttpd_tree" "$lighttpd_url" $v3 || fail "publish $v3"
grep -q "delta from $v1" publish.out && grep -q "delta from $v2" publish.out || fail "$v3: not a delta from each kept client"
[ "$(grep -c '^removed ' publish.out)" = 1 ] || fail "$v3: expected $v1's folder alone removed"
check "$lighttpd_url" "rebuilt " --base "client-$v1.exe"
check "$lighttpd_url" "rebuilt " --base "client-$v2.exe"
publish "$lighttpd_tree" "$lighttpd_url" $v4 --keep 1 || fail "publish $v4 --keep 1"
public=$lighttpd_tree/public/releases
ls "$lighttpd_tree/private/clients" | tr '\n' ' ' | grep -qx "$v4.exe " || fail "--keep 1 kept $(ls "$lighttpd_tree/private/clients")"
[ -d "$public/$(digest "package-$v3.exe")" ] || fail "the previous release's folder was removed"
[ ! -e "$public/$(digest "package-$v2.exe")" ] && [ ! -e "$public/$(digest "package-$v1.exe")" ] ||
  fail "older release folders were kept"
ls "$public/$(digest "package-$v3.exe")" | grep -q tdelta && fail "the previous release kept deltas from dropped bases"
[ -f "$public/$(digest "package-$v4.exe")/$(digest "package-$v4.exe").$(digest "client-$v3.exe").tdelta" ] ||
  fail "$v4 has no delta from $v3"
[ "$(grep -c '^removed ' publish.out)" = 6 ] || fail "$v4: expected 6 removals (3 clients, $v2's folder, 2 deltas)"
check "$lighttpd_url" "rebuilt " --base "client-$v3.exe"

echo "a kept client the new package shares nothing with: published without that delta"
head -c 300000 /dev/urandom >unrelated.exe
"$tool" publish --tree lone-tree --version $v1 --package "package-$v1.exe" --client unrelated.exe \
  --secret-key release.key --public-key release.pub --base-url "$lighttpd_url" >/dev/null 2>&1 || fail "publish $v1 (lone)"
"$tool" publish --tree lone-tree --version $v2 --package "package-$v2.exe" --client "client-$v2.exe" \
  --secret-key release.key --public-key release.pub --base-url "$lighttpd_url" >lone.out 2>&1
status=$?
sed 's/^/    /' lone.out
[ "$status" -eq 0 ] || fail "publish $v2 without a possible delta: exit $status"
grep -qF "no delta from $v1" lone.out || fail "publish does not say that $v1 gets no delta"
[ -z "$(find lone-tree/public -name '*.tdelta')" ] || fail "a delta was published anyway"
"$tool" verify-release --public-key release.pub --base-url "$lighttpd_url" lone-tree/public/v1/updates/desktop/stable/latest.json \
  "$(find lone-tree/public -name "MOLVANE 2.0_${v2}_x64-setup.exe")" || fail "the lone release does not verify"

[ "$failures" -eq 0 ] && echo "publish against nginx, lighttpd and the nginx example: all passed"
exit $((failures != 0))
