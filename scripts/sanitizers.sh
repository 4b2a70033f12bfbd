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

# Estimated seconds for building every non-window test from scratch (no
# ccache) on a 2-core machine and running it, per preset (RELIABILITY.md
# says how they were found); each run prints what it really took. A partial
# run (partial_labels labels) is reckoned at 40 % of a whole one.
declare -A full_cost=([asan]=1200 [tsan]=1500)
partial_labels=4

# The labels of the built tests, the gui ones left out, install (it checks
# the installed layout of the whole program, window included), and service
# and console, which start the service with its login helper (the browser
# engine): these presets build neither.
all_labels() {
  ctest --test-dir "build/$1" --print-labels | grep '^  ' | sed 's/^ *//' |
    grep -vxE 'gui|install|service|console' || true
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

failed=0
left=${#presets[@]}
for p in "${presets[@]}"; do
  echo "== sanitizer $p"
  started=$SECONDS
  # This preset's whole run must fit in what is left, keeping room for a
  # partial run of each later preset; a preset run earlier that took longer
  # than its estimate raises the estimates.
  cost=${full_cost[$p]:-1500}
  if [[ -n ${last_took:-} ]] && ((last_took > cost)); then cost=$last_took; fi
  reserve=0
  for q in "${presets[@]:${#presets[@]}-left+1}"; do
    reserve=$((reserve + ${full_cost[$q]:-1500} * 4 / 10))
  done
  partial=0
  if [[ -n $budget ]] && ((cost + reserve > budget)); then
    partial=1
  fi
  if ((partial)) && ((cost * 4 / 10 > budget)); then
    # Not even the most-changed labels fit: the whole run's time limit wins.
    echo "sanitizer $p: skipped; even its most-changed labels (about $((cost * 4 / 10))s)" \
      "would not fit in the ${budget}s left"
    left=$((left - 1))
    continue
  fi
  cmake --preset "$p" >/dev/null
  if ((partial)); then
    # Only these labels' executables are built.
    mapfile -t labels < <(labels_by_change $(module_labels) | head -n "$partial_labels")
    echo "sanitizer $p: the whole run (about ${cost}s) would not fit in the time left" \
      "(${budget}s for ${left} preset(s));" \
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
  if ! ctest --preset "$p" -L "$regex" -LE '^(gui|install)$'; then
    failed=1
  fi
  last_took=$((SECONDS - started))
  echo "sanitizer $p: ${last_took}s"
  if [[ -n $budget ]]; then budget=$((budget - last_took)); fi
  left=$((left - 1))
done
exit "$failed"
