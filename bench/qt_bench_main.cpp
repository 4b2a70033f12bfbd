// main() of the benchmarks that drive the Qt window: a QApplication on the
// offscreen platform, then the benchmarks; a wrong result fails the program.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "bench_check.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return velmora::bench::exitStatus();
}
