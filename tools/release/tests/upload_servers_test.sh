#!/usr/bin/env bash
# molvane-release upload and fetch through rclone against real stores on loopback: an S3 API
# (s3rver over TLS: a bucket served as the release server and a second one keeping private/)
# and a WebDAV server (Apache httpd with mod_dav over TLS, writes behind a password). Three
# releases pass through each; check-server accepts what each then serves, deltas included.
# It prints and checks the Cache-Control of every served object, the order the WebDAV
# server saw (release files, then the manifest, then the deletions), that a tree not
# fetched before publish is refused, that a served file with other bytes is never
# replaced, and that no credential reaches the output. Keys and passwords are throwaway.
#   upload_servers_test.sh MOLVANE_RELEASE S3RVER
set -uo pipefail
tool=$1 s3rver=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/support/static_servers.sh"
: "${MOLVANE_TEST_CA:?run through test_servers.py}"
tls=$(dirname "$MOLVANE_TEST_CA")
[ -x "$s3rver" ] || { echo "FAIL: no $s3rver (scripts/bootstrap installs it)"; exit 1; }
enter_scratch
chmod 755 "$work"  # Apache's worker (www-data when started as root) reads the site below it

# rclone: no config file of the user's, the test CA, one try (a step that fails, fails at
# once); an AWS_CA_BUNDLE in the environment would replace the CA for the S3 backend.
export RCLONE_CONFIG=$work/rclone.conf RCLONE_CA_CERT=$MOLVANE_TEST_CA RCLONE_RETRIES=1 RCLONE_LOW_LEVEL_RETRIES=1
: >"$RCLONE_CONFIG"
unset AWS_CA_BUNDLE

minisign -G -W -p release.pub -s release.key >/dev/null
v1=26.1214.30001 v2=26.1214.30002 v3=26.1214.30003 v4=26.1214.30004
head -c 200000 /dev/urandom >"client-$v1.exe"
previous=client-$v1.exe
for v in $v2 $v3 $v4; do
  { head -c 100000 "$previous"; head -c 3000 /dev/urandom; tail -c +103001 "$previous"; } >"client-$v.exe"
  previous=client-$v.exe
done
for v in $v1 $v2 $v3 $v4; do { x64_header; head -c 1000 /dev/urandom; cat "client-$v.exe"; } >"package-$v.exe"; done

# Every output of the tool is kept in all.out too, to look for credentials at the end.
run() {  # OUT COMMAND...: runs it, its output indented and kept in OUT; its exit status
  local out=$1
  shift
  "$@" >"$out" 2>&1
  local status=$?
  sed 's/^/    /' "$out"
  cat "$out" >>all.out
  return $status
}
publish() {  # TREE URL VERSION [OPTIONS...]
  local tree=$1 url=$2 v=$3
  shift 3
  run publish.out "$tool" publish --tree "$tree" --version "$v" --package "package-$v.exe" --client "client-$v.exe" \
    --secret-key release.key --public-key release.pub --base-url "$url" "$@" || fail "publish $v into $tree"
}
check() {  # URL, a text the output must hold, then check-server's options
  local url=$1 text=$2
  shift 2
  run check.out "$tool" check-server --public-key release.pub --cafile "$MOLVANE_TEST_CA" "$@" "$url" ||
    fail "check-server $* $url: exit $?"
  grep -qF -- "$text" check.out || fail "check-server $* $url: no '$text'"
}
cache_controls() {  # URL, then the served paths: prints each one's Cache-Control and checks it
  local url=$1 path expected got
  shift
  for path in "$@"; do
    expected="public, max-age=31536000, immutable"
    [ "$path" = v1/updates/desktop/stable/latest.json ] && expected="public, max-age=60"
    got=$(curl -sfI --cacert "$MOLVANE_TEST_CA" "$url/${path// /%20}" | tr -d '\r' | sed -n 's/^[Cc]ache-[Cc]ontrol: //p')
    echo "    Cache-Control: ${got:-(none)}  $path"
    [ "$got" = "$expected" ] || fail "$path is served with Cache-Control '$got', not '$expected'"
  done
}
remote_files() { rclone lsf -R --files-only "$1" 2>/dev/null | sort; }

echo "S3 (s3rver over TLS): three pipeline runs, each from an empty folder"
s3_port=$(free_port)
mkdir s3-data
"$s3rver" -d s3-data -a 127.0.0.1 -p "$s3_port" --key "$tls/server.key" --cert "$tls/server.pem" \
  --configure-bucket site --configure-bucket kept --silent &
servers+=($!)
wait_port "$s3_port" || fail "s3rver did not start"
# A remote set up by variables alone; s3rver takes its one built-in key pair.
export RCLONE_CONFIG_S3_TYPE=s3 RCLONE_CONFIG_S3_PROVIDER=Other RCLONE_CONFIG_S3_ENDPOINT=https://localhost:$s3_port \
  RCLONE_CONFIG_S3_ACCESS_KEY_ID=S3RVER RCLONE_CONFIG_S3_SECRET_ACCESS_KEY=S3RVER
s3_url=https://localhost:$s3_port/site
pipeline_run() {  # TREE VERSION [PUBLISH OPTIONS...]: fetch, publish, upload with private/ kept
  local tree=$1 v=$2
  shift 2
  run fetch.out "$tool" fetch --tree "$tree" --private-remote s3:kept/tree s3:site || fail "fetch before $v"
  publish "$tree" "$s3_url" "$v" "$@"
  run upload.out "$tool" upload --tree "$tree" --private-remote s3:kept/tree s3:site || fail "upload $v"
}
echo "  $v1 into an empty bucket"
pipeline_run run1 $v1
check "$s3_url" "verdict   OK"
grep -q "^kept     private/clients/$v1.exe" upload.out || fail "$v1's client was not kept at s3:kept/tree"
mapfile -t served < <(remote_files s3:site)
cache_controls "$s3_url" "${served[@]}"
echo "  the same upload again, with a staging folder a killed publish left: only the manifest moves"
mkdir -p run1/private/staging-left && echo partial >run1/private/staging-left/client.exe
run upload.out "$tool" upload --tree run1 --private-remote s3:kept/tree s3:site || fail "upload $v1 again"
[ "$(grep -c '^uploaded ' upload.out)" = 1 ] || fail "the second upload sent more than the manifest"
[ "$(remote_files s3:kept/tree)" = "clients/$v1.exe" ] || fail "s3:kept/tree keeps $(remote_files s3:kept/tree | tr '\n' ' ')"
echo "  $v2 from a new folder: fetch brings $v1's client back, so $v2 gets a delta from it"
pipeline_run run2 $v2
grep -q "delta from $v1" publish.out || fail "$v2: no delta from $v1's fetched client"
check "$s3_url" "rebuilt " --base "client-$v1.exe"
mapfile -t served < <(remote_files s3:site)
cache_controls "$s3_url" "${served[@]}"
echo "  $v3 with --keep 1: $v1's folder and the clients of $v1 and $v2 deleted after the manifest"
pipeline_run run3 $v3 --keep 1
check "$s3_url" "rebuilt " --base "client-$v2.exe"
grep -q "^deleted  public/releases/$(digest "package-$v1.exe")/" upload.out || fail "$v1's folder was not deleted"
[ "$(remote_files s3:site | grep -c "releases/$(digest "package-$v1.exe")/")" = 0 ] || fail "$v1's folder is still served"
[ "$(remote_files s3:kept/tree)" = "clients/$v3.exe" ] || fail "s3:kept/tree keeps $(remote_files s3:kept/tree | tr '\n' ' ')"
awk '/^uploaded public\/v1\/updates/ {m=NR} /^deleted/ && !d {d=NR} END {exit !(m && d > m)}' upload.out ||
  fail "the deletions were not reported after the manifest"

echo "  a tree not fetched before publish: refused, the bucket unchanged"
before=$(remote_files s3:site)
publish run4 "$s3_url" $v4
run upload.out "$tool" upload --tree run4 s3:site
status=$?
[ "$status" = 1 ] || fail "upload of an unfetched tree: exit $status, expected 1"
grep -qF "was not fetched before publish" upload.out || fail "upload of an unfetched tree: no reason given"
[ "$(remote_files s3:site)" = "$before" ] || fail "a refused upload changed the bucket"

echo "  refused before anything moves: credentials in a remote's name, overlapping remotes, a held lock"
while IFS='|' read -r remote kept text; do
  run refused.out "$tool" upload --tree run3 ${kept:+--private-remote "$kept"} "$remote"
  status=$?
  [ "$status" = 2 ] || fail "upload $remote ${kept:+(kept at $kept)}: exit $status, expected 2"
  grep -qF -- "$text" refused.out || fail "upload $remote: no '$text'"
done <<'CASES'
:s3,provider=Other,secret_access_key=Top-Secret-1:site||RCLONE_BACKEND_SECRET_ACCESS_KEY
s3,session_token='Top-Secret-2':site||would put a credential on the command line
:webdav,url='https://publisher:Top-Secret-3@localhost/':||would put a credential on the command line
s3:site|s3,pass=Top-Secret-4:kept|RCLONE_CONFIG_NAME_PASS
s3:site|s3:site/private|overlaps s3:site
s3:site/|s3:site|overlaps s3:site
CASES
echo '<html>' >run3/public/index.html
run refused.out "$tool" upload --tree run3 s3:site
status=$?
[ "$status" = 1 ] && grep -qF "upload knows no cache lifetime for it" refused.out || fail "upload of an unknown file: exit $status"
rm run3/public/index.html
run refused.out flock --nonblock run3 "$tool" upload --tree run3 s3:site
status=$?
[ "$status" = 1 ] && grep -qF "is at work in" refused.out || fail "upload while the tree is locked: exit $status"
grep -q "Top-Secret" all.out && fail "a credential given in a remote's name was printed"

echo "WebDAV (Apache httpd, mod_dav, TLS): three releases into one tree"
dav_port=$(free_port)
mkdir -p dav-site dav-logs
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$password" | htpasswd -ci dav-users publisher 2>/dev/null
user_line="" modules=/usr/lib/apache2/modules
if [ "$(id -u)" = 0 ]; then
  chown www-data dav-site dav-logs
  user_line="User www-data
Group www-data"
fi
cat >httpd.conf <<CONF
ServerRoot $work
PidFile $work/dav-logs/httpd.pid
Listen 127.0.0.1:$dav_port
ServerName localhost
$user_line
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
LoadModule headers_module $modules/mod_headers.so
LoadModule mime_module $modules/mod_mime.so
LoadModule ssl_module $modules/mod_ssl.so
ErrorLog $work/dav-logs/error.log
LogFormat "%m %U %>s" order
CustomLog $work/dav-logs/access.log order
SSLEngine on
SSLCertificateFile $tls/server.pem
SSLCertificateKeyFile $tls/server.key
TypesConfig /dev/null
AddType application/json .json
DocumentRoot $work/dav-site
DavLockDB $work/dav-logs/lock
<Directory $work/dav-site>
  Dav On
  AuthType Basic
  AuthName molvane
  AuthUserFile $work/dav-users
  <LimitExcept GET HEAD OPTIONS>
    Require valid-user
  </LimitExcept>
</Directory>
# A server of plain files sets the cache lifetimes itself, by path.
<LocationMatch "^/(releases|v1/updates/artifacts)/">
  Header set Cache-Control "public, max-age=31536000, immutable"
</LocationMatch>
<Location "/v1/updates/desktop/stable/">
  Header set Cache-Control "public, max-age=60"
</Location>
CONF
apache=$(command -v apache2 || echo /usr/sbin/apache2)  # /usr/sbin may not be on a user's PATH
"$apache" -d "$work" -f "$work/httpd.conf" -DFOREGROUND 2>>dav-logs/error.log &
servers+=($!)
wait_port "$dav_port" || fail "Apache did not start: $(cat dav-logs/error.log)"
dav_url=https://localhost:$dav_port
RCLONE_CONFIG_DAV_PASS=$(printf '%s' "$password" | rclone obscure -)
export RCLONE_CONFIG_DAV_TYPE=webdav RCLONE_CONFIG_DAV_URL=$dav_url/ RCLONE_CONFIG_DAV_VENDOR=other \
  RCLONE_CONFIG_DAV_USER=publisher RCLONE_CONFIG_DAV_PASS
# A pipeline's debug setting would have rclone log every option of the remote, the password too.
export RCLONE_VERBOSE=2
served_files() { (cd dav-site && find . -type f -printf '%P\n' | sort); }
dav_upload() { run upload.out "$tool" upload --tree dav-tree dav:; }
echo "  $v1, then $v2 (a manifest of the same size: only a store's size would not tell them apart)"
publish dav-tree "$dav_url" $v1
dav_upload || fail "upload $v1 (WebDAV)"
manifest_size=$(stat -c %s dav-tree/public/v1/updates/desktop/stable/latest.json)
publish dav-tree "$dav_url" $v2
[ "$(stat -c %s dav-tree/public/v1/updates/desktop/stable/latest.json)" = "$manifest_size" ] ||
  echo "    (note: the manifests differ in size; the same-size case is not shown)"
dav_upload || fail "upload $v2 (WebDAV)"
check "$dav_url" "rebuilt " --base "client-$v1.exe"
grep -qF "version $v2" check.out || fail "the server still serves an older manifest than $v2's"
echo "  $v3 with --keep 1: what the server saw, in order"
logged=$(wc -l <dav-logs/access.log)
publish dav-tree "$dav_url" $v3 --keep 1
dav_upload || fail "upload $v3 (WebDAV)"
check "$dav_url" "rebuilt " --base "client-$v2.exe"
sleep 0.2  # Apache writes its access log line after the answer
tail -n +"$((logged + 1))" dav-logs/access.log | grep -E '^(PUT|DELETE) ' >v3-writes
sed 's/^/    server: /' v3-writes
awk '/^PUT \/v1\/updates\/desktop\/stable\/latest.json/ {if (!m) m=NR} /^PUT \/releases\// {r=NR} /^DELETE / {if (!d) d=NR}
     END {exit !(m && r && r < m && d > m)}' v3-writes ||
  fail "the server did not see the release files, then the manifest, then the deletions"
[ -z "$(find dav-site -path "*$(digest "package-$v1.exe")*")" ] || fail "$v1's folder is still on the server"
mapfile -t served < <(served_files)
cache_controls "$dav_url" "${served[@]}"

echo "  a served file with other bytes where $v4 puts one: never replaced, the manifest not uploaded"
manifest=dav-site/v1/updates/desktop/stable/latest.json
cp "$manifest" served-v3.json
publish dav-tree "$dav_url" $v4
v4_folder=releases/$(digest "package-$v4.exe")
mkdir -p "dav-site/$v4_folder"
echo "other bytes" >"dav-site/$v4_folder/MOLVANE 2.0_${v4}_x64-setup.exe.minisig"
chown -R --reference=dav-site "dav-site/releases"  # Apache's worker writes beside it
dav_upload
status=$?
[ "$status" = 1 ] || fail "upload over a file with other bytes: exit $status, expected 1"
grep -qF "the manifest was not uploaded" upload.out || fail "the refusal does not say the manifest stayed"
[ "$(cat "dav-site/$v4_folder/MOLVANE 2.0_${v4}_x64-setup.exe.minisig")" = "other bytes" ] ||
  fail "the file with other bytes was replaced"
cmp -s "$manifest" served-v3.json || fail "the manifest was uploaded after the release folders failed"
echo "  that file removed, the same upload again completes"
rm "dav-site/$v4_folder/MOLVANE 2.0_${v4}_x64-setup.exe.minisig"
dav_upload || fail "upload $v4 again"
check "$dav_url" "rebuilt " --base "client-$v3.exe"

grep -qF -- "$password" all.out && fail "the WebDAV password was printed"
grep -qF -- "$RCLONE_CONFIG_DAV_PASS" all.out && fail "the obscured WebDAV password was printed"
[ "$failures" -eq 0 ] && echo "upload and fetch against s3rver and Apache WebDAV: all passed"
exit $((failures != 0))
