#!/usr/bin/env bash
# The verification command of the built executable under Wine, over artefacts made here with
# the build's own release key and the real minisign tool: silent success, and each failure
# with its one line. Every artefact is then given to the native `molvane-release verify-*`,
# which must reach the same verdict with the same message.
#   verify_exe_test.sh molvane-setup.exe BUILD/release-key
# The native tool is $MOLVANE_NATIVE_RELEASE_TOOL, else build/native's; without it that half
# is reported as skipped (exit 77).
set -u
exe=$1 key_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../../cmake/wine-run
tool=${MOLVANE_NATIVE_RELEASE_TOOL:-$here/../../../build/native/tools/release/molvane-release}
failures=0; passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
prefix="MOLVANE release verification: "

work=$(mktemp -d /tmp/molvane-verify-exe.XXXXXX); trap 'rm -rf "$work"' EXIT
key=$key_dir/release.key pub=$key_dir/release.pub
version=26.1214.30002
package_name="MOLVANE 2.0_${version}_x64-setup.exe"
package=$work/$package_name

sign() {  # sign FILE TRUSTED_COMMENT
  minisign -S -s "$key" -m "$1" -t "$2" >/dev/null </dev/null || { echo "minisign could not sign $1"; exit 1; }
}
# manifest OUT VERSION SIGNATURE_FILE PACKAGE [PADDING]
manifest() {
  local size digest
  size=$(stat -c %s "$4"); digest=$(sha256sum "$4" | cut -d' ' -f1)
  printf '{"version":"%s","platforms":{"windows-x86_64":{"url":"https://localhost:8443/p.exe","signature":"%s","sha256":"%s","size":%s}}}%s' \
    "$2" "$(base64 -w0 "$3")" "$digest" "$size" "${5:-}" >"$1"
}
flip() {  # flip FILE OFFSET: changes exactly one byte
  local byte; byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x00"; }

# The release: a package, its signature, its manifest.
head -c 200000 /dev/urandom >"$package"
sign "$package" "$(printf 'version:%s\tfile:%s' "$version" "$package_name")"
manifest "$work/manifest.json" "$version" "$package.minisig" "$package"

cp "$package" "$work/changed.exe"; flip "$work/changed.exe" 123456

other_name="MOLVANE 2.0_26.1214.30009_x64-setup.exe"
cp "$package" "$work/other-version.exe"
sign "$work/other-version.exe" "$(printf 'version:26.1214.30009\tfile:%s' "$other_name")"
manifest "$work/other-version.json" "$version" "$work/other-version.exe.minisig" "$package"

manifest "$work/large.json" "$version" "$package.minisig" "$package"
padding=$((65537 - $(stat -c %s "$work/large.json")))
manifest "$work/large.json" "$version" "$package.minisig" "$package" "$(head -c "$padding" /dev/zero | tr '\0' ' ')"
mkdir "$work/folder.exe"

# A delta artefact: payload, base64 of the proof's signature, its length, "MLVDSG01".
head -c 4000 /dev/urandom >"$work/payload"
printf 'MOLVANE-DESKTOP-DELTA-1\n%s\n%s\n%s\n%s\n' "$(stat -c %s "$package")" \
  "$(sha256sum "$package" | cut -d' ' -f1)" "$(sha256sum "$package.minisig" | cut -d' ' -f1)" \
  "$(sha256sum "$work/payload" | cut -d' ' -f1)" >"$work/proof.txt"
sign "$work/proof.txt" "file:MOLVANE-DELTA.txt"
base64 -w0 "$work/proof.txt.minisig" >"$work/proof.block"
{ cat "$work/payload" "$work/proof.block"; le32 "$(stat -c %s "$work/proof.block")"; printf MLVDSG01; } >"$work/good.tdelta"
cp "$work/good.tdelta" "$work/changed.tdelta"; flip "$work/changed.tdelta" 17
cp "$work/payload" "$work/plain.tdelta"

# case MODE MANIFEST ARTEFACT EXPECTED_MESSAGE ("" = success; "os:N" = an OS error N)
cases=(
  "--verify-release|manifest.json|$package_name|"
  "--verify-release|manifest.json|changed.exe|安装包摘要不符"
  "--verify-release|other-version.json|$package_name|安装包签名与发布版本不一致"
  "--verify-release|large.json|$package_name|发布清单超出大小限制"
  "--verify-release|manifest.json|folder.exe|安装文件类型无效"
  "--verify-release|missing.json|$package_name|os:2"
  "--verify-release|manifest.json|missing.exe|os:2"
  "--verify-delta|manifest.json|good.tdelta|"
  "--verify-delta|manifest.json|changed.tdelta|The signature verification failed"
  "--verify-delta|manifest.json|plain.tdelta|missing signed delta proof"
)

judge() {  # judge WHO CODE STDERR EXPECTED
  local who=$1 code=$2 err=$3 want=$4
  if [ -z "$want" ]; then
    [ "$code" = 0 ] && [ -z "$err" ] && pass || fail "$who: exit $code [$err], wanted silent success"
  elif [[ $want == os:* ]]; then
    [ "$code" = 1 ] && [[ $err == "$prefix"*" (os error ${want#os:})" ]] && pass ||
      fail "$who: exit $code [$err], wanted the system's error ${want#os:}"
  else
    [ "$code" = 1 ] && [ "$err" = "$prefix$want" ] && pass || fail "$who: exit $code [$err], wanted [$prefix$want]"
  fi
}

for entry in "${cases[@]}"; do
  IFS='|' read -r mode manifest_file artefact want <<<"$entry"
  err=$("$run" "$exe" "$mode" "Z:$work/$manifest_file" "Z:$work/$artefact" 2>&1 >/dev/null); code=$?
  judge "exe $mode $manifest_file $artefact" "$code" "$err" "$want"
done
for args in "--verify-release Z:$work/manifest.json" "--verify-delta a b c"; do
  # shellcheck disable=SC2086
  err=$("$run" "$exe" $args 2>&1 >/dev/null); code=$?
  judge "exe $args" "$code" "$err" "发布验证参数无效"
done

native=skipped
if [ -x "$tool" ]; then
  native=compared
  for entry in "${cases[@]}"; do
    IFS='|' read -r mode manifest_file artefact want <<<"$entry"
    err=$("$tool" "${mode#--}" --public-key "$pub" "$work/$manifest_file" "$work/$artefact" 2>&1 >/dev/null); code=$?
    judge "native ${mode#--} $manifest_file $artefact" "$code" "$err" "$want"
  done
  err=$("$tool" verify-release --public-key "$pub" "$work/manifest.json" 2>&1 >/dev/null); code=$?
  judge "native verify-release with one operand" "$code" "$err" "发布验证参数无效"
fi

echo "verify_exe: $passes passed, $failures failed; native tool $native ($tool)"
[ "$failures" -eq 0 ] || exit 1
[ "$native" = compared ] || { echo "SKIP: no native molvane-release at $tool, so its verdict was not compared"; exit 77; }
