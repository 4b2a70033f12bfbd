#!/usr/bin/env bash
# Builds the tests that need no window under the asan and tsan presets and
# runs their labels there.
#
# Usage: scripts/sanitizers.sh [--budget SECONDS] [PRESET ...]
#   PRESET    asan, tsan (default both)
#   --budget  the time left for the whole run; when the measured cost of all
#             labels does not fit, only the labels whose code changed most in
#             the last 200 commits run, and the output says which.
set -euo pipefail
cd "$(dirname "$0")/.."

budget=
if [[ ${1:-} == --budget ]]; then
  budget=$2
  shift 2
fi
presets=("$@")
((${#presets[@]} > 0)) || presets=(asan tsan)

# What building every non-window test from scratch (no ccache) and running it
# took on a 2-core machine, per preset, in seconds (RELIABILITY.md). A
# partial run is budgeted at this share per label.
declare -A full_cost=([asan]=1320 [tsan]=1200)
partial_labels=4

# The labels of the built tests, the gui ones left out.
all_labels() {
  ctest --test-dir "build/$1" --print-labels | grep '^  ' | sed 's/^ *//' | grep -vx gui || true
}

# The module labels tests/CMakeLists.txt declares (each <label>_tests), known
# before anything is built.
module_labels() {
  grep -o '^velmora_module_tests([a-z_]*' tests/CMakeLists.txt | sed 's/.*(//'
  echo monitor
}

# Labels by how many file changes the last 200 commits made to their tests
# and their code, most first.
labels_by_change() {
  local label dirs n
  for label in "$@"; do
    dirs=("tests/$label")
    for d in "$label" "app/$label"; do [[ -d $d ]] && dirs+=("$d"); done
    n=$(git log -n 200 --format= --name-only -- "${dirs[@]}" 2>/dev/null | grep -c . || true)
    echo "$n $label"
  done | sort -rn | awk '{print $2}'
}

need=0
for p in "${presets[@]}"; do need=$((need + ${full_cost[$p]:-1500})); done
partial=0
if [[ -n $budget ]] && ((need > budget)); then
  partial=1
fi

failed=0
for p in "${presets[@]}"; do
  echo "== sanitizer $p"
  started=$SECONDS
  cmake --preset "$p" >/dev/null
  if ((partial)); then
    # Only these labels' executables are built.
    mapfile -t labels < <(labels_by_change $(module_labels) | head -n "$partial_labels")
    echo "sanitizer $p: the whole run would not fit in the time left (${budget}s);" \
      "running the most-changed labels only: ${labels[*]}"
    targets=()
    for l in "${labels[@]}"; do targets+=("${l}_tests"); done
    cmake --build --preset "$p" --target "${targets[@]}"
  else
    cmake --build --preset "$p" --target non_gui_tests
    mapfile -t labels < <(all_labels "$p")
    echo "sanitizer $p: labels ${labels[*]}"
  fi
  regex="^($(IFS='|'; echo "${labels[*]}"))\$"
  if ! ctest --preset "$p" -L "$regex" -LE '^gui$'; then
    failed=1
  fi
  echo "sanitizer $p: $((SECONDS - started))s"
  if [[ -n $budget ]]; then budget=$((budget - (SECONDS - started))); fi
done
exit "$failed"
