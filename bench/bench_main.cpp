// main() of the benchmarks without a window: Google Benchmark's own, except
// that a benchmark whose result was wrong makes the program fail.
#include <benchmark/benchmark.h>

#include "bench_check.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return velmora::bench::exitStatus();
}
