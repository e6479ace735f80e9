// Runs the tagged-block fuzz target on a deterministic, seeded mutation loop over seeds made by
// the block writer: truncations, byte flips, inserted bytes and lengths set to 0xFFFFFFFF.
// With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_tagged_blocks.cpp"
#include "fuzzmutate.h"
#include "tagwriter.h"

namespace {

using ytest::LeBytes;
using ytest::tagged;

ytest::FuzzSeeds seeds() {
  auto f3 = [](float a, float b, float c) { return LeBytes().f32(a).f32(b).f32(c); };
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

TEST(FuzzTaggedBlocks, SeededMutationLoopStaysClean) {
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20240601, false);
}

}  // namespace
