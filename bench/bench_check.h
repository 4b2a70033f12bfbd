#pragma once

// A benchmark that computes the wrong thing measures nothing: each one checks
// its result, and a wrong one fails the run (the program ends with status 1,
// and bench/run.sh marks the row).

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

namespace velmora::bench {

inline std::atomic<bool> wrongResult{false};

// False, with the run marked as failed, when the result is not `ok`.
inline bool check(benchmark::State& state, bool ok, const std::string& what) {
    if (!ok) {
        wrongResult = true;
        state.SkipWithError(("wrong result: " + what).c_str());
    }
    return ok;
}

// What main() returns after the benchmarks ran.
inline int exitStatus() {
    return wrongResult ? 1 : 0;
}

}  // namespace velmora::bench
