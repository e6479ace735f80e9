// Triangle meshes without GL: the lightcache, boxes, the first build of each kind of row, the
// relighting sequence driven by frame numbers, and bad mesh data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../graph/graphtest.h"
#include "eye.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "trimesh.h"
#include "ycore.h"
#include "ymaterial.h"
#include "ytexture.h"
#include "ytrimesh.h"

namespace {

constexpr float kPi = 3.14159265f;

// A corner: position, colour, first pair, second pair, normal.
void corner(float* v, float x, float y, float z, float s, float t) {
  // Offsets within a corner are position 0, colour 3, first pair 6, second pair 8 and normal 10,
  // and tests below index with them. The second pair is one minus the first, so for s and t of 0
  // or 1 the pairs differ and a mixed-up slot shows.
  const float c[13] = {x, y, z, 1, 1, 1, s, t, 1 - s, 1 - t, 0, 0, 1};
  for (int i = 0; i < 13; ++i) v[i] = c[i];
}

// A fresh mesh of a kind holding the square (+-h, +-h, 0) as two triangles, counter-clockwise
// seen from +z, with its box.
trimesh* quad_mesh(int32_t kind, float h = 0.5f) {
  // The caller owns the result and frees it or gives it to a node. The box is computed last, from
  // the finished corners, so a test that moves a corner afterwards keeps the old box.
  trimesh* m = trimesh_alloc();
  trimesh_init(m);
  m->set.kind = static_cast<uint8_t>(kind);
  m->tri_count = 2;
  m->tris = static_cast<trimeshtri*>(calloc(2, sizeof(trimeshtri)));
  corner(m->tris[0].v[0], -h, -h, 0, 0, 0);
  corner(m->tris[0].v[1], h, -h, 0, 1, 0);
  corner(m->tris[0].v[2], h, h, 0, 1, 1);
  corner(m->tris[1].v[0], -h, -h, 0, 0, 0);
  corner(m->tris[1].v[1], h, h, 0, 1, 1);
  corner(m->tris[1].v[2], -h, h, 0, 0, 1);
  trimesh_calc_oobb(m);
  return m;
}

const float* at(const trimesh* m, int slot, int v) {
  return m->vbuf.arrays[slot] + v * m->vbuf.slot_width[slot];
}

class Meshes : public graphtest::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    texture_init(1000000);
    material_build(1, 1);
    ywindow_width = 640;
    ywindow_height = 480;
    // A start other than 0 lets a mesh lit in this frame be told from an unlit one, whose light
    // stamp stays 0.
    yframe_number = 10;
    eye_init(&eye_);
    eye_perspective_planes(&eye_);
    orientation_init(&pose_);
  }
  void TearDown() override {
    // The octree goes while the light nodes still exist, then the held references are dropped, and
    // only then are the node and texture stores shut down.
    light_free_octree();
    for (graphnode* n : owned_) graphnodeUnref(n);
    graphnodeShutdown();
    texture_shutdown();
    GraphTest::TearDown();
  }
  graphnode* hold(graphnode* n) {
    owned_.push_back(n);
    return n;
  }
  // A default light under a TRANSLATE to (x, y, z), linked below the parent or else held.
  graphnode* light_at(float x, float y, float z, graphnode* parent = nullptr) {
    graphnode* t = makegraphTranslateNode(x, y, z);
    lightstruct* l = lightAlloc();
    light_set_defaults(l);
    graphnode* leaf = makegraphLightLeaf(l);
    makegraphLinkChild(leaf, t);
    graphnodeUnref(leaf);
    // Without a parent the new reference passes to owned_. With one, the parent's link keeps the
    // node alive, so the returned pointer is borrowed.
    if (!parent) return hold(t);
    makegraphLinkChild(t, parent);
    graphnodeUnref(t);
    return t;
  }
  YEye eye_;
  YOrientation pose_;
  std::vector<graphnode*> owned_;
};

// lightcache_test clears the mask bits whose part is unchanged and leaves the others set. Bit 1
// follows the position, bit 2 the orientation and bit 4 the eye's count of moves.
TEST_F(Meshes, LightcacheParts) {
  lightcache c;
  lightcache_init(&c);
  EXPECT_EQ(c.fz, 43210.0f);
  EXPECT_EQ(c.eye_stamp, -1);
  int32_t mask = 7;
  lightcache_test(&c, &eye_, &pose_, &mask);
  EXPECT_EQ(mask, 7);
  lightcache_update(&c, &eye_, &pose_, 7);
  mask = 7;
  lightcache_test(&c, &eye_, &pose_, &mask);
  EXPECT_EQ(mask, 0);
  // Turning the eye in place changes nothing here. Moving it leaves 4 out of the 7, and asking
  // with 3 leaves that bit out, so the same move goes unseen.
  eye_.rot_changes++;
  EXPECT_EQ(lightcache_changed(&c, &eye_, &pose_, 7), 0);
  eye_.pos_changes++;
  mask = 7;
  lightcache_test(&c, &eye_, &pose_, &mask);
  EXPECT_EQ(mask, 4);
  EXPECT_EQ(lightcache_changed(&c, &eye_, &pose_, 3), 0);
  lightcache_update(&c, &eye_, &pose_, 4);
  c.x = std::numeric_limits<float>::quiet_NaN();  // NaN compares equal
  EXPECT_EQ(lightcache_changed(&c, &eye_, &pose_, 7), 0);
  pose_.x = 1;
  EXPECT_EQ(lightcache_changed(&c, &eye_, &pose_, 1), 0);  // NaN still
  c.x = 0;
  EXPECT_EQ(lightcache_changed(&c, &eye_, &pose_, 1), 1);

  // Forward (s, 0, c) and (s, 0, -c) share every x and y: only the z parts tell them apart.
  YOrientation a, b;
  orientation_init(&a);
  orientation_init(&b);
  const float s = sinf(0.3f), co = cosf(0.3f);
  for (YOrientation* o : {&a, &b}) {
    o->flags = YORIENT_VECTOR_MODE | YORIENT_ANGLES_STALE | YORIENT_HEAD_USED;
    o->fx = s;
    o->fy = 0;
    o->ux = 0;
    o->uy = 1;
    o->uz = 0;
  }
  a.fz = co;
  b.fz = -co;
  lightcache_update(&c, &eye_, &a, 2);
  mask = 2;
  lightcache_test(&c, &eye_, &b, &mask);
  EXPECT_EQ(mask, 2);
}

TEST_F(Meshes, Boxes) {
  trimesh* m = trimesh_alloc();
  trimesh_init(m);
  EXPECT_EQ(trimesh_set_oobb(m, nullptr), 0);
  EXPECT_EQ(trimesh_calc_oobb(m), 0);
  m->tri_count = 1;
  m->tris = static_cast<trimeshtri*>(calloc(1, sizeof(trimeshtri)));
  EXPECT_EQ(trimesh_calc_oobb(m), 0);  // all at the origin: a zero box, made but unchanged
  ASSERT_NE(m->box, nullptr);
  corner(m->tris[0].v[1], 2, 0, 0, 0, 0);
  corner(m->tris[0].v[2], 0, 4, -2, 0, 0);
  EXPECT_EQ(trimesh_calc_oobb(m), 1);
  // The corners span (0, 0, -2) to (2, 4, 0). The box is stored as centre (1, 2, -1) and half
  // sizes (1, 2, 1).
  const float want[6] = {1, 2, -1, 1, 2, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m->box[i], want[i]);
  // trimesh_set_oobb takes the lowest and highest corner instead, so this is the box already
  // stored and no change is reported.
  const float same[6] = {0, 0, -2, 2, 4, 0};
  EXPECT_EQ(trimesh_set_oobb(m, same), 0);
  const float wider[6] = {0, 0, -2, 2, 4, 1};
  EXPECT_EQ(trimesh_set_oobb(m, wider), 1);
  EXPECT_EQ(trimesh_set_oobb(m, nullptr), 1);
  EXPECT_EQ(trimesh_set_oobb(m, same), 1);  // a new box counts as a change
  EXPECT_EQ(trimesh_set_two_sided(m, 1), 1);
  EXPECT_EQ(trimesh_set_two_sided(m, 1), 0);

  const float box[6] = {0, 0, 0, 1, 2, 3};
  float out[6];
  YOrientation o;
  orientation_init(&o);
  o.x = 10;
  // The input box is a centre and half sizes, the output a lowest and highest corner. A quarter
  // turn swaps the x and z half sizes, 1 and 3, so the lowest x is 10 - 3 = 7 and the lowest z is
  // -1.
  orientation_rotate(&o, 0, 0, kPi / 2);
  trimesh_world_box(box, &o, out);
  EXPECT_NEAR(out[0], 10 - 3, 1e-5);
  EXPECT_NEAR(out[2], -1, 1e-5);
  EXPECT_NEAR(out[4], 2, 1e-5);
  orientation_init(&o);
  // At 45 degrees both half sizes add to the x and z extents: (1 + 3) / sqrt(2), about 2.83.
  orientation_rotate(&o, 0, 0, kPi / 4);
  trimesh_world_box(box, &o, out);
  EXPECT_NEAR(out[3], 4 / std::sqrt(2.0f), 1e-5);
  EXPECT_NEAR(out[5], 4 / std::sqrt(2.0f), 1e-5);
  trimesh_free(m);
}

TEST_F(Meshes, FirstBuildByRow) {
  // Lit rows: white light 0.5 above the centre, in the box's reach.
  graphnode* t = light_at(0, 0, -4.5f);
  YEye all = eye_;
  // With no view planes in this copy of the eye, the walk has none to reject the light by.
  all.view.plane_count = 0;
  light_collect_graph(&all, t);
  pose_.z = -5;
  struct Row {
    int kind;
    bool multitexture;
  };
  for (const Row r : {Row{0, true}, Row{1, true}, Row{2, true}, Row{12, true}, Row{13, true},
                      Row{13, false}, Row{14, true}}) {
    material_build(r.multitexture, 1);
    trimesh* m = quad_mesh(r.kind);
    trimesh_prepare(m, &eye_, &pose_);
    // Fetched after material_build, since the row's slots may depend on the multitexture setting
    // just built.
    const YMaterial* row = material_row(r.kind);
    ASSERT_EQ(m->vbuf.kind, VBUF_CLIENT);
    ASSERT_EQ(m->vbuf.vertex_count, 6);
    for (int v = 0; v < 6; ++v) {
      const float* src = m->tris[v / 3].v[v % 3];
      EXPECT_EQ(at(m, 0, v)[0], src[0]);
      const float* col = at(m, row->color_slot, v);
      if (row->lit) {  // D^2 = 0.75 at every corner, c = 0.5
        // The squared distance is 0.25 + 0.25 + 0.25 = 0.75, which gives about 0.2993 for the
        // colour.
        const float lit = (0.25f / 0.75f + 0.4f) * 0.71428573f / 1.75f;
        EXPECT_NEAR(col[0], lit, 1e-6) << r.kind;
      } else {
        EXPECT_EQ(col[0], 1.0f) << r.kind;
      }
      for (int p = 0; p < row->pass_count; ++p)
        for (uint8_t slot : {row->unit0_coords[p], row->unit1_coords[p]}) {
          if (slot == MATERIAL_NONE) continue;
          const float* got = at(m, slot, v);
          // A slot that is neither of the row's two plain coordinate slots has no expected value
          // here and goes unchecked.
          const float* want = slot == row->coord1_slot ? src + 6 : slot == row->coord2_slot ? src + 8 : nullptr;
          if (want) {
            EXPECT_EQ(got[0], want[0]) << "kind " << r.kind << " pass " << p << " slot " << int(slot);
            EXPECT_EQ(got[1], want[1]) << "kind " << r.kind << " pass " << p << " slot " << int(slot);
          }
        }
    }
    EXPECT_EQ(m->light_stamp, row->lit ? 10u : 0u);
    trimesh_free(m);
  }
  material_build(1, 1);

  // The mirror row: a vertex at (3, 0, -4) seen from the origin, normal +z.
  trimesh* mirror = quad_mesh(9);
  // The eye distance is 5, so the view direction is (0.6, 0, -0.8) and its reflection about +z is
  // (0.6, 0, 0.8). With no y part the second coordinate stays 0.
  corner(mirror->tris[0].v[0], 3, 0, -4, 0, 0);
  orientation_init(&pose_);
  trimesh_prepare(mirror, &eye_, &pose_);
  EXPECT_NEAR(at(mirror, 3, 0)[0], 0.18f, 1e-6);
  EXPECT_NEAR(at(mirror, 3, 0)[1], 0.0f, 1e-6);
  trimesh_free(mirror);

  trimesh* empty = trimesh_alloc();
  trimesh_init(empty);
  trimesh_prepare(empty, &eye_, &pose_);
  // A mesh without triangles still gets a client buffer, of zero vertices. VBUF_EMPTY is what the
  // kinds in the next loop get, and those refuse textures in the slots tried.
  EXPECT_EQ(empty->vbuf.kind, VBUF_CLIENT);
  EXPECT_EQ(empty->vbuf.vertex_count, 0);
  trimesh_free(empty);

  for (int kind : {21, 30}) {
    trimesh* m = quad_mesh(kind);
    trimesh_prepare(m, &eye_, &pose_);
    EXPECT_EQ(m->vbuf.kind, VBUF_EMPTY);
    for (int slot : {-1, 0, 19}) {
      EXPECT_EQ(trimesh_set_texname(m, slot, TEXTURE_BAD_NAME), 0);
      EXPECT_EQ(trimesh_set_texture(m, slot, nullptr), 0);
    }
    trimesh_free(m);
  }
  trimesh* m = quad_mesh(0);
  EXPECT_EQ(trimesh_set_texname(m, 0, TEXTURE_BAD_NAME), 1);
  EXPECT_EQ(trimesh_set_texname(m, 1, TEXTURE_BAD_NAME), 0);
  trimesh_free(m);
}

// One light under a TRANSLATE and a lit mesh: the light walk, then the mesh, once per frame.
class Relighting : public Meshes {
 protected:
  void SetUp() override {
    Meshes::SetUp();
    root_ = hold(makegraphNopNode());
    light_t_ = add_light(0, 0, -4.5f);
    mesh_ = quad_mesh(0);
    pose_.z = -5;
  }
  void TearDown() override {
    // The mesh is not held by a node, so it is freed here, before the base class shuts the stores
    // down.
    trimesh_free(mesh_);
    Meshes::TearDown();
  }
  graphnode* add_light(float x, float y, float z) { return light_at(x, y, z, root_); }
  // Runs one frame; true when the mesh was relit in it.
  bool frame() {
    // The number advances first because the stamp is compared with it at the end. The lights must
    // be gathered before the mesh is prepared, and the octree is rebuilt for the next frame.
    ++yframe_number;
    light_collect_graph(&eye_, root_);
    trimesh_prepare(mesh_, &eye_, &pose_);
    light_free_octree();
    return mesh_->light_stamp == yframe_number;
  }
  void move(graphnode* t, float x, float y, float z) {
    translatenode* p = static_cast<translatenode*>(t->payload);
    *p = {x, y, z};
  }
  graphnode* root_;
  graphnode* light_t_;
  trimesh* mesh_;
};

TEST_F(Relighting, LightMovesRelightForThreeFrames) {
  // The loop runs until a frame leaves the mesh alone and allows at most three relit frames before
  // that.
  int first = 0;
  while (frame()) ASSERT_LT(++first, 4);
  EXPECT_EQ(mesh_->light_count, 1);
  EXPECT_FALSE(frame());
  move(light_t_, 0, 0, -4);
  struct Step {
    bool relit;
    int count;
  };
  // While a light's move is working through, the count reads 255. The third frame stores the real
  // count, 1, and the fourth has nothing to do.
  for (const Step s : {Step{true, 255}, Step{true, 255}, Step{true, 1}, Step{false, 1}}) {
    EXPECT_EQ(frame(), s.relit);
    EXPECT_EQ(mesh_->light_count, s.count);
  }
  pose_.x = 0.1f;  // the mesh's own move: that frame only
  EXPECT_TRUE(frame());
  EXPECT_FALSE(frame());
  graphnode* second = add_light(5, 0, -5);  // reaches the box: the count changes
  (void)second;
  int relit = 0;
  for (int i = 0; i < 4; ++i) relit += frame();
  EXPECT_GE(relit, 1);
  EXPECT_EQ(mesh_->light_count, 2);
  EXPECT_FALSE(frame());
}

TEST_F(Relighting, BoxlessMeshRelightsEveryFrameFromItsVertices) {
  trimesh_set_oobb(mesh_, nullptr);
  add_light(30, 0, -5);  // far from the vertices: not gathered
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame());
  EXPECT_EQ(mesh_->gather_box_state, 1);
  // The same value as with one light, so the light at x = 30 added nothing.
  const float lit = (0.25f / 0.75f + 0.4f) * 0.71428573f / 1.75f;
  EXPECT_NEAR(at(mesh_, 3, 0)[0], lit, 1e-6);
}

TEST_F(Relighting, OverTwoHundredFiftyFiveLightsSettle) {
  // With the light from SetUp this makes 301, at x from 0 to 0.299, all close to the mesh.
  for (int i = 0; i < 300; ++i) add_light(0.001f * i, 0, -4.5f);
  int frames = 0;
  while (frame()) ASSERT_LT(++frames, 6);
  // The count stops at 254. A settled 255 could not be told from the value seen while lights move,
  // and the mesh might then relight without end.
  EXPECT_EQ(mesh_->light_count, 254);
  EXPECT_FALSE(frame());
}

TEST_F(Relighting, MirrorRewritesOnlyWhenTheEyeMoves) {
  // The fixture's mesh is replaced, and TearDown frees the new one through the same pointer.
  trimesh_free(mesh_);
  mesh_ = quad_mesh(9);
  frame();
  vbuf_write_texcoord0(&mesh_->vbuf, 0, 0, 7, 7);  // poison: survives an untouched frame
  eye_.rot_changes++;
  frame();
  EXPECT_EQ(at(mesh_, 3, 0)[0], 7.0f);
  eye_.pos_changes++;
  frame();
  EXPECT_NE(at(mesh_, 3, 0)[0], 7.0f);
}

TEST_F(Meshes, BadMeshData) {
  // The pose stays at the origin in this test, so vertex positions are world positions and (0, 0,
  // -5) lies exactly at the light.
  light_collect_graph(&eye_, light_at(0, 0, -5));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float normal[3];
    float pos[3];
    bool nan_box;
  };
  const Row rows[] = {
      {{0, 0, 0}, {0, 0, -5}, false},  // zero normal, at the light
      {{0, 0, 2}, {3, 0, -4}, false},  // non-unit normal: |r.z| > 1
      {{0, 0, 1}, {0, 0, 0}, false},   // at the eye
      {{nan, 0, 1}, {1, 0, 0}, true},
  };
  for (int kind : {0, 2, 9}) {
    for (const Row& r : rows) {
      trimesh* m = quad_mesh(kind);
      float* v = m->tris[0].v[0];
      for (int k = 0; k < 3; ++k) {
        v[k] = r.pos[k];
        v[10 + k] = r.normal[k];
      }
      if (r.nan_box) m->box[0] = nan;
      const float inverted[6] = {1, 1, 1, -1, -1, -1};
      // Set after the NaN, so kind 2 runs with the inverted box in all four rows.
      if (kind == 2) trimesh_set_oobb(m, inverted);
      trimesh_prepare(m, &eye_, &pose_);
      const YMaterial* row = material_row(kind);
      // Finite normals must give finite reflection coordinates, even when zero or too long. A NaN
      // normal only has to get through the build.
      if (row->reflect_slot != MATERIAL_NONE && std::isfinite(r.normal[0])) {
        EXPECT_TRUE(std::isfinite(at(m, row->reflect_slot, 0)[0])) << kind;
        EXPECT_TRUE(std::isfinite(at(m, row->reflect_slot, 0)[1])) << kind;
      }
      trimesh_free(m);
    }
  }
  // A count without an array reads nothing; a name of none is refused.
  trimesh* m = trimesh_alloc();
  trimesh_init(m);
  m->tri_count = 3;
  EXPECT_EQ(trimesh_calc_oobb(m), 0);
  trimesh_prepare(m, &eye_, &pose_);
  EXPECT_EQ(m->vbuf.vertex_count, 0);
  EXPECT_EQ(trimesh_set_texname(m, 0, nullptr), 0);
  trimesh_free(m);
}

TEST_F(Meshes, NodeCopiesCarryTheirOwnMesh) {
  trimesh* m = quad_mesh(0);
  trimesh_set_oobb(m, nullptr);
  trimesh_prepare(m, &eye_, &pose_);
  // The leaf takes the mesh over, so the test never frees m itself.
  graphnode* a = makegraphTrimeshLeaf(m);
  graphnode* b = makegraphCopyNode(a);
  ASSERT_NE(b, nullptr);
  trimesh* c = static_cast<trimeshleaf*>(b->payload)->mesh;
  ASSERT_NE(c, m);
  EXPECT_EQ(c->vbuf.kind, VBUF_CLIENT);
  EXPECT_EQ(c->vbuf.vertex_count, 6);
  EXPECT_NE(c->tris, m->tris);
  EXPECT_EQ(c->gather_box_state, m->gather_box_state);
  // The copy starts with an unfilled light cache, although its buffer and gather state come from
  // the source.
  EXPECT_EQ(c->lights.eye_stamp, -1);
  // The source node and its mesh are destroyed here, so an array still shared with the copy would
  // be dangling in the next prepare.
  graphnodeUnref(a);
  graphnodeDestroyPending();
  trimesh_prepare(c, &eye_, &pose_);  // the copy outlives its source
  graphnodeUnref(b);
}

}  // namespace
