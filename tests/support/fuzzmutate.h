// The seeded mutations of the fuzz targets' g++ companion tests: truncations, byte flips,
// inserted bytes, words set to 0xFFFFFFFF and, when asked, words set to the counts that break
// readers (0, -1, 2^24, 2^31 - 1).
#pragma once
#include <cstdint>
#include <random>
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

}  // namespace ytest
