// Runs the mesh-block fuzz target on a seeded mutation loop over blocks made by the graph
// writer. With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_trimesh.cpp"
#include "fuzzmutate.h"
#include "graphwriter.h"

namespace {

namespace gw = graphwriter;

ytest::FuzzSeeds seeds() {
  const gw::Vertex a{{1, 2, 3}, {1, 0, 0}, {0, 1}, {1, 0}, {0, 1, 0}};
  const gw::Layout two{true, true, true};
  return {
      {"mesh_2tex", gw::trimesh(gw::material(1, {"one", "two"}), gw::oobb(std::array<float, 6>{}),
                                {gw::triangle(two, a, a, a), gw::triangle(two, a, a, a)}, true)},
      {"mesh_flat", gw::trimesh(gw::material(11, {"f"}), gw::oobb({}),
                                {gw::triangle({false, true, false}, a, a, a)}, false)},
  };
}

TEST(FuzzTrimesh, SeededMutationLoopStaysClean) {
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20270108, true);
}

}  // namespace
