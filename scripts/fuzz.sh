#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds-per-target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

./scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

for t in "${targets[@]}"; do
  corpus=fuzz/corpus-work/$t
  mkdir -p "$corpus"
  seeds=()
  [[ -d fuzz/seeds/$t ]] && seeds=(fuzz/seeds/$t)
  echo "== $t for ${seconds}s"
  ./build/fuzz/fuzz/"$t" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    "$corpus" "${seeds[@]}"
done
