#!/usr/bin/env bash
# Installs what is missing, builds, and runs the panel-video command (build/koma_video).
# With no arguments it draws sample pages, music and a page-turn sound under build/samples and
# makes a demo video from them: build/demo.mp4.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
if [ "$#" -eq 0 ]; then
  build/make_sample_pages build/samples >/dev/null
  set -- build/samples \
    --intro 'ソルヴェイン\n見本のマンガ' --outro 'おしまい' \
    --header '見本のマンガ' --footer '1=第1話,4=第2話' --footer-page \
    --bgm build/samples/bgm.wav --sfx build/samples/swish.wav \
    --out build/demo.mp4
fi
exec build/koma_video "$@"
