// The graph families in the real binary: counts, node behaviour, leaf records, and what the
// walks see. One CTest test per suite; the suites live in tests/conformance/graph/.
#include <gtest/gtest.h>

#include <string>

#include "conf_run.h"

namespace {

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
  r.log_counts = {
      {"yoltlua_invoke_generator: generator_invoker gave a value that is not a live graph node.", 1}};
  run_suite("graph/walk", "graph_walk", r);
}

}  // namespace
