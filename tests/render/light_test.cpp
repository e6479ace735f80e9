// Lights: the records' setters, light values and count rules, collection through the light
// walk, and the octree queries against brute force over the same records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../graph/graphtest.h"
#include "eye.h"
#include "graphnode.h"
#include "light.h"
#include "light_reference.h"
#include "makegraph.h"
#include "octree.h"
#include "physicsnode.h"
#include "ycore.h"
#include "yhandles.h"
#include "ytest_support.h"

namespace {

constexpr float kPi = 3.14159265f;

class Lights : public graphtest::GraphTest {
 protected:
  // Fixes the frame number at 100, so a setter called by a test stamps its light with 100 until
  // the test moves the frame on.
  void SetUp() override {
    GraphTest::SetUp();
    ywindow_width = 640;
    ywindow_height = 480;
    yframe_number = 100;
    eye_init(&eye_);
    eye_perspective_planes(&eye_);
    all_.view.plane_count = 0;  // a volume with no sides: every sphere is seen
    orientation_init(&origin_);
  }
  // The octree goes first because its records point at the leaves' payloads; dropping the last
  // references to the nodes before that would leave those pointers dangling. The base fixture is
  // torn down after both.
  void TearDown() override {
    light_free_octree();
    for (graphnode* n : owned_) graphnodeUnref(n);
    owned_.clear();
    GraphTest::TearDown();
  }
  // A LIGHT leaf with the default record, held by the fixture.
  graphnode* light(float power = 1, float x = 0, float y = 0, float z = 0) {
    lightstruct* l = lightAlloc();
    light_set_defaults(l);
    light_set_power(l, power);
    light_set_position(l, x, y, z);
    graphnode* n = makegraphLightLeaf(l);
    owned_.push_back(n);
    return n;
  }
  // Valid just for light leaves, since the payload is cast without a type check. The result is
  // null for a leaf made with makegraphLightLeaf(nullptr).
  static lightstruct* rec(graphnode* n) { return static_cast<lightleaf*>(n->payload)->light; }
  graphnode* hold(graphnode* n) {
    owned_.push_back(n);
    return n;
  }
  // Takes the parent first, the reverse of makegraphLinkChild, and returns the child so that calls
  // can be nested to build a chain. The caller's reference to the child is kept.
  graphnode* link(graphnode* parent, graphnode* child) {
    makegraphLinkChild(child, parent);
    return child;
  }
  // Collects the leaves at their own positions (no frustum) and builds the tree.
  void collect(const std::vector<graphnode*>& leaves) {
    light_collect_begin();
    for (graphnode* n : leaves) light_collect(&all_, &origin_, n);
    light_build_octree();
  }
  YEye eye_, all_;
  YOrientation origin_;
  std::vector<graphnode*> owned_;
};

TEST_F(Lights, RecordsPowerAndColour) {
  graphnode* n = light();
  lightstruct* l = rec(n);
  // The squared range is 40 * power - 1, the squared distance at which power / (1 + d2) has fallen
  // to 1/40. Power 1 gives 39, and its root is 6.244998.
  EXPECT_EQ(l->range2, 39.0f);
  EXPECT_FLOAT_EQ(l->range, 6.244998f);
  yframe_number = 7;
  EXPECT_EQ(light_set_power(l, 2), 1);
  EXPECT_EQ(l->stamp, 7u);
  yframe_number = 8;
  // Setting the value already held returns 0 and leaves the stamp at 7 although the frame is now
  // 8, so a script that repeats a setter every frame doesn't make the light look changed.
  EXPECT_EQ(light_set_power(l, 2), 0);
  EXPECT_EQ(l->stamp, 7u);
  EXPECT_EQ(light_set_effective_distance(l, 10), 1);
  // The inverse of the range rule: power = (distance * distance + 1) / 40, here 101 / 40 = 2.525.
  EXPECT_EQ(l->power, 2.5250001f);
  EXPECT_EQ(l->range2, 100.0f);
  EXPECT_EQ(l->range, 10.0f);
  // The distance is squared on its way to the power, so -3 and 3 both give (9 + 1) / 40 = 0.25.
  light_set_effective_distance(l, -3);
  const float p3 = l->power;
  light_set_effective_distance(l, 3);
  EXPECT_EQ(l->power, p3);
  // Power 0.025 gives exactly 40 * 0.025 - 1 = 0, and a negative power would give a negative
  // square, which is held at 0.
  for (float p : {0.025f, -1.0f}) {
    light_set_power(l, p);
    EXPECT_EQ(l->range2, 0.0f);
  }
  struct Row {
    float in[3], out[3];
  };
  // The colour is divided by its largest magnitude, not by its largest signed value: {2, 1, 0} is
  // divided by 2, while {-1, -1, -1} is divided by 1 and keeps its sign. An input that sums to
  // zero has no usable hue and becomes white.
  const Row rows[] = {
      {{0, 0, 0}, {1, 1, 1}},          {{0.3f, 0.3f, 0.3f}, {1, 1, 1}},
      {{2, 1, 0}, {1, 0.5f, 0}},       {{1, -1, 0}, {1, 1, 1}},  // sums to zero: white
      {{1, -0.5f, 0}, {1, -0.5f, 0}},  {{-1, -1, -1}, {-1, -1, -1}},
  };
  for (const Row& r : rows) {
    // Starts each row from pure red, so a row that expects white can't pass on a colour left by
    // the row before.
    light_set_colour(l, 5, 0, 0);
    light_set_colour(l, r.in[0], r.in[1], r.in[2]);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(l->colour[k], r.out[k]) << r.in[0] << r.in[1];
  }
  EXPECT_EQ(yhandle_kind(l), YHANDLE_LIGHT);
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_LIGHT), "light");
}

TEST_F(Lights, ValuesAtPoints) {
  const float L[3] = {0, 0, -20};
  struct Row {
    float power;      // < 0: effective distance -power... see `dist`
    float dist;       // effective distance, when not 0
    float colour[3];
    float offset[3];  // point - light
    bool normal;      // (0, 0, 1)
    int count;
    float r, g, b;
  };
  const float inv37 = 1.0f / 37.0f;
  // Without a normal a light adds colour * power / (1 + d2) when d2 is strictly below its squared
  // range. Offset {6, 8, 0} has d2 = 100 and is left out at distance 10; {6, 7.99, 0} has d2 =
  // 99.8401 and gives 2.525 / 100.8401. With a normal, offset {-1, 0, -1} expects 3/14, not the
  // 0.2357 that 1/3 times the exact cosine would give. A light behind the surface adds nothing but
  // still counts.
  const Row rows[] = {
      {1, 0, {1, 1, 1}, {6, 0, 0}, false, 1, inv37, inv37, inv37},
      {1, 10, {1, 1, 1}, {6, 8, 0}, false, 0, 0, 0, 0},  // exactly at the range
      {1, 10, {1, 1, 1}, {6, 7.99f, 0}, false, 1, 2.525f / 100.8401f, 2.525f / 100.8401f, 2.525f / 100.8401f},
      {1, 0, {1, 1, 1}, {-1, 0, -1}, true, 1, 0.21428572f, 0.21428572f, 0.21428572f},
      {1, 0, {1, 1, 1}, {-1, 0, 1}, true, 1, 0, 0, 0},   // behind the surface
      {1, 0, {1, 1, 1}, {0, 0, 0}, true, 1, 0, 0, 0},    // at the light: 0 / 0
      {1, 0, {1, 1, 1}, {0, 0, 0}, false, 1, 1, 1, 1},
      {1, 0, {2, 1, 0}, {6, 0, 0}, false, 1, inv37, inv37 / 2, 0},
  };
  for (const Row& r : rows) {
    graphnode* n = light(r.power, L[0], L[1], L[2]);
    if (r.dist != 0) light_set_effective_distance(rec(n), r.dist);
    light_set_colour(rec(n), r.colour[0], r.colour[1], r.colour[2]);
    collect({n});
    const float p[3] = {L[0] + r.offset[0], L[1] + r.offset[1], L[2] + r.offset[2]};
    const float nz[3] = {0, 0, 1};
    float c[3];
    // Must start at zero, because light_sample_normal adds to the count it is given.
    int32_t count = 0;
    if (r.normal)
      light_sample_normal(p, nz, &c[0], &c[1], &c[2], &count);
    else
      light_sample(p, &c[0], &c[1], &c[2], &count);
    EXPECT_EQ(count, r.count) << r.offset[0] << " " << r.offset[1];
    EXPECT_NEAR(c[0], r.r, 1e-6);
    EXPECT_NEAR(c[1], r.g, 1e-6);
    EXPECT_NEAR(c[2], r.b, 1e-6);
  }
}

TEST_F(Lights, DegenerateLightsAreNeverCollected) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Added to the list last, so the test also shows that a rejected light doesn't end collection
  // for those after it.
  graphnode* good = light(1, 0, 0, -5);
  std::vector<graphnode*> bad = {light(0.025f), light(-1), light(0), light(inf), light(nan),
                                 light(1, nan, 0, 0), light(1, inf, 0, 0), light(1, 0, 0, -5),
                                 light(static_cast<float>(1e39))};
  // Distance 0 sets power to 1/40, which leaves a squared range of 0: a light that reaches no
  // point.
  light_set_effective_distance(rec(bad[2]), 0);
  rec(bad[7])->colour[1] = nan;  // as a script's 0/0 colour leaves it
  std::vector<graphnode*> all = bad;
  all.push_back(good);
  // The collecting eye has no planes, so a missing light was refused for its own values and not
  // culled by the view.
  collect(all);
  ASSERT_EQ(light_list_count(), 1);
  EXPECT_EQ(light_list_record(0)->leaf, good->payload);
  const float p[3] = {0.5f, 0, -5};
  float c[3];
  int32_t count = 0;
  light_sample(p, &c[0], &c[1], &c[2], &count);
  EXPECT_TRUE(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]));
  // The sample point is 0.5 from the good light, so the value is 1 / (1 + 0.25). A NaN or infinite
  // light let into the sum would spoil it.
  EXPECT_NEAR(c[0], 1 / 1.25f, 1e-6);
}

TEST_F(Lights, CountRules) {
  std::vector<graphnode*> three = {light(1, 0, 0, 0), light(1, 1, 0, 0), light(1, 0, 1, 0)};
  collect(three);
  // The lights lie in the plane z = 0 and the point at z = 0.1 faces +z, so all three are behind
  // the surface. They add no colour, yet the counts below include them.
  const float p[3] = {0.2f, 0.2f, 0.1f}, n[3] = {0, 0, 1};
  float c[3];
  // A nonzero start separates the two rules: light_sample_normal and light_sample_gathered add to
  // the count (5 + 3 = 8), while light_sample overwrites it (3).
  int32_t count = 5;
  light_sample_normal(p, n, &c[0], &c[1], &c[2], &count);
  EXPECT_EQ(count, 8);
  count = 5;
  light_sample(p, &c[0], &c[1], &c[2], &count);
  EXPECT_EQ(count, 3);
  lightgather g;
  const float box[6] = {-1, -1, -1, 1, 1, 1};
  light_gather_box(&g, box);
  EXPECT_EQ(g.count, 3);
  count = 5;
  light_sample_gathered(p, n, &c[0], &c[1], &c[2], &count, &g);
  EXPECT_EQ(count, 8);

  // The change queries stop at the first changed light, so their count depends on the tree's walk
  // order; stamps are therefore set by walk position, not by creation order.
  const std::vector<const lightrecord*> order = lightref::walk_records();
  ASSERT_EQ(order.size(), 3u);
  for (const lightrecord* r : order) r->leaf->light->stamp = 50;
  EXPECT_EQ(light_changed_near(p, 60, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(light_changed_in_box(box, 60, &count), 0);
  EXPECT_EQ(count, 3);
  // A stamp equal to the asked frame counts as changed. The query stops there, and its count of 1
  // is the unchanged light passed before it, without the changed one.
  order[1]->leaf->light->stamp = 60;
  EXPECT_EQ(light_changed_near(p, 60, &count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(light_changed_in_box(box, 60, &count), 1);
  EXPECT_EQ(count, 1);
  // Read as a signed number this would be negative and look older than 60.
  order[1]->leaf->light->stamp = 0xFFFFFFF0u;  // unsigned: later than any small stamp
  EXPECT_EQ(light_changed_near(p, 60, &count), 1);

  std::vector<graphnode*> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(light(1, 0.01f * i, 0, 0));
  collect(twenty);
  light_gather_box(&g, box);
  // A gather holds at most 15 lights. When more overlap the box, the first 15 in walk order are
  // kept, not the nearest or the brightest, and the loop below pins that order.
  ASSERT_EQ(g.count, 15);
  const std::vector<const lightrecord*> walk = lightref::walk_records();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(g.entries[i].leaf, walk[static_cast<size_t>(i)]->leaf);
}

// Collects a graph through the light walk with the fixture's eye; the records' positions.
std::vector<std::vector<float>> walk_positions(YEye* e, graphnode* root) {
  // Starts a new list by itself, so the records read below come from this graph alone and no begin
  // call is needed.
  light_collect_graph(e, root);
  std::vector<std::vector<float>> out;
  for (int32_t i = 0; i < light_list_count(); ++i) {
    const float* w = light_list_record(i)->world;
    out.push_back({w[0], w[1], w[2]});
  }
  return out;
}

// The size assertion returns from this helper before got[0] is read, so an empty result fails the
// test without an out-of-bounds access.
void expect_at(const std::vector<std::vector<float>>& got, float x, float y, float z) {
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0][0], x, 1e-5);
  EXPECT_NEAR(got[0][1], y, 1e-5);
  EXPECT_NEAR(got[0][2], z, 1e-5);
}

int g_gen_mode = -1;
graphnode* g_gen_result = nullptr;
// Returns the node passed as data, or the global when data is null. The global allows a generator
// to return its own node, which can't be passed as data because it doesn't exist yet when the leaf
// is made. The mode is saved for the test to check.
graphnode* generator(void* data, int32_t mode, void*) {
  g_gen_mode = mode;
  return data ? static_cast<graphnode*>(data) : g_gen_result;
}

TEST_F(Lights, LightWalkPlacesLightsByNodeType) {
  auto far_light = [&](float x, float y, float z) {
    graphnode* n = light(1, x, y, z);
    light_set_effective_distance(rec(n), 200);  // reaches the view from anywhere here
    return n;
  };
  {
    // Each block puts a light under one kind of node and checks the world position that results.
    // The light lies at its parent's origin unless the block tests the light's own offset.
    graphnode* t = hold(makegraphTranslateNode(1, 2, 3));
    link(t, far_light(0, 0, 0));
    expect_at(walk_positions(&eye_, t), 1, 2, 3);
  }
  {
    graphnode* r = hold(makegraphRotateNode(0, kPi / 2, 0));
    link(link(r, makegraphTranslateNode(1, 0, 0)), far_light(0, 0, 0));
    // Drops the creator's reference to the inner translate node, leaving its parent as sole owner;
    // the other nodes are released through the owned list.
    graphnodeUnref(r->children[0]);
    // A turn of +90 degrees about y takes +x to -z, so (1, 0, 0) lands on (0, 0, -1). The second
    // graph gets the same answer from the light's own position, so that position is rotated as
    // well.
    expect_at(walk_positions(&eye_, r), 0, 0, -1);
    graphnode* r2 = hold(makegraphRotateNode(0, kPi / 2, 0));
    link(r2, far_light(1, 0, 0));
    expect_at(walk_positions(&eye_, r2), 0, 0, -1);
  }
  {
    graphnode* t = hold(makegraphTranslateNode(100, 0, 0));
    graphnode* ph = link(t, makegraphPhysicsNode());
    graphnodeUnref(ph);
    // A physics node shifts its children by child_offset on top of the transform it inherits: 100
    // in x from the parent and 1 in y from here.
    static_cast<physicsnode*>(ph->payload)->child_offset[1] = 1;
    link(ph, far_light(0, 0, 0));
    expect_at(walk_positions(&eye_, t), 100, 1, 0);
  }
  {
    graphnode* portal = hold(graphnodeNew());
    portal->type = GRAPH_PORTAL;
    link(portal, far_light(0, 0, 0));
    // The light walk doesn't descend into portals, even for a light whose range reaches the view.
    EXPECT_TRUE(walk_positions(&eye_, portal).empty());
  }
  {
    bvol far{};
    far.type = BVOL_SPHERE;
    // The bounds would hide this subtree from the eye, but the light inside is in view and must
    // still be found: the light walk doesn't cull by bounding volumes.
    far.sphere = {0, 0, 500, 1};  // behind the eye
    graphnode* b = hold(makegraphBoundsNode(&far, BOUNDS_VISUAL));
    link(b, light(1, 0, 0, -3));
    expect_at(walk_positions(&eye_, b), 0, 0, -3);
  }
  {
    graphnode* made = far_light(0, 0, 0);
    graphnode* g = hold(makegraphGeneratorLeaf(generator, made));
    g_gen_mode = -1;
    expect_at(walk_positions(&eye_, g), 0, 0, 0);
    // The light walk calls generators with mode 2.
    EXPECT_EQ(g_gen_mode, 2);
  }
  {
    ytest::LogCapture log;
    graphnode* g = hold(makegraphGeneratorLeaf(generator, nullptr));
    // The generator now returns its own leaf, a graph without end. The walk cuts it off at depth
    // 256, and the message appears once over both runs, so a bad graph doesn't fill the log every
    // frame.
    g_gen_result = g;
    for (int run = 0; run < 2; ++run) EXPECT_TRUE(walk_positions(&eye_, g).empty());
    g_gen_result = nullptr;
    EXPECT_EQ(log.count("light_collect_graph: depth limit of 256 reached; subtree skipped"), 1);
  }
  {  // a root without payloads, a leaf without a record, and a non-light node
    ytest::LogCapture log;
    graphnode* t = hold(graphnodeNew());
    t->type = GRAPH_TRANSLATE;
    link(t, hold(makegraphLightLeaf(nullptr)));
    link(t, light(1, 0, 0, -3));
    // A translate node with no payload acts as no translation and its children are still visited;
    // a leaf with a null record is passed over without a message.
    expect_at(walk_positions(&eye_, t), 0, 0, -3);
    EXPECT_TRUE(log.lines().empty());
    light_collect_begin();
    // Called directly on a node that isn't a light, the collector logs and adds nothing, whereas
    // the walk reaches it just for light leaves.
    light_collect(&eye_, &origin_, t);
    EXPECT_EQ(light_list_count(), 0);
    EXPECT_EQ(log.count("tried to collect non-light leaf!"), 1);
  }
}

// A generator that unlinks its later siblings while the walk runs over them.
graphnode* g_parent = nullptr;
// Stops at one child so that it doesn't unlink itself; it is the first child of g_parent.
graphnode* unlinking(void*, int32_t, void*) {
  while (g_parent->child_count > 1)
    makegraphUnlinkChild(g_parent->children[g_parent->child_count - 1], g_parent);
  return nullptr;
}

TEST_F(Lights, LightWalkSurvivesHostileGraphs) {
  graphnode* root = hold(makegraphNopNode());
  // Tests width, not depth: ten thousand siblings, each owned by the root alone and none holding a
  // record.
  for (int i = 0; i < 10000; ++i) {
    graphnode* n = makegraphLightLeaf(nullptr);
    makegraphLinkChild(n, root);
    graphnodeUnref(n);
  }
  light_collect_graph(&eye_, root);
  EXPECT_EQ(light_list_count(), 0);

  g_parent = hold(makegraphNopNode());
  graphnode* g = makegraphGeneratorLeaf(unlinking, nullptr);
  makegraphLinkChild(g, g_parent);
  graphnodeUnref(g);
  for (int i = 0; i < 5; ++i) link(g_parent, light(1, 0, 0, -3));
  light_collect_graph(&eye_, g_parent);
  // The five lights are in view and would be collected, but they are unlinked while the first
  // child is being visited. The walk has to re-read the child count after each child, since a
  // saved count would run past the end.
  EXPECT_EQ(light_list_count(), 0);
  EXPECT_EQ(g_parent->child_count, 1);
  graphnodeDestroyPending();
}

TEST_F(Lights, CollectionCullsAndStamps) {
  // The light's range is 6.245, so at z = 20 its sphere stays behind the eye, while at z = 3 it
  // extends to about z = -3.2, in front of it.
  graphnode* t = hold(makegraphTranslateNode(0, 0, 20));  // behind the eye, out of reach
  graphnode* n = link(t, light());
  EXPECT_TRUE(walk_positions(&eye_, t).empty());
  static_cast<translatenode*>(t->payload)->z = 3;  // reaches into the view
  yframe_number = 200;
  EXPECT_EQ(walk_positions(&eye_, t).size(), 1u);
  // Moving a parent calls no light setter, so the walk detects movement by comparing the world
  // position with last_world, and stamps the light when they differ.
  EXPECT_EQ(rec(n)->stamp, 200u);
  EXPECT_EQ(rec(n)->last_world[2], 3.0f);
  yframe_number = 201;
  walk_positions(&eye_, t);
  EXPECT_EQ(rec(n)->stamp, 200u);  // unmoved
  // Stamped by a setter earlier in this frame: the move is seen at the next frame.
  yframe_number = 202;
  light_set_power(rec(n), 1.5f);
  static_cast<translatenode*>(t->payload)->z = 2;
  walk_positions(&eye_, t);
  // The stamp already equals this frame, so the walk leaves last_world at 3. Had it stored 2 here,
  // the next frame would find no difference and the move would never get a stamp of its own.
  EXPECT_EQ(rec(n)->last_world[2], 3.0f);
  yframe_number = 203;
  walk_positions(&eye_, t);
  EXPECT_EQ(rec(n)->stamp, 203u);
  EXPECT_EQ(rec(n)->last_world[2], 2.0f);
}

TEST_F(Lights, CentroidAndLifecycle) {
  ytest::LogCapture log;
  float o[3];
  light_free_octree();
  EXPECT_EQ(light_centroid(0, 0, 0, &o[0], &o[1], &o[2]), 0);
  // The second call shows that this message is repeated for each call, unlike the walk's depth
  // message.
  EXPECT_EQ(light_centroid(0, 0, 0, &o[0], &o[1], &o[2]), 0);
  EXPECT_EQ(log.count("\nl_octree is NULL.\n"), 2);

  collect({light(1, 2, 3, 4)});
  EXPECT_EQ(light_centroid(2.5f, 3, 4, &o[0], &o[1], &o[2]), 1);
  EXPECT_FLOAT_EQ(o[0], 2);
  EXPECT_FLOAT_EQ(o[2], 4);
  EXPECT_EQ(light_centroid(50, 3, 4, &o[0], &o[1], &o[2]), 0);
  // On failure the outputs are written as zero, so the 2 from the earlier call doesn't survive.
  EXPECT_EQ(o[0], 0);

  collect({light(1, 0, 0, 0), light(1, 10, 0, 0)});  // both cross the root's centre
  ASSERT_EQ(light_octree()->items.size(), 2u);
  EXPECT_EQ(light_centroid(-5, 0, 0, &o[0], &o[1], &o[2]), 1);
  // Each weight is power / (1 + d2), with distances 5 and 15: 1/26 and 1/226, which puts the
  // centroid at x = 10 * 26 / 252, about 1.03. The second light counts although 15 is beyond its
  // 6.245 range, so the centroid applies no range cut.
  const float w0 = 1 / 26.0f, w1 = 1 / 226.0f;
  EXPECT_NEAR(o[0], 10 * w1 / (w0 + w1), 1e-5);

  collect({});  // an empty scene still has a root
  ASSERT_NE(light_octree(), nullptr);
  int32_t count = 9;
  float c[3];
  const float p[3] = {0, 0, 0};
  light_sample(p, &c[0], &c[1], &c[2], &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(light_centroid(0, 0, 0, &o[0], &o[1], &o[2]), 0);
  // Still two: an empty tree returns 0 quietly, and the message is kept for a missing one.
  EXPECT_EQ(log.count("\nl_octree is NULL.\n"), 2);

  // Records of a walk that never built its tree are freed by the next begin and by the free.
  light_collect_begin();
  light_collect(&all_, &origin_, light());
  EXPECT_EQ(light_list_count(), 1);
  light_free_octree();
  EXPECT_EQ(light_list_count(), 0);
  EXPECT_EQ(light_octree(), nullptr);
}

// Compares every query with brute force over the collected records.
void compare_with_brute_force(std::mt19937* rng, float spread) {
  std::uniform_real_distribution<float> u(-spread, spread);
  const std::vector<const lightrecord*> list = lightref::list_records();
  const std::vector<const lightrecord*> walk = lightref::walk_records();
  // Catches a record that the build dropped or placed in more than one node.
  ASSERT_EQ(walk.size(), list.size());
  const uint32_t stamp = 150;
  for (int q = 0; q < 100; ++q) {
    const float p[3] = {u(*rng), u(*rng), u(*rng)};
    float nv[3] = {u(*rng), u(*rng), u(*rng)};
    const float len = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]) + 1e-9f;
    for (float& k : nv) k /= len;
    // Runs the same point without a normal and then with one, covering both samplers.
    for (const float* n : {static_cast<const float*>(nullptr), static_cast<const float*>(nv)}) {
      float got[3], want[3];
      int32_t gc = 0, wc = 0;
      if (n)
        light_sample_normal(p, n, &got[0], &got[1], &got[2], &gc);
      else
        light_sample(p, &got[0], &got[1], &got[2], &gc);
      lightref::sample(list, p, n, want, &wc);
      ASSERT_EQ(gc, wc);
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(got[k], want[k], 1e-5f * std::fabs(want[k]) + 1e-6f);
    }
    int32_t gc, wc;
    ASSERT_EQ(light_changed_near(p, stamp, &gc), lightref::changed_near(walk, p, stamp, &wc));
    ASSERT_EQ(gc, wc);
    const float h = std::fabs(u(*rng)) * 0.2f;
    const float box[6] = {p[0] - h, p[1] - h, p[2] - h, p[0] + h, p[1] + h, p[2] + h};
    ASSERT_EQ(light_changed_in_box(box, stamp, &gc), lightref::changed_in_box(walk, box, stamp, &wc));
    ASSERT_EQ(gc, wc);
    lightgather g;
    light_gather_box(&g, box);
    const std::vector<const lightrecord*> over = lightref::overlapping(walk, box);
    ASSERT_EQ(g.count, static_cast<int32_t>(std::min<size_t>(15, over.size())));
    std::vector<const lightrecord*> gathered;
    for (int i = 0; i < g.count; ++i) {
      ASSERT_EQ(g.entries[i].leaf, over[static_cast<size_t>(i)]->leaf);
      gathered.push_back(over[static_cast<size_t>(i)]);
    }
    YOrientation id;
    orientation_init(&id);
    // With the identity orientation this conversion must leave the gathered lights where they are,
    // so the world-space point and normal can be used unchanged below.
    light_gathered_to_local(&g, &id);
    float got[3], want[3];
    int32_t a = 0, b = 0;
    light_sample_gathered(p, nv, &got[0], &got[1], &got[2], &a, &g);
    // The reference sums just the lights that were gathered, so lights dropped by the limit of 15
    // are missing from both sides.
    lightref::sample(gathered, p, nv, want, &b);
    ASSERT_EQ(a, b);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k], 1e-5f * std::fabs(want[k]) + 1e-6f);
  }
}

TEST_F(Lights, OctreeQueriesMatchBruteForce) {
  std::mt19937 rng(4160);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 600);
    const bool clustered = trial % 2 == 0;
    const float spread = clustered ? 5 : 40;
    std::vector<graphnode*> leaves;
    for (int i = 0; i < n; ++i) {
      // The lowest power, 0.03, is above the 0.025 at which the range becomes 0, so no light is
      // refused and the list count must equal n.
      graphnode* l = light(0.03f + 3 * unit(rng) * unit(rng), spread * (2 * unit(rng) - 1),
                           spread * (2 * unit(rng) - 1), spread * (2 * unit(rng) - 1));
      rec(l)->stamp = static_cast<uint32_t>(100 + rng() % 100);
      light_set_colour(rec(l), unit(rng), unit(rng), unit(rng));
      leaves.push_back(l);
    }
    collect(leaves);
    ASSERT_EQ(light_list_count(), n);
    compare_with_brute_force(&rng, spread);
    // Frees the tree before the leaves its records point to. This trial's leaves are the last
    // entries of the owned list, so cutting off that many keeps TearDown from releasing them a
    // second time.
    light_free_octree();
    for (graphnode* l : leaves) graphnodeUnref(l);
    owned_.resize(owned_.size() - leaves.size());
  }
}

// Depth of the deepest node.
int deepest(const YOctree* n) {
  int d = n->depth;
  for (const auto& c : n->children)
    if (c) d = std::max(d, deepest(c.get()));
  return d;
}

TEST_F(Lights, TenThousandLights) {
  std::mt19937 rng(10000);
  std::uniform_real_distribution<float> unit(0, 1);
  {  // all at one point: every box crosses the root's centre
    std::vector<graphnode*> leaves;
    for (int i = 0; i < 10000; ++i) leaves.push_back(light(1, 1, 2, 3));
    collect(leaves);
    // A box that crosses the centre fits in no single child, so the items stay in the root and
    // each query scans all of them.
    EXPECT_EQ(light_octree()->items.size(), 10000u);
    compare_with_brute_force(&rng, 8);
  }
  {  // tiny lights clustered inside one large light's reach
    // Power 50 reaches sqrt(1999), about 44.7, while power 0.0251 reaches sqrt(0.004), about
    // 0.063, so the tree must hold boxes of very different sizes.
    std::vector<graphnode*> leaves = {light(50, 0, 0, 0)};
    for (int i = 0; i < 10000; ++i)
      leaves.push_back(light(0.0251f, 30 * unit(rng), 30 * unit(rng), 30 * unit(rng)));
    collect(leaves);
    EXPECT_EQ(lightref::walk_order(light_octree()).size(), 10001u);
    // The tiny boxes push the tree down to level 8, and no node lies deeper.
    EXPECT_EQ(deepest(light_octree()), 8);
    compare_with_brute_force(&rng, 30);
  }
}

}  // namespace
