// Runs the graph-file fuzz target on a seeded mutation loop over files made by the graph
// writer: truncations, byte flips, inserted bytes and counts set to 0, -1, 2^24 and 2^31 - 1.
// With YOLT_WRITE_FUZZ_SEEDS=<folder> it also writes the seeds there (the fuzz corpus).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzz_graph_file.cpp"
#include "fuzzmutate.h"
#include "graphwriter.h"

namespace {

namespace gw = graphwriter;
using gw::LeBytes;

// Builds one node block from a type, a payload and finished child blocks, leaving the first and
// last fields of the node description empty. Children are built before their parent, so nested
// calls produce a whole tree.
LeBytes kids(uint32_t type, LeBytes payload, std::vector<LeBytes> children) {
  return gw::node({{}, type, std::move(payload), std::move(children), {}});
}

// Pairs a name with the bytes of a complete graph file. The seeds are split by kind of node, so
// that a mutation in one leaves the others intact as starting points.
ytest::FuzzSeeds seeds() {
  // tri and patch are each used more than once below: the mesh holds two equal triangles, and the
  // patch appears both as a leaf and twice inside a group.
  const LeBytes tri = gw::triangle({true, true, false}, {}, {}, {});
  const LeBytes patch = gw::patch({gw::pfxy({}), gw::pftw(), gw::pfmt(gw::material(0, {"p"}), {gw::pmv0(1, 2, 3)})});
  return {
      {"nop", gw::file(kids(gw::NOP, {}, {}))},
      {"nodes", gw::file(kids(gw::NOP, {},
                              {kids(gw::TRANSLATE, gw::translate(1, 2, 3), {kids(gw::NOP, {}, {})}),
                               kids(gw::ROTATE, gw::rotate(1, 2, 3), {}),
                               kids(gw::LIGHT, gw::light({gw::V3{1, 2, 3}, 2.0f, gw::V3{1, 0, 0}}), {}),
                               kids(gw::BOUNDS, gw::bounds({uint8_t{3}, gw::hull_block(1, 2, 2, 4)}), {}),
                               kids(gw::CAMERA, {}, {})}))},
      {"include", gw::file(kids(gw::NOP, {}, {gw::incl("g.grph"), gw::incl("f.grph")}))},
      {"physics", gw::file(kids(gw::PHYSICS,
                                gw::physics({true, {}, gw::body({}),
                                             {gw::box({1, 2, 3}, {}, {}, false, 0.5f, 0.5f),
                                              gw::sphere(1, {}, {}, true, 0, 0), gw::raw_kind(9)},
                                             {}, "PHGC"}),
                                {}))},
      {"mesh", gw::file(kids(gw::TRIMESH,
                             gw::trimesh_leaf(gw::trimesh(gw::material(0, {"t"}),
                                                          gw::oobb(std::array<float, 6>{}), {tri, tri}, true)),
                             {}))},
      {"patches", gw::file(kids(gw::NOP, {},
                                {kids(gw::PATCH, gw::patch_leaf(patch), {}),
                                 kids(gw::PATCHGROUP, gw::patch_group_leaf(gw::patch_group({patch, patch})), {})}))},
  };
}

TEST(FuzzGraphFile, SeededMutationLoopStaysClean) {
  // The target comes from the fuzz source included above, so the test runs the same entry point as
  // the fuzzer. The fixed number seeds the mutations, which lets a failing run be repeated.
  ytest::run_mutation_loop(seeds(), LLVMFuzzerTestOneInput, 20270105, true);
}

}  // namespace
