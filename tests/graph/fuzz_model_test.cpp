// Runs the model-block fuzz target on a seeded mutation loop over material, box and mesh
// blocks made by the graph writer. With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the
// seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_model_blocks.cpp"
#include "fuzzmutate.h"
#include "graphwriter.h"

namespace {

namespace gw = graphwriter;
using gw::LeBytes;

ytest::FuzzSeeds seeds() {
  const gw::Vertex a{{1, 2, 3}, {1, 0, 0}, {0, 1}, {1, 0}, {0, 1, 0}};
  return {
      {"material", gw::material(2, {"a.sgi", "b.sgi"}, gw::mats({"c.sgi", "d.sgi"}))},
      {"material_no_row", gw::material(30, {"x"})},
      {"oobb", gw::oobb(std::array<float, 6>{1, 2, 3, 4, 5, 6})},
      {"mesh_2tex", gw::trimesh(gw::material(1, {"one", "two"}), gw::oobb(std::array<float, 6>{}),
                                {gw::triangle({true, true, true}, a, a, a), gw::triangle({true, true, true}, a, a, a)},
                                true)},
      {"mesh_flat", gw::trimesh(gw::material(11, {"f"}), gw::oobb({}),
                                {gw::triangle({false, true, false}, a, a, a)}, false)},
  };
}

TEST(FuzzModelBlocks, SeededMutationLoopStaysClean) {
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20270106, true);
}

}  // namespace
