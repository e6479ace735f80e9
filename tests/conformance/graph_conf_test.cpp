// The graph families in the real binary: counts, node behaviour, leaf records, and what the
// walks see. One CTest test per suite; the suites live in tests/conformance/graph/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_run.h"
#include "graphwriter.h"

namespace {

// Only the label is set, so conf_row.lua returns an empty table, no " STOP." line may appear, and
// log messages go unchecked until the caller fills log_counts or log_parts.
conf::Row named(const std::string& name) {
  conf::Row r;
  r.name = name;
  return r;
}

using GraphSuite = conf::Runner;

TEST_F(GraphSuite, Counts) { run_suite("graph/counts", "graph_counts", named("counts")); }

TEST_F(GraphSuite, Nodes) {
  conf::Row r = named("nodes");
  // PICK children (one with a listener running), a RESOURCE and a GENERATOR root.
  r.log_parts = {{"for a node copy source.", 4}};
  run_suite("graph/nodes", "graph_nodes", r);
}

TEST_F(GraphSuite, Leaves) { run_suite("graph/leaves", "graph_leaves", named("leaves")); }

TEST_F(GraphSuite, Walk) {
  conf::Row r = named("walk");
  // log_counts compares whole messages. The colon inside this text is kept because messages_of
  // cuts only at the line's first two colons.
  r.log_counts = {
      {"yoltlua_invoke_generator: generator_invoker gave a value that is not a live graph node.", 1}};
  run_suite("graph/walk", "graph_walk", r);
}

TEST_F(GraphSuite, Picks) { run_suite("graph/picks", "graph_picks", named("picks")); }

namespace gw = graphwriter;

// Building from the iterator range keeps zero bytes, which a C-string constructor would stop at.
std::string text(const gw::LeBytes& b) { return std::string(b.bytes().begin(), b.bytes().end()); }

gw::LeBytes node(uint32_t type, gw::LeBytes payload, std::vector<gw::LeBytes> children = {}) {
  return gw::node({{}, type, std::move(payload), std::move(children), {}});
}

// Every graph file is built in memory and must be in r.files before run_suite, which writes them
// to data-testing/ and then starts the binary.
TEST_F(GraphSuite, Files) {
  conf::Row r = named("files");
  const gw::LeBytes tree = gw::file(
      node(gw::TRANSLATE, gw::translate(1, 2, 3), {node(gw::ROTATE, gw::rotate(0, 0, 0))}));
  const std::string tree_text = text(tree);
  const gw::V3 o{0, 0, 0};
  r.files["conf/nop.grph"] = text(gw::file(node(gw::NOP, {})));
  r.files["conf/tree.grph"] = tree_text;
  // Integer division keeps the first half, rounded down: 101 bytes would give 50.
  r.files["conf/cut.grph"] = tree_text.substr(0, tree_text.size() / 2);
  // The included name must equal the other file's key in r.files.
  r.files["conf/inc_a.grph"] = text(gw::file(node(gw::NOP, {}, {gw::incl("conf/inc_b.grph")})));
  r.files["conf/inc_b.grph"] = text(gw::file(node(gw::TRANSLATE, gw::translate(4, 5, 6))));
  // The two files include each other, so following the includes never comes to an end by itself.
  r.files["conf/loop_a.grph"] = text(gw::file(node(gw::NOP, {}, {gw::incl("conf/loop_b.grph")})));
  r.files["conf/loop_b.grph"] = text(gw::file(node(gw::NOP, {}, {gw::incl("conf/loop_a.grph")})));
  r.files["conf/phys.grph"] = text(gw::file(node(
      gw::PHYSICS,
      gw::physics({true, {}, gw::body({true, {1, 2, 3}, {}, {}, {}, {}}),
                   {gw::sphere(0.5f, {}, o, false, 0.5f, 0.5f)}, {}, "PHGC"}),
      {node(gw::TRANSLATE, gw::translate(0, 0, 0))})));
  const gw::LeBytes tri = gw::triangle({true, true, false}, {}, {}, {});
  r.files["conf/mesh.grph"] = text(gw::file(node(
      gw::NOP, {},
      {node(gw::TRIMESH, gw::trimesh_leaf(gw::trimesh(gw::material(0, {"a.sgi"}),
                                                       gw::oobb(std::nullopt), {tri}, false)))})));
  std::string garbage;
  // The bytes are the same on each run: 7, 158, then 309 & 0xFF = 53. As 151 is odd, the first 256
  // are all different and the sequence restarts at i = 256.
  for (int i = 0; i < 300; ++i) garbage += static_cast<char>((i * 151 + 7) & 0xFF);
  r.files["conf/garbage.grph"] = garbage;
  run_suite("graph/files", "graph_files", r);
}

}  // namespace
