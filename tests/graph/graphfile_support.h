// Shared set-up of the graph-file tests: a mounted folder, the texture cache without GL and
// the material table, and at the end of each test no node left after the flush and the grey
// texture's count back where it started.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "graphnode.h"
#include "graphwriter.h"
#include "light.h"
#include "resnode.h"
#include "tagwriter.h"
#include "yhandles.h"
#include "yhashcache.h"
#include "ymaterial.h"
#include "ytexture.h"

namespace graphfiletest {

class GraphFileTest : public ytest::VfsDir {
 public:
  static void SetUpTestSuite() {
    ytest::VfsDir::SetUpTestSuite();
    texture_init(8000000);
    material_build(1, 1);
  }

 protected:
  void SetUp() override {
    ytest::VfsDir::SetUp();
    graphnodeShutdown();
    globalHandleClear();
    nodes_ = yhandle_live_count(YHANDLE_GRAPHNODE);
    grey_ = texture_grey_entry()->refcount;
  }
  void TearDown() override {
    graphnodeShutdown();
    EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), nodes_) << "graph nodes leaked";
    EXPECT_EQ(texture_grey_entry()->refcount, grey_) << "grey references leaked";
    globalHandleClear();
    ytest::VfsDir::TearDown();
  }
  int32_t live_nodes() const { return yhandle_live_count(YHANDLE_GRAPHNODE) - nodes_; }
  int32_t grey_baseline() const { return grey_; }

 private:
  int32_t nodes_ = 0;
  int32_t grey_ = 0;
};

inline std::string fmt3(const float* v) {
  char b[96];
  snprintf(b, sizeof b, "(%g,%g,%g)", v[0], v[1], v[2]);
  return b;
}

// Depth first: type, name (or ~), U when the unchanged flag is set, the count, a payload
// summary (- for none), then the children indented.
inline void dump_into(const graphnode* n, int depth, std::string& out) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(n->type) + " " +
         (n->name ? n->name : "~") + (graphnodeIsUnchanged(n) ? " U " : " . ") +
         std::to_string(graphnodeRefCount(n)) + " ";
  if (!n->payload) {
    out += "-";
  } else {
    switch (n->type) {
      case GRAPH_TRANSLATE: out += "T" + fmt3(&static_cast<translatenode*>(n->payload)->x); break;
      case GRAPH_ROTATE: out += "R" + fmt3(&static_cast<rotatenode*>(n->payload)->roll); break;
      case GRAPH_BOUNDS: {
        const boundsnode* b = static_cast<boundsnode*>(n->payload);
        out += "B" + std::to_string(b->flags) + (b->vol.type == BVOL_SPHERE ? " sphere" : " hull");
        break;
      }
      case GRAPH_LIGHT: {
        const lightstruct* l = static_cast<lightleaf*>(n->payload)->light;
        char b[64];
        snprintf(b, sizeof b, " p%g r%g s%u", l->power, l->range, l->stamp);
        out += "L" + fmt3(l->colour) + fmt3(l->position) + b;
        break;
      }
      default: out += "?"; break;
    }
  }
  out += "\n";
  for (int32_t i = 0; i < n->child_count; ++i) dump_into(n->children[i], depth + 1, out);
}

inline std::string dump(const graphnode* n) {
  std::string out;
  if (n) dump_into(n, 0, out);
  return out;
}

}  // namespace graphfiletest
