// Shared set-up of the graph-file tests: a mounted folder, the texture cache without GL, the
// material table and the physics driver, and at the end of each test no node, body or geom
// left after the flush, the texture cache down to its two core entries and the grey
// texture's count back where it started.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "graphnode.h"
#include "graphwriter.h"
#include "light.h"
#include "odephys.h"
#include "patch.h"
#include "patchgroup.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "resnode.h"
#include "tagwriter.h"
#include "yfile.h"
#include "yhandles.h"
#include "yhashcache.h"
#include "ymaterial.h"
#include "ytexture.h"
#include "ytrimesh.h"

namespace graphfiletest {

// Names the texture cache holds.
inline int32_t texture_entries() {
  int32_t n = 0;
  strmap_foreach(
      &texture_cache()->index,
      [](void*, const char*, void* count) {
        ++*static_cast<int32_t*>(count);
        return 0;
      },
      &n);
  return n;
}

// Bodies and geoms alive in the driver.
inline int32_t live_bodies() { return odephys_live_body_count(); }
inline int32_t live_geoms() { return yhandle_live_count(YHANDLE_GEOM); }

class GraphFileTest : public ytest::VfsDir {
 public:
  static void SetUpTestSuite() {
    ytest::VfsDir::SetUpTestSuite();
    texture_init(8000000);
    material_build(1, 1);
    ASSERT_EQ(physics_init(), 1);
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
    EXPECT_EQ(texture_entries(), 2) << "texture names left beside the core entries";
    EXPECT_EQ(live_bodies(), 0) << "bodies leaked";
    EXPECT_EQ(live_geoms(), 0) << "geoms leaked";
    globalHandleClear();
    ytest::VfsDir::TearDown();
  }
  int32_t live_nodes() const { return yhandle_live_count(YHANDLE_GRAPHNODE) - nodes_; }
  int32_t grey_baseline() const { return grey_; }

 private:
  int32_t nodes_ = 0;
  int32_t grey_ = 0;
};

// Block readers run on a written file: the block, then often a sentinel word after it.
class BlockFileTest : public GraphFileTest {
 public:
  static constexpr uint32_t kSentinel = 0x5E5E5E5E;

 protected:
  PHYSFS_File* file_of(const ytest::LeBytes& bytes) {
    write("block.bin", bytes);
    PHYSFS_File* f = fileOpenRead("block.bin");
    EXPECT_NE(f, nullptr);
    return f;
  }
  // The word after the block: where the reader left the stream.
  static uint32_t next_word(PHYSFS_File* f) {
    uint32_t w = 0;
    fileReadWord(f, &w);
    return w;
  }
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
      case GRAPH_TRIMESH: {
        const trimesh* m = static_cast<trimeshleaf*>(n->payload)->mesh;
        out += "M" + std::to_string(m->tri_count) + " k" + std::to_string(m->set.kind) +
               (m->two_sided ? " 2s" : "") + (m->box ? " box" + fmt3(m->box) : "");
        break;
      }
      case GRAPH_PHYSICS: {
        const physicsnode* p = static_cast<physicsnode*>(n->payload);
        out += "P" + fmt3(p->child_offset) + (p->body ? " body" : "") + " g" +
               std::to_string(p->geoms.count) + "/" + std::to_string(p->geoms.kind);
        break;
      }
      case GRAPH_PATCH: {
        const patchstruct* p = static_cast<patchleaf*>(n->payload)->patch;
        out += "Q k" + std::to_string(p->set.kind) + " f" + std::to_string(p->flags);
        break;
      }
      case GRAPH_PATCHGROUP:
        out += "G" + std::to_string(static_cast<patchgroupleaf*>(n->payload)->group->count);
        break;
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
