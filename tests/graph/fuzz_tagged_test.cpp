// Runs the tagged-block fuzz target on a deterministic, seeded mutation loop over seeds made by
// the block writer: truncations, byte flips, inserted bytes and lengths set to 0xFFFFFFFF.
// With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/fuzz_tagged_blocks.cpp"
#include "tagwriter.h"

namespace {

using ytest::LeBytes;
using ytest::tagged;

// Pairs of a name and an input; the name doubles as the file name when the corpus is written.
// Well-formed blocks stand beside an unclosed list and a lying text length, so mutation starts
// from both kinds.
std::vector<std::pair<std::string, LeBytes>> seeds() {
  auto f3 = [](float a, float b, float c) { return LeBytes().f32(a).f32(b).f32(c); };
  // The inner and outer blocks both end with NSTE. The first one closes only the inner block, so a
  // reader has to keep track of the nesting.
  LeBytes nested = tagged("LINS", {LeBytes().tag("NSPW").f32(4.0f), LeBytes().word(77),
                                   tagged("NSNS", {LeBytes().tag("NSPW").f32(1.0f)}, "NSTE")},
                          "NSTE");
  return {
      {"fixed", ytest::fixed("TRND", LeBytes().tag("TROF").append(f3(1, 2, 3)), "TRTE")},
      {"tagged", tagged("LILF",
                        {LeBytes().tag("LIPS").append(f3(1, 2, 3)), LeBytes().tag("LIPW").f32(2),
                         LeBytes().tag("LINM").text("lamp"), LeBytes().word(0xDEADBEEF), nested},
                        "LITE")},
      {"unclosed", tagged("LILF", {LeBytes().tag("LIPW").f32(2)}, "")},
      {"lying_text", tagged("LILF", {LeBytes().tag("LINM").text_claiming(0xFFFFFFFFu, "ab")},
                            "LITE")},
      {"mixed", LeBytes().byte(3).u32(16777216).byte(4).s32(-1).byte(6).text("abc").byte(5)
                    .boolean_raw(9).byte(8).raw("line\n").byte(2).f32(0.5f)},
  };
}

// Applies one to four edits in turn to a copy, each working on the result of the one before. Every
// choice draws from the caller's generator, so adding or removing a draw changes all later inputs.
LeBytes mutate(const LeBytes& seed, std::mt19937& rng) {
  std::vector<uint8_t> b = seed.bytes();
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 4) {
      case 0:  // truncate
        // The new size is between 0 and size - 1, so at least one byte goes. The check for empty
        // avoids a remainder by zero.
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 1:  // flip a byte
        // Exactly one bit changes: with a shift of 3, 0x41 becomes 0x49.
        if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 2:  // insert a byte
        // There are size + 1 places to insert, the last one being the end of the data.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(b.empty() ? 0 : rng() % (b.size() + 1)),
                 static_cast<uint8_t>(rng()));
        break;
      default:  // a length that lies
        if (b.size() >= 4) {
          // The last valid start is size - 4: ten bytes allow 0 to 6, and exactly four bytes allow
          // only 0.
          const size_t at = rng() % (b.size() - 3);
          for (size_t i = 0; i < 4; ++i) b[at + i] = 0xFF;
        }
        break;
    }
  }
  LeBytes out;
  for (uint8_t x : b) out.byte(x);
  return out;
}

TEST(FuzzTaggedBlocks, SeededMutationLoopStaysClean) {
  const auto all = seeds();
  // Writing the corpus is opt-in. The folder must already exist, since ofstream does not create
  // one.
  if (const char* dir = getenv("YOLT_WRITE_FUZZ_SEEDS")) {
    for (const auto& [name, bytes] : all) {
      std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
      out.write(bytes.str().data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  // The unmutated seeds run first, so a failure here points to a seed and not to an edit.
  for (const auto& s : all) ASSERT_EQ(LLVMFuzzerTestOneInput(s.second.bytes().data(), s.second.size()), 0);
  // Empty input may arrive as a null pointer with size 0, and the target has to accept it.
  ASSERT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
  // The standard fixes the output of mt19937, so a constant seed repeats the same draws on every
  // run.
  std::mt19937 rng(20240601);
  for (int i = 0; i < 3000; ++i) {
    const LeBytes in = mutate(all[rng() % all.size()].second, rng);
    ASSERT_EQ(LLVMFuzzerTestOneInput(in.bytes().data(), in.size()), 0) << in.hex();
  }
}

}  // namespace
