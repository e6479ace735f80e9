// Log call costs against formatting alone and against an empty branch on the same mask.
#include <cstdio>

#include "bench_ratio.h"
#include "ylog.h"

namespace {
// Counted by the sink and by the branch in masked_base, which gives that branch a side effect the
// compiler has to keep.
long sink_calls = 0;
int counting_sink(const YLogRecord* rec) {
  benchmark::DoNotOptimize(rec->message);
  ++sink_calls;
  return 0;
}

// Ties the log's set-up to one benchmark's scope. The constructor shuts down whatever log an
// earlier run left before it sets the mask and sink, and the destructor closes it again.
struct Sinks {
  Sinks(int32_t mask) {
    ylog_shutdown();
    ylog_set_mask(mask);
    ylog_init(counting_sink);
  }
  ~Sinks() { ylog_shutdown(); }
};

void enabled_line_base(benchmark::State& state) {
  char buf[499];
  int frame = 12;
  double ms = 16.6;
  const char* what = "slow";
  for (auto _ : state) {
    // Makes the compiler treat frame as used outside the loop on each pass, as the engine's loop
    // does too, so both sides format under the same conditions.
    benchmark::DoNotOptimize(frame);
    snprintf(buf, sizeof buf, "frame %d took %f ms (%s)", frame, ms, what);
    benchmark::DoNotOptimize(buf);
  }
}
void enabled_line_yolt(benchmark::State& state) {
  Sinks sinks(YLOG_DEFAULT_MASK);
  int frame = 12;
  double ms = 16.6;
  const char* what = "slow";
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame);
    YLOG("bench", YLOG_ALWAYS, "log_bench", "frame %d took %f ms (%s)", frame, ms, what);
  }
}
BENCHMARK(enabled_line_base);
BENCHMARK(enabled_line_yolt);
YOLT_BENCH_TARGET("enabled_line", 1.3);

// The baseline of both masked pairs: the mask test alone.
void masked_base(benchmark::State& state) {
  Sinks sinks(YLOG_DEFAULT_MASK);
  for (auto _ : state) {
    if (ylog_mask_g & YLOG_VERBOSE) ++sink_calls;
    // Forces ylog_mask_g to be read again on the next pass. Without it the mask test could be
    // moved out of the loop and the baseline would time nothing.
    benchmark::ClobberMemory();
  }
}

// Repeats masked_base under its own name, because a ratio is printed only when both halves share a
// key.
void masked_counted_base(benchmark::State& state) { masked_base(state); }
void masked_counted_yolt(benchmark::State& state) {
  Sinks sinks(YLOG_DEFAULT_MASK);
  for (auto _ : state) {
    YLOG("bench", YLOG_VERBOSE, "log_bench", "never %d", 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(masked_counted_base);
BENCHMARK(masked_counted_yolt);
YOLT_BENCH_TARGET("masked_counted", 2.0);

void masked_uncounted_base(benchmark::State& state) { masked_base(state); }
void masked_uncounted_yolt(benchmark::State& state) {
  Sinks sinks(YLOG_DEFAULT_MASK);
  for (auto _ : state) {
    YLOG_UNCOUNTED("bench", YLOG_VERBOSE, "log_bench", "never %d", 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(masked_uncounted_base);
BENCHMARK(masked_uncounted_yolt);
YOLT_BENCH_TARGET("masked_uncounted", 2.0);
}  // namespace
