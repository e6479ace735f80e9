// Graph files written by the test writer load into the expected trees: every node type's
// block, meshes kept or freed by their leaf, PHYSICS blocks with and without a world, failed
// blocks keeping their nodes, failed children left out, includes with their cycle, depth,
// budget and nesting rules, a load from inside a load, and a truncation and corruption sweep
// with nothing leaked.
#include "readwrite_graph.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphfile_support.h"
#include "../physics/physicstest.h"
#include "makegraph.h"
#include "ycore.h"
#include "ytest_support.h"

namespace {

namespace gw = graphwriter;
using graphfiletest::dump;
using gw::LeBytes;
using gw::Node;

// A loaded root, released and flushed at the end of the scope.
struct Loaded {
  graphnode* root = nullptr;
  int32_t result = -1;
  // The result is kept next to the root so that a test can assert on it before it touches the
  // tree.
  Loaded(const char* path, physicsworld* world) { result = readwrite_graph_load(path, &root, world); }
  // Dropping the reference is not enough: the nodes wait on the destruction list until the flush.
  // Both happen here, so that bodies, geoms and texture names are gone when the scope ends and can
  // be counted right after it.
  ~Loaded() {
    graphnodeUnref(root);
    graphnodeDestroyPending();
  }
  // Gives null when the load failed or the child was left out.
  graphnode* child(int32_t i) const { return root && i < root->child_count ? root->children[i] : nullptr; }
};

class GraphLoad : public graphfiletest::GraphFileTest {
 protected:
  // The world has to go before the base TearDown, which counts the bodies and geoms still alive.
  void TearDown() override {
    if (world_) physicstest::physicsworld_destroy(world_);
    graphfiletest::GraphFileTest::TearDown();
  }
  // The world is made on first use. Until a test calls this, load() passes null and PHYSICS nodes
  // come out static, so calling it is how a test chooses real bodies.
  physicsworld* world() {
    if (!world_) world_ = physicsworld_new(nullptr);
    EXPECT_NE(world_, nullptr);
    return world_;
  }
  // Loads the bytes written as a.grph (into the world when one is made): the result, and the
  // tree's dump (empty for none).
  std::pair<int32_t, std::string> load(const LeBytes& bytes) {
    write("a.grph", bytes);
    return load_path("a.grph");
  }
  // Loads, dumps and releases in one go, then checks that no node, body or geom is left. Each call
  // is thus its own leak test, which is what the table rows and the sweep at the end rely on.
  std::pair<int32_t, std::string> load_path(const char* path) {
    // The start value is deliberately not null: after a failed load the check below holds only if
    // the loader has set the pointer to null itself.
    graphnode* root = reinterpret_cast<graphnode*>(1);
    const int32_t r = readwrite_graph_load(path, &root, world_);
    EXPECT_EQ(r == 0, root != nullptr);
    // The tree is turned into text before the release, since the nodes are gone after the flush.
    std::string d = dump(root);
    graphnodeUnref(root);
    graphnodeDestroyPending();
    EXPECT_EQ(live_nodes(), 0);
    EXPECT_EQ(graphfiletest::live_bodies(), 0);
    EXPECT_EQ(graphfiletest::live_geoms(), 0);
    return {r, d};
  }
  // The fields of a written node are name, type, payload, children and claimed child count. An
  // empty count lets the writer use the true number; a value there makes the file lie, as in the
  // child count rows of TreeTable.
  static LeBytes nop(std::vector<LeBytes> children, std::optional<std::string> name = {}) {
    return gw::node({name, gw::NOP, {}, std::move(children), {}});
  }
  static LeBytes leaf(uint32_t type, LeBytes payload = {}) {
    return gw::node({{}, type, std::move(payload), {}, {}});
  }
  static LeBytes translate_node(float x, float y, float z, std::vector<LeBytes> kids = {}) {
    return gw::node({{}, gw::TRANSLATE, gw::translate(x, y, z), std::move(kids), {}});
  }
  static LeBytes physics_node(const gw::Physics& p, std::vector<LeBytes> kids = {}) {
    return gw::node({{}, gw::PHYSICS, gw::physics(p), std::move(kids), {}});
  }

 private:
  physicsworld* world_ = nullptr;
};

// Compares whole trees as text and so fixes the line between a lost payload, a lost node and a
// lost file. A bad payload tag keeps the node and its children, an unknown type loses that node
// alone, and damage to the node structure itself gives -1 and no tree.
TEST_F(GraphLoad, TreeTable) {
  // The loaded light carries the frame number as its stamp, so a fixed value makes the "s77" in
  // the expected text predictable.
  yframe_number = 77;
  // Placed after a doubtful node, it shows that the stream was left at the right word: it reads
  // back as T(7,8,9) only if the node before it took exactly its own bytes.
  const LeBytes sentinel = translate_node(7, 8, 9);
  struct Row {
    const char* what;
    LeBytes file;
    int32_t result;
    std::string tree;
  };
  // In the light row the colour is written as 1, 2, 4 and expected as 0.25, 0.5, 1, scaled so that
  // its largest part is 1. The root shows the path a.grph in all rows, even where the file names
  // it "x".
  const Row rows[] = {
      {"minimal NOP", gw::file(nop({})), 0, "22 a.grph U 1 -\n"},
      {"leaves without blocks read nothing",
       gw::file(nop({leaf(gw::CAMERA), leaf(gw::FOG), leaf(gw::PORTAL_LEAF), translate_node(1, 2, 3)})),
       0,
       "22 a.grph U 1 -\n  2 ~ U 1 -\n  6 ~ U 1 -\n  3 ~ U 1 -\n  16 ~ U 1 T(1,2,3)\n"},
      {"rotate with a child",
       gw::file(gw::node({{}, gw::ROTATE, gw::rotate(0.5f, 0.25f, 2), {nop({}, "kid")}, {}})), 0,
       "18 a.grph U 1 R(0.5,0.25,2)\n  22 kid U 1 -\n"},
      {"light members in any order, junk skipped",
       gw::file(nop({leaf(gw::LIGHT, gw::light({gw::V3{1, 2, 3}, {}, gw::V3{1, 2, 4}},
                                               LeBytes().word(0x12345678)))})),
       0, "22 a.grph U 1 -\n  1 ~ U 1 L(0.25,0.5,1)(1,2,3) p1 r6.245 s77\n"},
      {"bounds defaults and members",
       gw::file(nop({gw::node({{}, gw::BOUNDS, gw::bounds({}), {}, {}}),
                     gw::node({{}, gw::BOUNDS,
                               gw::bounds({uint8_t{7}, gw::sphere_block(0, 0, 0, 2)}), {}, {}})})),
       0, "22 a.grph U 1 -\n  19 ~ U 1 B1 hull\n  19 ~ U 1 B7 sphere\n"},
      {"a failed block keeps its node and children",
       gw::file(gw::node({{}, gw::TRANSLATE, gw::translate(1, 2, 3, "TRTX"),
                          {nop({}, "a"), nop({}, "b")}, {}})),
       0, "16 a.grph U 1 -\n  22 a U 1 -\n  22 b U 1 -\n"},
      {"an unknown type fails its node only", gw::file(nop({leaf(gw::PICK), sentinel})), 0,
       "22 a.grph U 1 -\n  16 ~ U 1 T(7,8,9)\n"},
      {"types without a read rule",
       gw::file(nop({LeBytes().tag("GRND").tag("GRNN").u32(gw::RESOURCE),
                     LeBytes().tag("GRND").tag("GRNN").u32(23), sentinel})),
       0,
       "22 a.grph U 1 -\n  16 ~ U 1 T(7,8,9)\n"},
      {"child count 2^24", gw::file(gw::node({{}, gw::NOP, {}, {}, 1u << 24})), -1, ""},
      {"child count past the file", gw::file(gw::node({{}, gw::NOP, {}, {}, 1000})), -1, ""},
      {"root name replaced by the path", gw::file(nop({}, "x")), 0, "22 a.grph U 1 -\n"},
      {"name text cut", gw::file(LeBytes().tag("GRND").tag("GRNA").text_claiming(40, "abc")), -1, ""},
      {"wrong name tag", gw::file(LeBytes().tag("GRND").tag("GRNX").u32(22).u32(0)), -1, ""},
      {"wrong file tag", ytest::fixed("GRPX", nop({}), "GRTE"), -1, ""},
      {"wrong end tag", ytest::fixed("GRPH", nop({}), "GRTX"), -1, ""},
      {"type cut", gw::file(LeBytes().tag("GRND").tag("GRNN").raw({22, 0})), -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ytest::LogCapture log;
    const auto [r, tree] = load(row.file);
    EXPECT_EQ(r, row.result);
    EXPECT_EQ(tree, row.tree);
    // Type 23 is turned into a node first and then thrown away, and it is the destruction that
    // logs the line. It must come once, for that node and not for its neighbours.
    if (std::string(row.what) == "types without a read rule") {
      EXPECT_EQ(log.count("destroying unknown graphnode type 23."), 1);
    }
  }
}

// Patch and patch-group leaves keep their records when their own closing tag follows; a
// group that fails has freed itself, and its leaf fails without a second free.
TEST_F(GraphLoad, PatchLeaves) {
  // Uses every kind of member in one patch, plus a word that is none. The "f5" expected below is
  // PATCH_LOD from PFLO together with PATCH_NORMALS from PFCN.
  const LeBytes patch = gw::patch({gw::pfxy({}), gw::pflo(), gw::pfvc({}), gw::pfdi(),
                                   gw::pfmt(gw::material(2, {"p.sgi", "q.sgi"}),
                                            {gw::pm_slot("PMD1", std::vector<float>(18, 1.0f)),
                                             gw::pmv0(1, 2, 3), gw::pmv1({})}),
                                   gw::pfcn({}), gw::word(5)});
  const LeBytes group = gw::patch_group({patch, patch});
  struct Row {
    const char* what;
    LeBytes node;
    std::string summary;
  };
  // The two rows with a wrong closing tag expect "-": the leaf gives up its record but the node
  // stays in the tree, and the load as a whole succeeds.
  const Row rows[] = {
      {"patch leaf", leaf(gw::PATCH, gw::patch_leaf(patch)), "Q k2 f5"},
      {"patch leaf closed PTTX", leaf(gw::PATCH, LeBytes().tag("PTLF").append(patch).tag("PTTX")), "-"},
      {"patch group leaf", leaf(gw::PATCHGROUP, gw::patch_group_leaf(group)), "G2"},
      {"empty group", leaf(gw::PATCHGROUP, gw::patch_group_leaf(gw::patch_group({}))), "G0"},
      {"group leaf closed PGTX", leaf(gw::PATCHGROUP, LeBytes().tag("PGLF").append(group).tag("PGTX")), "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto [r, tree] = load(gw::file(nop({row.node, translate_node(7, 8, 9)})));
    EXPECT_EQ(r, 0);
    // A node without a name starts with two four-byte tags, then its type as a little-endian word,
    // so byte 8 is the type's low byte. That is the whole type for the small numbers used here.
    const std::string type = std::to_string(row.node.bytes()[8]);
    EXPECT_EQ(tree, "22 a.grph U 1 -\n  " + type + " ~ U 1 " + row.summary + "\n  16 ~ U 1 T(7,8,9)\n");
  }
  // A group cut inside its second patch fails before the leaf's own closing tag.
  LeBytes cut = gw::patch_group_leaf(gw::patch_group({patch, patch}, 3));
  // The group claims three patches but holds two, so the reader looks for the third in the closing
  // words and runs out of file. That ends the whole load with -1, unlike a wrong closing tag,
  // which costs the leaf alone.
  const auto [r, tree] = load(gw::file(nop({leaf(gw::PATCHGROUP, cut)})));
  EXPECT_EQ(r, -1);
}

// A mesh leaf keeps its mesh when its own "TMTE" follows, whatever the mesh block returned,
// and frees it otherwise; either way the sibling after it reads.
TEST_F(GraphLoad, MeshLeaves) {
  const gw::Layout tex{true, true, false};
  const gw::Vertex v{{1, 2, 3}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.75f}, {}, {0, 0, 1}};
  const LeBytes tri = gw::triangle(tex, v, v, v);
  const LeBytes mesh = gw::trimesh(gw::material(0, {"skin.sgi"}),
                                   gw::oobb(std::array<float, 6>{1, 2, 3, 4, 5, 6}), {tri, tri}, true);
  struct Row {
    const char* what;
    LeBytes leaf;
    std::string summary;
    int not_tmsh;  // "trimesh tag not TMSH" lines
  };
  // The last row has no mesh at all, only a wrong word between the leaf's two tags. The block
  // fails with its line, but TMTE follows, so the leaf keeps an empty mesh of kind 0.
  const Row rows[] = {
      {"mesh with a name and a box", gw::trimesh_leaf(mesh), "M2 k0 2s box(1,2,3)", 0},
      {"empty two-sided mesh", gw::trimesh_leaf(gw::trimesh(gw::material(11, {"f"}), gw::oobb({}), {}, true)),
       "M0 k11 2s", 0},
      {"leaf closed TMTX", gw::trimesh_leaf(mesh, "TMTX"), "-", 0},
      {"failed mesh block kept", LeBytes().tag("TMLF").tag("XXXX").tag("TMTE"), "M0 k0", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ytest::LogCapture log;
    const auto [r, tree] = load(gw::file(nop({leaf(gw::TRIMESH, row.leaf), translate_node(7, 8, 9)})));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(tree, "22 a.grph U 1 -\n  9 ~ U 1 " + row.summary + "\n  16 ~ U 1 T(7,8,9)\n");
    EXPECT_EQ(log.count("trimesh tag not TMSH"), row.not_tmsh);
  }
  // The kept mesh holds the triangles as written and its slot's name; the name goes with it.
  write("a.grph", gw::file(leaf(gw::TRIMESH, gw::trimesh_leaf(mesh))));
  {
    // Scoped so that the tree is released before the test ends; the name skin.sgi must then leave
    // the cache, as TearDown allows two entries.
    Loaded l("a.grph", nullptr);
    ASSERT_EQ(l.result, 0);
    const trimesh* m = static_cast<trimeshleaf*>(l.root->payload)->mesh;
    EXPECT_STREQ(texref_name(&m->set.textures[0]), "skin.sgi");
    // Index 7 is the second float of the first texture pair and index 12 the last float of the
    // normal. Reading them from the last vertex of the last triangle shows that the stride held to
    // the end.
    EXPECT_EQ(m->tris[1].v[2][7], 0.75f);
    EXPECT_EQ(m->tris[1].v[2][12], 1.0f);
    // The two core entries and skin.sgi.
    EXPECT_EQ(graphfiletest::texture_entries(), 3);
  }
}

// Without a world a PHYSICS node is static: body fields are read and dropped, geoms are made
// and owned by the node. The word where "PHGC" belongs decides whether geoms follow.
TEST_F(GraphLoad, PhysicsWithoutAWorld) {
  const gw::V3 up{0, 1, 0};
  // The geoms differ in friction and elasticity as well as in shape, so the surface checks below
  // can tell if the two were swapped.
  const LeBytes box = gw::box({1, 2, 3}, {}, up, false, 0.5f, 0.5f);
  const LeBytes ball = gw::sphere(0.5f, {}, up, true, 0, 0.25f);
  const LeBytes kid = translate_node(4, 5, 6);
  const LeBytes body = gw::body({true, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {}, {1, 2, 3}, {}});
  struct Row {
    const char* what;
    LeBytes node;
    int32_t result;
    std::string tree;  // under the NOP root, before the sentinel
  };
  // The dump shows count/kind of the geom set: 2/2 for two geoms in a space, 1/1 for a single
  // geom, 0/0 for none. A negative count means no geoms, while one too large for the file fails
  // the load. In the PHBE row, prefix(105) drops the 4-byte closing tag from the 109 bytes of a
  // body and a wrong one takes its place.
  const Row rows[] = {
      {"two geoms in a simple space", physics_node({false, {0, 0, 1}, {}, {box, ball}, {}}, {kid}), 0,
       "  17 ~ U 1 P(0,0,1) g2/2\n    16 ~ U 1 T(4,5,6)\n"},
      {"body dropped, geom made", physics_node({true, {}, body, {box}, {}}, {kid}), 0,
       "  17 ~ U 1 P(0,0,0) g1/1\n    16 ~ U 1 T(4,5,6)\n"},
      {"unknown kind takes its byte only", physics_node({false, {}, {}, {gw::raw_kind(7), box}, {}}, {kid}), 0,
       "  17 ~ U 1 P(0,0,0) g1/1\n    16 ~ U 1 T(4,5,6)\n"},
      {"PHTE where PHGC belongs",
       gw::node({{}, gw::PHYSICS, LeBytes().tag("PHND").boolean(false).f32(1).f32(2).f32(3).tag("PHTE"), {kid}, {}}),
       0, "  17 ~ U 1 P(1,2,3) g0/0\n    16 ~ U 1 T(4,5,6)\n"},
      {"negative geom count", physics_node({false, {}, {}, {}, -1}, {kid}), 0,
       "  17 ~ U 1 P(0,0,0) g0/0\n    16 ~ U 1 T(4,5,6)\n"},
      {"geom count past the file", physics_node({false, {}, {}, {}, 0x7FFFFFFF}), -1, ""},
      {"record cut by the list's end", physics_node({false, {}, {}, {box}, 2}), -1, ""},
      {"wrong PHBE", physics_node({true, {}, body.prefix(105).tag("PHBX"), {box}, {}}), -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto [r, tree] = load(gw::file(nop({row.node, translate_node(7, 8, 9)})));
    EXPECT_EQ(r, row.result);
    // A failed load has no tree to compare; load_path has already checked that its root is null.
    if (r == 0) {
      EXPECT_EQ(tree, "22 a.grph U 1 -\n" + row.tree + "  16 ~ U 1 T(7,8,9)\n");
    }
  }
  // What the geoms hold.
  write("a.grph", gw::file(physics_node({false, {}, {}, {box, ball}, {}})));
  Loaded l("a.grph", nullptr);
  ASSERT_EQ(l.result, 0);
  const physicsnode* p = static_cast<physicsnode*>(l.root->payload);
  ASSERT_EQ(p->geoms.count, 2);
  EXPECT_EQ(p->body, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  dVector3 sides;
  // Each geom in the set is a transform geom that carries the offset, so the box or sphere itself
  // has to be fetched from inside it before its size can be read.
  dGeomBoxGetLengths(dGeomTransformGetGeom(p->geoms.geoms[0]), sides);
  EXPECT_EQ(sides[0], 1);
  EXPECT_EQ(sides[2], 3);
  EXPECT_EQ(dGeomSphereGetRadius(dGeomTransformGetGeom(p->geoms.geoms[1])), 0.5);
#pragma GCC diagnostic pop
  // Elasticity is a fraction in the file and a whole number from 0 to 255 in the driver, rounded
  // down: 0.5 x 255 = 127.5 gives 127 and 0.25 x 255 = 63.75 gives 63. Infinite friction is a flag
  // of its own, with the friction number left at 0.
  const struct {
    float friction;
    int32_t infinite, elasticity;
  } surfaces[] = {{0.5f, 0, 127}, {0, 1, 63}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    dxGeom* g = p->geoms.geoms[i];
    float x, y, z, friction;
    int32_t infinite, elasticity;
    ASSERT_EQ(odephys_geom_get_offset_position(g, &x, &y, &z), 1);
    EXPECT_EQ(y, 1);
    ASSERT_EQ(odephys_geom_get_surface(g, &friction, &infinite, &elasticity), 1);
    EXPECT_EQ(friction, surfaces[i].friction);
    EXPECT_EQ(infinite, surfaces[i].infinite);
    EXPECT_EQ(elasticity, surfaces[i].elasticity);
    // The owner link leads from a geom back to its graph node, here the root, because the PHYSICS
    // node is the top of this file.
    EXPECT_EQ(geomlink_get_owner(g), l.root);
    EXPECT_EQ(odephys_geom_get_body(g), nullptr);
  }
}

// With a world the body is made in its simulation, disabled until its first walk, and the body
// fields are applied in file order; the same bytes without a world make a static node and the
// next child still reads.
TEST_F(GraphLoad, PhysicsBodyInAWorld) {
  // The fields are the gravity switch, position, rotation, linear velocity, angular velocity and
  // mass. All vectors differ, so a mix-up of two fields cannot go unnoticed.
  gw::Body b{false, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {4, 5, 6}, {1, 2, 3}, {}};
  // The 13 numbers are the mass, three for its centre and nine for the inertia matrix: here mass
  // 2, centred, with the identity as inertia.
  b.mass = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  write("a.grph", gw::file(nop({physics_node({true, {}, gw::body(b),
                                              {gw::box({1, 1, 1}, {}, {}, true, 0, 0),
                                               gw::sphere(1, {}, {}, true, 0, 0)},
                                              {}}),
                                translate_node(7, 8, 9)})));
  physicsworld* w = world();
  {
    // The scope releases the tree while the world lives on, so that the body count of the
    // simulation can be seen to fall back to 0 below.
    Loaded l("a.grph", w);
    ASSERT_EQ(l.result, 0);
    const physicsnode* p = static_cast<physicsnode*>(l.child(0)->payload);
    ASSERT_NE(p->body, nullptr);
    dxBody* body = p->body;
    EXPECT_EQ(odephys_simulation_body_count(w->simulation), 1);
    auto vec = [](const dReal* v) { return std::vector<dReal>(v, v + 3); };
    EXPECT_EQ(vec(dBodyGetPosition(body)), (std::vector<dReal>{1, 2, 3}));
    EXPECT_EQ(vec(dBodyGetLinearVel(body)), (std::vector<dReal>{4, 5, 6}));
    // The file holds roll, pitch, heading as 1, 2, 3, and the body wants them about its x, y and z
    // axes, which gives 2, 3, 1.
    EXPECT_EQ(vec(dBodyGetAngularVel(body)), (std::vector<dReal>{2, 3, 1}));  // pitch, heading, roll
    float rot[3];
    odephys_body_get_rotation(body, &rot[0], &rot[1], &rot[2]);
    // Compared with a tolerance, because ODE does not keep the angles: they are worked out again
    // from the orientation it stores.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rot[i], 0.1f * float(i + 1), 1e-5);
    EXPECT_EQ(dBodyGetGravityMode(body), 0);
    EXPECT_EQ(odephys_body_get_mass(body), 2.0f);
    // The body must not move before its node has been walked for the first time. It is therefore
    // left disabled, with a mark in its data that tells the first walk to wake it.
    EXPECT_EQ(odephys_body_is_enabled(body), 0);
    EXPECT_EQ(odephys_body_get_data(body)->wake_at_first_walk, 1);
    for (int i = 0; i < p->geoms.count; ++i) EXPECT_EQ(odephys_geom_get_body(p->geoms.geoms[i]), body);
    EXPECT_EQ(dump(l.child(1)), "16 ~ U 1 T(7,8,9)\n");
  }
  EXPECT_EQ(odephys_simulation_body_count(w->simulation), 0);
  // The same file is loaded once more without a world. The node keeps its two geoms, the dump has
  // no "body", and the next child still reads, so the body's bytes were consumed although nothing
  // was made from them.
  Loaded l("a.grph", nullptr);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(dump(l.root), "22 a.grph U 1 -\n  17 ~ U 1 P(0,0,0) g2/2\n  16 ~ U 1 T(7,8,9)\n");
}

// Values ODE aborts on never reach it: the driver refuses them with its line and the block
// goes on; the mass record keeps the file's numbers while ODE gets only a valid centred copy.
TEST_F(GraphLoad, ValuesODEWouldAbortOn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using Mass = std::array<float, 13>;
  const Mass unit{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Row {
    const char* what;
    gw::V3 pos, rot;
    Mass mass;
    int refusals;
  };
  // Refusals count log lines. The three mass rows expect none, because there the file's record is
  // accepted and a corrected copy goes to ODE instead.
  const Row rows[] = {
      {"rotation NaN", {}, {nan, 0, 0}, unit, 1},
      {"position 1e12", {1e12f, 0, 0}, {}, unit, 1},
      {"mass 0", {}, {}, {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
      {"centre off the origin", {}, {}, {1, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
      {"inertia not positive definite", {}, {}, {1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, 1}, 0},
  };
  physicsworld* w = world();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gw::Body b{true, row.pos, row.rot, {}, {}, row.mass};
    write("a.grph", gw::file(physics_node({true, {}, gw::body(b), {gw::sphere(1, {}, {}, true, 0, 0)}, {}})));
    ytest::LogCapture log;
    Loaded l("a.grph", w);
    ASSERT_EQ(l.result, 0);
    dxBody* body = static_cast<physicsnode*>(l.root->payload)->body;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(log.count("refused a non-finite or out-of-range value"), row.refusals);
    // A refused position or rotation must leave the body where it was, so it is still within 1e6
    // even after a file that asked for 1e12.
    EXPECT_TRUE(odephys_body_within(body, 1e6));
    const odephys_mass& m = odephys_body_get_data(body)->mass;
    EXPECT_EQ(m.mass, row.mass[0]);
    EXPECT_EQ(m.c[0], row.mass[1]);
    // The inertia starts at index 4 of the 13 numbers, so I[4], the middle of the matrix, is
    // number 8, the one set to -1 in the last row.
    EXPECT_EQ(m.I[4], row.mass[8]);
    dMass ode;
    dBodyGetMass(body, &ode);
    // ODE demands a centre of mass at the body's origin. Its copy therefore has 0 here even in the
    // row where the file, and the record checked above, say 0.5.
    EXPECT_EQ(ode.c[0], 0);
  }
  // Geom records: NaN and negative sizes and far offsets make no geom; elasticity is clamped.
  struct GeomRow {
    const char* what;
    LeBytes geom;
    int32_t elasticity;  // -1: no geom
  };
  // Sizes and offsets cannot be mended, so a bad one costs the geom. Elasticity is brought into
  // range instead: 2 becomes 255, while -1 and NaN become 0.
  const GeomRow geoms[] = {
      {"radius NaN", gw::sphere(nan, {}, {}, true, 0, 0), -1},
      {"box side -1", gw::box({1, -1, 1}, {}, {}, true, 0, 0), -1},
      {"offset 1e12", gw::sphere(1, {}, {0, 1e12f, 0}, true, 0, 0), -1},
      {"offset rotation NaN", gw::box({1, 1, 1}, {0, nan, 0}, {}, true, 0, 0), -1},
      {"elasticity 2", gw::sphere(1, {}, {}, true, 0, 2), 255},
      {"elasticity -1", gw::sphere(1, {}, {}, false, nan, -1), 0},
      {"elasticity NaN", gw::sphere(1, {}, {}, true, 0, nan), 0},
  };
  for (const GeomRow& row : geoms) {
    SCOPED_TRACE(row.what);
    write("a.grph", gw::file(physics_node({false, {}, {}, {row.geom}, {}}, {nop({}, "kid")})));
    ytest::LogCapture log;
    Loaded l("a.grph", w);
    ASSERT_EQ(l.result, 0);
    const physicsnode* p = static_cast<physicsnode*>(l.root->payload);
    // The child is there in all rows, so a refused geom neither fails the node nor upsets the
    // reading of what follows.
    EXPECT_EQ(l.root->child_count, 1);
    ASSERT_EQ(p->geoms.count, row.elasticity < 0 ? 0 : 1);
    if (row.elasticity < 0) {
      EXPECT_EQ(log.count("refused a non-finite or out-of-range value"), 1);
      continue;
    }
    float friction;
    int32_t infinite, elasticity;
    odephys_geom_get_surface(p->geoms.geoms[0], &friction, &infinite, &elasticity);
    EXPECT_EQ(elasticity, row.elasticity);
    // Holds for all three rows for two reasons: with infinite friction no number is kept, and the
    // NaN friction of the "elasticity -1" row is turned into 0.
    EXPECT_EQ(friction, 0);
  }
}

// Covers how an included root is named, which includes are refused, and which just vanish. An
// include that cannot be loaded costs that one child, while a path text that runs past the end of
// the file fails the whole load.
TEST_F(GraphLoad, IncludesByPath) {
  write("b.grph", gw::file(translate_node(1, 2, 3, {nop({}, "in_b")})));
  write("sub/c.grph", gw::file(nop({}, "c")));
  struct Row {
    const char* what;
    LeBytes file;
    std::string tree;
    int refusals;
  };
  // An included node takes the path as it was written, so "sub//c.grph" keeps its double slash and
  // replaces the name "c". For the check against loading itself the spelling does not count: four
  // forms of a.grph give four refusals. Missing files are left out without being counted as
  // refused.
  const Row rows[] = {
      {"child named by its path", gw::file(nop({gw::incl("b.grph"), gw::incl("sub//c.grph")})),
       "22 a.grph U 1 -\n  16 b.grph U 1 T(1,2,3)\n    22 in_b U 1 -\n  22 sub//c.grph U 1 -\n",
       0},
      {"root that is an include", gw::file(gw::incl("b.grph")),
       "16 a.grph U 1 T(1,2,3)\n  22 in_b U 1 -\n", 0},
      {"self, in every spelling",
       gw::file(nop({gw::incl("a.grph"), gw::incl("/a.grph"), gw::incl("a.grph//"),
                     gw::incl("//a.grph"), translate_node(7, 8, 9)})),
       "22 a.grph U 1 -\n  16 ~ U 1 T(7,8,9)\n", 4},
      {"missing file, folder, empty path",
       gw::file(nop({gw::incl("none.grph"), gw::incl("sub"), gw::incl(""), translate_node(7, 8, 9)})),
       "22 a.grph U 1 -\n  16 ~ U 1 T(7,8,9)\n", 0},
      {"path text cut", gw::file(LeBytes().tag("INCL").text_claiming(99, "b.g")), "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ytest::LogCapture log;
    const auto [r, tree] = load(row.file);
    // An empty expected tree stands for a load that fails.
    EXPECT_EQ(r, row.tree.empty() ? -1 : 0);
    EXPECT_EQ(tree, row.tree);
    EXPECT_EQ(log.count("refused: already being loaded"), row.refusals);
  }
  // A -> B -> A: B's include of A is refused, B itself loads.
  write("b.grph", gw::file(nop({gw::incl("a.grph"), nop({}, "after")})));
  ytest::LogCapture log;
  const auto [r, tree] = load(gw::file(nop({gw::incl("b.grph")})));
  // The refusal hits only the inner include: b.grph is in the tree with its second child "after",
  // so reading went on behind the refused entry.
  EXPECT_EQ(tree, "22 a.grph U 1 -\n  22 b.grph U 1 -\n    22 after U 1 -\n");
  EXPECT_EQ(log.count("readwrite_graph: include a.grph refused: already being loaded\n"), 1);
  EXPECT_TRUE(tree.size() && r == 0);
}

TEST_F(GraphLoad, IncludeDepthBudgetAndNesting) {
  // A chain f0 -> f1 -> ... -> f40: 32 files load, f31's include is refused.
  for (int i = 0; i <= 40; ++i)
    write("f" + std::to_string(i) + ".grph",
          gw::file(nop({gw::incl("f" + std::to_string(i + 1) + ".grph")}, "n")));
  {
    ytest::LogCapture log;
    // With f0 at depth 1, f31 is the 32nd file in the chain and the last one allowed. The files
    // from f32 on exist, so it is the limit and not a missing file that ends the chain.
    const auto [r, tree] = load_path("f0.grph");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(log.count("readwrite_graph: include f32.grph refused: depth limit 32\n"), 1);
    EXPECT_NE(tree.find("f31.grph"), std::string::npos);
    EXPECT_EQ(tree.find("f32.grph"), std::string::npos);
  }
  // Each of g0..g13 includes the next twice: 2^14 loads without the budget.
  for (int i = 0; i <= 13; ++i) {
    const std::string next = "g" + std::to_string(i + 1) + ".grph";
    write("g" + std::to_string(i) + ".grph", gw::file(nop({gw::incl(next), gw::incl(next)})));
  }
  {
    ytest::LogCapture log;
    const auto [r, tree] = load_path("g0.grph");
    EXPECT_EQ(r, 0);
    // At least one refusal is enough here. The exact number depends on the size of the budget,
    // which this test leaves open.
    EXPECT_GE(log.count("refused: include budget used up"), 1);
  }
  // 128 levels load; 129 abandon the load.
  for (int levels : {128, 129}) {
    SCOPED_TRACE(levels);
    LeBytes n = nop({});
    // The innermost node is the first level, so wrapping it levels - 1 times gives the depth
    // wanted: 127 wraps for 128 levels. Unlike a refused include, a level too many gives up the
    // whole file.
    for (int i = 1; i < levels; ++i) n = nop({n});
    ytest::LogCapture log;
    const auto [r, tree] = load(gw::file(n));
    EXPECT_EQ(r, levels == 128 ? 0 : -1);
    EXPECT_EQ(log.count("readwrite_graph: nesting deeper than 128 levels in a.grph; load abandoned\n"),
              levels == 128 ? 0 : 1);
  }
}

// A load started from a log listener inside another load has its own include stack.
std::string nested_tree;
// The nested load reads the same broken mesh and logs the same line, so the sink would call itself
// again without end. The flag lets just the first line through.
bool nesting = false;
int nested_load_sink(const YLogRecord* rec) {
  if (nesting || !rec->message || !strstr(rec->message, "trimesh tag not TMSH")) return 0;
  nesting = true;
  graphnode* root = nullptr;
  if (readwrite_graph_load("b.grph", &root, nullptr) == 0) nested_tree = dump(root);
  // Only the reference is dropped here. The nodes stay on the destruction list until the outer
  // load_path flushes it, after which it checks that none are left.
  graphnodeUnref(root);
  nesting = false;
  return 0;
}

TEST_F(GraphLoad, LoadFromInsideALoad) {
  write("b.grph", gw::file(nop({leaf(gw::TRIMESH, LeBytes().tag("TMLF").tag("XXXX").tag("TMTE"))})));
  ytest::LogCapture log;
  ylog_add_sink(nested_load_sink);
  // b.grph is being loaded as an include when its mesh line is logged, and the sink then loads
  // b.grph again. With a shared include stack the second load would be refused as already being
  // loaded, so the tree it yields and the zero refusals show that the stacks are separate.
  const auto [r, tree] = load(gw::file(nop({gw::incl("b.grph")})));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(nested_tree, "22 b.grph U 1 -\n  9 ~ U 1 M0 k0\n");
  EXPECT_EQ(log.count("refused"), 0);
}

// A payload that cannot be allocated is logged; its block is still read, so the node stays
// without payload and its children follow.
const char* refused_allocator = nullptr;

TEST_F(GraphLoad, AllocationFailureKeepsTheNode) {
  struct Row {
    const char* allocator;
    LeBytes node;
    std::string tree;
  };
  // Each refused payload has a child or a sibling after it, which appears in the tree only if the
  // block was read to its end. The mesh and physics rows also hold a texture name and geoms that
  // must not outlive the load.
  const Row rows[] = {
      {"newRotateNode", gw::node({{}, gw::ROTATE, gw::rotate(1, 2, 3), {nop({}, "kid")}, {}}),
       "18 a.grph U 1 -\n  22 kid U 1 -\n"},
      {"newLightLeaf", nop({leaf(gw::LIGHT, gw::light({gw::V3{1, 2, 3}, 2.0f, {}})), nop({}, "kid")}),
       "22 a.grph U 1 -\n  1 ~ U 1 -\n  22 kid U 1 -\n"},
      {"newTrimeshLeaf",
       nop({leaf(gw::TRIMESH, gw::trimesh_leaf(gw::trimesh(gw::material(0, {"t.sgi"}), gw::oobb({}),
                                                            {gw::triangle({true, true, false}, {}, {}, {})}, false))),
            nop({}, "kid")}),
       "22 a.grph U 1 -\n  9 ~ U 1 -\n  22 kid U 1 -\n"},
      {"newPhysicsNode",
       physics_node({false, {}, {}, {gw::box({1, 1, 1}, {}, {}, true, 0, 0), gw::sphere(1, {}, {}, true, 0, 0)}, {}},
                    {nop({}, "kid")}),
       "17 a.grph U 1 -\n  22 kid U 1 -\n"},
  };
  // The hook is a lambda without captures, so the name to refuse reaches it through the global
  // refused_allocator, which each row sets before its load.
  makegraphAllocRefuse = [](const char* what) { return strcmp(what, refused_allocator) == 0; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.allocator);
    refused_allocator = row.allocator;
    ytest::LogCapture log;
    const auto [r, tree] = load(gw::file(row.node));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(tree, row.tree);
    EXPECT_EQ(log.count(std::string("failed to get ") + row.allocator + "\n"), 1);
  }
  // The hook is global, so it has to be cleared or the tests after this one would lose their
  // payloads as well. The loop above uses no ASSERT, so this line is reached even when a row
  // fails.
  makegraphAllocRefuse = nullptr;
}

// Every prefix of a file holding every block fails cleanly, as does every word set to
// 0xFFFFFFFF; nothing is left behind either way.
TEST_F(GraphLoad, TruncationAndCorruptionSweep) {
  // The include target has to exist, so that the sweep also passes through the loading of a second
  // file.
  write("b.grph", gw::file(nop({}, "b")));
  const LeBytes tri = gw::triangle({true, true, true}, {}, {}, {});
  const LeBytes patch = gw::patch({gw::pfxy({}), gw::pfmt(gw::material(1, {"x", "y"}), {gw::pmv0(1, 2, 3)})});
  // One node of each type that has a block, and one without, so that cuts and bad words fall into
  // every reader, including the nested material, box, body and geom records.
  const LeBytes everything = gw::file(gw::node(
      {"root", gw::NOP, {},
       {leaf(gw::LIGHT, gw::light({gw::V3{1, 2, 3}, 2.0f, gw::V3{1, 1, 1}})),
        gw::node({{}, gw::ROTATE, gw::rotate(1, 2, 3), {gw::incl("b.grph")}, {}}),
        gw::node({{}, gw::BOUNDS, gw::bounds({uint8_t{3}, gw::hull_block(1, 2, 2, 4)}), {}, {}}),
        gw::node({{}, gw::PHYSICS,
                  gw::physics({true, {}, gw::body({}),
                               {gw::box({1, 1, 1}, {}, {}, true, 0, 0), gw::sphere(1, {}, {}, false, 1, 1)},
                               {}, "PHGC"}),
                  {}, {}}),
        leaf(gw::TRIMESH, gw::trimesh_leaf(gw::trimesh(gw::material(1, {"t1", "t2"}),
                                                       gw::oobb(std::array<float, 6>{}), {tri, tri}, false))),
        leaf(gw::PATCH, gw::patch_leaf(patch)),
        leaf(gw::PATCHGROUP, gw::patch_group_leaf(gw::patch_group({patch}))),
        translate_node(1, 2, 3), leaf(gw::CAMERA)},
       {}}));
  ytest::LogCapture log;  // keeps the expected error lines off stderr
  world();                // bodies are made and destroyed on every load
  // The undamaged file must load first; otherwise the -1 expected for each prefix below would
  // prove nothing.
  ASSERT_EQ(load(everything).first, 0);
  // The loop stops one short of the full size. Even the longest prefix, which lacks a single byte
  // of the closing tag, must fail.
  for (size_t n = 0; n < everything.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(load(everything.prefix(n)).first, -1);
  }
  // The steps follow the file's offsets, not its fields, so after the first single byte or
  // odd-length name a step can cover parts of two fields. The bound keeps the four bytes within
  // the file.
  for (size_t at = 0; at + 4 <= everything.size(); at += 4) {
    SCOPED_TRACE(at);
    // A fresh copy for each step, so that just one word is wrong at a time.
    LeBytes bad = everything;
    bad.put_u32_at(at, 0xFFFFFFFFu);
    const int32_t r = load(bad).first;
    // Both results are allowed, since the word may hit a tag or count that fails the load, or a
    // number or payload that does not. The real test is inside load(), which checks after each
    // file that no node, body or geom is left.
    EXPECT_TRUE(r == 0 || r == -1);
  }
}

}  // namespace
