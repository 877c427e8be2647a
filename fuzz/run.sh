#!/usr/bin/env bash
# Fuzzes one target from its corpus: run.sh <fuzz binary> <corpus folder> [libFuzzer options].
# New inputs go to a scratch folder, never into the corpus kept in the repository; a crash, a
# hang (over 1 s for one input) or more than 512 MB of memory fails the run and leaves the
# input that caused it in the current folder.
#
# libFuzzer times an input by the clock, so on a loaded machine an input of a few milliseconds
# can be held off the processor for over a second. An input reported as a hang is run again by
# itself; only one that is slow again fails the run. Otherwise the fuzzing goes on from the
# scratch corpus, and -runs=N counts the inputs of all its parts.
set -euo pipefail
binary=$1 corpus=$2
shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvane_fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/new"

runs=-1
options=()
for o in "$@"; do
  case $o in
    -runs=*) runs=${o#-runs=} ;;
    *) options+=("$o") ;;
  esac
done

# Processor seconds (user + system) of one run of the target on one input; fails when the run
# fails (a crash, or more than a minute by the clock).
cpu_seconds() {
  local TIMEFORMAT='%U %S' times
  times=$({ time "$binary" -timeout=60 -rss_limit_mb=512 "$1" >/dev/null 2>&1; } 2>&1) || return 1
  awk '{ print $1 + $2 }' <<<"$times"
}

done_runs=0 parts=0 retimed=0
while :; do
  parts=$((parts + 1))
  left=()
  if ((runs >= 0)); then left=("-runs=$((runs - done_runs))"); fi
  status=0
  "$binary" -timeout=1 -rss_limit_mb=512 -print_final_stats=1 ${options[@]+"${options[@]}"} \
    "${left[@]}" "$scratch/new" "$corpus" 2>&1 | tee "$scratch/log" || status=$?
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log" | tail -1)
  done_runs=$((done_runs + ${executed:-0}))
  hang=$(sed -n 's/^.*Test unit written to \(.*timeout-[0-9a-f]*\)$/\1/p' "$scratch/log")
  if ((status == 0)) || [ -z "$hang" ] || ((parts > 50)); then break; fi
  # A real hang is slow every time. The input is run again by itself and its processor time is
  # what counts: on a busy machine a run can wait for the processor longer than the limit
  # however little work it does. Starting the program costs time of its own, measured on an
  # empty input and taken off.
  quick=0
  if [ -z "${start_cpu:-}" ]; then
    : >"$scratch/empty"
    start_cpu=$(cpu_seconds "$scratch/empty" || echo 0)
  fi
  for _ in 1 2 3; do
    if cpu=$(cpu_seconds "$hang") && awk -v c="$cpu" -v s="$start_cpu" 'BEGIN { exit !(c - s < 1) }'; then
      quick=1
      break
    fi
  done
  if ((!quick)); then break; fi
  echo "run.sh: $hang takes under 1 s of processor time by itself: the machine was busy;" \
    "fuzzing goes on" >&2
  rm -f "$hang"
  retimed=$((retimed + 1))
  if ((runs >= 0 && done_runs >= runs)); then status=0; break; fi
done
echo "run.sh: $done_runs inputs in $parts part(s), $retimed hang report(s) not slow alone," \
  "corpus now $(find "$scratch/new" -type f | wc -l) new input(s) beside the kept ones" >&2
exit "$status"
