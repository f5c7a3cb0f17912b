#!/usr/bin/env bash
# publish killed, and failing, at every file operation it makes in the tree: strace runs it
# once to list them (rename, mkdir, unlink, open, write, fsync... on a path in the tree),
# then once per operation with that call made to kill it (SIGKILL) or fail (EIO). After a
# kill the served tree must verify with the setup program's code (verify-release and
# verify-delta on what the served manifest names) and the next publish must complete and
# leave no staging folder; after a failure before the manifest's rename the tree must be
# exactly as it was. Two cases: a new release that prunes (v3 --keep 1 over v1 and v2), and
# a retry of the live release. Packages are small so the runs stay quick.
#   publish_crash_test.sh MOLVANE_RELEASE
set -uo pipefail
tool=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/support/static_servers.sh"
command -v strace >/dev/null || { echo "strace is not installed: skipped"; exit 77; }
# LeakSanitizer cannot work under ptrace; the other checks of a sanitizer build still run.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
enter_scratch
url=https://releases.example.com
v1=26.1214.30001 v2=26.1214.30002 v3=26.1214.30003
minisign -G -W -p release.pub -s release.key >/dev/null
head -c 60000 /dev/urandom >"client-$v1.exe"
for pair in "$v1 $v2" "$v2 $v3"; do
  set -- $pair
  { head -c 30000 "client-$1.exe"; head -c 500 /dev/urandom; tail -c +30501 "client-$1.exe"; } >"client-$2.exe"
done
for v in $v1 $v2 $v3; do { x64_header; cat "client-$v.exe"; } >"package-$v.exe"; done

publish() {  # TREE VERSION [OPTIONS...]
  local tree=$1 v=$2
  shift 2
  "$tool" publish --tree "$tree" --version "$v" --package "package-$v.exe" --client "client-$v.exe" \
    --secret-key release.key --public-key release.pub --base-url "$url" "$@" </dev/null
}
snapshot() { (cd "$1" && find . -printf '%p %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
# served_ok TREE: the manifest, the package it names and every delta beside it verify.
served_ok() {
  local tree=$1 manifest=$1/public/v1/updates/desktop/stable/latest.json path folder
  path=$(sed -n "s|^ *\"url\": \"$url\(/[^\"]*\)\",\$|\1|p" "$manifest" 2>/dev/null)
  path=${path//%20/ }
  [ -n "$path" ] || { echo "no readable manifest"; return 1; }
  "$tool" verify-release --public-key release.pub --base-url "$url" "$manifest" "$tree/public$path" >/dev/null ||
    { echo "the package the manifest names does not verify"; return 1; }
  folder=$(dirname "$tree/public$path")
  for delta in "$folder"/*.tdelta; do
    [ -e "$delta" ] || continue
    "$tool" verify-delta --public-key release.pub --base-url "$url" "$manifest" "$delta" >/dev/null ||
      { echo "$(basename "$delta") does not verify"; return 1; }
  done
}
live_version() { sed -n 's/^  "version": "\(.*\)",$/\1/p' "$1/public/v1/updates/desktop/stable/latest.json" 2>/dev/null; }

# Every call strace sees the tool make that changes the tree or flushes it, as "SYSCALL
# ORDINAL" (the ordinal counts that system call's invocations, as inject's when= does), in
# order, and the position of the manifest's rename in that list. Reads change nothing, and
# within the staging folder one call of each kind (the first) stands for the others.
calls=rename,renameat,renameat2,mkdir,mkdirat,rmdir,unlink,unlinkat,openat,write,fsync,fdatasync,ftruncate
list_operations() {  # TREE OPTIONS...: runs publish once under strace into a copy of TREE
  local tree=$1
  shift
  rm -rf probe && cp -a "$tree" probe
  strace -qq -y -o trace.txt -e trace=$calls -e signal=none "$tool" publish --tree "$work/probe" "$@" \
    </dev/null >probe.out 2>&1 || { fail "publish under strace failed: $(tail -n 3 probe.out)"; return; }
  python3 - "$work/probe/" trace.txt <<'PY' >operations
import re, sys
tree, seen, manifest_at, out, staging_seen = sys.argv[1], {}, None, [], set()
for line in open(sys.argv[2]):
    m = re.match(r"(\w+)\((.*)", line)
    if not m: continue
    name = m.group(1)
    seen[name] = seen.get(name, 0) + 1
    args = m.group(2).rsplit(") = ", 1)[0]
    # Calls on a descriptor: only its path counts (the data written may name the tree).
    where = args.split(", ")[0] if name in ("write", "fsync", "fdatasync", "ftruncate") else args
    if tree not in where: continue
    if name == "openat" and not re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", args): continue
    # Inside the staging folder alone, one call of each kind stands for the rest.
    if all(part.startswith("private/staging-") for part in where.split(tree)[1:]):
        if name in staging_seen: continue
        staging_seen.add(name)
    removal = name in ("unlink", "unlinkat", "rmdir") and "/private/staging-" in args
    out.append(f"{name} {seen[name]} {'cleanup' if removal else 'tree'}")
    if name.startswith("rename") and args.endswith('public/v1/updates/desktop/stable/latest.json"'):
        manifest_at = len(out)
for entry in out: print(entry)
# Without a rename of the manifest (a retry that finds it right) nothing may change at all.
print(f"manifest-rename {manifest_at or len(out)} -")
PY
}

# crash_case TITLE BASELINE VERSION OPTIONS...: every kill and every failure of that publish.
crash_case() {
  local title=$1 baseline=$2 version=$3
  shift 3
  local options=(--version "$version" --package "package-$version.exe" --client "client-$version.exe"
                 --secret-key release.key --public-key release.pub --base-url "$url" "$@")
  list_operations "$baseline" "${options[@]}"
  local manifest_at position=0 kills=0 before
  manifest_at=$(sed -n 's/^manifest-rename \([0-9]*\) -$/\1/p' operations)
  before=$(snapshot "$baseline")
  echo "$title: $(($(wc -l <operations) - 1)) operations in the tree, the manifest's rename at ${manifest_at:-none}"
  while read -r call ordinal kind; do
    [ "$call" = manifest-rename ] && continue
    position=$((position + 1))
    # A kill at a flush is a kill after the operation before it (the process is what dies).
    if [ "$call" != fsync ]; then
      rm -rf tree && cp -a "$baseline" tree
      (strace -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$ordinal" \
        "$tool" publish --tree "$work/tree" "${options[@]}" </dev/null >out.txt 2>&1; echo $? >status) 2>/dev/null
      [ "$(cat status)" -eq 137 ] && kills=$((kills + 1))
      reason=$(served_ok tree) || fail "$title: killed at $call #$ordinal: the served tree is broken: $reason"
      "$tool" publish --tree "$work/tree" "${options[@]}" </dev/null >out.txt 2>&1 ||
        fail "$title: after a kill at $call #$ordinal the next publish failed: $(tail -n 2 out.txt)"
      ls tree/private | grep -q '^staging-' && fail "$title: after a kill at $call #$ordinal staging is left"
      [ "$(live_version tree)" = "$version" ] ||
        fail "$title: after a kill at $call #$ordinal and a publish, $version is not live"
    fi

    # A sanitizer build writes to pipes of its own now and then, so a write's ordinal may
    # land on one of those: writes are only killed at, never made to fail.
    [ "$call" = write ] && continue
    rm -rf tree && cp -a "$baseline" tree
    strace -qq -o /dev/null -e trace="$call" -e inject="$call:error=EIO:when=$ordinal" \
      "$tool" publish --tree "$work/tree" "${options[@]}" </dev/null >out.txt 2>&1
    status=$?
    if [ "$kind" = cleanup ]; then
      # The staging folder's removal failing leaves that folder; the next publish removes it.
      reason=$(served_ok tree) || fail "$title: $call #$ordinal failing in the clean-up: $reason"
    elif [ "$position" -le "$manifest_at" ]; then
      [ "$status" -eq 1 ] || fail "$title: $call #$ordinal failing: exit $status, expected 1"
      [ "$(snapshot tree)" = "$before" ] || fail "$title: $call #$ordinal failing changed the tree"
    else
      reason=$(served_ok tree) || fail "$title: $call #$ordinal failing after the rename: $reason"
    fi
  done <operations
  [ "$kills" -gt 0 ] || fail "$title: no run was killed (strace's counting does not match)"
  echo "  killed at $kills of them, and each but the writes made to fail once"
}

publish base $v1 >/dev/null 2>&1 || fail "publish $v1"
publish base $v2 >/dev/null 2>&1 || fail "publish $v2"
crash_case "a new release that prunes" base $v3 --keep 1
crash_case "a retry of the live release" base $v2

[ "$failures" -eq 0 ] && echo "publish killed or failing at every operation: the served tree stayed whole"
exit $((failures != 0))
