// The std::unordered_map baseline of the name-lookup benchmarks (string map, hash cache).
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace yolt_bench {

// A fixed random order of 8192 lookups over n names.
inline std::vector<uint32_t> lookup_order(size_t n) {
  std::mt19937 rng(777);
  std::vector<uint32_t> order(8192);
  for (uint32_t& i : order) i = static_cast<uint32_t>(rng() % n);
  return order;
}

// One find per iteration in a std::unordered_map of the names, in lookup_order.
inline void unordered_map_lookups(benchmark::State& state, const std::vector<std::string>& names) {
  std::unordered_map<std::string, void*> map;
  for (size_t i = 0; i < names.size(); ++i) map[names[i]] = reinterpret_cast<void*>(i + 1);
  const std::vector<uint32_t> order = lookup_order(names.size());
  size_t k = 0;
  for (auto _ : state) {
    auto it = map.find(names[order[k++ & 8191]]);
    benchmark::DoNotOptimize(it->second);
  }
}

}  // namespace yolt_bench
