#!/usr/bin/env bash
# Builds the release program and saves a picture of every page of its main
# window on a first start (a fresh home): DIR/page-0.png … DIR/page-5.png
# (DIR defaults to build/screenshots). Runs without a display.
# With --sample, the window preview with sample rows is pictured instead.
set -euo pipefail
cd "$(dirname "$0")/.."
sample=false
if [[ "${1:-}" == --sample ]]; then sample=true; shift; fi
dir=$(realpath -m "${1:-build/screenshots}")
./scripts/install-deps.sh
cmake --preset release >/dev/null
if $sample; then
  cmake --build --preset release --target window_preview
  QT_QPA_PLATFORM=offscreen ./build/release/tools/window_preview/window_preview --screenshot-dir "$dir"
else
  cmake --build --preset release --target velmora
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  QT_QPA_PLATFORM=offscreen ./build/release/app/velmora --home "$home" --screenshot-dir "$dir"
fi
ls "$dir"/page-*.png
