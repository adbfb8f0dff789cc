#!/bin/sh
# Runs a Windows test program under Wine (CMake's emulator for the cross build). Wine's exit
# status says nothing when the program crashes, so a test run only passes when GoogleTest
# printed its own verdict: a PASSED summary and no FAILED line. Listing the tests (for test
# discovery) passes through as it is.
# Needs a running wineserver and WINEPREFIX, as `./run test` sets up.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run() {
  wine "$@" >"$out" 2>&1
  status=$?
}
run "$@"
# Now and then, on a loaded machine, Wine ends a start with a failure before the program has
# printed anything, not even GoogleTest's first line: such a run never reached a test, so it
# is tried once more (a program that crashes at its start fails both times).
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  echo "run_under_wine: wine ended with status $status before the program printed anything; once more" >&2
  run "$@"
fi
cat "$out"
case " $* " in
  *" --gtest_list_tests "*) exit "$status" ;;
esac
[ "$status" -eq 0 ] || exit "$status"
if ! grep -q '^\[  PASSED  \]' "$out" || grep -q '^\[  FAILED  \]' "$out"; then
  echo "run_under_wine: no GoogleTest pass summary (the program failed or crashed)" >&2
  exit 1
fi
