// Runs the patch-group fuzz target on a seeded mutation loop over blocks made by the graph
// writer. With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_patchgroup.cpp"
#include "fuzz_patch_seed.h"
#include "fuzzmutate.h"
#include "graphwriter.h"

namespace {

namespace gw = graphwriter;

ytest::FuzzSeeds seeds() {
  const gw::LeBytes patch = fuzzseed::full_patch();
  return {
      {"group", gw::patch_group({patch, patch})},
      {"group_repeated", gw::LeBytes().tag("PGNP").s32(1).append(patch).append(gw::patch_group({patch, patch}))},
  };
}

TEST(FuzzPatchGroup, SeededMutationLoopStaysClean) {
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20270110, true);
}

}  // namespace
