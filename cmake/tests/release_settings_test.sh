#!/usr/bin/env bash
# The configure-time refusals of the build settings, through cmake -P on the same checks.
#   release_settings_test.sh CMAKE RELEASE.PUB
set -u
cmake=$1 pub=$2
checks=$(cd "$(dirname "$0")/.." && pwd)/check-release-settings.cmake
failures=0
key=$(base64 -w0 "$pub")
key_line=$(sed -n 2p "$pub")
comment_only=$(head -n 1 "$pub" | base64 -w0)
# The next key of a key change: a throwaway pair of the test's own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/next.pub" -s "$work/next.key" >/dev/null
next=$(base64 -w0 "$work/next.pub")

# expect STATUS URL KEY WORDS: exit status 0 (accepted) or 1 (refused, the message holding WORDS)
expect() {
  local want=$1 url=$2 value=$3 words=$4 out code
  out=$("$cmake" -DMOLVANE_RELEASE_BASE_URL="$url" -DMOLVANE_RELEASE_PUBLIC_KEY="$value" -P "$checks" 2>&1); code=$?
  [ "$code" -ne 0 ] && code=1
  if [ "$code" != "$want" ] || { [ "$want" = 1 ] && ! grep -q "$words" <<<"$(tr '\n' ' ' <<<"$out" | tr -s ' ')"; }; then
    echo "FAIL: [$url] [${value:0:20}...] exited $code, wanted $want with \"$words\": $out"
    failures=$((failures + 1))
  fi
}

expect 0 "https://localhost:8443" "$key" ""
expect 0 "https://releases.example.com/base" "$key" ""
expect 0 "HTTPS://releases.example.com" "$key" ""
expect 1 "http://releases.example.com" "$key" "must be an https address"
expect 1 "https://user@releases.example.com" "$key" "user name or password"
expect 1 "https://user:secret@releases.example.com" "$key" "user name or password"
expect 1 "https://releases.example.com/#top" "$key" "fragment"
expect 1 "https:///path" "$key" "must name a host"
expect 1 "https://localhost:8443" "$key_line" "not the key line alone"
expect 1 "https://localhost:8443" "$comment_only" "not the key line alone"
expect 1 "https://localhost:8443" "not base64!" "must be base64 text"
# A key change: the current key and the next, each checked.
expect 0 "https://localhost:8443" "$key;$next" ""
expect 1 "https://localhost:8443" "$key;$next;$key" "one key, or two separated by"
expect 1 "https://localhost:8443" "$key;$key" "the same key twice"
expect 1 "https://localhost:8443" "$key;$key_line" "not the key line alone"
expect 1 "https://localhost:8443" "$key;" "must be base64 text"

# Each key decoded as the program decodes it: what it would refuse is refused here too.
comment_line=$(head -n 1 "$pub")
pub_with_key_line() { printf '%s\n%s\n' "$comment_line" "$1" | base64 -w0; }
# The key line's 42 bytes with a change: PYTHON EXPRESSION over b (a bytearray).
changed_key_line() {
  python3 -c 'import base64, sys; b = bytearray(base64.b64decode(sys.argv[1])); exec(sys.argv[2]); print(base64.b64encode(bytes(b)).decode())' \
    "$key_line" "$1"
}
expect 1 "https://localhost:8443" "$(pub_with_key_line AAAA)" "must be the base64 of 42 bytes"
expect 1 "https://localhost:8443" "$(pub_with_key_line "$(changed_key_line 'b[0:2] = b"Xx"')")" "algorithm must be Ed"
expect 1 "https://localhost:8443" "$(pub_with_key_line "$(changed_key_line 'b.append(0)')")" "must be the base64 of 42 bytes"
expect 1 "https://localhost:8443" "$(pub_with_key_line "${key_line}=")" "must be the base64 of 42 bytes"
expect 1 "https://localhost:8443" "${key}====" "is not base64 as the program reads it"
expect 1 "https://localhost:8443" "$(printf '%s\n%s\n\n' "$comment_line" "$key_line" | base64 -w0)" "not the key line alone"
expect 1 "https://localhost:8443" "$(printf 'trusted comment: x\n%s\n' "$key_line" | base64 -w0)" "not the key line alone"
expect 1 "https://localhost:8443" "$(printf '%s \xff\n%s\n' "$comment_line" "$key_line" | base64 -w0)" "not the key line alone"
expect 0 "https://localhost:8443" "$(printf '%s\r\n%s\r\n' "$comment_line" "$key_line" | base64 -w0)" ""
expect 0 "https://localhost:8443" "$(printf '%s\n%s' "$comment_line" "$key_line" | base64 -w0)" ""
# The next key of a key change with the current key's id: the program tells keys by id.
expect 1 "https://localhost:8443" "$key;$(pub_with_key_line "$(changed_key_line 'b[41] ^= 1')")" "the same key twice"

[ "$failures" = 0 ] && echo "release settings: every refusal as expected"
exit $((failures > 0))
