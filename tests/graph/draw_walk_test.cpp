// The graph draw walk: placements, culling, leaf dispatch, generators, the depth limit and
// graphs edited during the walk. No GL: the leaf observer records what the walk hands over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bvol.h"
#include "eye.h"
#include "graphtest.h"
#include "light.h"
#include "makegraph.h"
#include "physicsnode.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "ytest_support.h"

namespace {

// Builds small graphs, runs do_graphwork over them and checks which leaves were reached and in
// what state. The fixture installs observe as the leaf hook; it appends a copy of the walk's state
// to one static list, which tests search by leaf pointer. SetUp empties that list, and a test that
// walks more than once and wants separate results has to clear it itself. Parents hold the
// references to their children, so dropping the root's reference and destroying the pending nodes
// takes down the graph.
struct Visit {
  graphnode* leaf;
  YOrientation placement;
  int32_t cull;
  int32_t depth;
};

// The hook is a plain function with no context argument, so the list it fills has to be reachable
// without the fixture.
std::vector<Visit>& visits() {
  static std::vector<Visit> v;
  return v;
}

void observe(graphnode* leaf, YEye*, graphworkstate* st, int32_t cull) {
  // The placement is copied, because the walk goes on changing its state after the call.
  visits().push_back({leaf, st->placement, cull, st->depth});
}

class DrawWalk : public graphtest::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    visits().clear();
    // The hook is a global: TearDown clears it so that a later test does not record into this
    // list. The window size is set before the eye's planes are built.
    graphwork_leaf_observer = observe;
    ywindow_width = 640;
    ywindow_height = 480;
    eye_init(&eye_);
    eye_perspective_planes(&eye_);
    orientation_init(&start_);
  }
  void TearDown() override {
    graphwork_leaf_observer = nullptr;
    GraphTest::TearDown();
  }
  void walk(graphnode* root) { do_graphwork(root, &eye_, &start_); }
  // Links a fresh node under the parent and drops the caller's reference: the parent holds it.
  static graphnode* add(graphnode* parent, graphnode* child) {
    // The pointer returned is borrowed. It stays good while the parent holds the child, and the
    // caller must not release it again.
    EXPECT_EQ(makegraphLinkChild(child, parent), 1);
    graphnodeUnref(child);
    return child;
  }
  // A generator leaf without a callback: the observer sees it, and it yields no further node.
  static graphnode* marker() { return makegraphGeneratorLeaf(nullptr, nullptr); }
  static graphnode* sphere_bounds(float x, float y, float z, float r, uint32_t flags) {
    bvol v;
    v.type = BVOL_SPHERE;
    v.sphere = {x, y, z, r};
    return makegraphBoundsNode(&v, flags);
  }
  // Gives the first visit of the leaf, or null when the walk did not reach it. The pointer goes
  // into the list, so it is no longer valid once the list grows or is cleared.
  const Visit* visit_of(graphnode* leaf) const {
    for (const Visit& v : visits())
      if (v.leaf == leaf) return &v;
    return nullptr;
  }
  // Dropping the last reference only queues nodes; the second call destroys them.
  void release(graphnode* root) {
    graphnodeUnref(root);
    graphnodeDestroyPending();
  }
  YEye eye_;
  YOrientation start_;
};

void expect_at(const Visit* v, float x, float y, float z) {
  // A failed ASSERT leaves this helper but not the test that called it. It is here to keep a
  // missing visit from being dereferenced below.
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(v->placement.x, x, 1e-5);
  EXPECT_NEAR(v->placement.y, y, 1e-5);
  EXPECT_NEAR(v->placement.z, z, 1e-5);
}

TEST_F(DrawWalk, ZeroTranslateLeavesThePlacementBitIdentical) {
  graphnode* root = makegraphNopNode();
  graphnode* t = add(root, makegraphTranslateNode(0, 0, 0));
  graphnode* leaf = add(t, marker());
  start_.x = 1.5f;
  orientation_rotate(&start_, 0.25f, 0, 0);
  walk(root);
  const Visit* v = visit_of(leaf);
  ASSERT_NE(v, nullptr);
  // Compared by bytes, with a start that is moved and rotated: a walk that recomputed the
  // placement for a zero step could change the last bits, which a tolerance would hide.
  EXPECT_EQ(memcmp(&v->placement, &start_, sizeof start_), 0);
  release(root);
}

TEST_F(DrawWalk, Placements) {
  graphnode* root = makegraphNopNode();
  // TRANSLATE (1, 0, 0) below ROTATE head pi/2.
  graphnode* r = add(root, makegraphRotateNode(0, static_cast<float>(M_PI / 2), 0));
  graphnode* t = add(r, makegraphTranslateNode(1, 0, 0));
  graphnode* a = add(t, marker());
  // ROTATE pitch pi/2 below ROTATE head pi/2: about the parent's axes.
  graphnode* r2 = add(r, makegraphRotateNode(0, 0, static_cast<float>(M_PI / 2)));
  graphnode* b = add(r2, marker());
  // PHYSICS below TRANSLATE (100, 0, 0): at its output position only.
  graphnode* t100 = add(root, makegraphTranslateNode(100, 0, 0));
  graphnode* p = add(t100, makegraphPhysicsNode());
  physicsnode* pp = static_cast<physicsnode*>(p->payload);
  pp->out_pos[0] = 5;
  graphnode* c = add(p, marker());
  // A child offset under a rotated output is rotated.
  graphnode* p2 = add(root, makegraphPhysicsNode());
  physicsnode* pp2 = static_cast<physicsnode*>(p2->payload);
  pp2->out_pos[1] = 2;
  pp2->out_heading = static_cast<float>(M_PI / 2);
  pp2->child_offset[2] = 1;
  graphnode* d = add(p2, marker());
  // A zero-filled PHYSICS payload places at the origin.
  graphnode* p3 = add(t100, makegraphPhysicsNode());
  graphnode* e = add(p3, marker());
  walk(root);
  // A head of pi/2 turns +x to -z, so the offset (1, 0, 0) ends at (0, 0, -1).
  expect_at(visit_of(a), 0, 0, -1);
  // The output position replaces the inherited one: x is 5, not 105. For the same reason the
  // zero-filled payload below the same translate lands at 0, not 100.
  expect_at(visit_of(c), 5, 0, 0);
  // The heading turns the child offset (0, 0, 1) to (1, 0, 0), and the output position (0, 2, 0)
  // is added.
  expect_at(visit_of(d), 1, 2, 0);
  expect_at(visit_of(e), 0, 0, 0);
  ASSERT_NE(visit_of(b), nullptr);
  YOrientation o = visit_of(b)->placement;
  // The angles may have changed since the vectors were last worked out, so they are brought up to
  // date on a copy before being read. From f (0, 0, 1) and u (0, 1, 0), the pitch gives (0, -1, 0)
  // and (0, 0, 1); the head then leaves f alone and turns u to (1, 0, 0). The other order would
  // give a different f.
  if (orientation_needs_vectors(&o)) orientation_update_vectors(&o);
  EXPECT_NEAR(o.fx, 0, 1e-5);
  EXPECT_NEAR(o.fy, -1, 1e-5);
  EXPECT_NEAR(o.fz, 0, 1e-5);
  EXPECT_NEAR(o.ux, 1, 1e-5);
  EXPECT_NEAR(o.uy, 0, 1e-5);
  EXPECT_NEAR(o.uz, 0, 1e-5);
  release(root);
}

// The eye looks along -z, so a sphere at z -50 is ahead and one at z 50 behind. A cull value of 1
// means bounds further down are still tested, and 0 that they are not.
TEST_F(DrawWalk, Culling) {
  graphnode* root = makegraphNopNode();
  // Behind the eye: nothing below is visited.
  graphnode* out = add(root, sphere_bounds(0, 0, 50, 1, BOUNDS_VISUAL));
  graphnode* hidden = add(out, marker());
  // Wholly inside: cull 0 below, and a nested far-away sphere is no longer tested.
  graphnode* in = add(root, sphere_bounds(0, 0, -50, 1, BOUNDS_VISUAL));
  graphnode* inside = add(in, marker());
  graphnode* nested = add(in, sphere_bounds(0, 0, 500, 1, BOUNDS_VISUAL | BOUNDS_EXPENSIVE));
  graphnode* nested_leaf = add(nested, marker());
  // Crossing the near side: still tested below.
  graphnode* cross = add(root, sphere_bounds(0, 0, 0, 5, BOUNDS_VISUAL));
  graphnode* crossing = add(cross, marker());
  // A visual hull crosses.
  bvol hull;
  bvol_init(&hull);
  graphnode* h = add(root, makegraphBoundsNode(&hull, BOUNDS_VISUAL));
  graphnode* hull_leaf = add(h, marker());
  // Without the visual flag: no test, culling off below.
  graphnode* plain = add(root, sphere_bounds(0, 0, 50, 1, BOUNDS_SHADOW));
  graphnode* plain_leaf = add(plain, marker());
  graphnode* plain_nested = add(plain, sphere_bounds(0, 0, 50, 1, BOUNDS_VISUAL));
  // This leaf sits below a visual sphere behind the eye and would be dropped if tested. Being
  // visited proves that culling is off for the whole subtree.
  graphnode* plain_nested_leaf = add(plain_nested, marker());
  // An expensive sphere is visible while there is no occlusion test.
  graphnode* exp = add(root, sphere_bounds(0, 0, -50, 1, BOUNDS_VISUAL | BOUNDS_EXPENSIVE));
  graphnode* exp_leaf = add(exp, marker());
  walk(root);
  EXPECT_EQ(visit_of(hidden), nullptr);
  ASSERT_NE(visit_of(inside), nullptr);
  EXPECT_EQ(visit_of(inside)->cull, 0);
  ASSERT_NE(visit_of(nested_leaf), nullptr);
  // At z 500 the nested sphere is behind the eye, so a test would have hidden this leaf.
  EXPECT_EQ(visit_of(nested_leaf)->cull, 0);
  ASSERT_NE(visit_of(crossing), nullptr);
  EXPECT_EQ(visit_of(crossing)->cull, 1);
  ASSERT_NE(visit_of(hull_leaf), nullptr);
  EXPECT_EQ(visit_of(hull_leaf)->cull, 1);
  ASSERT_NE(visit_of(plain_leaf), nullptr);
  EXPECT_EQ(visit_of(plain_leaf)->cull, 0);
  EXPECT_NE(visit_of(plain_nested_leaf), nullptr);
  EXPECT_NE(visit_of(exp_leaf), nullptr);
  release(root);
}

TEST_F(DrawWalk, BoundsFollowThePlacement) {
  graphnode* root = makegraphNopNode();
  // The sphere sits at z +50 in its frame; a head of pi turns it in front of the eye.
  graphnode* r = add(root, makegraphRotateNode(0, static_cast<float>(M_PI), 0));
  graphnode* b = add(r, sphere_bounds(0, 0, 50, 1, BOUNDS_VISUAL));
  graphnode* leaf = add(b, marker());
  graphnode* t = add(root, makegraphTranslateNode(0, 0, 100));
  // The sphere's own z of -50 looks visible, but the translate puts it at 100 - 50 = 50, behind
  // the eye. A test that ignored the placement would get both leaves of this graph wrong.
  graphnode* b2 = add(t, sphere_bounds(0, 0, -50, 1, BOUNDS_VISUAL));
  graphnode* leaf2 = add(b2, marker());
  walk(root);
  EXPECT_NE(visit_of(leaf), nullptr);
  EXPECT_EQ(visit_of(leaf2), nullptr);
  release(root);
}

// Carries a callback's answer and records how it was called. The node keeps a plain pointer to it,
// so it has to live until the walk is over.
struct GenData {
  graphnode* result = nullptr;
  int calls = 0;
  int32_t mode = -1;
  // Starts as a non-null value, so that finding null later proves the walk passed null.
  void* extra = reinterpret_cast<void*>(1);
  // Edits made by the callback.
  graphnode* unlink_parent = nullptr;
  graphnode* unlink_child = nullptr;
  graphnode* release = nullptr;
};

graphnode* generate(void* data, int32_t mode, void* extra) {
  GenData* g = static_cast<GenData*>(data);
  // Calls in another mode are neither counted nor answered, which keeps the counts to the draw
  // walk.
  if (mode != 1) return nullptr;
  ++g->calls;
  g->mode = mode;
  g->extra = extra;
  // The edits happen while the walk is inside this leaf. The pointers are cleared after use, so a
  // second call does not unlink or release again.
  if (g->unlink_parent) {
    makegraphUnlinkChild(g->unlink_child, g->unlink_parent);
    g->unlink_parent = nullptr;
  }
  if (g->release) {
    graphnodeUnref(g->release);
    g->release = nullptr;
  }
  return g->result;
}

TEST_F(DrawWalk, Generators) {
  graphnode* root = makegraphNopNode();
  // A leaf result: dispatched with the same placement.
  graphnode* t = add(root, makegraphTranslateNode(3, 0, 0));
  GenData to_leaf;
  graphnode* gen_leaf = add(t, makegraphGeneratorLeaf(generate, &to_leaf));
  graphnode* made_leaf = marker();
  to_leaf.result = made_leaf;
  // None: nothing more.
  GenData to_none;
  graphnode* gen_none = add(root, makegraphGeneratorLeaf(generate, &to_none));
  // A group: walked.
  GenData to_group;
  add(root, makegraphGeneratorLeaf(generate, &to_group));
  graphnode* made_group = makegraphTranslateNode(0, 7, 0);
  graphnode* in_group = add(made_group, marker());
  to_group.result = made_group;
  walk(root);
  EXPECT_EQ(to_leaf.calls, 1);
  EXPECT_EQ(to_leaf.mode, 1);
  EXPECT_EQ(to_leaf.extra, nullptr);
  expect_at(visit_of(gen_leaf), 3, 0, 0);
  expect_at(visit_of(made_leaf), 3, 0, 0);
  // The generator is visited itself, and its result then counts as one level further down.
  EXPECT_EQ(visit_of(made_leaf)->depth, visit_of(gen_leaf)->depth + 1);
  EXPECT_EQ(to_none.calls, 1);
  EXPECT_NE(visit_of(gen_none), nullptr);
  expect_at(visit_of(in_group), 0, 7, 0);
  // The walk took no reference on the results.
  EXPECT_EQ(graphnodeRefCount(made_leaf), 1);
  EXPECT_EQ(graphnodeRefCount(made_group), 1);
  graphnodeUnref(made_leaf);
  graphnodeUnref(made_group);
  release(root);
}

TEST_F(DrawWalk, GeneratorReturningItselfHitsTheDepthLimitOnce) {
  ytest::LogCapture log;
  graphnode* root = makegraphNopNode();
  GenData self;
  graphnode* gen = add(root, makegraphGeneratorLeaf(generate, &self));
  // The loop runs through the callback's answer and not through child links, so the depth limit is
  // what ends it.
  self.result = gen;
  graphnode* after = add(root, marker());
  for (int frame = 0; frame < 2; ++frame) {
    visits().clear();
    walk(root);
    EXPECT_NE(visit_of(after), nullptr) << "the walk goes on with the next sibling";
  }
  // The root is at depth 1, so the generator is visited at depths 2 to 256: 255 calls a frame and
  // 510 over both.
  EXPECT_EQ(self.calls, 2 * (GRAPHWORK_MAX_DEPTH - 1));
  int lines = 0;
  for (const auto& l : log.lines()) {
    if (l.message != "do_graphwork: depth limit of 256 reached; subtree skipped") continue;
    ++lines;
    EXPECT_EQ(l.module, "yolt");
    EXPECT_EQ(l.level, YLOG_ERROR);
  }
  // The limit is hit in both frames but logged once, so a bad graph does not fill the log frame
  // after frame.
  EXPECT_EQ(lines, 1);
  release(root);
}

TEST_F(DrawWalk, DeepChainStopsAtTheLimit) {
  graphnode* root = makegraphNopNode();
  graphnode* at = root;
  std::vector<graphnode*> leaves;
  for (int i = 0; i < 300; ++i) {
    // Each level holds a marker beside the next group, so marker i sits at depth i + 2. With the
    // limit at 256, marker 254 is the last one reached and marker 255, at depth 257, is skipped.
    leaves.push_back(add(at, marker()));
    at = add(at, makegraphNopNode());
  }
  walk(root);
  EXPECT_NE(visit_of(leaves[0]), nullptr);
  EXPECT_NE(visit_of(leaves[GRAPHWORK_MAX_DEPTH - 2]), nullptr);
  EXPECT_EQ(visit_of(leaves[GRAPHWORK_MAX_DEPTH - 2])->depth, GRAPHWORK_MAX_DEPTH);
  EXPECT_EQ(visit_of(leaves[GRAPHWORK_MAX_DEPTH - 1]), nullptr);
  release(root);
}

// The walk hands out leaves it finds below a group, so a leaf given as the root is not dispatched
// and its generator is not called. A portal root does not lead to its child either.
TEST_F(DrawWalk, LeafRootsDrawNothing) {
  GenData g;
  graphnode* made = marker();
  g.result = made;
  graphnode* gen = makegraphGeneratorLeaf(generate, &g);
  graphnode* light = makegraphLightLeaf(lightAlloc());
  graphnode* portal = graphnodeNew();
  portal->type = GRAPH_PORTAL;
  add(portal, marker());
  for (graphnode* root : {gen, light, portal}) walk(root);
  EXPECT_TRUE(visits().empty());
  EXPECT_EQ(g.calls, 0);
  for (graphnode* n : {gen, light, portal, made}) graphnodeUnref(n);
  graphnodeDestroyPending();
}

TEST_F(DrawWalk, BadLeafTypesAreLogged) {
  ytest::LogCapture log;
  graphnode* root = makegraphNopNode();
  std::vector<graphnode*> bad;
  for (uint32_t type : {0u, 3u, 10u, 11u, 15u, 128u}) {
    // The type is set after linking, on a bare node, which gives types that no maker function used
    // here would produce.
    graphnode* n = add(root, graphnodeNew());
    n->type = type;
    bad.push_back(n);
  }
  // Valid leaves without a payload, LIGHT and CAMERA: silent.
  for (uint32_t type : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    graphnode* n = add(root, graphnodeNew());
    n->type = type;
    bad.push_back(n);
  }
  walk(root);
  std::vector<std::string> messages;
  for (const auto& l : log.lines())
    if (l.level == YLOG_ERROR && l.module == "yolt") messages.push_back(l.message);
  // The matcher checks order as well as content, so an extra message from one of the eight silent
  // types would fail too.
  EXPECT_THAT(messages, ::testing::ElementsAre("do_leafwork: bad/unhandled type 0",
                                               "do_leafwork: bad/unhandled type 3",
                                               "do_leafwork: bad/unhandled type 10",
                                               "do_leafwork: bad/unhandled type 11",
                                               "do_leafwork: bad/unhandled type 15",
                                               "do_leafwork: bad/unhandled type 128"));
  // Six bad types and eight silent ones: the observer is called even for a type the walk then
  // rejects.
  EXPECT_EQ(visits().size(), 14u);
  // The forced types are taken back before release, so that nodes are not destroyed under a type
  // whose payload was never made.
  for (graphnode* n : bad) n->type = GRAPH_UNDEF;
  release(root);
}

TEST_F(DrawWalk, GroupsWithoutPayloadPassTheirStateOn) {
  graphnode* root = makegraphTranslateNode(2, 0, 0);
  std::vector<graphnode*> leaves, groups;
  for (uint32_t type : {GRAPH_TRANSLATE, GRAPH_ROTATE, GRAPH_BOUNDS, GRAPH_PHYSICS,
                        GRAPH_RESOURCE, GRAPH_NOP}) {
    graphnode* g = add(root, graphnodeNew());
    g->type = type;
    groups.push_back(g);
    leaves.push_back(add(g, marker()));
  }
  graphnode* portal = add(root, graphnodeNew());
  portal->type = GRAPH_PORTAL;
  graphnode* behind_portal = add(portal, marker());
  walk(root);
  // Each leaf is found at the root's (2, 0, 0): a group with no payload adds nothing and still
  // lets the walk through. A portal does not, so its child stays unvisited.
  for (graphnode* l : leaves) expect_at(visit_of(l), 2, 0, 0);
  EXPECT_EQ(visit_of(behind_portal), nullptr);
  for (graphnode* g : groups) g->type = GRAPH_NOP;
  release(root);
}

TEST_F(DrawWalk, TenThousandChildrenInOrder) {
  graphnode* root = makegraphNopNode();
  std::vector<graphnode*> leaves;
  for (int i = 0; i < 10000; ++i) leaves.push_back(add(root, marker()));
  walk(root);
  // Stops the test before the loop below could index past the end. The depth limit counts nesting,
  // so 10000 siblings are no obstacle.
  ASSERT_EQ(visits().size(), 10000u);
  for (int i = 0; i < 10000; ++i) EXPECT_EQ(visits()[i].leaf, leaves[i]);
  release(root);
}

TEST_F(DrawWalk, GraphEditedDuringTheWalk) {
  graphnode* root = makegraphNopNode();
  graphnode* group = add(root, makegraphNopNode());
  GenData unlinker;
  add(group, makegraphGeneratorLeaf(generate, &unlinker));
  graphnode* next = add(group, makegraphNopNode());
  graphnode* below_next = add(next, marker());
  unlinker.unlink_parent = group;
  // The group held the last reference to this node, so the unlink gives it up just before the walk
  // would move on to it.
  unlinker.unlink_child = next;
  // Another generator releases the root's last reference while the walk is inside it.
  GenData releaser;
  add(root, makegraphGeneratorLeaf(generate, &releaser));
  graphnode* last = add(root, marker());
  // This is the test's own reference to the root, which is why the test ends without calling
  // release.
  releaser.release = root;
  walk(root);
  EXPECT_EQ(unlinker.calls, 1);
  EXPECT_EQ(releaser.calls, 1);
  EXPECT_EQ(visit_of(below_next), nullptr);
  EXPECT_EQ(visit_of(last), nullptr) << "the released root has no children left";
  // Nodes that lost their last reference during the walk wait in a queue. Freeing them at once
  // would pull them from under the walk that is still standing on them.
  EXPECT_GT(graphnodePendingCount(), 0);
  graphnodeDestroyPending();
  graphnodeDestroyPending();
  EXPECT_EQ(live_nodes(), 0);
}

}  // namespace
