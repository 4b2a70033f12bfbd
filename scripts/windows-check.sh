#!/usr/bin/env bash
# The robot host's plug-in for Windows: the 32-bit library the host loads
# (its export table checked) and the 64-bit build, whose tests run under
# wine64, end to end against the Linux console of the ci build. A few minutes
# on two cores. Run after scripts/test.sh (it needs build/ci).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
cmake --build --preset win32 --target package
