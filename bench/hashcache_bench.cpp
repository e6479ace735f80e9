// A fetch that hits, in random order: the named cache's fetch on entries the user already
// holds against std::unordered_map<std::string, void*>::find with prebuilt keys.
#include <cstdint>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "lookup_baseline.h"
#include "yhashcache.h"

namespace {

// The key must match what bench_main makes of the benchmark names: the _base or _yolt suffix goes
// and the argument stays, so fetch_base/200 and fetch_yolt/200 both become "fetch/200".
YOLT_BENCH_TARGET("fetch/200", 1.5);
YOLT_BENCH_TARGET("fetch/1000", 1.5);

// Texture-like paths of about 28 characters ("textures/world/stone_00042.sgi").
std::vector<std::string> names(size_t n) {
  static const char* const kDirs[] = {"world", "props", "items", "level", "sky"};
  static const char* const kWords[] = {"stone", "metal", "grass", "brick", "glass", "wood"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string s = "textures/";
    s += kDirs[i % 5];
    s += "/";
    s += kWords[(i / 5) % 6];
    s += "_";
    // Adding 100000 and dropping the leading 1 pads the number with zeros to five digits: i = 42
    // gives "100042", then "00042".
    s += std::to_string(100000 + i).substr(1);
    s += ".sgi";
    out.push_back(s);
  }
  return out;
}

// Every object costs 1; the data is a dummy non-null pointer.
int32_t g_loads = 0;
// The counter serves as both load count and fake pointer. It is incremented before use, so the
// first load returns 1 and not null.
void* bench_load(const char*) { return reinterpret_cast<void*>(static_cast<uintptr_t>(++g_loads)); }
void bench_free(void*) {}

void fetch_base(benchmark::State& state) {
  yolt_bench::unordered_map_lookups(state, names(static_cast<size_t>(state.range(0))));
}

void fetch_yolt(benchmark::State& state) {
  const std::vector<std::string> keys = names(static_cast<size_t>(state.range(0)));
  YHashCache hc;
  hashcache_init(&hc, static_cast<int32_t>(keys.size()), 1, nullptr, nullptr, bench_free, nullptr,
                 bench_load);
  std::vector<YHashCacheEntry*> entries;
  for (const std::string& s : keys) {
    YHashCacheEntry* e = hashcache_get(&hc, s.c_str());
    int mask = YHC_LOADED;
    hashcache_fetch(&hc, e, &mask);
    entries.push_back(e);
  }
  const std::vector<uint32_t> order = yolt_bench::lookup_order(keys.size());
  // Taken after the warm-up loop has fetched every entry once. A load during the timed loop
  // changes g_loads, and the run is then reported as an error.
  const int32_t loads = g_loads;
  size_t k = 0;
  for (auto _ : state) {
    int mask = YHC_LOADED;
    // The order has 8192 items, so the mask wraps k without a division: 8192 & 8191 is 0.
    void* d = hashcache_fetch(&hc, entries[order[k++ & 8191]], &mask);
    benchmark::DoNotOptimize(d);
  }
  if (g_loads != loads) state.SkipWithError("a fetch missed");
  for (YHashCacheEntry* e : entries) hashcache_release(&hc, e);
  hashcache_destroy(&hc);
}

BENCHMARK(fetch_base)->Arg(200)->Arg(1000);
BENCHMARK(fetch_yolt)->Arg(200)->Arg(1000);

}  // namespace
