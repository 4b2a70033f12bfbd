#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target velmora
if (($# > 0)); then
  exec ./build/release/app/velmora "$@"
fi
./build/release/app/velmora --version
exec ./build/release/app/velmora --help
