#!/usr/bin/env python3
"""The goals table of bench/run.sh: each line of goals.txt against the
medians in the programs' JSON reports. Usage:

    goals_table.py GOALS RESULTS_DIR [README]

Prints the table (Markdown) and, with README, writes it between the lines
"<!-- goals:begin -->" and "<!-- goals:end -->" of that file.
"""

import json
import operator
import os
import sys
import time

BEGIN = "<!-- goals:begin -->"
END = "<!-- goals:end -->"
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
OPS = [("<=", operator.le), (">=", operator.ge), ("<", operator.lt), (">", operator.gt)]


def read_goals(path):
    goals = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split(None, 4)
            if len(parts) < 4:
                sys.exit(f"{path}:{number}: want program, benchmark, metric, goal")
            program, bench, metric, goal = parts[:4]
            for text, op in OPS:
                if goal.startswith(text):
                    limit = float(goal[len(text):])
                    break
            else:
                sys.exit(f"{path}:{number}: a goal is <=N, <N, >=N or >N")
            goals.append(dict(program=program, bench=bench, metric=metric, goal=goal,
                              op=op, limit=limit, what=parts[4] if len(parts) > 4 else ""))
    return goals


def read_report(results, program):
    """The program's runs by name (medians when repeated), its exit status
    and when it ran; None when it has not run."""
    path = os.path.join(results, program + ".json")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    runs = {}
    for b in report.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        # A median wins over single iterations of the same run.
        if b.get("run_type") == "aggregate" or name not in runs:
            runs[name] = b
    status = 0
    try:
        with open(os.path.join(results, program + ".status")) as f:
            status = int(f.read().strip() or 0)
    except (OSError, ValueError):
        pass
    return dict(runs=runs, status=status,
                when=time.strftime("%Y-%m-%d %H:%M", time.localtime(os.path.getmtime(path))))


def find_run(runs, name):
    if name in runs:
        return runs[name]
    found = [r for n, r in runs.items() if n.startswith(name + "/")]
    return found[0] if len(found) == 1 else None


def ms(run, key):
    return run[key] * TO_MS[run.get("time_unit", "ns")]


def measure(goal, runs, run):
    metric = goal["metric"]
    if metric == "real_ms":
        return ms(run, "real_time"), "ms"
    if metric == "cpu_ms":
        return ms(run, "cpu_time"), "ms"
    if metric == "ms_per_MB":
        return 1000.0 * (1 << 20) / run["bytes_per_second"], "ms/MB"
    if metric == "GB_per_s":
        return run["bytes_per_second"] / 1e9, "GB/s"
    if metric.startswith("counter:"):
        name = metric[len("counter:"):]
        unit = {"_MB": "MB", "_us": "µs", "_ms": "ms"}.get(name[-3:], "")
        return run[name], unit
    if metric.startswith("ratio:"):
        other = find_run(runs, metric[len("ratio:"):])
        if other is None or other.get("error_occurred"):
            return None, ""
        # CPU time: on a shared machine the wall times also count waiting.
        return ms(other, "cpu_time") / ms(run, "cpu_time"), "×"
    raise KeyError(metric)


def figure(value, unit):
    if value >= 100:
        text = f"{value:.0f}"
    elif value >= 10:
        text = f"{value:.1f}"
    else:
        text = f"{value:.3g}"
    return text + (" " + unit if unit and unit != "×" else unit)


def table(goals, results):
    reports = {}
    lines = ["| program | benchmark | goal | median | verdict | measured |",
             "|---|---|---|---|---|---|"]
    for g in goals:
        if g["program"] not in reports:
            reports[g["program"]] = read_report(results, g["program"])
        report = reports[g["program"]]
        what = g["what"] or g["metric"]
        goal = f'{what}: {g["goal"].replace("<=", "≤ ").replace(">=", "≥ ")}'
        median, verdict, when = "—", "not run", ""
        if report is not None:
            when = report["when"]
            run = find_run(report["runs"], g["bench"])
            if run is None:
                verdict = "no result"
            elif run.get("error_occurred"):
                verdict = "**failed**: " + run.get("error_message", "")
            else:
                try:
                    value, unit = measure(g, report["runs"], run)
                except (KeyError, ZeroDivisionError):
                    value, unit = None, ""
                if value is None:
                    verdict = "no result"
                else:
                    median = figure(value, unit)
                    verdict = "met" if g["op"](value, g["limit"]) else "**missed**"
        lines.append(f'| `{g["program"]}` | `{g["bench"]}` | {goal} | {median} | {verdict} '
                     f'| {when} |')
    return "\n".join(lines) + "\n"


def write_readme(path, text):
    with open(path, encoding="utf-8") as f:
        content = f.read()
    block = f"{BEGIN}\n{text}{END}"
    if BEGIN in content and END in content:
        head, rest = content.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        content = head + block + tail
    else:
        content = content.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    text = table(read_goals(sys.argv[1]), sys.argv[2])
    print(text, end="")
    if len(sys.argv) > 3 and sys.argv[3]:
        write_readme(sys.argv[3], text)


if __name__ == "__main__":
    main()
