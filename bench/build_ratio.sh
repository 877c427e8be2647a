#!/usr/bin/env bash
# Both video builds against ffmpeg alone, for 10 and 100 pages: wall-time ratio, CPU per frame
# of our process and of the encoder, our CPU by stage, and peak memory (bench/build_report.hpp).
# Run after ./test.sh or scripts/setup.sh has built everything; on a quiet machine the wall
# ratio means most, on a busy one the CPU figures.
#   bench/build_ratio.sh [rounds]   (default 1: each build and ffmpeg alone run `rounds` times in
#                                    turn, the median CPU ratio and the median round reported;
#                                    3 takes about 13 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-1}"
for pages in 10 100; do
  build/bench/bench_build "$pages" 20 "$rounds"
  echo
  build/bench/bench_flip_build "$pages" 20 "$rounds"
  echo
done
