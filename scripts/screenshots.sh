#!/usr/bin/env bash
# Builds the release window preview and saves a picture of every page of the
# main window: DIR/page-0.png … DIR/page-5.png (DIR defaults to
# build/screenshots). Runs without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/screenshots}
cmake --preset release >/dev/null
cmake --build --preset release --target window_preview
QT_QPA_PLATFORM=offscreen ./build/release/tools/window_preview/window_preview --screenshot-dir "$dir"
ls "$dir"/page-*.png
