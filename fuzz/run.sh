#!/usr/bin/env bash
# Fuzzes one target from its corpus: run.sh <fuzz binary> <corpus folder> [libFuzzer options].
# New inputs go to a scratch folder, never into the corpus kept in the repository; a crash, a
# hang (over 1 s for one input) or more than 512 MB of memory fails the run and leaves the
# input that caused it in the current folder.
set -euo pipefail
binary=$1 corpus=$2
shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvane_fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$binary" -timeout=1 -rss_limit_mb=512 -print_final_stats=1 "$@" \
  "$scratch" "$corpus"
