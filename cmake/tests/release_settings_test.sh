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

[ "$failures" = 0 ] && echo "release settings: every refusal as expected"
exit $((failures > 0))
