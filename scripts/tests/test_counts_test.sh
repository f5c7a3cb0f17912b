#!/usr/bin/env bash
# The summary scripts/test prints, from the JUnit file ctest itself writes for a small
# project: a shell test skipped whole shows the reason it printed, and a test that ran
# lists the checks it skipped inside it.
#   test_counts_test.sh CTEST
set -u
ctest=$1
counts=$(cd "$(dirname "$0")/.." && pwd)/test-counts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/CTestTestfile.cmake" <<'CTEST'
add_test(skipped_whole bash -c "echo starting; echo 'SKIP: port 8443 is taken'; exit 77")
set_tests_properties(skipped_whole PROPERTIES SKIP_RETURN_CODE 77)
add_test(skipped_quietly bash -c "echo 'no native tool at /x'; exit 77")
set_tests_properties(skipped_quietly PROPERTIES SKIP_RETURN_CODE 77)
add_test(ran bash -c "echo 'SKIP: Wine lacks it'; exit 0")
CTEST
(cd "$work" && "$ctest" --output-junit "$work/junit.xml" >/dev/null 2>&1)
got=$("$counts" "demo=$work/junit.xml")
want="demo: 1 passed, 0 failed, 2 skipped
skipped:
  demo skipped_whole: port 8443 is taken
  demo skipped_quietly: no native tool at /x
checks skipped inside tests that ran:
  demo ran: Wine lacks it"
if [ "$got" != "$want" ]; then
  printf 'test_counts: the summary differs; got:\n%s\nwanted:\n%s\n' "$got" "$want"
  exit 1
fi
echo "test_counts: the summary names every skip with its reason"
