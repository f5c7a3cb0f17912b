#!/usr/bin/env bash
# Delta rows on two real pairs of binaries from Debian: libnode.so.108 of libnode108
# 18.20.4+dfsg-1~deb12u2 (base) and ~deb12u3 (new package), and the postgres server of
# postgresql-15 15.18 and 15.20.
#   sizes:    molvane-release delta  vs  xdelta3 -9 -e -s  vs  zstd --patch-from --ultra -19
#   applying: molvane-release delta --apply (the setup program's streaming reconstruction)
#             vs  xdelta3 -d -s  vs  zstd -d --patch-from, same base and target
# Targets: applying <= 1.0 x xdelta3 -d; our delta no larger than xdelta3's on libnode and no
# larger than before on the second pair; peak memory of applying under 16 MiB whatever the sizes.
# Then a pair at the container's largest output, 192 MiB each, made by bench/delta_pair.cpp
# from this machine's executables and libraries (many distinct binaries, the new file changed
# as an update changes them): making our delta against xdelta3 -9 with a source window over
# the whole base. Targets: peak memory (file pages included) <= 1.5 x base + new, time <= 1.0 x
# xdelta3's, size <= 1.15 x xdelta3's.
#   bench/delta_rows.sh [WORK_FOLDER]
# MOLVANE_RELEASE_TOOL: an optimised molvane-release (built here when unset);
# MOLVANE_BENCH_RUNS: runs per row, best kept (default 3).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${MOLVANE_BENCH_RUNS:-3}
if [ $# -ge 1 ]; then
  work=$1; mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/molvane-delta-bench.XXXXXX"); trap 'rm -rf "$work"' EXIT
fi
work=$(cd "$work" && pwd)

# Peers and the timer, installed when missing.
missing=()
command -v xdelta3 >/dev/null || missing+=(xdelta3)
command -v zstd >/dev/null || missing+=(zstd)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "delta bench: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

tool=${MOLVANE_RELEASE_TOOL:-}
build=${MOLVANE_BENCH_BUILD:-$work/build}
targets=(delta_pair)
[ -n "$tool" ] || targets+=(molvane-release)
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVANE_SANITIZE=OFF -DMOLVANE_BUILD_TESTS=OFF \
    >"$work/configure.log" 2>&1) || { cat "$work/configure.log"; exit 1; }
fi
cmake --build "$build" --target "${targets[@]}" -j 8 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
tool=${tool:-$build/tools/release/molvane-release}
pair_maker=$build/bench/delta_pair

# Two builds of each binary from Debian, fetched once into the work folder.
fetch() {  # PACKAGE VERSION FOLDER
  local deb
  deb=$work/${1}_${2//:/%3a}_amd64.deb
  [ -d "$work/$3" ] && return
  [ -f "$deb" ] || (cd "$work" && apt-get download -qq "$1=$2" >/dev/null 2>&1) ||
    { echo "delta bench: apt-get download $1=$2 failed" >&2; exit 1; }
  dpkg-deb -x "$deb" "$work/$3"
}
# The package's signature only rides along as metadata; any text of the right form does.
printf 'untrusted comment: bench\nRWQAAAAAAAAAAA==\ntrusted comment: bench\nAAAA==\n' >"$work/new.minisig"

size_of() { stat -c %s "$1"; }
# best of $runs: "seconds peak_kib".
best() {
  local best_s="" best_k=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    read -r s k <"$work/time"
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s best_k=$k; fi
  done
  echo "$best_s $best_k"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# pair_rows TITLE BASE TARGET: the rows of one pair; every rebuilt output must equal TARGET.
pair_rows() {
  local title=$1 base=$2 target=$3
  local biggest window_log
  biggest=$(( $(size_of "$base") > $(size_of "$target") ? $(size_of "$base") : $(size_of "$target") ))
  window_log=10; while [ $(( 1 << window_log )) -lt "$biggest" ]; do window_log=$(( window_log + 1 )); done
  window_log=$(( window_log + 1 ))  # base and target both inside the window
  cat "$base" "$target" >/dev/null  # from the page cache from here on, for every row alike

  local ours=$work/ours.mlvdelta xd=$work/xdelta3.vcdiff zs=$work/zstd.zst out=$work/rebuilt
  local make_ours make_xd make_zs apply_ours apply_xd apply_zs
  make_ours=$(runs=1 best "$tool" delta --base "$base" --package "$target" --signature "$work/new.minisig" \
    --output "$ours" --proof "$work/MOLVANE-DELTA.txt")
  make_xd=$(runs=1 best xdelta3 -9 -e -f -s "$base" "$target" "$xd")
  make_zs=$(runs=1 best zstd -q -f --ultra -19 --long="$window_log" --patch-from="$base" "$target" -o "$zs")

  apply_ours=$(best "$tool" delta --apply "$base" "$ours" "$out"); cmp -s "$out" "$target" || { echo "ours: wrong output" >&2; exit 1; }
  apply_xd=$(best xdelta3 -d -f -s "$base" "$xd" "$out"); cmp -s "$out" "$target" || { echo "xdelta3: wrong output" >&2; exit 1; }
  apply_zs=$(best zstd -q -d -f --long="$window_log" --patch-from="$base" "$zs" -o "$out")
  cmp -s "$out" "$target" || { echo "zstd: wrong output" >&2; exit 1; }
  rm -f "$out"

  local ours_s ours_k xd_s xd_k zs_s zs_k mo_s mo_k mx_s mx_k mz_s mz_k ours_b xd_b zs_b
  read -r ours_s ours_k <<<"$apply_ours"; read -r xd_s xd_k <<<"$apply_xd"; read -r zs_s zs_k <<<"$apply_zs"
  read -r mo_s mo_k <<<"$make_ours"; read -r mx_s mx_k <<<"$make_xd"; read -r mz_s mz_k <<<"$make_zs"
  ours_b=$(size_of "$ours") xd_b=$(size_of "$xd") zs_b=$(size_of "$zs")

  printf '\ndelta rows: %s (%s MB -> %s MB), apply best of %s\n' "$title" \
    "$(mb "$(size_of "$base")")" "$(mb "$(size_of "$target")")" "$runs"
  printf '%-44s %9s %7s %8s %8s %9s %s\n' "" "delta MB" "make s" "make MiB" "apply s" "apply MiB" "ours vs row"
  printf '%-44s %9s %7s %8s %8s %9s %s\n' "molvane-release delta / delta --apply" "$(mb "$ours_b")" "$mo_s" \
    "$(mib "$mo_k")" "$ours_s" "$(mib "$ours_k")" "-"
  printf '%-44s %9s %7s %8s %8s %9s size %sx (target <= 1.00), apply %sx (target <= 1.00)\n' \
    "xdelta3 -9 -e -s / xdelta3 -d -s" "$(mb "$xd_b")" "$mx_s" "$(mib "$mx_k")" "$xd_s" "$(mib "$xd_k")" \
    "$(ratio "$ours_b" "$xd_b")" "$(ratio "$ours_s" "$xd_s")"
  printf '%-44s %9s %7s %8s %8s %9s size %sx, apply %sx\n' \
    "zstd --ultra -19 --long=$window_log --patch-from / -d" "$(mb "$zs_b")" "$mz_s" "$(mib "$mz_k")" "$zs_s" \
    "$(mib "$zs_k")" "$(ratio "$ours_b" "$zs_b")" "$(ratio "$ours_s" "$zs_s")"
  [ "$ours_k" -lt 16384 ] && echo "peak memory of our apply: $(mib "$ours_k") MiB (target < 16 MiB)" ||
    echo "peak memory of our apply: $(mib "$ours_k") MiB, ABOVE the 16 MiB target"
}

fetch libnode108 "18.20.4+dfsg-1~deb12u2" node-old
fetch libnode108 "18.20.4+dfsg-1~deb12u3" node-new
pair_rows "libnode.so.108 18.20.4 deb12u2 -> deb12u3" \
  "$work/node-old/usr/lib/x86_64-linux-gnu/libnode.so.108" "$work/node-new/usr/lib/x86_64-linux-gnu/libnode.so.108"
fetch postgresql-15 "15.18-0+deb12u1" pg-old
fetch postgresql-15 "15.20-0+deb12u1" pg-new
pair_rows "postgres (postgresql-15) 15.18 -> 15.20" \
  "$work/pg-old/usr/lib/postgresql/15/bin/postgres" "$work/pg-new/usr/lib/postgresql/15/bin/postgres"

# The pair at the container's largest output. Every row is one run: each takes seconds.
limit_row() {
  local base=$work/limit-base.bin target=$work/limit-new.bin size=201326592
  local ours=$work/limit.mlvdelta xd=$work/limit.vcdiff out=$work/rebuilt
  "$pair_maker" "$base" "$target" "$size" /usr/lib/x86_64-linux-gnu /usr/bin /usr/libexec >"$work/pair.txt" ||
    { echo "delta bench: no 192 MiB pair" >&2; exit 1; }
  local together=$(( $(size_of "$base") + $(size_of "$target") ))
  cat "$base" "$target" >/dev/null
  local load_before make_ours make_xd
  load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
  make_ours=$(runs=1 best "$tool" delta --base "$base" --package "$target" --signature "$work/new.minisig" \
    --output "$ours" --proof "$work/MOLVANE-DELTA.txt")
  make_xd=$(runs=1 best xdelta3 -9 -e -f -B "$(size_of "$base")" -s "$base" "$target" "$xd")
  local load_after
  load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)
  runs=1 best "$tool" delta --apply "$base" "$ours" "$out" >/dev/null
  cmp -s "$out" "$target" || { echo "ours: wrong output on the 192 MiB pair" >&2; exit 1; }
  runs=1 best xdelta3 -d -f -B "$(size_of "$base")" -s "$base" "$xd" "$out" >/dev/null
  cmp -s "$out" "$target" || { echo "xdelta3: wrong output on the 192 MiB pair" >&2; exit 1; }
  rm -f "$out"

  local mo_s mo_k mx_s mx_k ours_b xd_b
  read -r mo_s mo_k <<<"$make_ours"; read -r mx_s mx_k <<<"$make_xd"
  ours_b=$(size_of "$ours") xd_b=$(size_of "$xd")
  printf '\ndelta rows: 192 MiB pair of this machine'"'"'s binaries (%s MB -> %s MB), making the delta, one run\n' \
    "$(mb "$(size_of "$base")")" "$(mb "$(size_of "$target")")"
  echo "  $(cat "$work/pair.txt")"
  printf '%-44s %9s %7s %8s %s\n' "" "delta MB" "make s" "make MiB" "peak vs base + new"
  printf '%-44s %9s %7s %8s %sx (target <= 1.50)\n' "molvane-release delta" "$(mb "$ours_b")" "$mo_s" "$(mib "$mo_k")" \
    "$(ratio "$(( mo_k * 1024 ))" "$together")"
  printf '%-44s %9s %7s %8s %sx\n' "xdelta3 -9 -e -B $(size_of "$base") -s" "$(mb "$xd_b")" "$mx_s" "$(mib "$mx_k")" \
    "$(ratio "$(( mx_k * 1024 ))" "$together")"
  echo "ours vs xdelta3: time $(ratio "$mo_s" "$mx_s")x (target <= 1.00), size $(ratio "$ours_b" "$xd_b")x (target <= 1.15)"
  echo "load average (1, 5, 15 min) before making: $load_before; after: $load_after on $(nproc) cores"
}
limit_row
