// Benchmarks come in pairs: a baseline (the bare library or container doing the same work)
// and the engine's version. Name them "<case>_base" / "<case>_yolt" (arguments may follow,
// "fire_yolt/8"), and bench_main prints yolt / base for every pair.
#pragma once
#include <benchmark/benchmark.h>

namespace yolt_bench {
// Records the target ratio of a case key ("fire/8"), printed beside the measured ratio.
int set_target(const char* key, double max_ratio);
}  // namespace yolt_bench

#define YOLT_BENCH_CONCAT2(a, b) a##b
#define YOLT_BENCH_CONCAT(a, b) YOLT_BENCH_CONCAT2(a, b)
#define YOLT_BENCH_TARGET(key, ratio) \
  static int YOLT_BENCH_CONCAT(yolt_bench_target_, __LINE__) = yolt_bench::set_target(key, ratio)
