// Runs the oriented-box fuzz target on a seeded mutation loop over blocks made by the graph
// writer. With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_oobb.cpp"
#include "fuzzmutate.h"
#include "graphwriter.h"

namespace {

namespace gw = graphwriter;

ytest::FuzzSeeds seeds() {
  return {
      {"oobb", gw::oobb(std::array<float, 6>{1, 2, 3, 4, 5, 6})},
      {"oobb_empty", gw::oobb({})},
  };
}

TEST(FuzzOobb, SeededMutationLoopStaysClean) {
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20270107, true);
}

}  // namespace
