// Shared set-up of the scene-graph tests: an empty name table, an empty destruction list, and
// the live-node count back where it started at the end of each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "graphnode.h"
#include "resnode.h"
#include "yhandles.h"

namespace graphtest {

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphnodeShutdown();
    globalHandleClear();
    start_nodes_ = yhandle_live_count(YHANDLE_GRAPHNODE);
  }
  void TearDown() override {
    graphnodeShutdown();
    EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), start_nodes_) << "graph nodes leaked";
    graphnodeDestroyObserver = nullptr;
    globalHandleClear();
  }
  int32_t live_nodes() const { return yhandle_live_count(YHANDLE_GRAPHNODE) - start_nodes_; }

 private:
  int32_t start_nodes_ = 0;
};

inline std::string ptr_text(const void* p) {
  char b[64];
  snprintf(b, sizeof b, "%p", p);
  return b;
}

// Records the nodes graphnodeDestroy is called with, in order.
inline std::vector<graphnode*>& destroyed() {
  static std::vector<graphnode*> v;
  return v;
}
inline void record_destroy(graphnode* n) { destroyed().push_back(n); }

}  // namespace graphtest
