// Runs the material-block fuzz target on a seeded mutation loop over blocks made by the graph
// writer. With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_material.cpp"
#include "fuzzmutate.h"
#include "graphwriter.h"

namespace {

namespace gw = graphwriter;

ytest::FuzzSeeds seeds() {
  return {
      {"material", gw::material(2, {"a.sgi", "b.sgi"}, gw::mats({"c.sgi", "d.sgi"}))},
      {"material_no_row", gw::material(30, {"x"})},
      {"material_mismatch", gw::material(0, {"a", "b"})},
  };
}

TEST(FuzzMaterial, SeededMutationLoopStaysClean) {
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20270106, true);
}

}  // namespace
