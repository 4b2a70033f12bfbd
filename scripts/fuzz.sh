#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan; the target
# "fuzzers" only, not the window) and runs each for a bounded time.
#
# Usage: scripts/fuzz.sh [--no-build] [-j JOBS] [SECONDS] [TARGET ...]
#   SECONDS     per target (default 30); scripts/fuzz.sh 600 is the long run
#   -j JOBS     targets run at a time (default 1)
#   --no-build  runs the targets as they are built (while others still build)
#
# Prints per target the executions and the crashes (a crash, a leak, an input
# slower than 120 s or over 2 GiB counts; the input lands in
# fuzz/artifacts/TARGET/) and exits non-zero when any target crashed. The time
# limit is generous: the ".xls" reader is a process of its own with a limit
# of 60 s, and a long run shares the machine at the lowest priority. New
# inputs are kept in fuzz/corpus-work/TARGET; the seeds in fuzz/seeds/TARGET
# are only read. fuzz/TARGET.options holds that target's own libFuzzer flags
# (one a line, after the common ones, so they win), e.g. a larger -max_len
# for a reader whose limits lie beyond 64 KiB.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
if [[ ${1:-} == --no-build ]]; then
  build=0
  shift
fi
jobs=1
if [[ ${1:-} == -j ]]; then
  jobs=$2
  shift 2
elif [[ ${1:-} == -j* ]]; then
  jobs=${1#-j}
  shift
fi
seconds=${1:-30}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [-j JOBS] [SECONDS] [TARGET ...]" >&2
  exit 2
fi

if ((build)); then
  ./scripts/install-deps.sh
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target fuzzers
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

logs=build/fuzz/logs
mkdir -p "$logs"

run_one() {
  local t=$1
  local corpus=fuzz/corpus-work/$t artifacts=fuzz/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  local seeds=() options=()
  [[ -d fuzz/seeds/$t ]] && seeds=(fuzz/seeds/$t)
  [[ -f fuzz/$t.options ]] && mapfile -t options < <(grep -v '^[[:space:]]*\(#\|$\)' "fuzz/$t.options")
  local status=0
  ./build/fuzz/fuzz/"$t" -max_total_time="$seconds" -max_len=65536 -timeout=120 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "${options[@]}" \
    "$corpus" "${seeds[@]}" >"$logs/$t.log" 2>&1 || status=$?
  echo "$status" >"$logs/$t.status"
}

# Executions and crashes of one run, from its log and its new artifacts.
summary() {
  local t=$1 status=$2 since=$3
  local execs crashes
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$t.log" | grep -o '[0-9]*$' |
    tail -n1 || true)
  if [[ -z $execs ]]; then
    execs=$(grep -o '^#[0-9]*' "$logs/$t.log" | tail -n1 | tr -d '#' || true)
  fi
  crashes=$(find "fuzz/artifacts/$t" -type f -newer "$since" \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if ((status != 0 && crashes == 0)); then
    crashes=1  # it stopped early without leaving an input: still a failure
  fi
  local took
  took=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$logs/$t.log" | grep -o '[0-9]* second' |
    grep -o '[0-9]*' || true)
  printf '%-20s %12s executions %3d crashes  %ss\n' "$t" "${execs:-0}" "$crashes" \
    "${took:-$seconds}"
  if ((crashes > 0)); then
    grep -h -A3 'ERROR: \|==ERROR\|deadly signal\|ALARM\|out-of-memory' "$logs/$t.log" >&2 || true
  fi
  ((crashes == 0))
}

stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
for t in "${targets[@]}"; do
  [[ -x build/fuzz/fuzz/$t ]] || { echo "no fuzz target $t" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "== $t for ${seconds}s (log $logs/$t.log)"
  rm -f "$logs/$t.status"
  run_one "$t" &
done
wait

failed=0
echo "== results"
for t in "${targets[@]}"; do
  status=$(cat "$logs/$t.status" 2>/dev/null || echo 1)
  summary "$t" "$status" "$stamp" || failed=1
done
if ((failed)); then
  echo "fuzzing found crashes; the inputs are in fuzz/artifacts/" >&2
fi
exit "$failed"
