// The graph families of `yolt` in-process, on the shipped script runtime: what the records hold
// after each constructor and setter (argument orders, the unchanged flag), the PHYSICS body and
// its geoms, the generator callback's failure paths, the shutdown release, and a deep copy.
// Every test ends with the live count of each kind the bindings touch back where it started.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <lua.hpp>
#include <string>
#include <vector>

#include "../../bindings/bindings.h"
#include "../../bindings/geombox.h"
#include "../physics/physicstest.h"
#include "../script/script_fixture.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "odephys.h"
#include "patch.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "resnode.h"
#include "trimesh.h"
#include "ycore.h"
#include "yhandles.h"
#include "ytrimesh.h"

namespace {

// The order is part of the contract: PhysicsNodeBodyAndGeoms reads start_counts_[5] as the
// YHANDLE_GEOMBOX count, so a kind put in ahead of that one shifts the index under it.
const int32_t kKinds[] = {YHANDLE_GRAPHNODE, YHANDLE_LIGHT,   YHANDLE_UNADOPTED_LIGHT,
                          YHANDLE_BVOL,      YHANDLE_PICKSHAPE, YHANDLE_GEOMBOX,
                          YHANDLE_PATCH,     YHANDLE_UNADOPTED_PATCH};

// Gives a test a running interpreter, a fresh physics world and the world's simulation as the Lua
// global sim. Leaks show up in TearDown, which compares live handle counts with those taken in
// SetUp, so a test can leave handles to the script and still be checked.
class GraphBindings : public yscript_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    mount(YOLT_SOURCE_DIR "/data/scripts");
    // Nodes and names left by an earlier test have to go before the counts are taken, or they
    // would be part of the baseline and their later release would look like a mismatch.
    graphnodeShutdown();
    globalHandleClear();
    for (int32_t k : kKinds) start_counts_.push_back(yhandle_live_count(k));
    ASSERT_EQ(physics_init(), 1);
    world_ = physicsworld_new(nullptr);
    ASSERT_NE(world_, nullptr);
    // new_patchstruct refuses to work while this is 0, as PatchRecordKindAndFlags shows.
    yengine_started = 1;
    start();
    set_handle("sim", world_->simulation);
  }
  void TearDown() override {
    // After GeneratorResultsAndFailures this is the second shutdown of both interpreter and graph,
    // so yscript_shutdown and graphnodeShutdown have to bear being called again.
    close();
    ASSERT_TRUE(physicstest::physicsworld_destroy(world_));
    physics_shutdown();
    // Comparison is with the starting count and not with zero, index for index with kKinds. It has
    // to come after close(), since that is where handles still held by scripts are given back.
    for (size_t i = 0; i < start_counts_.size(); ++i)
      EXPECT_EQ(yhandle_live_count(kKinds[i]), start_counts_[i])
          << yhandle_kind_name(kKinds[i]) << " left behind";
    globalHandleClear();
    yengine_started = 0;
    ScriptTest::TearDown();
  }
  // The host's shutdown order: the interpreter, the release, then the graph.
  void close() {
    // The interpreter closes while the graph is still up, because a finaliser that runs at the
    // close may make and unref nodes. The release then drops what scripts held, and the graph goes
    // last.
    yscript_shutdown();
    L = nullptr;
    graph_bindings_release();
    graphnodeShutdown();
  }

  // Pops what it pushed, so the Lua stack is left level. lua_touserdata gives null for a value
  // that is not a userdata, so an unset global comes back as null.
  void* global(const char* name) {
    lua_getglobal(L, name);
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return p;
  }
  graphnode* node(const char* name) { return static_cast<graphnode*>(global(name)); }
  // The cast is unchecked and the node is dereferenced straight away: name must be a global that
  // holds a live node, and T must be the payload type of that node's kind.
  template <typename T>
  T* payload(const char* name) {
    return static_cast<T*>(node(name)->payload);
  }
  // Returns the error text, or 'no error' when nothing was raised. The call may be several
  // statements: those before the failing one keep their effect, which the overflow check on
  // translate nodes relies on.
  std::string raised(const std::string& call) {
    return eval("local ok, e = pcall(function() " + call +
                " end) if ok then return 'no error' end return e");
  }

  physicsworld* world_ = nullptr;
  // Runs parallel to kKinds: entry i is the live count of kKinds[i] before the test made anything.
  std::vector<int32_t> start_counts_;
};

TEST_F(GraphBindings, RotationAndTranslationStoresAndTheUnchangedFlag) {
  ASSERT_EQ(eval("r = yolt.make_rotatenode(0.1, 0.2, 0.3) t = yolt.make_translatenode(1, 2) "
                 "return yolt.typestring_from_graphstruct(r)"),
            "ROT");
  const rotatenode* r = payload<rotatenode>("r");
  // The constructor takes heading, pitch, roll, so 0.1, 0.2, 0.3 must land as heading 0.1, pitch
  // 0.2 and roll 0.3, although the record keeps roll first.
  EXPECT_EQ(r->roll, 0.3f);
  EXPECT_EQ(r->heading, 0.1f);
  EXPECT_EQ(r->pitch, 0.2f);
  const translatenode* t = payload<translatenode>("t");
  EXPECT_EQ(t->x, 1.0f);
  EXPECT_EQ(t->y, 2.0f);
  // make_translatenode was given two numbers, and the missing z becomes 0.
  EXPECT_EQ(t->z, 0.0f);

  // {call, roll heading pitch / x y z afterwards, unchanged flag afterwards}
  const struct {
    // Rows run in order on the same two nodes and build on each other, so a new row changes what
    // later ones must expect. After heading 0.5 and roll 0.9, for example, adj_hpr(nil, 1, -1)
    // gives pitch 0.2 + 1 = 1.2 and roll 0.9 - 1 = -0.1.
    const char* call;
    const char* name;
    float a, b, c;
    // A setter keeps the flag when the values given equal the stored ones. An adjuster goes by the
    // amounts: adding 1e-30 to heading 0.5 leaves the float at 0.5 and still clears the flag,
    // while adding 0 keeps it.
    bool unchanged;
  } rows[] = {
      {"yolt.rotategraph_set_hpr(r, nil, nil, 0.9)", "r", 0.9f, 0.1f, 0.2f, false},
      {"yolt.rotategraph_set_hpr(r, 0.1, 0.2, 0.9)", "r", 0.9f, 0.1f, 0.2f, true},
      {"yolt.rotategraph_set_hpr(r, 0.5, nil, nil)", "r", 0.9f, 0.5f, 0.2f, false},
      {"yolt.rotategraph_adj_hpr(r, 0, nil, 0)", "r", 0.9f, 0.5f, 0.2f, true},
      {"yolt.rotategraph_adj_hpr(r, 1e-30, nil, nil)", "r", 0.9f, 0.5f, 0.2f, false},
      {"yolt.rotategraph_adj_hpr(r, nil, 1, -1)", "r", -0.1f, 0.5f, 1.2f, false},
      {"yolt.translategraph_set_xyz(t, nil, 5, nil)", "t", 1, 5, 0, false},
      {"yolt.translategraph_set_xyz(t, 1, 5, 0)", "t", 1, 5, 0, true},
      {"yolt.translategraph_adj_xyz(t, 0.5, 0.5, 0.5)", "t", 1.5f, 5.5f, 0.5f, false},
      // Refused: nothing stored, the flag stays.
      {"pcall(yolt.translategraph_set_xyz, t, 7, 0/0, 7)", "t", 1.5f, 5.5f, 0.5f, true},
      {"pcall(yolt.translategraph_adj_xyz, t, 7, -1/0, 7)", "t", 1.5f, 5.5f, 0.5f, true},
      {"pcall(yolt.rotategraph_adj_hpr, r, 1, 1, 1e39)", "r", -0.1f, 0.5f, 1.2f, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    graphnode* n = node(row.name);
    // Raised before the call, so that finding it still set afterwards means the call did not clear
    // it.
    graphnodeSetUnchanged(n);
    // The refused rows carry their own pcall, so the chunk still reaches its return. Among them
    // 1e39 is finite as a Lua number but too large for a float.
    ASSERT_EQ(eval(std::string(row.call) + " return 1"), "1");
    // Reads either payload as three floats, which holds as long as both records begin with them:
    // roll, heading, pitch for rotation and x, y, z for translation.
    const float* f = static_cast<const float*>(n->payload);
    EXPECT_NEAR(f[0], row.a, 1e-6);
    EXPECT_NEAR(f[1], row.b, 1e-6);
    EXPECT_NEAR(f[2], row.c, 1e-6);
    EXPECT_EQ(graphnodeIsUnchanged(n), row.unchanged);
  }
  EXPECT_EQ(eval("local x, y, z = yolt.translategraph_get_xyz(t) return x .. ',' .. y .. ',' .. z"),
            "1.5,5.5,0.5");
  // A sum beyond the float range is refused whole.
  EXPECT_EQ(raised("yolt.translategraph_adj_xyz(t, 1, 3.4e38, 1) "
                   "yolt.translategraph_adj_xyz(t, 1, 3.4e38, 1)"),
            "yoltlua_translategraph_adj_xyz: value is not finite.\n");
  // The first call fitted and took x from 1.5 to 2.5. In the second, y would pass the largest
  // float, about 3.4028e38, and x has to stay at 2.5 instead of moving on to 3.5.
  EXPECT_EQ(payload<translatenode>("t")->x, 2.5f);
  eval("yolt.graph_unref(r) yolt.graph_unref(t)");
}

TEST_F(GraphBindings, LightsBoundsAndPickShapesHoldTheirArguments) {
  // {call, position, power, colour}
  const struct {
    const char* call;
    // A colour of 2, 1, 0 is stored as 1, 0.5, 0, which is the input scaled so that its largest
    // part is 1. Left-out power and colour become 1 and white.
    float pos[3], power, colour[3];
  } lights[] = {
      {"yolt.new_light()", {0, 0, 0}, 1, {1, 1, 1}},
      {"yolt.new_light(1, 2, 3)", {1, 2, 3}, 1, {1, 1, 1}},
      {"yolt.new_light(1, 2, 3, 4)", {1, 2, 3}, 4, {1, 1, 1}},
      {"yolt.new_light(1, 2, 3, 4, 2, 1, 0)", {1, 2, 3}, 4, {1, 0.5f, 0}},
  };
  for (const auto& row : lights) {
    SCOPED_TRACE(row.call);
    // l is overwritten on each pass, so the first three lights lose their name without being
    // adopted. They still count as live until the release at close frees them.
    ASSERT_EQ(eval(std::string("l = ") + row.call + " return 1"), "1");
    const lightstruct* l = static_cast<lightstruct*>(global("l"));
    EXPECT_EQ(yhandle_kind(l), YHANDLE_UNADOPTED_LIGHT);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l->position[i], row.pos[i]);
    EXPECT_EQ(l->power, row.power);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l->colour[i], row.colour[i]);
  }
  // Adopted once: the leaf owns it, a second leaf is refused.
  EXPECT_EQ(eval("n = yolt.make_lightleaf(l) return yolt.typestring_from_graphstruct(n)"), "LIGHT");
  // The leaf takes over the very record the script made, not a copy. Its handle kind changes from
  // unadopted to adopted at the same address, and that change is what gets a second
  // make_lightleaf(l) refused.
  EXPECT_EQ(static_cast<lightleaf*>(node("n")->payload)->light, global("l"));
  EXPECT_EQ(yhandle_kind(global("l")), YHANDLE_LIGHT);
  EXPECT_EQ(raised("yolt.make_lightleaf(l)"), "yoltlua_make_lightleaf: not an unadopted light.\n");
  EXPECT_EQ(eval("yolt.lightgraph_set_power(n, 2) yolt.lightgraph_set_colour(n, nil, nil, nil) "
                 "yolt.lightgraph_set_position(n, 4, 5, 6) return 1"),
            "1");
  // l still names the record inside the leaf, so changes made through node n can be read here.
  const lightstruct* adopted = static_cast<lightstruct*>(global("l"));
  EXPECT_EQ(adopted->power, 2.0f);
  EXPECT_EQ(adopted->colour[0], 1.0f);
  EXPECT_EQ(adopted->position[2], 6.0f);

  // Bounds: the flag word from the options, and a copy of the volume.
  ASSERT_EQ(eval("v = yolt.new_boundsphere(2, 1, 0, -1) return 1"), "1");
  const struct {
    const char* options;
    // The word starts at 1. 'sx' adds 2 and 4 to make 7, and '!vs' takes the 1 away and adds 2 to
    // leave 2. The '=0' in 'v=0' switches nothing off, so that row stays at 1.
    uint32_t flags;
  } bounds[] = {{"nil", 1}, {"'sx'", 7}, {"'!vs'", 2}, {"'v=0'", 1}, {"''", 1}};
  for (const auto& row : bounds) {
    SCOPED_TRACE(row.options);
    ASSERT_EQ(eval(std::string("b = yolt.make_boundsnode(v, ") + row.options + ") return 1"), "1");
    const boundsnode* b = payload<boundsnode>("b");
    EXPECT_EQ(b->flags, row.flags);
    // The node has its own copy of the volume. That is why v can serve all five rows although b is
    // unreferenced at the end of each pass.
    EXPECT_NE(&b->vol, global("v"));
    EXPECT_EQ(b->vol.type, BVOL_SPHERE);
    EXPECT_EQ(b->vol.sphere.r, 2.0f);
    EXPECT_EQ(b->vol.sphere.x, 1.0f);
    EXPECT_EQ(b->vol.sphere.z, -1.0f);
    eval("yolt.graph_unref(b)");
  }

  // Pick leaves: shape copied, priority, no user value, no source yet.
  ASSERT_EQ(eval("s = yolt.new_pickshape_sphere(0.75) p = yolt.make_pickleaf(s, 2) "
                 "q = yolt.make_pickleaf(s) return 1"),
            "1");
  const pickleaf* p = payload<pickleaf>("p");
  EXPECT_EQ(p->shape.kind, PICKSHAPE_SPHERE);
  EXPECT_EQ(p->shape.radius, 0.75f);
  EXPECT_EQ(p->priority, 2.0f);
  EXPECT_EQ(p->user, nullptr);
  EXPECT_EQ(p->source, nullptr);
  // q came from the same shape s as p, which works because the shape is copied, and its left-out
  // priority is 0.
  EXPECT_EQ(payload<pickleaf>("q")->priority, 0.0f);
  eval("yolt.graph_unref(n) yolt.graph_unref(p) yolt.graph_unref(q)");
  // v and s stay with the script: the release frees them.
}

TEST_F(GraphBindings, PhysicsNodeBodyAndGeoms) {
  // After the simulation come three numbers for the linear velocity and three optional ones for
  // the position. With no arguments at all the node is made without a body.
  ASSERT_EQ(eval("a = yolt.make_physicsnode(sim, 1, 0, 0) "
                 "b = yolt.make_physicsnode(sim, 0, 0, 0, 1, 2, 3) c = yolt.make_physicsnode() "
                 "return 1"),
            "1");
  dxBody* body = physicsnode_get_body(node("a"));
  ASSERT_NE(body, nullptr);
  float x, y, z;
  odephys_body_get_linear_velocity(body, &x, &y, &z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 0.0f);
  odephys_body_get_position(body, &x, &y, &z);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(dBodyGetGravityMode(reinterpret_cast<dBodyID>(body)), 1);
  // A velocity given at construction does not wake the body: it starts disabled, without mass and
  // with gravity on.
  EXPECT_EQ(odephys_body_is_enabled(body), 0);
  EXPECT_EQ(odephys_body_get_mass(body), 0.0f);
  odephys_body_get_position(physicsnode_get_body(node("b")), &x, &y, &z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 2.0f);
  EXPECT_EQ(z, 3.0f);
  EXPECT_EQ(physicsnode_get_body(node("c")), nullptr);

  // Refused before anything is made.
  const int32_t nodes = yhandle_live_count(YHANDLE_GRAPHNODE);
  // 2e6 is finite, so it gets past the number check and fails on the range of positions, with its
  // own text.
  EXPECT_EQ(raised("yolt.make_physicsnode(sim, 0, 0, 0, 0, 2e6, 0)"),
            "yoltlua_make_physicsnode: position out of range.\n");
  EXPECT_EQ(raised("yolt.make_physicsnode(sim, 0/0, 0, 0)"),
            "yoltlua_make_physicsnode: value is not finite.\n");
  EXPECT_EQ(raised("yolt.make_physicsnode(nil, 0, 0, 0)"),
            "make_physicsnode: simulation_id seems to be NULL\n");
  // a is a live handle, but of a graph node: being live is not enough, the kind has to match too.
  EXPECT_EQ(raised("yolt.make_physicsnode(a, 0, 0, 0)"),
            "yoltlua_make_physicsnode: not a simulation.\n");
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), nodes);

  // Boxes: all checked, then all taken, then added in argument order.
  dxGeom* g[3];
  // The geoms are kept in g because their addresses must be recognised later, when the boxes that
  // carried them are gone.
  for (int i = 0; i < 3; ++i) g[i] = odephys_geom_new_sphere(1.0f + i, nullptr, nullptr);
  YGeomBox* box[3];
  for (int i = 0; i < 3; ++i) box[i] = geombox_new(g[i]);
  set_handle("g1", box[0]);
  set_handle("g2", box[1]);
  set_handle("g3", box[2]);
  EXPECT_EQ(raised("yolt.physicsgnode_add_geomidptrs(a, g1, g2, g1)"),
            "yoltlua_physicsgnode_add_geomidptrs: a geom box is given twice.\n");
  // g1 comes before the bad argument and g2 after it. Neither may be used up, since the good call
  // below needs both.
  EXPECT_EQ(raised("yolt.physicsgnode_add_geomidptrs(a, g1, nil, g2)"),
            "yoltlua_physicsgnode_add_geomidptrs: not a live geom box.\n");
  EXPECT_EQ(raised("yolt.physicsgnode_add_geomidptrs(sim, g1)"),
            "yoltlua_physicsgnode_add_geomidptrs: not a graph node.\n");
  // The three boxes are still live after the refusals, so none of them took a box before failing.
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMBOX), start_counts_[5] + 3);
  EXPECT_EQ(raised("yolt.physicsgnode_add_geomidptrs(a, g2, g3, g1)"), "no error");
  // Success consumes the boxes while the geoms live on in the node. The script's g1, g2 and g3 are
  // stale from here on.
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMBOX), start_counts_[5]);
  const physicsnode* pa = payload<physicsnode>("a");
  ASSERT_EQ(pa->geoms.count, 3);
  // Given as g2, g3, g1, the geoms must be stored as g[1], g[2], g[0].
  EXPECT_EQ(pa->geoms.geoms[0], g[1]);
  EXPECT_EQ(pa->geoms.geoms[1], g[2]);
  EXPECT_EQ(pa->geoms.geoms[2], g[0]);
  EXPECT_EQ(odephys_geom_get_body(g[0]), body);
  // The global g1 still holds the old value, but its box was used up by node a, so it cannot be
  // added to b as well.
  EXPECT_EQ(raised("yolt.physicsgnode_add_geomidptrs(b, g1)"),
            "yoltlua_physicsgnode_add_geomidptrs: not a live geom box.\n");
  eval("yolt.graph_unref(a) yolt.graph_unref(b) yolt.graph_unref(c)");
}

TEST_F(GraphBindings, PatchRecordKindAndFlags) {
  ASSERT_EQ(eval("p = yolt.new_patchstruct(12.9) n = yolt.make_patchleaf(p) return 1"), "1");
  const patchstruct* rec = static_cast<patchleaf*>(node("n")->payload)->patch;
  EXPECT_EQ(rec, global("p"));
  // 12.9 is cut to 12, not rounded.
  EXPECT_EQ(rec->set.kind, 12);
  EXPECT_EQ(yhandle_kind(rec), YHANDLE_PATCH);
  // {call, flags afterwards}: two-sided follows the truth, level of detail its opposite.
  const struct {
    const char* call;
    // Rows follow on from one another: the first expects PATCH_LOD to be on already,
    // set_simple(true) takes it off, and nil, which counts as false, puts it back.
    uint8_t flags;
  } rows[] = {
      {"yolt.patchgraph_set_two_sided(n, true)", PATCH_LOD | PATCH_TWO_SIDED},
      {"yolt.patchgraph_set_simple(n, true)", PATCH_TWO_SIDED},
      {"yolt.patchgraph_set_simple(n, nil)", PATCH_LOD | PATCH_TWO_SIDED},
      {"yolt.patchgraph_set_two_sided(n, false)", PATCH_LOD},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    graphnodeSetUnchanged(node("n"));
    ASSERT_EQ(eval(std::string(row.call) + " return 1"), "1");
    // Other bits are masked out, so the rows say nothing about them.
    EXPECT_EQ(rec->flags & (PATCH_LOD | PATCH_TWO_SIDED), row.flags);
    EXPECT_TRUE(graphnodeIsUnchanged(node("n")));  // these two leave the flag alone
  }
  // Moving a point is the contrast to the two switches above: it has to clear the flag.
  graphnodeSetUnchanged(node("n"));
  EXPECT_EQ(eval("yolt.patchgraph_set_xyz(n, 0, 1, 2, 3) return 1"), "1");
  EXPECT_FALSE(graphnodeIsUnchanged(node("n")));
  // Before start-up has finished, no patch is made.
  yengine_started = 0;
  EXPECT_EQ(raised("yolt.new_patchstruct()"),
            "yoltlua_new_patchstruct: the engine has not finished starting.\n");
  // Set back before the next script call, which makes another patch and would otherwise be
  // refused.
  yengine_started = 1;
  eval("yolt.new_patchstruct(3) yolt.graph_unref(n)");  // the unadopted one goes at the release
}

TEST_F(GraphBindings, TrimeshSettersReachTheRecord) {
  trimesh* m = trimesh_alloc();
  ASSERT_NE(m, nullptr);
  // Made from C++, so the reference belongs to this test, which drops it at the end. m is read
  // directly in between and must not be used after that.
  graphnode* leaf = makegraphTrimeshLeaf(m);
  set_handle("m", leaf);
  graphnodeSetUnchanged(leaf);
  EXPECT_EQ(eval("yolt.trimeshgraph_set_oobb(m, -1, -2, -3, 1, 2, 3) return 1"), "1");
  ASSERT_NE(m->box, nullptr);
  // Corners -1, -2, -3 and 1, 2, 3 give the centre (-1 + 1) / 2 = 0 and the half extents 1, 2, 3,
  // in slots 3 to 5.
  EXPECT_EQ(m->box[0], 0.0f);  // kept as centre and half extents
  EXPECT_EQ(m->box[3], 1.0f);
  EXPECT_EQ(m->box[5], 3.0f);
  EXPECT_FALSE(graphnodeIsUnchanged(leaf));
  EXPECT_EQ(eval("yolt.trimeshgraph_set_two_sided(m, false) return 1"), "1");
  EXPECT_EQ(m->two_sided, 0);
  // nil is not read as false here: it gives two-sided, the same as true would.
  EXPECT_EQ(eval("yolt.trimeshgraph_set_two_sided(m, nil) return 1"), "1");
  EXPECT_EQ(m->two_sided, 1);
  graphnodeSetUnchanged(leaf);
  // The test has put no vertices into the mesh, and the recalculation still has to clear the flag.
  EXPECT_EQ(eval("yolt.trimeshgraph_calc_oobb(m) return 1"), "1");
  EXPECT_FALSE(graphnodeIsUnchanged(leaf));
  EXPECT_EQ(raised("yolt.trimeshgraph_set_texname(m, -1, 'x')"),
            "yoltlua_trimeshgraph_set_texname: texture slot out of range.\n");
  EXPECT_EQ(raised("yolt.trimeshgraph_set_texname(m, 0, {})"),
            "yoltlua_trimeshgraph_set_texname: text argument expected.\n");
  // The NOP node made inside the call keeps its script reference, so it lives until the release at
  // close.
  EXPECT_EQ(raised("yolt.trimeshgraph_calc_oobb(yolt.make_nopnode())"),
            "yoltlua_trimeshgraph_calc_oobb: not a TRIMESH node.\n");
  graphnodeUnref(leaf);
}

TEST_F(GraphBindings, GeneratorResultsAndFailures) {
  // The generator reads the global answer each time it is called, so a row can change its result
  // without making a new leaf. stale is unreferenced at once and serves as a handle that is no
  // longer live.
  ASSERT_EQ(eval("live = yolt.make_nopnode() stale = yolt.make_nopnode() yolt.graph_unref(stale) "
                 "answer = nil "
                 "g, key = ylua.make_generator(function(mode) "
                 "  if answer == 'raise' then error('generator broke') end return answer end) "
                 "return 1"),
            "1");
  // The leaf's data is the key under which the script side finds the function, and it is what the
  // host passes to yoltlua_invoke_generator.
  void* key = static_cast<generatorleaf*>(node("g")->payload)->data;
  ASSERT_NE(key, nullptr);
  const char* kBadResult =
      "yoltlua_invoke_generator: generator_invoker gave a value that is not a live graph node.";
  // {what the generator returns, node expected, bad-result lines, STOP lines}
  const struct {
    const char* answer;
    bool gives_live;
    // The two failures are logged differently: a value that is no live node gives one bad-result
    // line, while a raised error gives one STOP line and no bad-result line.
    int bad, stops;
  } rows[] = {
      {"answer = live", true, 0, 0},   {"answer = nil", false, 0, 0},
      {"answer = yolt.get_null()", false, 0, 0}, {"answer = stale", false, 1, 0},
      {"answer = 5", false, 1, 0},      {"answer = yolt.dtud()", false, 1, 0},
      {"answer = 'raise'", false, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    eval(row.answer);
    log_.clear();
    graphnode* got = yoltlua_invoke_generator(key, 1, nullptr);
    // nil and the null handle are proper ways to say there is no node: they give null like the
    // failures do, but without a log line.
    EXPECT_EQ(got, row.gives_live ? node("live") : nullptr);
    EXPECT_EQ(exact(kBadResult), row.bad);
    EXPECT_EQ(log_.count(" STOP."), row.stops);
  }
  // ylua replaced: the host's line, none, and the run goes on.
  eval("saved = ylua ylua = 5");
  log_.clear();
  // The global ylua is looked up at the time of the call, so replacing it breaks a leaf that was
  // made while it was still a table.
  EXPECT_EQ(yoltlua_invoke_generator(key, 2, nullptr), nullptr);
  EXPECT_EQ(exact("Scripting: global 'ylua' is not a table; generator leaf gives no node."), 1);
  eval("ylua = saved");

  // The key object is pinned while the leaf lives, even when nobody else holds it.
  ASSERT_EQ(eval("local n, k = yolt.make_generatorleaf() bare = n "
                 "weak = setmetatable({k}, {__mode = 'v'}) k = nil collectgarbage() "
                 "return weak[1] ~= nil"),
            "true");
  // No interpreter: none, and no line about a dead engine, for the destroy call.
  eval("yolt.graph_unref(bare) yolt.graph_unref(g) yolt.graph_unref(live)");
  // Part of close() is done by hand here, because the leaves have to be destroyed with no
  // interpreter and the log read straight after. graph_bindings_release is left to TearDown.
  yscript_shutdown();
  L = nullptr;
  log_.clear();
  graphnodeShutdown();  // both leaves get their mode-0 call here
  EXPECT_EQ(log_.count("dead scripting engine"), 0);
}

TEST_F(GraphBindings, ShutdownReleasesWhatScriptsStillHold) {
  ASSERT_EQ(eval("root = yolt.make_resourcenode() "
                 "local t = yolt.make_translatenode(1, 2, 3) yolt.add_children(root, t, t) "
                 "yolt.graph_ref(t, t) yolt.name_node(t, 'kept') "
                 "yolt.new_light(1, 2, 3) yolt.new_boundsphere(1) yolt.new_pickshape_sphere(1) "
                 "yolt.make_generatorleaf() "
                 // A finaliser at the close still reaches the graph functions.
                 "DTC = function() yolt.graph_unref(yolt.make_nopnode()) end yolt.dtud() "
                 "return yolt.typestring_from_graphstruct(yolt.get_named_node('kept'))"),
            "TRANS");
  graphnode* root = node("root");
  EXPECT_EQ(root->script_refs, 1u);
  // Four references add up from making t, graph_ref(t, t) counting twice, and get_named_node
  // handing out one more. Being added twice as a child is not among them, nor is the name.
  EXPECT_EQ(root->children[0]->script_refs, 4u);
  // TearDown closes, releases and checks every kind's count.
}

TEST_F(GraphBindings, DeepChainCopiesAndReleases) {
  // With 200000 levels, a copy or release that called itself once per level could run out of
  // stack. Each c is unreferenced once it has a parent, so dropping top brings down the whole
  // chain.
  EXPECT_EQ(eval("local top = yolt.make_nopnode() local cur = top "
                 "for i = 1, 200000 do local c = yolt.make_nopnode() "
                 "  yolt.add_children(cur, c) yolt.graph_unref(c) cur = c end "
                 "local copy = yolt.graph_copy(top) "
                 "local ok = yolt.typestring_from_graphstruct(copy) "
                 "yolt.graph_unref(copy) yolt.graph_unref(top) return ok"),
            "NOP");
  // Runs the queued destruction here, inside the test, instead of leaving the chain to the
  // shutdown.
  graphnodeDestroyPending();
}

}  // namespace
