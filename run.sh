#!/usr/bin/env bash
# Installs what is missing, builds, and runs the panel-video command.
# With no arguments it makes sample pages under build/samples and runs on them.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
if [ "$#" -eq 0 ]; then
  build/make_sample_pages build/samples >/dev/null
  set -- build/samples
fi
exec build/koma_video "$@"
