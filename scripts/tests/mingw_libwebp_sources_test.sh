#!/usr/bin/env bash
# The source list scripts/mingw-libwebp makes from a machine's apt configuration, on sample
# apt folders: one-line and deb822 entries, comments, options, disabled and foreign files.
# Nothing is downloaded.
#   mingw_libwebp_sources_test.sh
set -u
script=$(cd "$(dirname "$0")/.." && pwd)/mingw-libwebp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME EXPECTED: the list made from $work/NAME must be EXPECTED exactly
expect() {
  local got
  got=$("$script" --print-sources "$work/$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$got") | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

# A Debian 12 image: deb822 only, one stanza with two suites, one with a key inside it.
mkdir -p "$work/deb822/sources.list.d"
cat >"$work/deb822/sources.list.d/debian.sources" <<'S'
Types: deb
# a snapshot could go here
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
Enabled: no
URIs: http://disabled.example/debian
Suites: bookworm
Components: main

Types: deb-src
URIs: http://sources-only.example/debian
Suites: bookworm
Components: main
S
echo "deb http://farm.example/apt cloud main" >"$work/deb822/sources.list.d/cloud.list.disabled-by-farm"
expect deb822 "Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----"

# An older image: one-line entries with options, comments, a deb-src line and a repeat.
mkdir -p "$work/one-line/sources.list.d"
cat >"$work/one-line/sources.list" <<'S'
# the main archive
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian bookworm main non-free-firmware # firmware too
deb-src http://mirror.example/debian bookworm main
   deb http://mirror.example/debian-security bookworm-security main
#deb http://commented.example/debian bookworm main
deb http://mirror.example/debian-security bookworm-security main
S
echo "deb [trusted=yes] file:/srv/local-repo ./" >"$work/one-line/sources.list.d/local.list"
expect one-line "Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main

Types: deb-src
URIs: file:/srv/local-repo
Suites: ./
Trusted: yes"

# No deb entry at all: nothing, and the script itself then stops with a message.
mkdir -p "$work/empty/sources.list.d"
expect empty ""

[ "$failures" = 0 ] && echo "mingw-libwebp sources: every list as expected"
exit $((failures > 0))
