#!/bin/sh
# Runs the benchmark programs and compares each median with its goal in
# bench/goals.txt: the table is printed and written into bench/README.md
# between its "goals" markers (the prose around them stays).
#
#   bench/run.sh [PROGRAM...]
#
# Without names every built *_bench program runs; with names only those, and
# the table still shows the last results of the others. Each program's JSON
# report stays in BUILD/bench/results/. Environment:
#   BUILD       the build folder (default build/release, else build/ci)
#   REPS        repetitions per benchmark (default 5); the median is compared
#   NO_README=1 print the table only
#
# The exit status is 1 when a program failed (a wrong result fails its
# benchmark and the program) and 0 otherwise; a missed goal is shown, not
# an error, since timings on a shared machine vary.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD:-}
if [ -z "$build" ]; then
    if [ -d "$root/build/release/bench" ]; then build=$root/build/release; else build=$root/build/ci; fi
fi
reps=${REPS:-5}
results=$build/bench/results
mkdir -p "$results"

if [ $# -gt 0 ]; then
    programs=$*
else
    programs=$(cd "$build/bench" && ls -- *_bench 2>/dev/null | sort)
fi
[ -n "$programs" ] || { echo "no benchmark programs in $build/bench; build them first" >&2; exit 2; }

failed=""
for p in $programs; do
    exe=$build/bench/$p
    [ -x "$exe" ] || { echo "missing $exe" >&2; failed="$failed $p"; continue; }
    echo "== $p" >&2
    # The report file is replaced only by a run that wrote one.
    if [ "$p" = program_bench ]; then
        # Not a Google Benchmark program: it starts the whole program, once
        # per run, and reports start-up time and memory in the same shape.
        status=0
        for mode in startup memory; do
            rm -f "$results/$p.$mode.json"
            "$exe" "$mode" --runs "$reps" --out "$results/$p.$mode.json" >&2 || status=$?
        done
        python3 - "$results/$p" > "$results/$p.json.new" <<'MERGE' || status=$?
import json, os, sys
runs = []
for mode in ("startup", "memory"):
    path = sys.argv[1] + "." + mode + ".json"
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            runs += json.load(f)["benchmarks"]
if runs:
    print(json.dumps({"benchmarks": runs}, indent=2))
MERGE
    elif "$exe" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
            --benchmark_out="$results/$p.json.new" --benchmark_out_format=json >&2; then
        status=0
    else
        status=$?
    fi
    [ -s "$results/$p.json.new" ] && mv "$results/$p.json.new" "$results/$p.json"
    rm -f "$results/$p.json.new"
    echo "$status" > "$results/$p.status"
    [ "$status" -eq 0 ] || failed="$failed $p"
done

readme=$here/README.md
[ "${NO_README:-0}" = 1 ] && readme=""
python3 "$here/goals_table.py" "$here/goals.txt" "$results" "$readme"

if [ -n "$failed" ]; then
    echo "failed:$failed" >&2
    exit 1
fi
