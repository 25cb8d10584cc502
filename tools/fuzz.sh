#!/bin/sh
# Runs every fuzz target of a fuzz build folder (make fuzz, make fuzz-long), each from the seeds
# the build's make_seeds writes plus the corpus it has gathered so far, and fails on any finding.
#
#   tools/fuzz.sh BUILD seconds S      each target for S seconds, in one process
#   tools/fuzz.sh BUILD runs N J       each target for N executions in all, over J processes
#
# Per target it prints the executions made and the findings (crash, leak, timeout or out-of-memory
# inputs, kept in BUILD/runs/TARGET/). The corpus grows in BUILD/corpus/TARGET/.
set -eu

if [ $# -lt 3 ]; then
  echo "usage: $0 BUILD seconds S | $0 BUILD runs N JOBS" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mode=$2
amount=$3
jobs=${4:-1}

"$build/make_seeds" "$build/seeds" > /dev/null

# One target's run; it writes the seconds it took to WORK/seconds.
run_target() {
  f=$1
  name=$(basename "$f")
  work="$build/runs/$name"
  corpus="$build/corpus/$name"
  rm -rf "$work"
  mkdir -p "$work" "$corpus"
  seeds="$build/seeds/$name"
  [ -d "$seeds" ] || seeds=
  start=$(date +%s)
  if [ "$mode" = seconds ]; then
    (cd "$work" && "$f" -max_total_time="$amount" -artifact_prefix="$work/" "$corpus" $seeds \
      > "$work/fuzz-0.log" 2>&1) || true
  else
    per=$(((amount + jobs - 1) / jobs))
    # -jobs writes one log per process, fuzz-N.log, into the folder it runs in.
    (cd "$work" && "$f" -runs="$per" -jobs="$jobs" -workers="$jobs" -artifact_prefix="$work/" \
      "$corpus" $seeds > "$work/jobs.log" 2>&1) || true
  fi
  echo $(($(date +%s) - start)) > "$work/seconds"
}

status=0
total_start=$(date +%s)
# A timed run is one process per target, so the targets run side by side (at most one per
# processor); a counted run already spreads each target over its processes, one target at a time.
if [ "$mode" = seconds ]; then
  limit=$(nproc 2> /dev/null || echo 2)
  running=0
  for f in "$build"/*_fuzz; do
    run_target "$f" &
    running=$((running + 1))
    if [ "$running" -ge "$limit" ]; then
      wait
      running=0
    fi
  done
  wait
fi
for f in "$build"/*_fuzz; do
  name=$(basename "$f")
  work="$build/runs/$name"
  [ "$mode" = seconds ] || run_target "$f"
  # Per process: its "Done N runs", or the last "#N" it printed when it stopped at a finding.
  runs=0
  for log in "$work"/fuzz-*.log; do
    [ -f "$log" ] || continue
    n=$(awk '/^Done [0-9]+ runs/ {done = $2} /^#[0-9]+/ {last = substr($1, 2)} \
      END {print (done != "" ? done : last + 0)}' "$log")
    runs=$((runs + n))
  done
  findings=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  done_logs=$(grep -l '^Done [0-9]* runs' "$work"/fuzz-*.log 2> /dev/null | wc -l)
  printf '%-24s %12s executions in %5s s, %s finding(s)\n' "$name" "$runs" \
    "$(cat "$work/seconds")" "$findings"
  if [ "$findings" -ne 0 ] || [ "$done_logs" -ne "$jobs" ]; then
    status=1
    for log in "$work"/jobs.log "$work"/fuzz-*.log; do
      [ -f "$log" ] || continue
      grep -q '^Done [0-9]* runs' "$log" || tail -n 40 "$log"
    done
    find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
      -o -name 'oom-*' \) -exec echo "  finding: {}" \;
  fi
done
echo "all targets: $(($(date +%s) - total_start)) s"
exit $status
