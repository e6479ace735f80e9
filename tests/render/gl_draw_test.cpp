// Draw queues and frame operations: pools, sorts, flushes, item execution and the modelview
// cache through the recording fake; queued meshes drawn on a real window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "drawtest.h"
#include "ytest_support.h"

namespace {

using drawtest::count_calls;
using drawtest::index_of;
using ::testing::ElementsAre;

constexpr int32_t kProbe = 99;  // a kind that draws nothing: state and pose only

// The x of every modelview load, in order (eye at the origin: the translation is the pose).
std::vector<double> loads(const std::vector<std::string>& calls) {
  std::vector<double> out;
  for (const std::string& c : calls) {
    double x = 0, y = 0, z = 0;
    // Other calls do not match and are skipped. A load that the pose cache avoids leaves no entry,
    // so tests that count draws give neighbouring items different poses.
    if (sscanf(c.c_str(), "glTranslatef(%lf, %lf, %lf)", &x, &y, &z) == 3) out.push_back(x);
  }
  return out;
}

class Queues : public ::testing::Test {
 protected:
  void SetUp() override {
    drawtest::install_fake();
    eye_init(&eye_);
  }
  // Allocation can itself flush a full pool, so those draws happen before the new item is filled
  // in. The slot may have held an earlier item, hence the memset. The default blend and
  // depth_write suit tests that look only at order.
  YDrawItem* item(int32_t bits, double x, float key = 0, int32_t blend = 1) {
    YDrawItem* it = draw_alloc_item(&eye_, bits);
    memset(static_cast<void*>(it), 0, sizeof *it);
    it->pose.x = x;
    it->depth_key = key;
    it->blend = blend;
    it->depth_write = 1;
    it->kind = kProbe;
    return it;
  }
  YEye eye_;
};

TEST_F(Queues, FullOpaquePoolFlushesSortedByState) {
  // x runs from 1000 down to 601, the reverse of the sorted order, so the drawn sequence proves
  // that the flush sorts.
  for (int i = 0; i < DRAW_OPAQUE_POOL; ++i) item(DRAW_QUEUE_OPAQUE, 1000 - i);
  EXPECT_TRUE(loads(fakegl::calls()).empty());
  // The 401st request finds the pool full, draws the 400 queued items and then returns the first
  // slot. The new item is not part of that flush.
  YDrawItem* extra = item(DRAW_QUEUE_OPAQUE, 5000);
  const std::vector<double> xs = loads(fakegl::calls());
  ASSERT_EQ(xs.size(), 400u);
  for (int i = 0; i < 400; ++i) EXPECT_EQ(xs[i], 601 + i);
  EXPECT_EQ(draw_opaque_count(), 1);
  EXPECT_EQ(extra, draw_opaque_items());
}

TEST_F(Queues, FullSharedPoolDrainsTheLateQueueFirst) {
  item(DRAW_QUEUE_OPAQUE, 1);
  // Both queues share 1500 slots, blended items growing from the front and late ones from the
  // back. 1000 + 500 fills the pool exactly, so nothing is drawn yet.
  for (int i = 0; i < 1000; ++i) item(DRAW_QUEUE_BLENDED, 3000 + i, static_cast<float>(i));
  for (int i = 0; i < 500; ++i) item(DRAW_QUEUE_LATE, 2499 - i);
  EXPECT_TRUE(loads(fakegl::calls()).empty());
  // The blended bit wins when both are given: the item becomes blended number 1001, in slot 1000.
  YDrawItem* extra = item(DRAW_QUEUE_BLENDED | DRAW_QUEUE_LATE, 9000);
  const std::vector<double> xs = loads(fakegl::calls());
  // One opaque item comes first, then the 500 late ones sorted by x. Emptying the late queue frees
  // enough room, so the blended items stay queued and can still be depth-sorted together later.
  ASSERT_EQ(xs.size(), 501u);
  EXPECT_EQ(xs[0], 1);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(xs[1 + i], 2000 + i);
  EXPECT_EQ(draw_late_count(), 0);
  EXPECT_EQ(draw_blended_count(), 1001);
  EXPECT_EQ(extra, draw_shared_items() + 1000);
}

TEST_F(Queues, FullSharedPoolOfBlendedDrainsByDepth) {
  // With no late items to give up space, the blended queue itself has to be drained. Item i has
  // key i and x = 1 + i, so the largest key, 1499, appears as x = 1500 at the head of the list.
  for (int i = 0; i < DRAW_SHARED_POOL; ++i) item(DRAW_QUEUE_BLENDED, 1 + i, static_cast<float>(i));
  YDrawItem* extra = item(DRAW_QUEUE_BLENDED, 9000);
  const std::vector<double> xs = loads(fakegl::calls());
  ASSERT_EQ(xs.size(), 1500u);
  for (int i = 0; i < 1500; ++i) EXPECT_EQ(xs[i], 1500 - i);  // farthest (largest key) first
  EXPECT_EQ(extra, draw_shared_items());
  EXPECT_EQ(draw_blended_count(), 1);
}

TEST_F(Queues, FinalFlushOrder) {
  item(DRAW_QUEUE_BLENDED, 30, 1);
  item(DRAW_QUEUE_LATE, 20);
  item(DRAW_QUEUE_OPAQUE, 10);
  item(DRAW_QUEUE_BLENDED, 31, 2);
  item(DRAW_QUEUE_OPAQUE, 11);
  // A flush that is not final draws just the opaque items and keeps the others for later.
  draw_flush(&eye_, 0);
  EXPECT_THAT(loads(fakegl::calls()), ElementsAre(10, 11));
  EXPECT_EQ(draw_late_count(), 1);
  fakegl::clear_calls();
  // The final flush draws late items before blended ones. Among the blended, key 2 (x = 31) is
  // farther than key 1 (x = 30) and goes first.
  draw_flush(&eye_, 1);
  EXPECT_THAT(loads(fakegl::calls()), ElementsAre(20, 31, 30));
  EXPECT_EQ(draw_blended_count() + draw_late_count() + draw_opaque_count(), 0);
}

TEST_F(Queues, OverflowingEveryPoolInOneLayer) {
  // i % 3 serves as the queue bits and spreads the items over the three queues, about 1667 each,
  // which overflows both pools several times. Every x is different, so an item lost or drawn twice
  // would change the count of 5000.
  for (int i = 0; i < 5000; ++i) item(i % 3, i + 1, static_cast<float>(i));
  draw_flush(&eye_, 1);
  EXPECT_EQ(loads(fakegl::calls()).size(), 5000u);
}

// Comparators.
YDrawItem plain() {
  YDrawItem it;
  memset(static_cast<void*>(&it), 0, sizeof it);
  // Both texture slots are marked as used, because a texture name or environment counts in a
  // comparison only when its slot is in use.
  it.tex0 = it.tex1 = 1;
  return it;
}

TEST(DrawCompare, StateKeysInOrder) {
  // Each case: a is before b, decided by the key the case names, with every later key
  // pointing the other way.
  struct Case {
    const char* key;
    void (*set)(YDrawItem* a, YDrawItem* b);
  } cases[] = {
      {"pass", [](YDrawItem* a, YDrawItem* b) { a->pass = 0; b->pass = 1; a->pose.x = 9; }},
      {"x", [](YDrawItem* a, YDrawItem* b) { b->pose.x = 1; a->pose.z = 9; }},
      {"z", [](YDrawItem* a, YDrawItem* b) { b->pose.z = 1; a->pose.y = 9; }},
      {"y", [](YDrawItem* a, YDrawItem* b) { b->pose.y = 1; a->pose.fx = 9; }},
      {"fx", [](YDrawItem* a, YDrawItem* b) { b->pose.fx = 1; a->pose.fy = 9; }},
      {"fy", [](YDrawItem* a, YDrawItem* b) { b->pose.fy = 1; a->pose.ux = 9; }},
      {"ux", [](YDrawItem* a, YDrawItem* b) { b->pose.ux = 1; a->pose.uy = 9; }},
      {"uy", [](YDrawItem* a, YDrawItem* b) { b->pose.uy = 1; a->tex0_name = 9; }},
      {"name0", [](YDrawItem* a, YDrawItem* b) { b->tex0_name = 1; a->tex1_name = 9; }},
      {"name1", [](YDrawItem* a, YDrawItem* b) { b->tex1_name = 1; a->alpha_test = 1; }},
      {"alpha", [](YDrawItem* a, YDrawItem* b) { b->alpha_test = 1; a->blend = 9; }},
      {"blend", [](YDrawItem* a, YDrawItem* b) { b->blend = 1; a->env0 = 9; }},
      {"env0", [](YDrawItem* a, YDrawItem* b) { b->env0 = 1; a->env1 = 9; }},
      {"env1", [](YDrawItem* a, YDrawItem* b) { b->env1 = 1; a->depth_write = 2; }},
      {"depth write", [](YDrawItem*, YDrawItem* b) { b->depth_write = 1; }},
      {"untextured", [](YDrawItem* a, YDrawItem* b) {
         // Slot 0 of a is unused, so its name 50 and environment 50 are ignored. What is left is
         // depth_write, 0 against 1, which puts a first.
         a->tex0 = 0;
         a->tex0_name = 50;
         a->env0 = 50;
         b->tex0_name = 0;
         b->depth_write = 1;
       }},
  };
  // Poses compare by x, then z, then y. In the x case, b has the larger x and a the larger z; the
  // result -1 shows that x was decided first. Swapping the arguments must flip the sign and an
  // item must equal itself, or the sort has no consistent order.
  for (const Case& c : cases) {
    YDrawItem a = plain(), b = plain();
    c.set(&a, &b);
    EXPECT_EQ(draw_compare_state(&a, &b), -1) << c.key;
    EXPECT_EQ(draw_compare_state(&b, &a), 1) << c.key;
    EXPECT_EQ(draw_compare_state(&a, &a), 0) << c.key;
  }
}

TEST(DrawCompare, DepthOrder) {
  YDrawItem a = plain(), b = plain();
  a.depth_key = 5;
  b.depth_key = 4;
  // The lower pass would put b first, so the result shows that depth outranks pass.
  b.pass = -1;
  EXPECT_EQ(draw_compare_depth(&a, &b), -1);  // descending
  b.depth_key = 5;
  EXPECT_EQ(draw_compare_depth(&a, &b), 1);   // ties by pass
  b.pass = 0;
  a.pose.x = 100;
  a.pose.z = -3;
  a.alpha_test = 1;
  EXPECT_EQ(draw_compare_depth(&a, &b), 0);   // position and alpha test are no keys
  // Slot 1 of a is now unused, so its name 7 has no say and the tie remains.
  a.tex1 = 0;
  a.tex1_name = 7;
  EXPECT_EQ(draw_compare_depth(&a, &b), 0);
  // Draw state still breaks ties between equal depths and passes: blend 0 goes before blend 2.
  b.blend = 2;
  EXPECT_EQ(draw_compare_depth(&a, &b), -1);
}

TEST(DrawCompare, NanSortsLast) {
  // Plain < and > are both false for NaN, which would make it equal to every number: 1 ties with
  // NaN and NaN with 2, yet 1 is before 2. Placing NaN after all numbers keeps the order
  // consistent, even in the descending depth sort, where -1e30 would otherwise come last.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  YDrawItem a = plain(), b = plain();
  a.pose.x = nan;
  b.pose.x = 1e30;
  EXPECT_EQ(draw_compare_state(&a, &b), 1);
  EXPECT_EQ(draw_compare_state(&b, &a), -1);
  EXPECT_EQ(draw_compare_state(&a, &a), 0);
  a.depth_key = nan;
  b.depth_key = -1e30f;
  EXPECT_EQ(draw_compare_depth(&a, &b), 1);
  EXPECT_EQ(draw_compare_depth(&b, &a), -1);
}

TEST_F(Queues, NanPosesSortCompletely) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 300 items per queue fit in both pools, so the final flush sorts each queue in one go with NaNs
  // mixed in: two thirds of the opaque x values and half of the blended keys.
  for (int i = 0; i < 300; ++i) {
    item(DRAW_QUEUE_OPAQUE, i % 3 ? nan : i + 1);
    item(DRAW_QUEUE_BLENDED, i + 1, i % 2 ? std::numeric_limits<float>::quiet_NaN() : 1.0f * i);
  }
  draw_flush(&eye_, 1);
  EXPECT_EQ(draw_opaque_count() + draw_blended_count(), 0);
}

// The queue core with real rows.
class QueueCore : public Queues {
 protected:
  void queue(drawtest::Mesh& mesh, float key = 0) {
    YOrientation pose;
    orientation_init(&pose);
    // Five units in front of the eye; a mesh without an offset of its own gets the depth key 5 * 5
    // = 25.
    pose.z = -5;
    draw_queue_trimesh(&mesh.m, &eye_, &pose, key);
  }
  // Reads the pool in queueing order from the front, so back() is the newest item. This holds only
  // until a flush, which sorts and empties the queue.
  std::vector<const YDrawItem*> blended() const {
    std::vector<const YDrawItem*> v;
    for (int i = 0; i < draw_blended_count(); ++i) v.push_back(draw_shared_items() + i);
    return v;
  }
  std::vector<const YDrawItem*> late() const {
    std::vector<const YDrawItem*> v;
    // Late items fill the shared pool from its end, so item i is at DRAW_SHARED_POOL - 1 - i.
    for (int i = 0; i < draw_late_count(); ++i)
      v.push_back(draw_shared_items() + DRAW_SHARED_POOL - 1 - i);
    return v;
  }
};

TEST_F(QueueCore, BlendedRowTurnsDepthWritesOff) {
  drawtest::Mesh mesh(7);
  mesh.name_texture(0, 41);
  mesh.name_texture(1, 42);
  queue(mesh);
  ASSERT_EQ(draw_blended_count(), 2);
  EXPECT_EQ(draw_opaque_count(), 0);
  // Mode 2 turns depth writes off, while opaque and late items carry mode 1. Both passes share one
  // key, so the pass number keeps them in order after the depth sort.
  for (const YDrawItem* it : blended()) {
    EXPECT_EQ(it->depth_write, 2);
    EXPECT_EQ(it->kind, DRAW_ITEM_MESH);
    EXPECT_EQ(it->object, &mesh.m);
    EXPECT_FLOAT_EQ(it->depth_key, 25);
  }
  EXPECT_EQ(blended()[0]->blend, 11);
  EXPECT_EQ(blended()[0]->tex0_name, 41u);
  EXPECT_EQ(blended()[1]->blend, 3);
  EXPECT_EQ(blended()[1]->tex0_name, 42u);
  EXPECT_EQ(blended()[1]->pass, 1);
}

TEST_F(QueueCore, LatePassesGoLate) {
  const struct {
    int32_t kind;
    bool multitexture;
    int opaque, late;
  } cases[] = {{4, true, 1, 2}, {2, false, 1, 1}, {2, true, 1, 0}, {13, false, 1, 1}};
  // Kind 2 shows the effect of multitexture: without it the second layer needs a late pass of its
  // own, with it a single opaque pass is enough.
  for (const auto& c : cases) {
    drawtest::Caps caps;
    caps.multitexture = c.multitexture;
    drawtest::install_fake(caps);
    drawtest::Mesh mesh(c.kind);
    queue(mesh);
    EXPECT_EQ(draw_opaque_count(), c.opaque) << c.kind;
    EXPECT_EQ(draw_late_count(), c.late) << c.kind;
    EXPECT_EQ(draw_blended_count(), 0) << c.kind;
    for (const YDrawItem* it : late()) {
      // The first pass goes to the opaque queue, so a late item is always a follow-up pass.
      EXPECT_GE(it->pass, 1);
      EXPECT_EQ(it->depth_write, 1);
      EXPECT_FLOAT_EQ(it->depth_key, 0);  // no blended pass: no key
    }
    // Queued items point at the mesh, so they are drawn before it goes out of scope at the end of
    // this round. It also brings the counts back to zero for the next case.
    draw_flush(&eye_, 1);
  }
}

TEST_F(QueueCore, UndefinedRowsQueueNothing) {
  for (int32_t kind : {21, 22, 24, 25, 30, 255}) {
    drawtest::Mesh mesh(kind);
    queue(mesh);
    EXPECT_EQ(draw_opaque_count() + draw_blended_count() + draw_late_count(), 0) << kind;
  }
  drawtest::Caps caps;
  caps.multitexture = false;
  drawtest::install_fake(caps);
  // Kind 5 has nothing to queue without multitexture, and no fallback pass takes its place.
  drawtest::Mesh mesh(5);
  queue(mesh);
  EXPECT_EQ(draw_opaque_count() + draw_blended_count() + draw_late_count(), 0);
}

TEST_F(QueueCore, DepthKeys) {
  drawtest::Mesh mesh(17);
  YOrientation pose;
  orientation_init(&pose);
  // Perspective eye: squared distance to pose + box centre.
  mesh.m.box = static_cast<float*>(calloc(6, sizeof(float)));
  // The reference point is 3 to the side and 4 away: 9 + 16 = 25. Passing 0 as the key asks for
  // this computed value.
  mesh.m.box[0] = 3;
  pose.z = -4;
  draw_queue_trimesh(&mesh.m, &eye_, &pose, 0);
  EXPECT_FLOAT_EQ(blended().back()->depth_key, 25);
  // A given key is kept.
  draw_queue_trimesh(&mesh.m, &eye_, &pose, 7.5f);
  EXPECT_FLOAT_EQ(blended().back()->depth_key, 7.5f);
  // Along the axis of an orthographic eye: d * |d|, negative behind it.
  eye_.perspective = 0;
  draw_queue_trimesh(&mesh.m, &eye_, &pose, 0);
  EXPECT_FLOAT_EQ(blended().back()->depth_key, 16);
  pose.z = 2;
  draw_queue_trimesh(&mesh.m, &eye_, &pose, 0);
  EXPECT_FLOAT_EQ(blended().back()->depth_key, -4);
  // A rotated pose turns the reference point.
  free(mesh.m.box);
  // With no box, the reference point is worked out from the triangles instead.
  mesh.m.box = nullptr;
  mesh.m.tri_count = 3;
  trimeshtri tris[3] = {};
  tris[1].v[0][2] = 6;  // half of it: 3 along the pose's z
  mesh.m.tris = tris;
  pose.z = 0;
  // Half a turn moves the point from z = +3 to z = -3, in front of the eye, so the key is +9.
  // Without the rotation it would be -9.
  orientation_rotate(&pose, 0, 0, static_cast<float>(M_PI));
  draw_queue_trimesh(&mesh.m, &eye_, &pose, 0);
  EXPECT_NEAR(blended().back()->depth_key, 9, 1e-4);
  // The triangle array is declared after the mesh and so is destroyed first. Clearing the pointer
  // keeps the mesh's destructor from seeing an array that is gone.
  mesh.m.tris = nullptr;
  mesh.m.tri_count = 0;
}

// Execution.
TEST_F(Queues, ExecutionStateSequence) {
  YDrawItem it = plain();
  it.pose.x = 2;
  it.depth_write = 2;
  it.alpha_test = 1;
  // The state values chosen here each lead to a call of their own: environment 4 appears as
  // GL_REPLACE and 5 as GL_DECAL, so the two units can be told apart in the log.
  it.blend = 11;
  it.env0 = 4;
  it.env1 = 5;
  it.kind = kProbe;
  draw_execute_item(&eye_, &it);
  const auto calls = fakegl::calls();
  const int translate = index_of(calls, "glTranslatef");
  const int mask = index_of(calls, "glDepthMask(GL_FALSE)");
  const int alpha = index_of(calls, "glEnable(GL_ALPHA_TEST)");
  const int blend = index_of(calls, "glBlendFunc");
  const int units = index_of(calls, "glEnable(GL_TEXTURE_2D)");
  const int env0 = index_of(calls, "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE)");
  const int env1 = index_of(calls, "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL)");
  EXPECT_LT(translate, mask);
  EXPECT_LT(mask, alpha);
  EXPECT_LT(alpha, blend);
  EXPECT_LT(blend, units);
  EXPECT_LT(units, env0);
  EXPECT_LT(env0, env1);
  // The indices rise strictly from translate, so ruling out a negative one here shows that every
  // call in the chain was found.
  EXPECT_GE(translate, 0);
}

TEST_F(Queues, PoseCache) {
  YDrawItem a = plain();
  a.kind = kProbe;
  a.pose.x = 1;
  a.pose.fz = 1;
  a.pose.uy = 1;
  draw_execute_item(&eye_, &a);
  // Clearing the log leaves just the second draw in it: the same pose again must not reload the
  // matrix.
  fakegl::clear_calls();
  draw_execute_item(&eye_, &a);
  EXPECT_EQ(count_calls(fakegl::calls(), "glLoadIdentity"), 0);
  // The mirror twin: equal in seven values, opposite forward z, another heading.
  YDrawItem b = a;
  // The state sort does not look at fz, so these twins can end up side by side. The cache has to
  // tell them apart or the second would be drawn with the first one's matrix.
  b.pose.fz = -1;
  b.pose.head = M_PI;
  draw_execute_item(&eye_, &b);
  EXPECT_EQ(count_calls(fakegl::calls(), "glLoadIdentity"), 1);
  // Forgotten at every flush and set-up.
  fakegl::clear_calls();
  draw_flush(&eye_, 0);
  draw_execute_item(&eye_, &b);
  draw_setup_perspective(&eye_);
  fakegl::clear_calls();
  draw_execute_item(&eye_, &b);
  draw_setup_ortho(&eye_, 0, 1, 1, 0);
  // Cleared again so that the set-up's own matrix calls are not counted. The one identity left
  // belongs to the draw, which reloads although the pose is that of the draw before.
  fakegl::clear_calls();
  draw_execute_item(&eye_, &b);
  EXPECT_EQ(count_calls(fakegl::calls(), "glLoadIdentity"), 1);
}

TEST_F(Queues, DepthWriteModeZeroLeavesTheMask) {
  // The mask starts off, so mode 1 at the end has a real change to make and its call is certain to
  // be recorded.
  yDepthMask(0);
  YDrawItem it = plain();
  it.kind = kProbe;
  it.depth_write = 0;
  fakegl::clear_calls();
  draw_execute_item(&eye_, &it);
  EXPECT_EQ(count_calls(fakegl::calls(), "glDepthMask"), 0);
  it.depth_write = 1;
  draw_execute_item(&eye_, &it);
  EXPECT_EQ(count_calls(fakegl::calls(), "glDepthMask(GL_TRUE)"), 1);
}

// Frame operations.
double g_ortho[6];
// Stands in for glOrtho through its function pointer and keeps the arguments as doubles, since
// exact values are compared. It still logs its name so that the order of calls stays visible.
void GLAPIENTRY capture_ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n,
                              GLdouble f) {
  const double v[6] = {l, r, b, t, n, f};
  for (int i = 0; i < 6; ++i) g_ortho[i] = v[i];
  fakegl::state().calls.push_back("glOrtho");
}
float g_matrix[16];
// The caller's matrix is copied at once, as the pointer need not stay valid after the call.
void GLAPIENTRY capture_matrix(const GLfloat* m) {
  for (int i = 0; i < 16; ++i) g_matrix[i] = m[i];
  fakegl::state().calls.push_back("glLoadMatrixf");
}

class Frame : public Queues {
 protected:
  void SetUp() override {
    Queues::SetUp();
    ywindow_width = 640;
    ywindow_height = 480;
  }
};

TEST_F(Frame, ClearMasks) {
  const struct {
    int32_t depth, stencil, colour, in_use;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 1, 0, 0, {}},
      {0, 1, 0, 1, {"glClear(GL_STENCIL_BUFFER_BIT)"}},
      {0, 0, 0, 1, {}},
      {1, 1, 1, 1,
       {"glClearColor(0.25, 0.5, 0.75, 0)", "glDepthMask(GL_TRUE)",
        "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT|GL_STENCIL_BUFFER_BIT)"}},
      {1, 1, 1, 0,
       {"glClearColor(0.25, 0.5, 0.75, 0)", "glDepthMask(GL_TRUE)",
        "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT)"}},
  };
  for (const auto& c : cases) {
    // Stencil is cleared only when it is both asked for and in use. If nothing remains to clear,
    // glClear is not called at all.
    gl_stencil_in_use = c.in_use;
    // glClear leaves the depth buffer alone while the depth mask is off. Starting with it off
    // shows that a depth clear turns it on first and that a stencil clear does not touch it.
    yDepthMask(0);
    fakegl::clear_calls();
    EXPECT_EQ(draw_clear(c.depth, c.stencil, c.colour, 0.25f, 0.5f, 0.75f), 1);
    EXPECT_EQ(fakegl::calls(), c.calls);
  }
}

TEST_F(Frame, PerspectiveSetUp) {
  yglLoadMatrixf = capture_matrix;
  // Half of this angle has the tangent 0.5, so element 5 is 1 / 0.5 = 2 and element 0 is 2 / (4/3)
  // = 1.5.
  eye_set_fov(&eye_, 0.9272952f);
  EXPECT_EQ(eye_.rot_changes, 10);
  EXPECT_EQ(draw_setup_perspective(&eye_), 1);
  const auto calls = fakegl::calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              ElementsAre("glMatrixMode(GL_PROJECTION)", "glLoadIdentity()", "glLoadMatrixf",
                          "glMatrixMode(GL_MODELVIEW)"));
  EXPECT_NEAR(g_matrix[0], 1.5, 1e-5);
  EXPECT_NEAR(g_matrix[5], 2.0, 1e-5);
  // Elements 10 and 14 match a near plane at 1 and a far plane at 1000: -1001 / 999 = -1.002002
  // and -2000 / 999 = -2.002002.
  EXPECT_NEAR(g_matrix[10], -1.002002, 1e-6);
  EXPECT_EQ(g_matrix[11], -1);
  EXPECT_NEAR(g_matrix[14], -2.002002, 1e-6);
  EXPECT_EQ(eye_.rot_changes, 11);
  EXPECT_EQ(eye_.pos_changes, 11);
  EXPECT_EQ(eye_.view.plane_count, 4);
  // Nothing moved since the last set-up, so the counters stand still. They follow changes of pose,
  // not the number of frames.
  draw_setup_perspective(&eye_);
  EXPECT_EQ(eye_.rot_changes, 11);
  EXPECT_EQ(eye_.pos_changes, 11);
  eye_set_pos(&eye_, 1, 0, 0);
  draw_setup_perspective(&eye_);
  EXPECT_EQ(eye_.rot_changes, 11);
  EXPECT_EQ(eye_.pos_changes, 12);
}

TEST_F(Frame, OrthoSetUp) {
  yglOrtho = capture_ortho;
  draw_setup_ortho(&eye_, 0, 640, 480, 0);
  EXPECT_EQ(g_ortho[0], 0);
  EXPECT_EQ(g_ortho[1], 640);
  // The eye takes top before bottom while glOrtho takes bottom before top, so 480, 0 arrives as 0,
  // 480.
  EXPECT_EQ(g_ortho[2], 0);
  EXPECT_EQ(g_ortho[3], 480);
  EXPECT_EQ(g_ortho[4], -static_cast<double>(1.01f));
  EXPECT_EQ(g_ortho[5], static_cast<double>(1.01f));
  // The depth range is a float widened to double, which is not the same number as the double
  // literal 1.01.
  EXPECT_EQ(g_ortho[5], 1.0099999904632568);
  EXPECT_EQ(eye_.view.plane_count, 4);
  EXPECT_EQ(eye_.rot_changes, 11);
}

TEST_F(Frame, LodBias) {
  const struct {
    int32_t lodbias;
    float bias;
    int calls;
  } cases[] = {{1, 0.01f, 0}, {1, -0.01f, 0}, {1, 0.011f, 1}, {1, -0.5f, 1}, {0, 0.5f, 0}};
  // A bias of exactly 0.01 in either direction is too small to send; 0.011 is sent. Without the
  // extension nothing is sent, and the function still returns 1.
  for (const auto& c : cases) {
    gl_caps.lodbias = c.lodbias;
    eye_.lod_bias = c.bias;
    fakegl::clear_calls();
    EXPECT_EQ(draw_set_lod_bias(&eye_), 1);
    EXPECT_EQ(count_calls(fakegl::calls(),
                          "glTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT"),
              c.calls)
        << c.bias;
  }
}

TEST_F(Frame, EndOfFrameOrderAndFirstSwapLines) {
  ytest::LogCapture log;
  // The first flag makes the frame enable texturing before the swap, the second makes it call
  // glFinish there.
  gl_driver_bugs = GL_DRIVER_UNBINDS_TEXTURE_ON_SWAP_WITHOUT_TEXENABLE |
                   GL_DRIVER_FIFO_CAUSES_BIG_LATENCY;
  gl_texture_units = 2;
  EXPECT_EQ(draw_end_frame(), 1);
  const auto calls = fakegl::calls(true);
  const int tex = index_of(calls, "glEnable(GL_TEXTURE_2D)");
  const int finish = index_of(calls, "glFinish");
  const int swap = index_of(calls, "swap");
  const int error = index_of(calls, "glGetError");
  EXPECT_GE(tex, 0);
  EXPECT_LT(tex, finish);
  EXPECT_LT(finish, swap);
  EXPECT_LT(swap, error);
  // Two units give bits 0 and 1, so the mask is 3.
  EXPECT_EQ(gl_state_cache()->texture_mask, 3);
  // A second frame adds no log lines: the four messages belong to the first finish and the first
  // swap only.
  draw_end_frame();
  std::vector<std::string> lines;
  for (const auto& l : log.lines()) {
    EXPECT_EQ(l.module, "yolt");
    EXPECT_EQ(l.level, YLOG_ALWAYS);
    lines.push_back(l.message);
  }
  EXPECT_THAT(lines, ElementsAre("About to do first yglFinish...", "Survived first yglFinish...",
                                 "About to do first SwapBuffers...",
                                 "Survived first SwapBuffers.  Good!"));
}

TEST_F(Frame, ManyTextureUnitsWithTheWorkaround) {
  gl_driver_bugs = GL_DRIVER_UNBINDS_TEXTURE_ON_SWAP_WITHOUT_TEXENABLE;
  gl_texture_units = 32;
  draw_end_frame();
  // 31 is the five lowest bits, so the workaround stops at five units however many are reported.
  EXPECT_EQ(gl_state_cache()->texture_mask, 31);
}

TEST_F(Frame, ErrorDrainIsBounded) {
  // Three errors more than one frame will read. The limit keeps a driver that never stops
  // reporting errors from hanging the frame.
  fakegl::state().errors.assign(1003, GL_INVALID_ENUM);
  draw_end_frame();
  EXPECT_EQ(count_calls(fakegl::calls(true), "glGetError"), 1000);
  EXPECT_EQ(draw_gl_error_count(), 1000u);
  fakegl::clear_calls();
  // After a frame that hit the limit, the next one reads a single error: 3 left over minus 1 is 2,
  // and the total goes from 1000 to 1001.
  draw_end_frame();
  EXPECT_EQ(count_calls(fakegl::calls(true), "glGetError"), 1);
  EXPECT_EQ(fakegl::state().errors.size(), 2u);
  EXPECT_EQ(draw_gl_error_count(), 1001u);
}

TEST_F(Frame, ErrorDrainReadsUntilNoError) {
  fakegl::state().errors.assign(5, GL_INVALID_VALUE);
  draw_end_frame();
  // Five errors take six calls, because the last one has to return GL_NO_ERROR to end the loop.
  // That call is not counted as an error.
  EXPECT_EQ(count_calls(fakegl::calls(true), "glGetError"), 6);
  EXPECT_EQ(draw_gl_error_count(), 5u);
}

// Queued meshes on a real window.
class QueuePixels : public drawtest::Window {
 protected:
  // Called after start(), since clearing needs a live context. The eye maps one unit to one pixel
  // of the 64x48 window, so quads and probes share coordinates.
  void begin() {
    yglClearColor(0, 0, 0, 0);
    yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawtest::ortho_eye(&eye_, 64, 48);
    orientation_init(&pose_);
  }
  YEye eye_;
  YOrientation pose_;
};

TEST_F(QueuePixels, BlendedOverOpaque) {
  ASSERT_TRUE(start()) << server_->error();
  drawtest::Mesh opaque(12), blended(17);
  opaque.real_texture(0, 255, 255, 255, 255, false);
  blended.real_texture(0, 255, 255, 255, 128, true);
  opaque.quad(0, 0, 64, 48, 0, 1, 0, 0);
  blended.quad(16, 0, 48, 48, 0, 0, 0, 1);
  begin();
  // The blended quad is queued first on purpose: the flush has to draw the opaque one before it.
  draw_queue_trimesh(&blended.m, &eye_, &pose_, 0);
  draw_queue_trimesh(&opaque.m, &eye_, &pose_, 0);
  draw_flush(&eye_, 1);
  EXPECT_RGB_NEAR(drawtest::pixel(4, 24), 255, 0, 0);
  // Alpha 128 of 255 leaves 127 of the red and adds 128 of the blue. Drawn in queueing order, the
  // red would not be mixed in this way.
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 127, 0, 128);
}

TEST_F(QueuePixels, TwoSidedAgainstBackFaceCulling) {
  ASSERT_TRUE(start()) << server_->error();
  for (int two_sided : {0, 1}) {
    drawtest::Mesh mesh(12);
    mesh.real_texture(0, 255, 255, 255, 255, false);
    mesh.quad(0, 0, 64, 48, 0, 0, 1, 0, true);
    mesh.m.two_sided = two_sided;
    begin();
    draw_queue_trimesh(&mesh.m, &eye_, &pose_, 0);
    draw_flush(&eye_, 1);
    // The quad faces away from the eye. One-sided it is culled and the black background stays;
    // two-sided its green shows.
    if (two_sided)
      EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 255, 0);
    else
      EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 0, 0);
  }
}

TEST_F(QueuePixels, ColourlessPassDrawsWhite) {
  ASSERT_TRUE(start()) << server_->error();
  drawtest::Mesh mesh(16);  // REPLACE, alpha test, no colour slot
  mesh.real_texture(0, 200, 100, 50, 255, false);
  mesh.quad(0, 0, 64, 48, 0, 0, 0, 0);
  begin();
  // A leftover current colour, green with zero alpha. GL_REPLACE takes the colour from the
  // texture, but an alpha taken from here could still fail the alpha test, so the pass must not
  // inherit it.
  yglColor4f(0, 1, 0, 0);
  draw_queue_trimesh(&mesh.m, &eye_, &pose_, 0);
  draw_flush(&eye_, 1);
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 200, 100, 50);
}

}  // namespace
