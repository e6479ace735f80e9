// Runs the patch fuzz target on a seeded mutation loop over blocks made by the graph
// writer. With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_patch.cpp"
#include "fuzz_patch_seed.h"
#include "fuzzmutate.h"
#include "graphwriter.h"

namespace {

namespace gw = graphwriter;

ytest::FuzzSeeds seeds() {
  const gw::LeBytes patch = fuzzseed::full_patch();
  return {
      {"patch", patch},
      {"patch_no_row", gw::patch({gw::pfmt(gw::material(30, {}), {gw::pm_slot("PMD1", std::vector<float>(18, 1.0f))})})},
  };
}

TEST(FuzzPatch, SeededMutationLoopStaysClean) {
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20270109, true);
}

}  // namespace
