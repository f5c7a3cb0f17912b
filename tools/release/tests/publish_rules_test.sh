#!/usr/bin/env bash
# The rules publish holds a tree to, without a server: versions only go up, a published
# version never gets other bits, a retry of the same release changes nothing and says so,
# kept clients are never replaced and a stray one counts for nothing, --keep makes exactly
# that many deltas, the signing runs (minisign counted by a wrapper on PATH; a key with a
# password through a pseudo-terminal), the mistakes refused before signing and the
# messages for a full disk, another file system, an empty or oversized package and a
# missing manifest.
#   publish_rules_test.sh MOLVANE_RELEASE
set -uo pipefail
tool=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/support/static_servers.sh"
enter_scratch
snapshot() { (cd "$1" && find . -printf '%p %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
url=https://releases.example.com
v1=26.1214.30001 v2=26.1214.30002 v3=26.1214.30003 v4=26.1214.30004
minisign -G -W -p release.pub -s release.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
head -c 60000 /dev/urandom >"client-$v1.exe"
for pair in "$v1 $v2" "$v2 $v3" "$v3 $v4"; do
  set -- $pair
  { head -c 30000 "client-$1.exe"; head -c 500 /dev/urandom; tail -c +30501 "client-$1.exe"; } >"client-$2.exe"
done
for v in $v1 $v2 $v3 $v4; do { x64_header; cat "client-$v.exe"; } >"package-$v.exe"; done
{ x64_header; head -c 5000 /dev/urandom; } >other-package.exe
head -c 5000 /dev/urandom >other-client.exe

# minisign through a wrapper that notes each run's files (-m ...) in WORK/minisign-runs.
mkdir bin
cat >bin/minisign <<WRAP
#!/usr/bin/env bash
args=("\$@"); files=()
for ((i = 0; i < \${#args[@]}; i++)); do [ "\${args[i]}" = -m ] && files=("\${args[@]:i+1}"); done
echo "\${#files[@]}" >>"$work/minisign-runs"
exec $(command -v minisign) "\$@"
WRAP
chmod +x bin/minisign
export PATH=$work/bin:$PATH

run() {  # TREE VERSION [OPTIONS...]: publish (of $package and $client when set), output in out.txt
  local tree=$1 v=$2
  shift 2
  "$tool" publish --tree "$tree" --version "$v" --package "${package:-package-$v.exe}" --client "${client:-client-$v.exe}" \
    --secret-key release.key --public-key release.pub --base-url "$url" "$@" </dev/null >out.txt 2>&1
}
# refused TREE MESSAGE VERSION OPTIONS...: exit 1, MESSAGE said, the tree as it was
refused() {
  local tree=$1 message=$2 before status
  shift 2
  before=$(snapshot "$tree")
  run "$tree" "$@"
  status=$?
  [ "$status" -eq 1 ] || fail "publish $*: exit $status, expected 1: $(cat out.txt)"
  grep -qF -- "$message" out.txt || fail "publish $*: no '$message' in: $(cat out.txt)"
  [ "$(snapshot "$tree")" = "$before" ] || fail "publish $*: the tree changed"
}

echo "order: never backwards, never other bits under a published version"
run tree $v1 && run tree $v2 || fail "publish $v1, $v2: $(cat out.txt)"
refused tree "version $v1 is not above the published version $v2" $v1
grep -qF "publish a higher version" out.txt || fail "the refusal of $v1 does not say how to pull a release"
package=other-package.exe refused tree "version $v2 is published with another package" $v2
client=other-client.exe refused tree "private/clients/$v2.exe is kept with other bytes" $v2
cmp -s tree/private/clients/$v2.exe client-$v2.exe || fail "the kept client of $v2 was replaced"

echo "the same release again: nothing changes, and it says so"
before=$(snapshot tree)
run tree $v2 || fail "a retry of $v2: exit $?: $(cat out.txt)"
grep -qF "$v2 was already published with this package and client: nothing changed" out.txt ||
  fail "a retry does not say that nothing changed: $(cat out.txt)"
[ "$(snapshot tree)" = "$before" ] || fail "a retry of $v2 changed the tree"
[ -d "tree/public/releases/$(digest package-$v1.exe)" ] || fail "a retry removed the previous release's folder"
echo "  a retry after a run killed between the folder and the manifest completes it"
rm -rf retry && cp -a tree retry
mkdir -p retry/private/staging-left && echo partial >retry/private/staging-left/latest.json
rm retry/public/releases/"$(digest package-$v2.exe)"/*.tdelta
run retry $v2 || fail "the repairing retry: exit $?"
grep -qF "repaired what an unfinished publish left" out.txt || fail "the repairing retry does not say so: $(cat out.txt)"
[ "$(snapshot retry)" = "$before" ] || fail "the repairing retry did not make the tree whole again"

echo "--keep: exactly that many deltas and clients; a stray newer client counts for nothing"
cp client-$v1.exe tree/private/clients/99.0.0.exe
run tree $v3 --keep 1 || fail "publish $v3 --keep 1: $(cat out.txt)"
[ "$(grep -c 'delta from ' out.txt)" = 1 ] || fail "--keep 1 made $(grep -c 'delta from ' out.txt) deltas"
[ "$(ls tree/private/clients | tr '\n' ' ')" = "26.1214.30003.exe 99.0.0.exe " ] ||
  fail "--keep 1 kept $(ls tree/private/clients | tr '\n' ' ')"
rm -rf keep2 && cp -a tree keep2
rm keep2/private/clients/* && cp client-$v1.exe keep2/private/clients/$v1.exe && cp client-$v2.exe keep2/private/clients/$v2.exe
cp client-$v1.exe keep2/private/clients/99.0.0.exe
run keep2 $v4 --keep 2 || fail "publish $v4 --keep 2: $(cat out.txt)"
[ "$(ls keep2/private/clients | tr '\n' ' ')" = "26.1214.30002.exe 26.1214.30004.exe 99.0.0.exe " ] ||
  fail "a stray newer client pushed a real one out of --keep 2: $(ls keep2/private/clients | tr '\n' ' ')"

echo "signing: one minisign run for the package, one for every proof"
rm -f minisign-runs
rm -rf signing && run signing $v1 && run signing $v2 && run signing $v3 || fail "publish into signing: $(cat out.txt)"
[ "$(tr '\n' ' ' <minisign-runs)" = "1 1 1 1 2 " ] || fail "minisign runs (files each): $(tr '\n' ' ' <minisign-runs)"
printf 'secret\nsecret\n' | minisign -G -p locked.pub -s locked.key >/dev/null 2>&1
rm -f minisign-runs
rm -rf locked && mkdir locked
"$tool" publish --tree locked --version $v1 --package package-$v1.exe --client client-$v1.exe \
  --secret-key locked.key --public-key locked.pub --base-url "$url" </dev/null >out.txt 2>&1
[ $? -eq 1 ] || fail "a key with a password and no terminal: not refused"
grep -qF "minisign -G -W" out.txt || fail "no hint for a key with a password without a terminal: $(cat out.txt)"
[ ! -e minisign-runs ] || fail "minisign ran although no password could be given"
[ -z "$(ls locked)" ] || fail "the refusal left $(ls locked)"
echo "  a key with a password in a terminal: asked once per run"
rm -rf locked
cat >terminal.py <<'PY'
# terminal.py TOOL URL VERSION: publish into locked/ in a pseudo-terminal, typing the
# password at each prompt; prints how many prompts there were.
import os, pty, sys
tool, url, v = sys.argv[1:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(tool, [tool, "publish", "--tree", "locked", "--version", v, "--package", f"package-{v}.exe",
                    "--client", f"client-{v}.exe", "--secret-key", "locked.key", "--public-key", "locked.pub",
                    "--base-url", url])
seen, prompts = b"", 0
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    while b"Password:" in seen:
        prompts += 1
        seen = seen.split(b"Password:", 1)[1]
        os.write(fd, b"secret\n")
_, status = os.waitpid(pid, 0)
print(f"prompts {prompts}")
sys.exit(os.waitstatus_to_exitcode(status))
PY
for expected in "$v1 1" "$v2 2"; do
  set -- $expected
  python3 terminal.py "$tool" "$url" "$1" >prompts.txt || fail "publish $1 in a terminal failed: $(cat prompts.txt)"
  grep -qx "prompts $2" prompts.txt || fail "publish $1 asked $(cat prompts.txt) times for the password, not $2"
done

echo "mistakes refused before anything is signed"
rm -f minisign-runs
refused tree "--min-client 26.1214.30009 is above --version $v3" $v3 --min-client 26.1214.30009
head -c 70000 /dev/urandom >random.exe
(cd "$here" && zip -q -j "$work/archive.exe" support/static_servers.sh 2>/dev/null) || head -c 100 /dev/zero >archive.exe
x64_header | head -c 150 >short.exe  # cut before the optional header's magic
for file in random.exe archive.exe short.exe; do
  package=$file refused tree "is not a Windows x64 executable (PE32+ for x64)" 26.1214.30005
done
: >empty.exe
package=empty.exe refused tree "the package is empty (0 bytes)" 26.1214.30005
truncate -s 1073741825 huge.exe
package=huge.exe refused tree "the setup program takes packages of at most 1 GiB" 26.1214.30005
rm huge.exe
grep -q "rebuild the manifest" out.txt && fail "an oversized package is told to rebuild the manifest"
[ ! -e minisign-runs ] || fail "minisign ran for a refused mistake"
echo "  a refused first publish after signing leaves nothing"
"$tool" publish --tree fresh --version $v1 --package package-$v1.exe --client client-$v1.exe \
  --secret-key other.key --public-key release.pub --base-url "$url" </dev/null >out.txt 2>&1
[ ! -e fresh ] || fail "a refused first publish left $(find fresh)"

echo "a tree whose manifest is gone or garbage: a warning, and the previous release kept"
for damage in missing garbage; do
  rm -rf damaged && cp -a signing damaged
  manifest=damaged/public/v1/updates/desktop/stable/latest.json
  if [ $damage = missing ]; then rm "$manifest"; else echo '{ not json' >"$manifest"; fi
  run damaged $v4 || fail "$damage manifest: $(cat out.txt)"
  grep -qF "warning: public/v1/updates/desktop/stable/latest.json" out.txt || fail "$damage manifest: no warning"
  [ -d "damaged/public/releases/$(digest package-$v3.exe)" ] || fail "$damage manifest: the previous release's folder is gone"
done

echo "a full disk and another file system, named as such"
"$tool" manifest --version $v3 --url "$url/p.exe" --package package-$v3.exe --signature \
  signing/public/releases/"$(digest package-$v3.exe)"/"MOLVANE 2.0_${v3}_x64-setup.exe.minisig" \
  --public-key release.pub --base-url "$url" --output /dev/full >out.txt 2>&1
grep -qF "cannot write /dev/full: No space left on device" out.txt || fail "a manifest onto a full disk: $(cat out.txt)"
if command -v strace >/dev/null; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
  # The first write into the staged package: found in one run, then made to fail.
  rm -rf full && strace -qq -y -o trace.txt -e trace=write "$tool" publish --tree full --version $v1 \
    --package package-$v1.exe --client client-$v1.exe --secret-key release.key --public-key release.pub \
    --base-url "$url" </dev/null >/dev/null 2>&1
  ordinal=$(grep -n '^write([0-9]*<[^>]*/private/staging-[^>]*_x64-setup.exe>' trace.txt | head -n 1 | cut -d: -f1)
  rm -rf full && strace -qq -o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=${ordinal:-1} \
    "$tool" publish --tree full --version $v1 --package package-$v1.exe --client client-$v1.exe \
    --secret-key release.key --public-key release.pub --base-url "$url" </dev/null >out.txt 2>&1
  grep -q "cannot write .*full/private/staging-.*/MOLVANE 2.0_${v1}_x64-setup.exe: no space left on the device" out.txt ||
    fail "a full disk: $(cat out.txt)"
  rm -rf far && strace -qq -o /dev/null -e trace=rename -e inject=rename:error=EXDEV:when=1 \
    "$tool" publish --tree far --version $v1 --package package-$v1.exe --client client-$v1.exe \
    --secret-key release.key --public-key release.pub --base-url "$url" </dev/null >out.txt 2>&1
  grep -qF "keep DIR/public and DIR/private on one file system" out.txt || fail "another file system: $(cat out.txt)"
  [ ! -e far ] || fail "the cross-device failure left $(find far)"
else
  echo "SKIP: strace is not installed (it makes the disk full and the rename cross-device)"
fi

[ "$failures" -eq 0 ] && echo "publish's rules for a tree: all held"
exit $((failures != 0))
