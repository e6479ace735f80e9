// Name lookups that hit, in random order: the string map against
// std::unordered_map<std::string, void*>::find with prebuilt keys, on short names and on
// texture-like paths.
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_ratio.h"
#include "lookup_baseline.h"
#include "ystrmap.h"

namespace {

// Targets exist for 200 and 1000 names only. The runs with 10000 still get a ratio, with "-" in
// the target column.
YOLT_BENCH_TARGET("get_short/200", 1.0);
YOLT_BENCH_TARGET("get_short/1000", 2.0);
YOLT_BENCH_TARGET("get_path/200", 3.0);
YOLT_BENCH_TARGET("get_path/1000", 3.0);

// 8 to 10 characters: a four-letter word and 4 to 6 digits ("door12345").
std::vector<std::string> short_names(size_t n) {
  static const char* const kWords[] = {"door", "lamp", "wall", "tree", "rock"};
  // The fixed seed gives the same names on each call, so the base and yolt runs of a size look up
  // identical keys.
  std::mt19937 rng(12345);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  // Draws again when a name repeats, so the result holds exactly n distinct names. There are 5 *
  // (10^4 + 10^5 + 10^6) = 5,550,000 possible names, and n has to stay below that for the loop to
  // end.
  while (out.size() < n) {
    std::string s = kWords[rng() % 5];
    const int digits = 4 + static_cast<int>(rng() % 3);
    for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + rng() % 10);
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

// About 28 characters under "textures/" ("textures/world/stone_0042.sgi").
std::vector<std::string> path_names(size_t n) {
  static const char* const kDirs[] = {"world", "props", "items", "level", "sky"};
  static const char* const kWords[] = {"stone", "metal", "grass", "brick", "glass", "wood"};
  std::mt19937 rng(54321);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < n) {
    std::string s = "textures/";
    s += kDirs[rng() % 5];
    s += "/";
    s += kWords[rng() % 6];
    s += "_";
    // Five digits with 5 folders and 6 words allow 3,000,000 different paths, far above the
    // largest argument of 10000.
    for (int i = 0; i < 5; ++i) s += static_cast<char>('0' + rng() % 10);
    s += ".sgi";
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

void run_yolt(benchmark::State& state, const std::vector<std::string>& names) {
  YStrMap map;
  strmap_init(&map);
  // Values start at 1, as in the baseline map, so a stored value is never null.
  for (size_t i = 0; i < names.size(); ++i)
    strmap_set(&map, reinterpret_cast<void*>(i + 1), names[i].c_str());
  std::vector<const char*> keys;
  // These pointers refer to the strings in names, which has to stay unchanged until the timed loop
  // is over.
  for (const std::string& s : names) keys.push_back(s.c_str());
  const std::vector<uint32_t> order = yolt_bench::lookup_order(names.size());
  size_t k = 0;
  for (auto _ : state) {
    // Masking with 8191 wraps k over the 8192 prepared lookups, the same step the baseline takes.
    void* v = strmap_get(&map, keys[order[k++ & 8191]]);
    benchmark::DoNotOptimize(v);
  }
  strmap_free(&map);
}

void get_short_base(benchmark::State& state) {
  yolt_bench::unordered_map_lookups(state, short_names(static_cast<size_t>(state.range(0))));
}
void get_short_yolt(benchmark::State& state) {
  run_yolt(state, short_names(static_cast<size_t>(state.range(0))));
}
void get_path_base(benchmark::State& state) {
  yolt_bench::unordered_map_lookups(state, path_names(static_cast<size_t>(state.range(0))));
}
void get_path_yolt(benchmark::State& state) {
  run_yolt(state, path_names(static_cast<size_t>(state.range(0))));
}

// Both halves of a pair need the same arguments, since the argument is part of the key and a key
// with one half is not printed.
BENCHMARK(get_short_base)->Arg(200)->Arg(1000)->Arg(10000);
BENCHMARK(get_short_yolt)->Arg(200)->Arg(1000)->Arg(10000);
BENCHMARK(get_path_base)->Arg(200)->Arg(1000)->Arg(10000);
BENCHMARK(get_path_yolt)->Arg(200)->Arg(1000)->Arg(10000);

}  // namespace
