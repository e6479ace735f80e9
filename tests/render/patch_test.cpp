// Patches without GL: setters and getters, the patch cache's accounting and eviction, the
// tessellator's orientation choice and crack-free edges, the leaf work's levels, facing,
// culling and mesh choice, groups, and the generated channels with real lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "../graph/graphtest.h"
#include "eye.h"
#include "gl_draw.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "patch.h"
#include "patchgroup.h"
#include "trimesh.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "ylogic.h"
#include "ymaterial.h"
#include "ytexture.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Kinds used below (material rows).
enum : int32_t {
  TEX = 0, TWOTEX = 1, TEX_SPEC = 2, TEX_BUMP = 4, TEX_NORM = 5, ALPHATEX = 6, MIRROR = 9,
  FLAT = 11, UNLIT = 12, UNLIT_ALPHATEX = 17,
};

// Runs the patch code without a window. A test makes patches with make, places the eye with eye_at
// and calls leaf or lit_frame, which do the work of one frame and report how many items were
// queued. Results are then read from the patch's cache entry. The fixture owns the patches in
// patches_ and one reference to each node in owned_.
class PatchTest : public graphtest::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    texture_init(1000000);
    material_build(1, 1);
    ywindow_width = 64;
    ywindow_height = 48;
    yframe_number = 0;
    patch_lod = 220;
    patch_cache_init(10000);
    // The counters are not reset between tests, so the starting values are kept and TearDown
    // compares only the differences.
    created_ = patch_cache_created();
    freed_ = patch_cache_freed();
    eye_init(&eye_);
    eye_set_fov(&eye_, kPi / 4);
    orientation_init(&pose_);
    draw_reset_for_tests();
  }
  void TearDown() override {
    // Patches and nodes go before the cache is shut down. After that, entries created and entries
    // freed during the test must balance, which catches an entry that outlived its patch. A patch
    // handed to a graph leaf must have left patches_ by now, or it would be freed twice.
    for (patchstruct* p : patches_) patch_free(p);
    for (graphnode* n : owned_) graphnodeUnref(n);
    graphnodeShutdown();
    light_free_octree();
    patch_cache_shutdown();
    EXPECT_EQ(patch_cache_created() - created_, patch_cache_freed() - freed_);
    draw_reset_for_tests();
    texture_shutdown();
    patch_lod = 0;
    GraphTest::TearDown();
  }

  // Point 3r + c at (c, r, z) (F), or at (r, c, z) transposed (F'); every texture slot a
  // direct descriptor without a GL texture, so queueing loads nothing.
  patchstruct* make(int32_t kind, bool transpose = false, float z = 0.0f) {
    patchstruct* p = patch_alloc();
    patch_init(p);
    p->set.kind = static_cast<uint8_t>(kind);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        float* v = p->cv[3 * r + c];
        v[0] = static_cast<float>(transpose ? r : c);
        v[1] = static_cast<float>(transpose ? c : r);
        v[2] = z;
      }
    name_textures(p);
    patches_.push_back(p);
    return p;
  }
  static void name_textures(patchstruct* p) {
    for (int i = 0; i < MATERIAL_SLOTS; ++i) {
      YTexture* t = texture_new();
      texref_set_texture(&p->set.textures[i], t);
      // The slot has its own reference, so dropping the creator's leaves the patch as the owner.
      texture_unref(t);
    }
  }
  // Takes a patch off the teardown list without freeing it, for tests that free it themselves or
  // give it to a leaf.
  void forget(patchstruct* p) {
    for (auto it = patches_.begin(); it != patches_.end(); ++it)
      if (*it == p) {
        patches_.erase(it);
        return;
      }
  }

  void eye_at(float x, float y, float z) {
    eye_set_pos(&eye_, x, y, z);
    // No frame is drawn here, so the view planes and the record of eye changes have to be brought
    // up to date by hand. Culling and the checks for a moved eye depend on them.
    eye_perspective_planes(&eye_);
    eye_note_changes(&eye_);
  }
  // The placement and the view are copied, so a state built before eye_at or a change of pose_
  // keeps the old ones. Build it after the eye is in place.
  graphworkstate state(int32_t cull = 1) {
    graphworkstate st;
    st.placement = pose_;
    st.view = eye_.view;
    st.eye = &eye_;
    st.cull = cull;
    st.depth = 1;
    return st;
  }
  static int32_t queued() { return draw_opaque_count() + draw_blended_count() + draw_late_count(); }
  // One leaf work; returns the items it queued and empties the queues.
  int32_t leaf(patchstruct* p, int32_t cull = 1) {
    graphworkstate st = state(cull);
    patch_leafwork(p, &eye_, &st, cull);
    // Counted before the reset, which empties the queues. Each call therefore starts from nothing,
    // and the result belongs to this patch alone.
    const int32_t n = queued();
    draw_reset_for_tests();
    return n;
  }

  // A default light of a power under a TRANSLATE, held for the test.
  graphnode* light_at(float x, float y, float z, float power, graphnode* parent) {
    graphnode* t = makegraphTranslateNode(x, y, z);
    lightstruct* l = lightAlloc();
    light_set_defaults(l);
    light_set_power(l, power);
    graphnode* leaf_node = makegraphLightLeaf(l);
    makegraphLinkChild(leaf_node, t);
    graphnodeUnref(leaf_node);
    makegraphLinkChild(t, parent);
    graphnodeUnref(t);
    return t;
  }
  // Takes over the caller's reference, which TearDown gives back.
  graphnode* hold(graphnode* n) {
    owned_.push_back(n);
    return n;
  }
  // A lit frame: the lights of the graph collected, the leaf work, the octree freed.
  int32_t lit_frame(patchstruct* p, graphnode* root) {
    // With a null root no lights are collected, and the patch is lit without an octree. Otherwise
    // the octree has to exist during the leaf work and is freed straight after, so that the next
    // frame collects again. The frame number moves on last.
    if (root) light_collect_graph(&eye_, root);
    const int32_t n = leaf(p);
    light_free_octree();
    ++yframe_number;
    return n;
  }

  YEye eye_;
  YOrientation pose_;
  std::vector<patchstruct*> patches_;
  std::vector<graphnode*> owned_;
  int32_t created_ = 0, freed_ = 0;
};

std::vector<int> levels_of(const patchdata* d) { return {d->levels, d->levels + 12}; }
std::vector<int> table_of(const patchdata* d, int slot) {
  return {d->table[slot], d->table[slot] + 9};
}

// Segment counts of a tessellated slot's rows: a row starts where x returns to its start.
std::vector<int> row_segments(const patchdata* d, int slot) {
  std::vector<int> rows;
  // The first vertex equals x0 by definition, so a row is open before any segment is counted. The
  // result holds segments, one less than the vertices: a row of 5 vertices gives 4.
  const float x0 = d->params[slot][0][0];
  for (int j = 0; j < d->vertex_count[slot]; ++j) {
    if (d->params[slot][j][0] == x0) rows.push_back(0);
    else ++rows.back();
  }
  return rows;
}

// A patchdata of its own for pure tessellation calls.
struct Tess {
  patchstruct p;
  patchdata* d;
  explicit Tess(int32_t kind = UNLIT) {
    patch_init(&p);
    p.set.kind = static_cast<uint8_t>(kind);
    d = static_cast<patchdata*>(patchdata_new(&p));
  }
  ~Tess() {
    patchdata_free(d);
    materialset_release(&p.set);
  }
  // The levels go in the order s = s0, t = t0, t = t0 + tw, s = s0 + sw, the order
  // expect_edges_split uses. The buffer is set up with the layout of the material row first, since
  // the tessellator writes its indices there.
  void run(int slot, float t0, float s0, float tw, float sw, int l0, int l1, int l2, int l3) {
    vbuf_init(&d->vbuf[slot], VBUF_INDEXED | VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 10);
    vbuf_layout_from_material(&d->vbuf[slot], material_row(p.set.kind));
    patch_gen_tessellate(d, slot, t0, s0, tw, sw, l0, l1, l2, l3);
  }
};

// The region (s, t) of vertex j: the reordered grid's (x, y) mapped back through the table.
void region_st(const patchdata* d, int slot, int j, double* s, double* t) {
  const uint8_t* tb = d->table[slot];
  auto st_of = [](int k, double* ps, double* pt) {
    *ps = (k / 3) * 0.5;
    *pt = (k % 3) * 0.5;
  };
  double os, ot, xs, xt, ys, yt;
  st_of(tb[0], &os, &ot);
  st_of(tb[6], &xs, &xt);
  st_of(tb[2], &ys, &yt);
  const double x = d->params[slot][j][0], y = d->params[slot][j][1];
  *s = os + x * (xs - os) + y * (ys - os);
  *t = ot + x * (xt - ot) + y * (yt - ot);
}

// Checks that each of the region's four edges holds exactly L + 1 distinct boundary vertices
// at k / L along it. Boundary vertices: rows 0 and R, and each row's first and last.
void expect_edges_split(const patchdata* d, int slot, float t0, float s0, float tw, float sw,
                        const int* L, double tol) {
  const int n = d->vertex_count[slot];
  const float x0 = d->params[slot][0][0];
  std::vector<int> starts;
  for (int j = 0; j < n; ++j)
    if (d->params[slot][j][0] == x0) starts.push_back(j);
  std::set<int> boundary;
  for (size_t r = 0; r < starts.size(); ++r) {
    const int first = starts[r];
    const int last = (r + 1 < starts.size() ? starts[r + 1] : n) - 1;
    boundary.insert(first);
    boundary.insert(last);
    if (r == 0 || r + 1 == starts.size())
      for (int j = first; j <= last; ++j) boundary.insert(j);
  }
  // Edge e: fixed coordinate (0 = s, 1 = t), its value, and the other coordinate's range.
  const struct {
    int fixed;
    double at, from, span;
  } edges[4] = {{0, s0, t0, tw}, {1, t0, s0, sw}, {1, t0 + tw, s0, sw}, {0, s0 + sw, t0, tw}};
  for (int e = 0; e < 4; ++e) {
    std::vector<double> along;
    for (int j : boundary) {
      double s, t;
      region_st(d, slot, j, &s, &t);
      const double fixed = edges[e].fixed == 0 ? s : t, other = edges[e].fixed == 0 ? t : s;
      if (std::fabs(fixed - edges[e].at) > tol) continue;
      // Distance along the edge as a fraction of its length, so quadrants and the whole patch are
      // checked against the same k / L.
      const double u = (other - edges[e].from) / edges[e].span;
      bool seen = false;
      for (double a : along) seen = seen || std::fabs(a - u) <= tol;
      if (!seen) along.push_back(u);
    }
    // An ASSERT leaves only this helper. The calling test has to look at HasFatalFailure to stop
    // as well.
    ASSERT_EQ(static_cast<int>(along.size()), L[e] + 1)
        << "edge " << e << " levels " << L[0] << L[1] << L[2] << L[3] << " slot " << slot;
    std::sort(along.begin(), along.end());
    for (int k = 0; k <= L[e]; ++k)
      ASSERT_NEAR(along[k], static_cast<double>(k) / L[e], tol) << "edge " << e;
  }
}

// ---------------------------------------------------------------- tessellation

TEST(PatchTables, QuadrantLevelsAreTheHalfEdgesOfThatQuadrant) {
  for (int q = 0; q < 4; ++q) {
    std::set<int> expect, got;
    for (int h = 0; h < 12; ++h)
      if (patch_half_edges[h].quadrants & (1 << q)) expect.insert(h);
    for (uint8_t h : patch_slot_regions[q].edge) got.insert(h);
    EXPECT_EQ(got, expect) << "quadrant " << q;
  }
}

// Fixes, for sample levels, how the tessellator turns the grid. In {2, 3, 1, 5} the table starts
// at point 6 and x runs to point 8, so the first row lies on the edge of level 5 and the last on
// the edge of level 2. The other two edges, 3 and 1, give 3 + 1 rows. Rows of 5, 4, 3 and 2
// segments make 18 vertices. Each strip takes two indices per vertex of its longer row: 12 + 10 +
// 8 = 30.
TEST_F(PatchTest, DecisionTreeTable) {
  const struct {
    int L[4];
    uint8_t table[9];
    int vertices, strips, indices;
  } rows[] = {
      {{2, 5, 3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 26, 4, 44},
      {{2, 3, 1, 5}, {6, 3, 0, 7, 4, 1, 8, 5, 2}, 18, 3, 30},
      {{4, 5, 2, 3}, {6, 7, 8, 3, 4, 5, 0, 1, 2}, 23, 4, 40},
      {{5, 3, 2, 4}, {0, 3, 6, 1, 4, 7, 2, 5, 8}, 22, 3, 34},
      {{2, 1, 5, 4}, {2, 1, 0, 5, 4, 3, 8, 7, 6}, 20, 4, 36},
      {{2, 1, 4, 5}, {8, 5, 2, 7, 4, 1, 6, 3, 0}, 23, 4, 40},
      {{4, 2, 5, 3}, {8, 7, 6, 5, 4, 3, 2, 1, 0}, 23, 4, 40},
      {{5, 2, 4, 3}, {2, 5, 8, 1, 4, 7, 0, 3, 6}, 26, 4, 44},
      {{1, 3, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 12, 2, 16},
      {{2, 3, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 2, 14},
      {{1, 2, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 8, 2, 12},
      {{2, 2, 1, 1}, {6, 7, 8, 3, 4, 5, 0, 1, 2}, 8, 2, 12},
      {{2, 1, 3, 2}, {8, 7, 6, 5, 4, 3, 2, 1, 0}, 9, 2, 14},
      {{1, 1, 2, 2}, {8, 5, 2, 7, 4, 1, 6, 3, 0}, 8, 2, 12},
      {{2, 1, 2, 1}, {2, 5, 8, 1, 4, 7, 0, 3, 6}, 8, 2, 12},
      {{4, 4, 4, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 25, 4, 40},
  };
  for (const auto& r : rows) {
    Tess t;
    t.run(4, 0, 0, 1, 1, r.L[0], r.L[1], r.L[2], r.L[3]);
    SCOPED_TRACE(::testing::Message() << r.L[0] << r.L[1] << r.L[2] << r.L[3]);
    EXPECT_EQ(table_of(t.d, 4), std::vector<int>(r.table, r.table + 9));
    EXPECT_EQ(t.d->vertex_count[4], r.vertices);
    EXPECT_EQ(t.d->vbuf[4].prim_count, r.strips);
    EXPECT_EQ(t.d->vbuf[4].index_count, r.indices);
    // The levels are kept in the caller's order, not in the turned one.
    EXPECT_EQ(t.d->mesh_levels[4][0], r.L[0]);
    EXPECT_EQ(t.d->mesh_levels[4][3], r.L[3]);
  }
}

TEST_F(PatchTest, TessellationRowsOfTheExamples) {
  Tess t;
  // Row 0 lies on the edge of level 6 and the last row on the edge of level 3. Four steps between
  // them satisfy the edge of level 4.
  t.run(4, 0, 0, 1, 1, 2, 6, 3, 4);
  EXPECT_EQ(row_segments(t.d, 4), (std::vector<int>{6, 5, 5, 4, 3}));
  EXPECT_EQ(t.d->vertex_count[4], 28);
  // The rows start on the edge of level 2, which has only three places for five rows, so 0 and 0.5
  // are used twice. They end on the edge of level 4, where each row has its own place.
  const float first_t[5] = {0, 0, 0.5f, 0.5f, 1}, last_t[5] = {0, 0.25f, 0.5f, 0.75f, 1};
  int j = 0, r = 0;
  for (int seg : row_segments(t.d, 4)) {
    EXPECT_NEAR(t.d->params[4][j][1], first_t[r], 1e-6);
    EXPECT_NEAR(t.d->params[4][j + seg][1], last_t[r], 1e-6);
    EXPECT_NEAR(t.d->params[4][j + seg][0], 1.0f, 1e-6);
    j += seg + 1;
    ++r;
  }

  Tess one;
  one.run(4, 0, 0, 1, 1, 1, 1, 1, 1);
  ASSERT_EQ(one.d->vertex_count[4], 4);
  ASSERT_EQ(one.d->vbuf[4].index_count, 4);
  const uint32_t* ix = one.d->vbuf[4].indices;
  // Vertices 0 and 1 form the first row and 2 and 3 the second. The strip starts in the second row
  // and alternates between the two.
  EXPECT_EQ(std::vector<uint32_t>(ix, ix + 4), (std::vector<uint32_t>{2, 0, 3, 1}));
}

// Tries all 4096 combinations of levels 1 to 8 in each slot, then random large ones. If an edge
// were split into anything but its own level, a neighbour with the same level would not meet it
// and a crack would open.
TEST_F(PatchTest, EveryEdgeIsSplitIntoItsLevel) {
  Tess t;
  for (int slot = 0; slot < 5; ++slot) {
    const PatchSlotRegion& g = patch_slot_regions[slot];
    for (int a = 1; a <= 8; ++a)
      for (int b = 1; b <= 8; ++b)
        for (int c = 1; c <= 8; ++c)
          for (int e = 1; e <= 8; ++e) {
            const int L[4] = {a, b, c, e};
            t.run(slot, g.t0, g.s0, g.tw, g.sw, a, b, c, e);
            expect_edges_split(t.d, slot, g.t0, g.s0, g.tw, g.sw, L, 1e-6);
            if (HasFatalFailure()) return;
          }
  }
  srand(1);
  for (int i = 0; i < 300; ++i) {
    const int slot = rand() % 5;
    const PatchSlotRegion& g = patch_slot_regions[slot];
    // 196 is twice the level cap of 98, the most a whole-patch edge can get from two half edges.
    const int L[4] = {1 + rand() % 196, 1 + rand() % 196, 1 + rand() % 196, 1 + rand() % 196};
    t.run(slot, g.t0, g.s0, g.tw, g.sw, L[0], L[1], L[2], L[3]);
    // The finest step is 1 / 196, about 0.005, so this looser tolerance still tells neighbouring
    // vertices apart.
    expect_edges_split(t.d, slot, g.t0, g.s0, g.tw, g.sw, L, 2e-5);
    if (HasFatalFailure()) return;
  }
}

// Positions of the built slot's vertices on the region edge t = at (within 1e-7 of it),
// ordered by s.
std::vector<std::vector<float>> positions_on_t(const patchdata* d, int slot, double at) {
  std::map<double, std::vector<float>> by_s;
  for (int j = 0; j < d->vertex_count[slot]; ++j) {
    double s, t;
    region_st(d, slot, j, &s, &t);
    if (std::fabs(t - at) > 1e-7) continue;
    const float* pos = d->vbuf[slot].arrays[0] + 3 * j;
    bool seen = false;
    for (auto& kv : by_s) seen = seen || std::fabs(kv.first - s) < 1e-7;
    if (!seen) by_s[s] = {pos[0], pos[1], pos[2]};
  }
  std::vector<std::vector<float>> out;
  for (auto& kv : by_s) out.push_back(kv.second);
  return out;
}

// Two patches that share three control points and the level of that edge must produce the same
// seam vertices, whatever their other edges do. The levels of the other edges differ on purpose.
TEST_F(PatchTest, SharedEdgesGiveTheSameVertices) {
  srand(1);
  auto random_patch = [&] {
    patchstruct* p = make(UNLIT);
    for (auto& v : p->cv)
      for (int i = 0; i < 3; ++i) v[i] = static_cast<float>(rand() % 2000) / 100.0f - 10.0f;
    return p;
  };
  patchstruct* a = random_patch();
  patchstruct* b = random_patch();
  // a's column 2 (t = 1) is b's column 0 (t = 0).
  for (int r = 0; r < 3; ++r) memcpy(b->cv[3 * r], a->cv[3 * r + 2], 3 * sizeof(float));
  // Builds a slot as the refresh does: its levels changed, so every float is stale.
  auto gen = [](patchstruct* p, int slot, int l0, int l1, int l2, int l3) {
    const PatchSlotRegion& g = patch_slot_regions[slot];
    // patch_gen_mesh is called directly, without the level step that would mark the floats.
    // Marking them all here makes it write every channel afresh.
    patchdata_get(p)->dirty[slot] = static_cast<uint32_t>(material_vertex_mask(p->set.kind));
    patch_gen_mesh(p, slot, g.t0, g.s0, g.tw, g.sw, l0, l1, l2, l3);
  };
  for (int L = 1; L <= 9; ++L) {
    // L is the third level for a, its edge t = 1, and the second for b, its edge t = 0.
    gen(a, 4, 3, 7, L, 5);
    gen(b, 4, 6, L, 2, 4);
    const auto ea = positions_on_t(a->data, 4, 1.0), eb = positions_on_t(b->data, 4, 0.0);
    ASSERT_EQ(ea.size(), static_cast<size_t>(L + 1));
    ASSERT_EQ(eb.size(), ea.size());
    // The coordinates span 20 units, so the tolerance is 1e-5 of that range.
    for (size_t k = 0; k < ea.size(); ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(ea[k][i], eb[k][i], 1e-5 * 20) << "L " << L;
    // The whole patch at 2L against the neighbour's quadrants 0 and 2 at L each.
    gen(a, 4, 3, 7, 2 * L, 5);
    gen(b, 0, 2, L, 3, 4);
    gen(b, 2, 4, L, 1, 2);
    auto whole = positions_on_t(a->data, 4, 1.0);
    auto halves = positions_on_t(b->data, 0, 0.0);
    auto lower = positions_on_t(b->data, 2, 0.0);
    // The middle vertex ends quadrant 0 and starts quadrant 2. Dropping one copy leaves (L + 1) +
    // (L + 1) - 1 = 2L + 1, as on the whole edge.
    halves.insert(halves.end(), lower.begin() + 1, lower.end());
    ASSERT_EQ(whole.size(), halves.size());
    for (size_t k = 0; k < whole.size(); ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(whole[k][i], halves[k][i], 1e-5 * 20);
  }
}

TEST_F(PatchTest, InterpolationAndMasks) {
  patchstruct* p = make(TWOTEX);
  srand(2);
  for (auto& v : p->cv)
    for (int i = 0; i < 10; ++i) v[i] = static_cast<float>(rand() % 1000) / 1000.0f;
  // With level 2 on each side the mesh vertices fall exactly on the nine control points, where the
  // surface must return the given values.
  patch_gen_mesh(p, 4, 0, 0, 1, 1, 2, 2, 2, 2);
  patchdata* d = p->data;
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->vertex_count[4], 9);
  const YVertexBuffer& b = d->vbuf[4];
  for (int j = 0; j < 9; ++j) {
    // Equal levels leave the grid unturned, so doubling and rounding the parameters gives the
    // control point directly: (0.5, 1) becomes 1 * 3 + 2 = 5.
    const int k = static_cast<int>(std::lround(d->params[4][j][0] * 2)) * 3 +
                  static_cast<int>(std::lround(d->params[4][j][1] * 2));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.arrays[0][3 * j + i], p->cv[k][i], 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.arrays[3][3 * j + i], p->cv[k][3 + i], 1e-6);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(b.arrays[6][2 * j + i], p->cv[k][6 + i], 1e-6);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(b.arrays[8][2 * j + i], p->cv[k][8 + i], 1e-6);
  }
  // A colour-only update leaves the position bytes alone.
  const std::vector<float> before(b.arrays[0], b.arrays[0] + 27);
  for (auto& v : p->cv) {
    v[0] += 1;
    v[3] += 1;
  }
  // Bit i of the mask stands for float i of a point, so 0x38 selects 3, 4 and 5, the colour. The
  // positions were changed above as well, and they must stay old in the buffer because their bits
  // are not in the mask.
  patch_gen_update(p, d, 4, 0x38);
  EXPECT_EQ(std::vector<float>(b.arrays[0], b.arrays[0] + 27), before);
  EXPECT_NEAR(b.arrays[3][0], p->cv[d->table[4][0]][3], 1e-6);
}

TEST_F(PatchTest, FlatFans) {
  patchstruct* p = make(UNLIT);
  patch_gen_mesh(p, 4, 0, 0, 1, 1, 2, 2, 2, 2);
  const int32_t usage = patch_cache_usage();
  EXPECT_EQ(usage, 9);
  patch_gen_flat(p, 4);
  const YVertexBuffer& b = p->data->vbuf[4];
  ASSERT_EQ(b.vertex_count, 10);
  ASSERT_EQ(b.prim_count, 1);
  EXPECT_EQ(b.prims[0].kind, 2);
  // The centre point, then the eight points of the rim, then the first rim point again to close
  // the fan.
  const int order[10] = {4, 3, 0, 1, 2, 5, 8, 7, 6, 3};
  for (int i = 0; i < 10; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(b.arrays[0][3 * i + c], p->cv[order[i]][c]);
  // The fan replaces what is drawn but not what is accounted. The vertex count of the mesh and the
  // cache usage stay, while level 0 records that the slot no longer holds a mesh with real levels.
  EXPECT_EQ(p->data->vertex_count[4], 9);  // left as it was
  EXPECT_EQ(patch_cache_usage(), usage);
  EXPECT_EQ(p->data->mesh_levels[4][0], 0);
  EXPECT_EQ(p->data->dirty[4], 0u);
}

// ---------------------------------------------------------------- levels and meshes

TEST_F(PatchTest, LevelsAndMeshesByDistance) {
  patchstruct* p = make(UNLIT);
  const struct {
    float D;
    std::vector<int> levels;
    bool whole;
    int need;
    int usage;
  } rows[] = {
      {30, std::vector<int>(12, 1), true, 16, 0},
      {10, std::vector<int>(12, 2), true, 16, 25},
      {3, std::vector<int>(12, 3), true, 16, 49},
      {1.5f, {3, 3, 4, 4, 3, 3, 4, 3, 4, 3, 3, 3}, false, 15, 141},
      {1.3f, std::vector<int>(12, 4), true, 16, 173},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.D);
    eye_at(1, 1, r.D);
    EXPECT_EQ(leaf(p), 1);
    patchdata* d = p->data;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(levels_of(d), r.levels);
    EXPECT_EQ((d->state & PATCHDATA_WHOLE) != 0, r.whole);
    EXPECT_EQ(d->need_draw, r.need);
    EXPECT_EQ(patch_cache_usage(), r.usage);
    if (r.D == 30) {
      EXPECT_EQ(d->flat[4], 1);
      EXPECT_EQ(d->vbuf[4].vertex_count, 10);
    }
    if (r.D == 1.5f) {
      EXPECT_EQ(table_of(d, 0), (std::vector<int>{8, 5, 2, 7, 4, 1, 6, 3, 0}));
      EXPECT_EQ(table_of(d, 1), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
      EXPECT_EQ(table_of(d, 2), (std::vector<int>{2, 5, 8, 1, 4, 7, 0, 3, 6}));
      EXPECT_EQ(table_of(d, 3), (std::vector<int>{6, 7, 8, 3, 4, 5, 0, 1, 2}));
      for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(d->vertex_count[q], 23);
        EXPECT_EQ(row_segments(d, q), (std::vector<int>{4, 4, 4, 3, 3}));
      }
    }
  }
}

TEST_F(PatchTest, LevelRules) {
  patchstruct* p = make(UNLIT);
  // Detail factor 0: everything level 1 and the whole-patch fan.
  patch_lod = 0;
  eye_at(1, 1, 3);
  leaf(p);
  EXPECT_EQ(levels_of(p->data), std::vector<int>(12, 1));
  EXPECT_EQ(p->data->need_draw, 16);
  EXPECT_EQ(p->data->vbuf[4].vertex_count, 10);

  // A factor change recomputes the levels; when none changes no buffer is touched.
  patch_lod = 220;
  eye_at(1, 1, 10);
  leaf(p);
  // The array address, the draw counter and the dirty mask together show whether the slot was
  // touched. The new factor has to be recorded all the same, or the levels would be computed again
  // in each later frame.
  const float* arrays = p->data->vbuf[4].arrays[0];
  const uint8_t counter = p->data->vbuf[4].draw_counter;
  patch_lod = 221;
  leaf(p);
  EXPECT_EQ(p->data->factor_used, 221.0f);
  EXPECT_EQ(levels_of(p->data), std::vector<int>(12, 2));
  EXPECT_EQ(p->data->vbuf[4].arrays[0], arrays);
  EXPECT_EQ(p->data->vbuf[4].draw_counter, counter);
  EXPECT_EQ(p->data->dirty[4], 0u);

  // Closer: quadrants built, the whole-patch slot left alone.
  patch_lod = 220;
  eye_at(1, 1, 3);
  leaf(p);
  const float* whole = p->data->vbuf[4].arrays[0];
  eye_at(1, 1, 1.5f);
  leaf(p);
  EXPECT_EQ(p->data->vbuf[4].arrays[0], whole);
  // 49 is the mesh from distance 3, still there although the quadrants are drawn now.
  EXPECT_EQ(p->data->vertex_count[4], 49);
  for (int q = 0; q < 4; ++q) EXPECT_EQ(p->data->vertex_count[q], 23);

  // A zero tangent makes the denominator 0: x = 220 * 0.38 = 83.6, level trunc(ln 84.6) = 4.
  eye_set_fov(&eye_, 0);
  eye_at(1, 1, 10);
  leaf(p, 0);
  EXPECT_EQ(levels_of(p->data), std::vector<int>(12, 4));

  // A level computed above 98 is stored as 98.
  EXPECT_EQ(patch_edge_lod(p, p->data, std::exp(100.0), 1.0, 0, 1), 1);
  EXPECT_EQ(p->data->levels[0], 98);
  EXPECT_EQ(p->data->dirty[0], static_cast<uint32_t>(material_vertex_mask(UNLIT)));
  EXPECT_EQ(p->data->dirty[4], static_cast<uint32_t>(material_vertex_mask(UNLIT)));
  EXPECT_EQ(patch_edge_lod(p, p->data, std::exp(100.0), 1.0, 0, 1), 0);
  EXPECT_EQ(patch_edge_lod(p, p->data, kNaN, 1.0, 0, 1), 1);
  EXPECT_EQ(p->data->levels[0], 1);
}

TEST_F(PatchTest, ExtremeDetailFactors) {
  const struct {
    float lod;
    int level;
    int slot4;
  } rows[] = {{0, 1, 10}, {1e30f, 65, 131 * 131}, {kInf, 98, 197 * 197}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lod);
    patchstruct* p = make(UNLIT);
    patch_lod = r.lod;
    eye_at(1, 1, 10);
    EXPECT_EQ(leaf(p), 1);
    EXPECT_EQ(levels_of(p->data), std::vector<int>(12, r.level));
    EXPECT_EQ(p->data->vbuf[4].vertex_count, r.slot4);
    if (r.level > 1) {
      // One mesh of 17161 vertices exceeds the whole budget of 10000. The entry being built must
      // survive, since the queued item needs it.
      EXPECT_EQ(patch_cache_usage(), r.slot4);  // past the budget, nothing evicted
      EXPECT_NE(p->data, nullptr);
    }
    patch_free(p);
    forget(p);
    EXPECT_EQ(patch_cache_usage(), 0);
  }
}

// With the eye, the placement and the patch unchanged, the patch is still queued each frame but
// nothing is marked dirty and the positions stay as they were.
TEST_F(PatchTest, SteadyFramesWriteNothing) {
  patchstruct* p = make(UNLIT);
  eye_at(1, 1, 3);
  leaf(p);
  std::vector<float> pos(p->data->vbuf[4].arrays[0], p->data->vbuf[4].arrays[0] + 49 * 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(leaf(p), 1);
    EXPECT_EQ(p->data->dirty[4], 0u);
  }
  EXPECT_EQ(std::vector<float>(p->data->vbuf[4].arrays[0], p->data->vbuf[4].arrays[0] + 49 * 3),
            pos);
}

// ---------------------------------------------------------------- facing, culling, normals

TEST_F(PatchTest, FacingAndCulling) {
  patchstruct* p = make(UNLIT);
  eye_set_rot(&eye_, 0, 0, kPi);
  eye_at(1, 1, -10);
  EXPECT_EQ(leaf(p), 0);  // one-sided, from behind
  EXPECT_EQ(patch_set_two_sided(p, 1), 1);
  // Changing the flag has to discard the stored facing by itself, as no movement of the eye would
  // trigger a new test.
  EXPECT_EQ(leaf(p), 1);  // the eye did not move
  EXPECT_EQ(patch_set_two_sided(p, 0), 1);
  EXPECT_EQ(leaf(p), 0);
  // Without perspective a one-sided patch is drawn even from behind. The eye is moved slightly so
  // that the facing is worked out again.
  eye_.perspective = 0;
  eye_at(1, 1, -10.5f);
  EXPECT_EQ(leaf(p), 1);
  eye_.perspective = 1;

  // Hand-set computed normals: points 0, 1, 3, 4 face -z, so quadrant 0 faces away from an
  // eye in front.
  eye_set_rot(&eye_, 0, 0, 0);
  eye_at(1, 1, 10);
  leaf(p);
  patchdata* d = p->data;
  for (int k : {0, 1, 3, 4}) d->normals[k][2] = -1;
  // The normals were edited behind the cache's back, so the stored facing must be declared stale
  // before the test is repeated.
  patch_eye_stale();
  patch_backface_quadrants(p, d, &eye_, &pose_);
  EXPECT_EQ(d->state & PATCHDATA_AWAY, 1);
  patch_refresh(p, d, &eye_, &pose_, 0, nullptr);
  // 2 + 4 + 8: quadrant 0 is left out. The levels alone would allow the whole-patch mesh, but that
  // would draw the hidden quadrant too.
  EXPECT_EQ(d->need_draw, 14);
  EXPECT_NE(d->state & PATCHDATA_WHOLE, 0);

  // Culling: wholly outside one plane, larger than the view, and cull flag 0.
  patchstruct* far = make(UNLIT);
  for (auto& v : far->cv) v[0] += 100;
  // 2 means wholly outside and drops the patch, 1 means it may be seen. With the cull flag 0 the
  // test is skipped and the patch is drawn.
  EXPECT_EQ(patch_cull(far, &eye_, &pose_), 2);
  EXPECT_EQ(leaf(far), 0);
  EXPECT_EQ(leaf(far, 0), 1);
  // The same eye and placement records, moved: the planes follow each of them.
  eye_at(101, 1, 10);
  EXPECT_EQ(patch_cull(far, &eye_, &pose_), 1);
  EXPECT_EQ(patch_cull(p, &eye_, &pose_), 2);
  // Moving the placement by 100 carries p to x = 100 to 102, in front of the eye at 101, and far
  // to 200 to 202. This shows that stored planes are not reused for a changed placement.
  pose_.x = 100;
  EXPECT_EQ(patch_cull(p, &eye_, &pose_), 1);
  EXPECT_EQ(patch_cull(far, &eye_, &pose_), 2);
  orientation_head(&pose_, kPi);  // turned about y: x goes to -x
  EXPECT_EQ(patch_cull(far, &eye_, &pose_), 2);
  // After the half turn far covers -102 to -100 before the shift. Adding 201 brings it to 99 to
  // 101, back before the eye.
  pose_.x = 201;
  pose_.z = 0;
  EXPECT_EQ(patch_cull(far, &eye_, &pose_), 1);
  orientation_init(&pose_);
  eye_at(1, 1, 10);
  patchstruct* big = make(UNLIT, false, -5);
  for (auto& v : big->cv) {
    v[0] = (v[0] - 1) * 100 + 1;
    v[1] = (v[1] - 1) * 100 + 1;
  }
  big->cv[4][0] = 500;  // no point inside, and no plane holding all nine
  // A patch is culled only if a single plane has all nine points outside. No point being in view
  // is not enough, because the middle of a large patch can still cross it.
  EXPECT_EQ(patch_cull(big, &eye_, &pose_), 1);
  YEye bare;
  eye_init(&bare);
  // With no planes nothing can rule the patch out, so it counts as visible.
  bare.view.plane_count = 0;
  EXPECT_EQ(patch_cull(far, &bare, &pose_), 1);
}

// The facing has to be tested again for a simple patch as well when the eye comes round to the
// front. Otherwise the answer from behind would hide it for good.
TEST_F(PatchTest, SimpleOneSidedPatchFollowsTheEye) {
  patchstruct* p = make(UNLIT);
  patch_set_simple(p, 1);
  eye_set_rot(&eye_, 0, 0, kPi);
  eye_at(1, 1, -10);
  EXPECT_EQ(leaf(p), 0);
  eye_set_rot(&eye_, 0, 0, 0);
  eye_at(1, 1, 10);
  EXPECT_EQ(leaf(p), 1);
}

TEST_F(PatchTest, TurnedToTheMirroredHeadingIsSeenAsChanged) {
  patchstruct* p = make(UNLIT);
  eye_at(1, 1, 10);
  orientation_head(&pose_, 0.3f);
  leaf(p);
  const uint8_t before = p->data->state & PATCHDATA_AWAY;
  orientation_init(&pose_);
  // Headings 0.3 and pi - 0.3 have the same sine and opposite cosines. A check that looked only at
  // the sine would take the placement as unchanged and keep the old facing.
  orientation_head(&pose_, kPi - 0.3f);
  leaf(p);
  EXPECT_NE(p->data->state & PATCHDATA_AWAY, before);  // facing recomputed
}

TEST_F(PatchTest, DegenerateNormals) {
  patchstruct* p = make(UNLIT);
  // Three coinciding points leave row 0 without a direction, so a plain cross product there has no
  // length. Each normal must still come out with length 1.
  for (int k : {1, 2}) memcpy(p->cv[k], p->cv[0], 3 * sizeof(float));
  float n[9][3];
  patch_calc_normals(p, n, 0, 2, nullptr, nullptr);
  for (int k = 0; k < 9; ++k) {
    const float len = std::sqrt(n[k][0] * n[k][0] + n[k][1] * n[k][1] + n[k][2] * n[k][2]);
    EXPECT_NEAR(len, 1.0f, 1e-5) << k;
  }
  for (auto& v : p->cv) v[0] = v[1] = v[2] = 3;
  patch_calc_normals(p, n, 0, 2, nullptr, nullptr);
  // With all nine points in one place there is no direction at all, and the normals fall back to
  // +z.
  for (auto& v : n) EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 0, 1}));
  eye_at(3, 3, 10);
  EXPECT_EQ(leaf(p, 0), 1);  // a degenerate fan is still drawn
}

// Pushes NaN and both infinities through the setters of positions, colours and texture
// coordinates. Levels must stay within 1 to 98, since they size the meshes, and computed normals
// must stay finite.
TEST_F(PatchTest, NonFiniteInputsKeepLevelsAndNormalsSound) {
  const float bad[] = {kNaN, kInf, -kInf};
  for (float v : bad) {
    patchstruct* p = make(TEX_SPEC);
    eye_at(1, 1, 10);
    leaf(p);
    const float run[9] = {v, v, v, 1, v, 2, v, v, v};
    patch_set_xyz_n(p, 0, 3, run);
    patch_set_xyz(p, 4, v, v, v);
    patch_set_rgb(p, 5, v, v, v);
    patch_set_rgb_n(p, 6, 3, run);
    patch_set_st(p, 0, 4, v, v);
    patch_set_st_n(p, 0, 0, 3, run);
    leaf(p, 0);
    for (int l : levels_of(p->data)) {
      EXPECT_GE(l, 1);
      EXPECT_LE(l, 98);
    }
    for (auto& n : p->data->normals)
      for (float c : n) EXPECT_TRUE(std::isfinite(c));
    patch_set_cnorm_n(p, 0, 3, run);
    EXPECT_GE(leaf(p, 0), 0);
  }
}

TEST_F(PatchTest, UndefinedRowsQueueNothingAndRefuseTextureSlots) {
  // Replaces the table built in SetUp, which the next test builds again.
  material_build(0, 0);  // row 5 undefined without multitexturing
  for (int kind : {5, 21, 22, 23, 24, 25, 255}) {
    SCOPED_TRACE(kind);
    patchstruct* p = make(kind);
    eye_at(1, 1, 10);
    EXPECT_EQ(leaf(p), 0);
    // The leaf work gives up before it asks for a cache entry. Texture names and coordinates are
    // refused because their place depends on the material row, whereas positions and colours do
    // not need one and are still accepted.
    EXPECT_EQ(p->data, nullptr);
    EXPECT_EQ(patch_set_texname(p, 0, "textures/a.sgi"), 0);
    EXPECT_EQ(patch_set_st(p, 0, 0, 1, 1), 0);
    const char* name = nullptr;
    EXPECT_EQ(patch_get_texname(p, 0, &name), 0);
    EXPECT_EQ(patch_set_xyz(p, 0, 5, 5, 5), 1);
    EXPECT_EQ(patch_set_rgb(p, 0, 0, 0, 0), 1);
  }
}

// ---------------------------------------------------------------- records

TEST_F(PatchTest, SetterTable) {
  patchstruct* p = make(TEX_SPEC);
  eye_at(1, 1, 10);
  leaf(p);
  patchdata* d = p->data;
  ASSERT_NE(d, nullptr);
  // Clears the marks left by the first leaf work, so that a bit seen later comes from the setter
  // under test.
  for (uint32_t& m : d->dirty) m = 0;
  auto all_dirty = [&](uint32_t bits) {
    for (uint32_t m : d->dirty)
      if ((m & bits) != bits) return false;
    return true;
  };

  EXPECT_EQ(patch_set_rgb(p, 0, -0.2f, 0.5f, 1.7f), 1);
  // Values are clamped to 0 to 1 and rounded to bytes: 0.5 * 255 = 127.5 becomes 128, which reads
  // back as 128 / 255 = 0.50196.
  EXPECT_EQ(std::vector<int>(p->rgb[0], p->rgb[0] + 3), (std::vector<int>{0, 128, 255}));
  float out[3];
  ASSERT_EQ(patch_get_rgb(p, 0, out), 1);
  EXPECT_NEAR(out[1], 0.50196f, 1e-5);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_NE(d->state & PATCHDATA_COLOURS_STALE, 0);
  const uint8_t state = d->state;
  // The same colour again gives the same bytes, so the setter returns 0 and leaves the state
  // alone.
  EXPECT_EQ(patch_set_rgb(p, 0, -0.2f, 0.5f, 1.7f), 0);
  EXPECT_EQ(d->state, state);

  leaf(p);
  EXPECT_EQ(patch_set_xyz(p, 4, 1, 1, 0), 0);
  // 192 is both flags set: setting a point to its own position keeps geometry and normals valid. A
  // real change clears both, so the next leaf work computes them again.
  EXPECT_EQ(d->state & (PATCHDATA_GEOMETRY | PATCHDATA_NORMALS), 192);
  EXPECT_EQ(patch_set_xyz(p, 4, 1, 1, 0.5f), 1);
  EXPECT_EQ(d->state & (PATCHDATA_GEOMETRY | PATCHDATA_NORMALS), 0);
  leaf(p);
  // A NaN given to the single-point setter changes nothing, while the run setter below stores it.
  EXPECT_EQ(patch_set_xyz(p, 4, kNaN, 1, 0.5f), 0);
  EXPECT_EQ(p->cv[4][0], 1.0f);

  float run[9] = {0, 0, 0, 1, 7, 0, kNaN, 0, 0};
  EXPECT_EQ(patch_set_xyz_n(p, 0, 3, run), 1);
  EXPECT_EQ(p->cv[1][1], 7.0f);
  EXPECT_TRUE(std::isnan(p->cv[2][0]));
  EXPECT_EQ(d->state & (PATCHDATA_GEOMETRY | PATCHDATA_NORMALS), 0);
  // Puts the flat grid back by hand, so that the normals taken next come from sound positions.
  p->cv[1][1] = 0;
  p->cv[2][0] = 2;
  p->cv[4][2] = 0;
  leaf(p);
  for (uint32_t& m : d->dirty) m = 0;

  float normal[3];
  memcpy(normal, d->normals[0], sizeof normal);
  EXPECT_EQ(patch_get_cnorm(p, 0, out), 0);
  EXPECT_EQ(patch_set_cnorm(p, 0, normal[0], normal[1], normal[2]), 1);
  EXPECT_NE(p->flags & PATCH_NORMALS, 0);
  // The first explicit normal switches the whole patch to explicit normals. The other eight points
  // take over the computed ones, so their shading does not jump.
  for (int k = 1; k < 9; ++k)
    EXPECT_EQ(std::vector<float>(p->cnorm[k], p->cnorm[k] + 3),
              std::vector<float>(d->normals[k], d->normals[k] + 3));
  EXPECT_TRUE(all_dirty(0xC0));
  EXPECT_NE(d->state & PATCHDATA_COLOURS_STALE, 0);

  EXPECT_EQ(patch_set_st(p, 0, 4, 0.25f, 0.75f), 1);
  // For this row the caller's channel 0 is stored in floats 8 and 9, hence the dirty bits 0x300.
  // It offers no second channel, so index 1 is refused.
  EXPECT_EQ(p->cv[4][8], 0.25f);
  EXPECT_EQ(p->cv[4][9], 0.75f);
  EXPECT_TRUE(all_dirty(0x300));
  EXPECT_EQ(patch_set_st(p, 1, 4, 0.25f, 0.75f), 0);
  float st[2];
  EXPECT_EQ(patch_get_st(p, 1, 4, st), 0);
  ASSERT_EQ(patch_get_st(p, 0, 4, st), 1);
  EXPECT_EQ(st[1], 0.75f);

  EXPECT_EQ(patch_set_texname(p, 0, "textures/a.sgi"), 1);
  EXPECT_EQ(patch_set_texname(p, 0, "textures/a.sgi"), 1);
  EXPECT_EQ(patch_set_texname(p, 2, "textures/a.sgi"), 0);
  const char* name = nullptr;
  ASSERT_EQ(patch_get_texname(p, 0, &name), 1);
  EXPECT_STREQ(name, "textures/a.sgi");

  const float sentinel[3] = {9, 9, 9};
  memcpy(out, sentinel, sizeof out);
  EXPECT_EQ(patch_set_xyz(p, 9, 1, 1, 1), 0);
  EXPECT_EQ(patch_set_xyz(p, -1, 1, 1, 1), 0);
  // Points 8 and 9 would be written, and 9 is past the end, so the whole run is refused.
  EXPECT_EQ(patch_set_xyz_n(p, 8, 2, run), 0);
  EXPECT_EQ(patch_set_rgb_n(p, -1, 1, run), 0);
  EXPECT_EQ(patch_get_xyz(p, 9, out), 0);
  EXPECT_EQ(patch_get_xyz(p, -1, out), 0);
  // A getter that fails must not write to its output.
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(sentinel, sentinel + 3));

  d->state &= static_cast<uint8_t>(~PATCHDATA_COLOURS_STALE);
  EXPECT_EQ(patch_set_rgb(p, 1, kNaN, kNaN, kNaN), 1);
  // NaN is stored as byte 0.
  EXPECT_EQ(std::vector<int>(p->rgb[1], p->rgb[1] + 3), (std::vector<int>{0, 0, 0}));
  EXPECT_NE(d->state & PATCHDATA_COLOURS_STALE, 0);

  patchstruct* flat = make(FLAT);
  memcpy(out, sentinel, sizeof out);
  EXPECT_EQ(patch_get_rgb(flat, 0, out), 0);
  EXPECT_EQ(patch_get_cnorm(flat, 0, out), 0);
  EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(sentinel, sentinel + 3));
}

// Normals can be set before the patch was ever drawn. With no computed ones to take over, the
// other points get +z. The given length 2 is kept, and no cache entry is made for it.
TEST_F(PatchTest, ExplicitNormalsWithoutData) {
  patchstruct* p = make(UNLIT);
  EXPECT_EQ(patch_set_cnorm(p, 0, 0, 0, 2), 1);
  float n[3];
  ASSERT_EQ(patch_get_cnorm(p, 0, n), 1);
  EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 2}));
  ASSERT_EQ(patch_get_cnorm(p, 4, n), 1);
  EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(p->data, nullptr);
}

TEST_F(PatchTest, CopyHasItsOwnReferencesAndData) {
  patchstruct* src = make(TWOTEX);
  eye_at(1, 1, 10);
  leaf(src);
  std::vector<int32_t> refs;
  for (const YTextureRef& r : src->set.textures) refs.push_back(r.direct->refcount);
  patchstruct* dst = patch_alloc();
  patch_copy(dst, src);
  patches_.push_back(dst);
  EXPECT_EQ(dst->data, nullptr);
  EXPECT_EQ(dst->set.kind, TWOTEX);
  // The copy takes one reference more on each texture, so either patch can be freed first. It
  // starts without a cache entry and builds its own.
  for (int i = 0; i < MATERIAL_SLOTS; ++i) EXPECT_EQ(src->set.textures[i].direct->refcount, refs[i] + 1);
  patch_set_xyz(dst, 4, 5, 5, 5);
  EXPECT_EQ(src->cv[4][0], 1.0f);
  const int32_t made = patch_cache_created();
  leaf(dst);
  EXPECT_EQ(patch_cache_created(), made + 1);
  EXPECT_NE(dst->data, src->data);
}

TEST_F(PatchTest, CacheAccountingAndEviction) {
  eye_at(1, 1, 10);
  std::vector<patchstruct*> near, far;
  for (int i = 0; i < 10; ++i) near.push_back(make(UNLIT));
  // These lie 30 units from the eye and are drawn as fans, so they add nothing: usage is 10 * 25 =
  // 250.
  for (int i = 0; i < 3; ++i) far.push_back(make(UNLIT, false, -20));
  for (patchstruct* p : near) leaf(p);
  for (patchstruct* p : far) leaf(p);
  EXPECT_EQ(patch_cache_usage(), 250);
  patch_cache_evict(patch_cache_usage());
  EXPECT_EQ(patch_cache_usage(), 0);
  for (patchstruct* p : near) EXPECT_EQ(p->data, nullptr);
  const int32_t made = patch_cache_created();
  for (patchstruct* p : near) leaf(p);
  EXPECT_EQ(patch_cache_created(), made + 10);
  EXPECT_EQ(patch_cache_usage(), 250);
  patch_release(near[0]);
  EXPECT_EQ(patch_cache_usage(), 225);
  // The patch is still on the teardown list, which will free it once more, so it has to be a valid
  // record again.
  patch_init(near[0]);  // released references: make it whole again for the teardown
  name_textures(near[0]);

  // Shutdown past the budget frees every entry.
  patch_lod = 1e30f;
  leaf(near[1]);
  EXPECT_GT(patch_cache_usage(), 10000);
  patch_cache_shutdown();
  EXPECT_EQ(patch_cache_created() - created_, patch_cache_freed() - freed_);
  for (patchstruct* p : near) EXPECT_EQ(p->data, nullptr);
  // TearDown shuts the cache down again, so it is started once more here.
  patch_cache_init(10000);
}

// Simple patches draw without a counted mesh, so usage is 0. Turning the flag off drops the entry,
// and the next leaf work builds the 25-vertex mesh. Toggling both flags in each frame must never
// lose the patch.
TEST_F(PatchTest, FlagChangesInvalidateDerivedData) {
  patchstruct* p = make(UNLIT);
  eye_at(1, 1, 10);
  EXPECT_EQ(patch_set_simple(p, 1), 1);
  EXPECT_EQ(patch_set_simple(p, 1), 0);
  leaf(p);
  EXPECT_EQ(patch_cache_usage(), 0);
  EXPECT_EQ(patch_set_simple(p, 0), 1);
  EXPECT_EQ(p->data, nullptr);
  leaf(p);
  EXPECT_EQ(patch_cache_usage(), 25);
  for (int i = 0; i < 6; ++i) {  // toggled every frame
    patch_set_simple(p, i % 2);
    patch_set_two_sided(p, i % 2);
    EXPECT_EQ(leaf(p), 1);
  }
}

// ---------------------------------------------------------------- groups

patchgroup* make_group(int n) {
  patchgroup* g = patchgroup_alloc();
  memset(g, 0, sizeof *g);
  g->patches = static_cast<patchstruct*>(calloc(static_cast<size_t>(n), sizeof(patchstruct)));
  g->flags = static_cast<uint8_t*>(calloc(static_cast<size_t>(n), 1));
  g->count = n;
  return g;
}

// Gives the same grid as make, but in place, because the patches of a group sit in one array.
void fill_f(patchstruct* p, int32_t kind) {
  patch_init(p);
  p->set.kind = static_cast<uint8_t>(kind);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      p->cv[3 * r + c][0] = static_cast<float>(c);
      p->cv[3 * r + c][1] = static_cast<float>(r);
      p->cv[3 * r + c][2] = 0;
    }
}

TEST_F(PatchTest, GroupVisibilityAndOwnTests) {
  patchgroup* g = make_group(2);
  for (int i = 0; i < 2; ++i) {
    fill_f(&g->patches[i], UNLIT);
    name_textures(&g->patches[i]);
  }
  for (auto& v : g->patches[1].cv) v[0] += 100;
  eye_at(1, 1, 10);
  graphworkstate st = state();
  patchgroup_leafwork(g, &eye_, &st, 1);
  // One item for the whole group would not show which patches take part. The count is one for each
  // visible patch, and the one out of view gets neither flags nor a cache entry.
  EXPECT_EQ(queued(), 1);
  draw_reset_for_tests();
  EXPECT_EQ(g->flags[0] & 3, 3);
  EXPECT_EQ(g->flags[1], 0);
  EXPECT_EQ(g->patches[1].data, nullptr);

  for (auto& v : g->patches[1].cv) v[0] -= 100;  // back in view
  patchgroup_leafwork(g, &eye_, &st, 1);
  EXPECT_EQ(queued(), 2);
  draw_reset_for_tests();
  EXPECT_EQ(g->flags[1] & 3, 3);
  patchgroup_leafwork(g, &eye_, &st, 1);
  EXPECT_EQ(queued(), 2);
  draw_reset_for_tests();
  // Two meshes of 25 vertices. Drawing the group a second time adds nothing.
  EXPECT_EQ(patch_cache_usage(), 50);

  // None, empty and all-culled groups draw nothing.
  patchgroup_leafwork(nullptr, &eye_, &st, 1);
  patchgroup* empty = make_group(0);
  patchgroup_leafwork(empty, &eye_, &st, 1);
  for (int i = 0; i < 2; ++i)
    for (auto& v : g->patches[i].cv) v[0] += 100;
  patchgroup_leafwork(g, &eye_, &st, 1);
  EXPECT_EQ(queued(), 0);
  patchgroup_free(empty);
  patchgroup_free(g);
  EXPECT_EQ(patch_cache_usage(), 0);
}

TEST_F(PatchTest, DepthKeysOfSingleAndGroupedPatches) {
  eye_.perspective = 0;
  eye_at(5, 1, 10);
  eye_.perspective = 0;
  const struct {
    int32_t kind;
    bool grouped;
    float key;
  } rows[] = {{ALPHATEX, false, 100}, {ALPHATEX, true, 116}, {UNLIT_ALPHATEX, true, 100}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    graphworkstate st = state(0);
    patchgroup* g = nullptr;
    if (r.grouped) {
      g = make_group(1);
      fill_f(&g->patches[0], r.kind);
      name_textures(&g->patches[0]);
      patchgroup_leafwork(g, &eye_, &st, 0);
    } else {
      patch_leafwork(make(r.kind), &eye_, &st, 0);
    }
    ASSERT_EQ(draw_blended_count(), 1);
    EXPECT_NEAR(draw_shared_items()[0].depth_key, r.key, 1e-3);
    EXPECT_EQ(draw_shared_items()[0].kind, DRAW_ITEM_PATCH);
    // The queue still names the patch of the group, so it is emptied before the group is freed.
    draw_reset_for_tests();
    patchgroup_free(g);
  }
}

// Of the three nodes only the first has something to draw. A group leaf without a group and a
// patch leaf without a patch are valid in a graph and queue nothing.
TEST_F(PatchTest, GroupLeavesThroughTheWalk) {
  patchgroupleaf* gl = newPatchgroupLeaf();
  gl->group = make_group(1);
  fill_f(&gl->group->patches[0], UNLIT);
  name_textures(&gl->group->patches[0]);
  graphnode* node = hold(graphnodeNew());
  node->type = GRAPH_PATCHGROUP;
  node->payload = gl;
  graphnode* none = hold(graphnodeNew());
  none->type = GRAPH_PATCHGROUP;
  none->payload = newPatchgroupLeaf();
  graphnode* single = hold(makegraphPatchLeaf(nullptr));
  eye_at(1, 1, 10);
  graphworkstate st = state();
  do_leafwork(node, &st);
  do_leafwork(none, &st);
  do_leafwork(single, &st);
  EXPECT_EQ(queued(), 1);
  draw_reset_for_tests();
}

TEST_F(PatchTest, PatchLeavesReachTheirRecordsAndCopy) {
  patchstruct* p = make(UNLIT);
  forget(p);  // the leaf owns it
  graphnode* leaf = hold(makegraphPatchLeaf(p));
  graphnodeSetUnchanged(leaf);
  // Writing the value already there must keep the unchanged mark, as a cleared mark would make the
  // graph treat the node as edited.
  EXPECT_EQ(graphnodePatchSetXyz(leaf, 4, 1, 1, 0), 0);  // its own value
  EXPECT_TRUE(graphnodeIsUnchanged(leaf));
  EXPECT_EQ(graphnodePatchSetXyz(leaf, 4, 1, 1, 0.5f), 1);
  EXPECT_FALSE(graphnodeIsUnchanged(leaf));
  float xyz[3];
  ASSERT_EQ(graphnodePatchGetXyz(leaf, 4, xyz), 1);
  EXPECT_EQ(xyz[2], 0.5f);

  eye_at(1, 1, 10);
  graphworkstate st = state();
  do_leafwork(leaf, &st);
  EXPECT_EQ(queued(), 1);
  draw_reset_for_tests();
  ASSERT_NE(p->data, nullptr);
  const int32_t one = patch_cache_usage();
  graphnode* copy = hold(makegraphCopyNode(leaf));
  ASSERT_NE(copy, nullptr);
  patchstruct* c = static_cast<patchleaf*>(copy->payload)->patch;
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c, p);
  EXPECT_EQ(c->data, nullptr);
  EXPECT_EQ(c->cv[4][2], 0.5f);
  do_leafwork(copy, &st);
  EXPECT_EQ(queued(), 1);
  draw_reset_for_tests();
  // The copied leaf has its own patch with its own mesh, so the usage doubles and is not shared.
  EXPECT_EQ(patch_cache_usage(), 2 * one);  // its own entry
}

// ---------------------------------------------------------------- generated channels

TEST(PatchChannels, RotationArcTable) {
  const float down[3] = {0, 0, -1};
  float q[4];
  const float up[3] = {0, 0, 1};
  // Opposite vectors leave the axis of the turn open. The function returns 0 and gives half a turn
  // about -x.
  EXPECT_EQ(patch_rotation_arc(q, up, down), 0);
  EXPECT_NEAR(q[0], -1, 1e-6);
  EXPECT_NEAR(q[1], 0, 1e-6);
  EXPECT_NEAR(q[2], 0, 1e-6);
  EXPECT_NEAR(q[3], std::cos(M_PI / 2), 1e-6);
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  EXPECT_EQ(patch_rotation_arc(q, x, y), 1);
  // A quarter turn from x to y is about z, and a quaternion holds the sine and cosine of half the
  // angle.
  EXPECT_NEAR(q[2], std::sin(M_PI / 4), 1e-6);
  EXPECT_NEAR(q[3], std::cos(M_PI / 4), 1e-6);
  EXPECT_EQ(patch_rotation_arc(q, down, down), 1);
  EXPECT_EQ(std::vector<float>(q, q + 4), (std::vector<float>{0, 0, 0, 1}));
  const float vz = -0.999f;
  // Almost opposite: the dot product is -0.999. This is treated like the exact case, and the
  // result must be finite.
  const float near_down[3] = {std::sqrt(1 - vz * vz), 0, vz};
  EXPECT_EQ(patch_rotation_arc(q, up, near_down), 0);
  for (float c : q) EXPECT_TRUE(std::isfinite(c));
}

TEST(PatchChannels, FarLightPoint) {
  float l[3];
  patch_far_light(0, l);
  EXPECT_EQ(std::vector<float>(l, l + 3), (std::vector<float>{320000, -999999, 999999}));
  patch_far_light(14, l);
  EXPECT_NEAR(l[1], -115.14f, 0.05f);
}

TEST_F(PatchTest, LightVectorChannel) {
  patchstruct* f = make(TEX_NORM);
  eye_at(1, 1, 10);
  EXPECT_GT(leaf(f), 0);
  for (int k = 0; k < 9; ++k) {
    // The far light's direction has length 1 as (0.2207, -0.6897, 0.6897). It is negated, turned
    // by the arc from the normal to -z, then stored as 0.5 + 0.5v. For a +z normal that gives 0.5
    // - 0.11035 = 0.38965, 0.5 - 0.34484 = 0.15516 and 0.84484.
    EXPECT_NEAR(f->cv[k][6], 0.38965f, 1e-5);
    EXPECT_NEAR(f->cv[k][7], 0.15516f, 1e-5);
    EXPECT_NEAR(f->cv[k][8], 0.84484f, 1e-5);
  }
  // Transposed: normals -z, the rotation arc of equal vectors; called directly as it faces away.
  patchstruct* t = make(TEX_NORM, true);
  patchdata* d = patchdata_get(t);
  patch_calc_normals(t, d->normals, 0, 2, nullptr, nullptr);
  // The normals were computed by hand, so the flag tells the refresh to use them. The arc from -z
  // to -z is no turn, which swaps the last two values.
  d->state |= PATCHDATA_NORMALS;
  patch_refresh(t, d, &eye_, &pose_, 7, nullptr);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(t->cv[k][6], 0.38965f, 1e-5);
    EXPECT_NEAR(t->cv[k][7], 0.84484f, 1e-5);
    EXPECT_NEAR(t->cv[k][8], 0.15516f, 1e-5);
  }
  EXPECT_NE(d->dirty[0] & static_cast<uint32_t>(material_row(TEX_NORM)->lightvec_mask), 0u);
}

TEST_F(PatchTest, EmbossChannel) {
  patchstruct* p = make(TEX_BUMP);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      p->cv[3 * r + c][6] = c * 0.5f;
      p->cv[3 * r + c][7] = r * 0.5f;
    }
  eye_at(1, 1, 10);
  leaf(p);
  for (int k = 0; k < 9; ++k) {
    // The second coordinates are the first ones shifted by the light's unit direction over 255:
    // 0.2207 / 255 = 0.000865 in s and -0.6897 / 255 = -0.002705 in t.
    EXPECT_NEAR(p->cv[k][8] - p->cv[k][6], 0.00086547f, 1e-6) << k;
    EXPECT_NEAR(p->cv[k][9] - p->cv[k][7], -0.00270459f, 1e-6) << k;
  }
  // Row 0's three points coincide: no row direction there, so s is kept.
  for (int k : {1, 2}) memcpy(p->cv[k], p->cv[0], 3 * sizeof(float));
  patch_refresh(p, p->data, &eye_, &pose_, 0, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(p->cv[k][8], p->cv[k][6]);
    EXPECT_TRUE(std::isfinite(p->cv[k][9]));
  }
}

TEST_F(PatchTest, ReflectionChannel) {
  patchstruct* p = make(MIRROR);
  eye_at(1, 1, 10);
  leaf(p);
  EXPECT_NEAR(p->cv[4][3], 0, 1e-6);
  EXPECT_NEAR(p->cv[4][4], 0, 1e-6);
  EXPECT_NEAR(p->cv[0][3], -0.0069324f, 1e-6);
  EXPECT_NEAR(p->cv[0][4], -0.0069324f, 1e-6);
  // A planted value shows whether the channel was written. It survives a frame in which nothing
  // moved and is replaced once the eye moves.
  p->cv[0][3] = 5;
  leaf(p);  // still
  EXPECT_EQ(p->cv[0][3], 5);
  eye_at(1, 1, 11);
  leaf(p);
  EXPECT_LT(std::fabs(p->cv[0][3]), 0.01f);
  // An explicit normal of length 2 must not scale the reflection, so the centre point seen head-on
  // still gives 0.
  patch_set_cnorm(p, 4, 0, 0, 2);
  leaf(p);
  EXPECT_EQ(p->cv[4][3], 0);
  EXPECT_EQ(p->cv[4][4], 0);
}

TEST_F(PatchTest, LitColoursFollowTheLights) {
  graphnode* root = hold(makegraphTranslateNode(0, 0, 0));
  // The light is made in frame 0 and first collected in frame 1, so the stamps below count from
  // there.
  light_at(1, 1, 2, 1.0f, root);  // made in frame 0, stamped by its first collection
  yframe_number = 1;
  patchstruct* p = make(TEX);
  eye_at(1, 1, 10);
  lit_frame(p, root);
  patchdata* d = p->data;
  EXPECT_NEAR(p->cv[4][3], 0.2f, 1e-5);
  EXPECT_NEAR(p->cv[0][3], 0.10884f, 1e-5);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(d->light_counts[k], 1);
  // light_stamp keeps the frame in which the colours were last computed. Frame 2 still relights,
  // and then ten steady frames leave the stamp at 2.
  EXPECT_EQ(d->light_stamp, 1u);
  lit_frame(p, root);  // the lights' own frame counts once more
  EXPECT_EQ(d->light_stamp, 2u);
  for (int i = 0; i < 10; ++i) lit_frame(p, root);
  EXPECT_EQ(d->light_stamp, 2u);
  EXPECT_NEAR(p->cv[4][3], 0.2f, 1e-5);

  // A weak light reaching point 0 only relights the whole patch.
  light_at(-1, -1, 0.5f, 0.1f, root);
  const uint32_t frame = yframe_number;
  lit_frame(p, root);
  EXPECT_EQ(d->light_stamp, frame);
  // Only the corner sees a second light. A changed count at one point is enough to compute the
  // colours of the patch again, and point 0 rises from 0.10884 to 0.12008.
  EXPECT_EQ(d->light_counts[0], 2);
  EXPECT_EQ(d->light_counts[4], 1);
  EXPECT_NEAR(p->cv[0][3], 0.12008f, 1e-5);

  // Without an octree every colour goes to 0 and stays there.
  p->data->state |= PATCHDATA_COLOURS_STALE;
  lit_frame(p, nullptr);
  lit_frame(p, nullptr);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(p->cv[k][3], 0.0f);

  // Unlit: the bytes.
  patchstruct* u = make(UNLIT);
  patch_set_rgb(u, 2, 0.5f, 0.25f, 1);
  lit_frame(u, root);
  // Unlit colours come from the stored bytes, not from the lights in the graph: 0.5 was rounded to
  // 128 and 0.25 to 64.
  EXPECT_NEAR(u->cv[2][3], 128 / 255.0f, 1e-6);
  EXPECT_NEAR(u->cv[2][4], 64 / 255.0f, 1e-6);
  EXPECT_EQ(u->cv[2][5], 1.0f);
}

}  // namespace
