#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   ./test.sh [ctest arguments]              the plain build in build/
#   ./test.sh --sanitize [ctest arguments]   the suite under ASan + UBSan, built in build-asan/
#   ./test.sh --tsan [ctest arguments]       the suite under ThreadSanitizer, built in build-tsan/
#   ./test.sh --fuzz [ctest arguments]       every fuzz target fuzzed briefly, build-fuzz/ (clang)
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  --sanitize) shift; exec scripts/checked_suite.sh asan "$@" ;;
  --tsan) shift; exec scripts/checked_suite.sh tsan "$@" ;;
  --fuzz) shift; exec scripts/checked_suite.sh fuzz "$@" ;;
esac
scripts/setup.sh
cd build
# Every test that takes seconds is an entry of its own, so the cores share them out.
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)} ctest --output-on-failure "$@"
