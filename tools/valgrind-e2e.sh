#!/bin/sh
# make valgrind: the end-to-end tests (the built kavlo against `kavlo emulate` on pseudo-terminals,
# every test of the files that use tests/cli_e2e_process.h) with every kavlo process they start,
# the program and the emulated camera alike, run under valgrind's memcheck. Fails when a test fails or when any process had an invalid access, a use of
# uninitialised memory, a bad free, or bytes definitely or indirectly lost at its exit.
#
#   tools/valgrind-e2e.sh BUILD [JOBS]
#
# The logs of every process stay in BUILD/valgrind/ (one per process id) for a look afterwards.
# Installs valgrind first when it is missing and the script runs as root.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD [JOBS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
jobs=${2:-4}
if ! command -v valgrind > /dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing package: valgrind (install it with: sudo apt-get install valgrind)" >&2
    exit 1
  fi
  echo "installing: valgrind"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind
  }
fi

# The end-to-end tests: every test of the files that start the program through
# tests/cli_e2e_process.h, whose children the wrapper reaches.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
suites=$(grep -l '"cli_e2e_process.h"' "$source_dir"/tests/*.cpp |
  xargs grep -ohE '^TEST(_F|_P)?\([A-Za-z0-9_]+' | sed 's/.*(//' | sort -u | paste -sd'|' -)
if [ -z "$suites" ]; then
  echo "no end-to-end tests found in $source_dir/tests" >&2
  exit 1
fi

# Tests that give a program a fixed time to reach a point before they act, which a program some
# twenty times slower does not reach: left out here, run by make test.
# The interruption matrix (35 cells of paced transfers, each with a reference run and a 5 s stop
# of the camera in some) would take the run far past its time and fires its events at moments a
# slowed program reaches at other points: make test runs it.
slow_unsafe='^PortVanishTest\.ProgramSaysTheDeviceWentAway$|InterruptionMatrix\.'

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
chmod 1777 "$logs" # some tests run the program as the user nobody

start=$(date +%s)
status=0
# Each process is slowed some twenty times: the tests get ten minutes each.
KAVLO_E2E_WRAPPER="$(command -v valgrind) --error-exitcode=1 --leak-check=full \
--errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
--log-file=$logs/%p.log" \
  ctest --test-dir "$build" -R "(^|/)($suites)\." -E "$slow_unsafe" -j "$jobs" --timeout 600 \
  --output-on-failure ||
  status=1

processes=$(find "$logs" -name '*.log' | wc -l)
bad=0
for log in "$logs"/*.log; do
  [ -f "$log" ] || continue
  # A process that ended by a signal it did not catch (the tests kill some on purpose) has no
  # summary; every other one has, and it must be clean.
  grep -q 'ERROR SUMMARY:' "$log" || continue
  if ! grep -q 'ERROR SUMMARY: 0 errors' "$log" ||
    grep -Eq '(definitely|indirectly) lost: [1-9]' "$log"; then
    bad=$((bad + 1))
    echo "== $log"
    sed -n '/^==[0-9]*== \(Invalid\|Conditional\|Use of\|Syscall\|Mismatched\|.* lost in loss\)/,/^==[0-9]*== $/p' \
      "$log" | head -n 60
  fi
done
summaries=$(grep -l 'ERROR SUMMARY:' "$logs"/*.log 2> /dev/null | wc -l)
echo "valgrind: $processes processes, $summaries with an exit summary, $bad with errors or leaks," \
  "$(($(date +%s) - start)) s"
[ "$processes" -gt 0 ] || {
  echo "valgrind: no process ran under valgrind" >&2
  status=1
}
[ "$bad" -eq 0 ] || status=1
exit $status
