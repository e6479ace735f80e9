// The seeded mutations of the fuzz targets' g++ companion tests: truncations, byte flips,
// inserted bytes, words set to 0xFFFFFFFF and, when asked, words set to the counts that break
// readers (0, -1, 2^24, 2^31 - 1).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tagwriter.h"

namespace ytest {

inline LeBytes mutate(const LeBytes& seed, std::mt19937& rng, bool counts = false) {
  std::vector<uint8_t> b = seed.bytes();
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % (counts ? 5 : 4)) {
      case 0:  // truncate
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 1:  // flip a byte
        if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 2:  // insert a byte
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(b.empty() ? 0 : rng() % (b.size() + 1)),
                 static_cast<uint8_t>(rng()));
        break;
      case 3:  // a length that lies
        if (b.size() >= 4) {
          const size_t at = rng() % (b.size() - 3);
          for (size_t i = 0; i < 4; ++i) b[at + i] = 0xFF;
        }
        break;
      default:  // a count that lies, on a word boundary
        if (b.size() >= 4) {
          static const uint32_t values[] = {0, 0xFFFFFFFFu, 1u << 24, 0x7FFFFFFFu};
          const uint32_t v = values[rng() % 4];
          const size_t at = (rng() % (b.size() / 4)) * 4;
          for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        break;
    }
  }
  LeBytes out;
  for (uint8_t x : b) out.byte(x);
  return out;
}

using FuzzSeeds = std::vector<std::pair<std::string, LeBytes>>;

// Writes the seeds into $YOLT_WRITE_FUZZ_SEEDS when it is set (the fuzz corpus), then runs
// every seed, an empty input and `rounds` mutations of the seeds through the target, which
// must return 0 each time.
inline void run_mutation_loop(const FuzzSeeds& seeds, int (*target)(const uint8_t*, size_t),
                              uint32_t rng_seed, bool counts, int rounds = 3000) {
  if (const char* dir = getenv("YOLT_WRITE_FUZZ_SEEDS")) {
    for (const auto& [name, bytes] : seeds) {
      std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
      out.write(bytes.str().data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  for (const auto& s : seeds) ASSERT_EQ(target(s.second.bytes().data(), s.second.size()), 0);
  ASSERT_EQ(target(nullptr, 0), 0);
  std::mt19937 rng(rng_seed);
  for (int i = 0; i < rounds; ++i) {
    const LeBytes in = mutate(seeds[rng() % seeds.size()].second, rng, counts);
    ASSERT_EQ(target(in.bytes().data(), in.size()), 0) << in.hex();
  }
}

}  // namespace ytest
