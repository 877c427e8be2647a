#!/usr/bin/env bash
# The panel-video build against ffmpeg alone, for 10 and 100 pages: wall-time ratio and peak
# memory. Run after ./test.sh or scripts/setup.sh has built everything.
set -euo pipefail
cd "$(dirname "$0")/.."
for pages in 10 100; do
  build/bench/bench_build "$pages"
  echo
done
