// The physics family of `yolt` in-process, over a real ODE world: counts and refusals, pose
// slots seen by probes, mass, forces and velocities on real bodies, probe callbacks that raise,
// nest, yield or destroy their own set, world settings, and the shutdown sweep.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdlib>
#include <lua.hpp>
#include <string>

#include "ybindings.h"
#include "../../render/eye.h"
#include "../physics/physicstest.h"
#include "../script/script_fixture.h"
#include "graphnode.h"
#include "makegraph.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "resnode.h"
#include "yeye.h"
#include "yhandles.h"

namespace {

using physicstest::under;

// Runs scripts against a real ODE world. Lua sees the world as W, its simulation as S and the root
// node as NOP, which also serves as a graph node of the wrong kind.
class PhysicsBindings : public yscript_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // Written before start(), so that script_load finds the shared table of calls when
    // CountsAndTrailingNils asks for it.
    dir_.write("physics_rows.lua",
               ytest::read_file(YOLT_SOURCE_DIR "/tests/conformance/physics/physics_rows.lua"));
    start();
    physicstest::start_world(&eye_, &root_, &w_);
    // A fatal failure inside start_world leaves only that helper, not SetUp. Without this test the
    // code would go on to read w_->simulation through a null pointer.
    if (HasFatalFailure()) return;
    set_handle("W", w_);
    set_handle("S", w_->simulation);
    set_handle("NOP", root_);
  }
  void TearDown() override {
    // The interpreter closes before the sweep, so no script is left that could use a box or set
    // after it has been freed.
    ScriptTest::TearDown();
    // Boxes and sets scripts never handed on: freed by the sweep.
    physics_bindings_release();
    // Zero, not a starting count: once the sweep has run, no box or probe set may be left from
    // anywhere.
    EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMBOX), 0);
    EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMSET), 0);
    // Dropping the root releases the nodes under it. The pending destruction then has to run
    // before the body and geom counts below can reach zero.
    graphnodeUnref(root_);
    graphnodeDestroyPending();
    graphnodeShutdown();
    globalHandleClear();
    EXPECT_EQ(odephys_live_body_count(), 0);
    EXPECT_EQ(yhandle_live_count(YHANDLE_GEOM), 0);
    // The world goes after its nodes, as their bodies and geoms live in its simulation, and the
    // physics library goes last.
    physicstest::physicsworld_destroy(w_);
    physics_shutdown();
  }

  // A PHYSICS node under the root, with a body when mobile; named in Lua.
  graphnode* node(const char* name, bool mobile) {
    // The node goes under the root, so callers do not unref it: it lives until TearDown drops the
    // root.
    graphnode* n = under(root_, makegraphPhysicsNode());
    if (mobile) physicsnode_mobilize(n, w_->simulation);
    set_handle(name, n);
    return n;
  }
  // Advances the clock by a thirtieth of a second and runs the steps that have come due. New geoms
  // enter the world's space here, so a probe meets them only after a frame.
  void frame() {
    physicsworld_advance(&eye_, w_, 1.0 / 30);
    physicsworld_run_steps(w_, nullptr);
  }
  // The message a call raises ("no error" when it returns).
  std::string raised(const std::string& call) {
    // The call may hold several statements, which run until one raises.
    return eval("local ok, e = pcall(function() " + call +
                " end) if ok then return 'no error' end return e");
  }
  // Counts since the log was last cleared, so a test compares with a number taken earlier rather
  // than with zero.
  int stops() const {
    int n = 0;
    for (const ytest::LogLine& l : log_.lines()) n += l.message.find(" STOP.") != std::string::npos;
    return n;
  }

  YEye eye_;
  // Null until start_world has filled them in, as is w_.
  graphnode* root_ = nullptr;
  physicsworld* w_ = nullptr;
};

// Every wrong count of the 32 raises its text before anything else happens; trailing nils are
// trimmed.
TEST_F(PhysicsBindings, CountsAndTrailingNils) {
  const int32_t boxes = yhandle_live_count(YHANDLE_GEOMBOX);
  // sweep() returns the rows that did not behave, so an empty string means success. The count of
  // 32 catches a row missing from the table, which sweep() itself could not notice.
  EXPECT_EQ(eval(R"lua(
    local R = yolt.script_load("physics_rows", "_R") and script["_R"]()
    local fails = R.sweep()
    local n = 0
    for _ in pairs(R.rows) do n = n + 1 end
    if n ~= 32 then fails[#fails + 1] = "rows " .. n end
    return table.concat(fails, "\n")
  )lua"),
            "");
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMBOX), boxes);  // no wrong count made a box
  EXPECT_EQ(eval("return type(yolt.geom_create_sphere(1, nil, nil, nil))"), "userdata");
  EXPECT_EQ(raised("yolt.probegeoms_probe(1, 2, 3, 4)"), "function expects 4 parameters\n");
  // The three accepted counts are named in the text, and three arguments match none of them.
  EXPECT_EQ(raised("yolt.physicsnode_add_mass_sphere(1, 2, 3)"),
            "function expects 5/6/9 parameters\n");
  // The trailing nil is trimmed, which leaves one argument, and that is too few.
  EXPECT_EQ(raised("yolt.world_pauseunpause(W, nil)"), "function expects 2/3 parameters\n");
  // Trimming stops at a value that is not nil, so 0 counts as an argument.
  EXPECT_EQ(raised("yolt.physics_push_globals(0)"), "function expects no parameters\n");
  // The 26 values are 13 names, each with its number. Even 7990 nils are trimmed away and still
  // leave room on the stack for the results.
  EXPECT_EQ(eval(R"lua(
    local a = {yolt.physics_push_globals()}
    local b = {yolt.physics_push_globals(nil, nil)}
    local t = {}
    local c = {yolt.physics_push_globals(unpack(t, 1, 7990))}
    return #a .. " " .. #b .. " " .. #c .. " " .. a[1] .. " " .. a[2] .. " " .. a[25] .. " " .. a[26]
  )lua"),
            "26 26 26 P_STEP_QUALITY_VERYLOW 0 P_GEOMC_GHOST 64");
}

// Handles of the wrong kind, stale or consumed handles, and bad values get their refusal and
// change nothing.
TEST_F(PhysicsBindings, RefusalsLeaveEverythingAsItWas) {
  graphnode* dead = makegraphPhysicsNode();
  set_handle("DEAD", dead);
  graphnodeUnref(dead);  // taken apart, still registered until the flush
  // ST has no body and M has one: the pair separates refusals about mobility from refusals about
  // values.
  node("ST", false);
  graphnode* m = node("M", true);
  dxBody* b = physicsnode_get_body(m);
  // A live body handle, given further down where a graph node is wanted.
  set_handle("B", b);
  // Four states to refuse from: box is still free, used went into set, set is live and gone is
  // already destroyed.
  eval("box = yolt.geom_create_sphere(0.5) used = yolt.geom_create_sphere(0.5) "
       "set = yolt.probegeoms_create(used) gone = yolt.probegeoms_create(yolt.geom_create_sphere(1)) "
       "yolt.probegeoms_destroy(gone)");
  struct Case {
    const char* call;
    const char* text;
  };
  // One case can spoil the next, because box, set and M are shared throughout. Taking box in the
  // first repeated-box case, say, would change the answers after it. A nil between two boxes is
  // not trimmed, and 1e40 is finite in Lua but not as a float.
  const Case cases[] = {
      {"yolt.geom_set_friction(used, 1)", "yoltlua_geom_set_friction: not a live geom box.\n"},
      {"yolt.geom_set_elasticity(W, 1)", "yoltlua_geom_set_elasticity: not a live geom box.\n"},
      {"yolt.probegeoms_create(box, box)", "yoltlua_probegeoms_create: not a live geom box.\n"},
      {"yolt.probegeoms_create(box, nil, box)",
       "yoltlua_probegeoms_create: not a live geom box.\n"},
      {"yolt.probegeoms_create(box, 1)", "yoltlua_probegeoms_create: not a live geom box.\n"},
      {"yolt.probegeoms_destroy(gone)", "yoltlua_probegeoms_destroy: not a live probe set.\n"},
      {"yolt.probegeoms_probe(set, S, print)", "yoltlua_probegeoms_probe: not a physics world.\n"},
      {"yolt.probegeoms_probe(box, W, print)", "yoltlua_probegeoms_probe: not a live probe set.\n"},
      {"yolt.probegeoms_set_collision_modes(set, 1e20)",
       "yoltlua_probegeoms_set_collision_modes: refused a non-finite or out-of-range value.\n"},
      {"yolt.world_set_quality(S, 1)", "yoltlua_world_set_quality: not a physics world.\n"},
      {"yolt.physicsgraph_mobilize(ST, W)", "yoltlua_physicsgraph_mobilize: not a simulation.\n"},
      {"yolt.geomid_get_graph(box)", "yoltlua_geomid_get_graph: not a live geom.\n"},
      {"yolt.geomid_get_graph(3)", "yoltlua_geomid_get_graph: not a live geom.\n"},
      {"yolt.bodyid_get_mass(M)", "yoltlua_bodyid_get_mass: not a live body.\n"},
      {"yolt.bodyid_get_mass({})", "yoltlua_bodyid_get_mass: not a live body.\n"},
      {"yolt.physicsgraph_is_mobile(yolt.dtud())",
       "yoltlua_physicsgraph_is_mobile: not a graph node.\n"},
      {"yolt.geom_set_friction(yolt.dtud(), 1)", "yoltlua_geom_set_friction: not a live geom box.\n"},
      {"yolt.probegeoms_destroy(yolt.dtud())", "yoltlua_probegeoms_destroy: not a live probe set.\n"},
      {"yolt.physicsgraph_is_mobile(NOP)", "yoltlua_physicsgraph_is_mobile: not a PHYSICS node.\n"},
      {"yolt.physicsgraph_is_mobile(DEAD)", "yoltlua_physicsgraph_is_mobile: not a graph node.\n"},
      {"yolt.physicsgraph_add_linear_force(yolt.get_null(), 0, 1, 0)",
       "yoltlua_physicsgraph_add_linear_force: not a graph node.\n"},
      {"yolt.physicsgraph_get_xyz(B)", "yoltlua_physicsgraph_get_xyz: not a graph node.\n"},
      // Bodyless nodes.
      {"yolt.physicsnode_add_mass_cuboid(ST, 1, 1, 1, 1)",
       "tried to add mass to a nonmobile physicsnode\n"},
      {"yolt.physicsnode_add_mass_sphere(ST, 1, 1, 0, 0)",
       "tried to add mass to a nonmobile physicsnode\n"},
      {"yolt.physicsnode_mass_recentre(ST)",
       "tried to recentre the mass of a nonmobile physicsnode\n"},
      {"yolt.physicsgraph_awaken(ST)", "tried to awaken a nonmobile physicsnode\n"},
      {"yolt.physicsgraph_set_uses_gravity(ST)",
       "tried to alter gravity-mode of a nonmobile physicsnode\n"},
      {"yolt.physicsgraph_set_linear_velocity(ST, 1, 0, 0)",
       "tried to set linear velocity of a nonmobile physicsnode\n"},
      {"yolt.physicsgraph_set_angular_velocity(ST, 1, 0, 0)",
       "tried to set angular velocity of a nonmobile physicsnode\n"},
      {"yolt.physicsgraph_get_xyz(ST)",
       "tried to get position of a nonmobile physicsnode (but we can possibly support this in "
       "some fashion)\n"},
      {"yolt.physicsgraph_teleport(ST, 1, 2, 3)", "Tried to teleport a non-mobile graphnode.\n"},
      // Values.
      {"yolt.physicsgraph_set_linear_velocity(M, 0/0, 0, 0)",
       "yoltlua_physicsgraph_set_linear_velocity: refused a non-finite or out-of-range value.\n"},
      {"yolt.physicsgraph_set_angular_velocity(M, 0, 1e40, 0)",
       "yoltlua_physicsgraph_set_angular_velocity: refused a non-finite or out-of-range value.\n"},
      {"yolt.physicsgraph_add_linear_force(M, 0, 1/0, 0)",
       "yoltlua_physicsgraph_add_linear_force: refused a non-finite or out-of-range value.\n"},
      {"yolt.physicsgraph_teleport(M, 2e6, 0, 0)",
       "yoltlua_physicsgraph_teleport: refused a non-finite or out-of-range value.\n"},
      {"yolt.physicsnode_add_mass_sphere(M, -1, 1, 0, 0)",
       "yoltlua_physicsnode_add_mass_sphere: refused a non-finite or out-of-range value.\n"},
      {"yolt.physicsnode_add_mass_cuboid(M, 1, 1, 1, 1, 0, 0, 0, 0, 0/0, 0)",
       "yoltlua_physicsnode_add_mass_cuboid: refused a non-finite or out-of-range value.\n"},
      {"yolt.physicsgraph_set_collision_modes(M, 0/0)",
       "yoltlua_physicsgraph_set_collision_modes: refused a non-finite or out-of-range value.\n"},
      {"yolt.geom_create_sphere(0/0)", "failed to make geom.\n"},
      {"yolt.geom_create_plane(0, 0, 0, 0)", "failed to make geom.\n"},
      {"yolt.geom_create_ray(2e6, 0, 0, 1, 0, 0)", "failed to make geom.\n"},
  };
  // Taken once the handles above exist, so the refused calls are measured against a state that
  // already has a box and a set in it.
  const int32_t boxes = yhandle_live_count(YHANDLE_GEOMBOX);
  const int32_t sets = yhandle_live_count(YHANDLE_GEOMSET);
  const int32_t geoms = yhandle_live_count(YHANDLE_GEOM);
  for (const Case& c : cases) EXPECT_EQ(raised(c.call), c.text) << c.call;
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMBOX), boxes);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMSET), sets);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOM), geoms);
  // A repeat among many boxes consumes none of them.
  EXPECT_EQ(eval("local t = {} for i = 1, 20 do t[i] = yolt.geom_create_sphere(1) end t[21] = t[3] "
                 "local ok, e = pcall(yolt.probegeoms_create, unpack(t)) "
                 "local s = yolt.probegeoms_create(unpack(t, 1, 20)) yolt.probegeoms_destroy(s) "
                 "return e"),
            "yoltlua_probegeoms_create: not a live geom box.\n");
  // The 20 boxes could still go into a set after the refused call, so that call took none of them.
  // Destroying the set frees them, and the count is back where it was.
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMBOX), boxes);
  // No refused mass was added in part: neither the sphere with a negative density nor the cuboid
  // with a NaN far down its argument list.
  EXPECT_EQ(odephys_body_get_mass(b), 0.0f);
  // The refused velocities and forces did not wake the body either.
  EXPECT_EQ(odephys_body_is_enabled(b), 0);
  const dReal* v = dBodyGetLinearVel(reinterpret_cast<dBodyID>(b));
  EXPECT_EQ(v[0], 0);
  // The Part's own rules on a bodyless node, and the null ids.
  EXPECT_EQ(eval("local x, y, z = yolt.physicsgraph_get_linear_velocity(ST) "
                 "local a, b, c = yolt.physicsgraph_get_angular_velocity(ST) "
                 "yolt.physicsgraph_add_linear_force(ST, 1, 1, 1) "
                 "yolt.physicsgraph_set_collision_modes(ST, 16) "
                 "return table.concat({x, y, z, a, b, c, tostring(yolt.physicsgraph_is_mobile(ST)), "
                 "select('#', yolt.geomid_get_graph(yolt.get_null())), "
                 "yolt.bodyid_get_mass(yolt.get_null())}, ',')"),
            "0,0,0,0,0,0,false,0,0");
}

// Which of six target spheres (r 0.1 at +-1.5 on each axis) a SENSOR probe geom touches: the
// shape, the offset position and the offset rotation each land in their own slot.
TEST_F(PhysicsBindings, PoseSlotsSeenByProbes) {
  // The order follows the arithmetic below: i / 2 picks the axis and an odd i the negative side,
  // so i = 3 puts "ny" at y = -1.5.
  const char* names[6] = {"px", "nx", "py", "ny", "pz", "nz"};
  eval("label = {}");
  for (int i = 0; i < 6; ++i) {
    float pos[3] = {0, 0, 0};
    pos[i / 2] = i % 2 ? -1.5f : 1.5f;
    graphnode* n = node(names[i], false);
    physicsnode_add_geom(n, odephys_geom_new_sphere(0.1f, nullptr, pos));
    // The table is keyed by the node handle, so a callback can go from a geom to its node and on
    // to a readable name.
    eval(std::string("label[") + names[i] + "] = '" + names[i] + "'");
  }
  frame();  // the geoms join the world's space
  // The target is read as geom2 of the report. Names are sorted before they are joined, so the
  // order in which contacts arrive does not matter, and the set is destroyed each time to leave
  // nothing for the next case.
  eval(R"lua(
    function hits(box)
      local s = yolt.probegeoms_create(box)
      yolt.probegeoms_set_collision_modes(s, 16)
      local seen = {}
      yolt.probegeoms_probe(s, W, function(p)
        local rp, rt = yolt.payload_get_field("contact", p)
        seen[#seen + 1] = label[yolt.geomid_get_graph(yolt.payload_get_field("geom2", rp, rt))]
      end)
      yolt.probegeoms_destroy(s)
      table.sort(seen)
      return table.concat(seen, " ")
    end
  )lua");
  struct Case {
    const char* ctor;
    const char* hit;
  };
  // A sphere of 0.2 at the origin falls short of the targets, whose near side is at 1.4, and
  // touches one when moved to 1.5. The cuboid reaches from -2 to 2 along x. A quarter turn in the
  // first rotation slot swings it to y and in the third to z, while the second spins it about its
  // own length.
  const Case cases[] = {
      {"geom_create_sphere(0.2)", ""},
      {"geom_create_sphere(0.2, 1.5, 0, 0)", "px"},
      {"geom_create_sphere(0.2, 1.5, 0, 0, 0.3, 0.2, 0.1)", "px"},
      {"geom_create_cuboid(4, .2, .2)", "nx px"},
      {"geom_create_cuboid(4, .2, .2, 0, 0, 0, math.pi / 2, 0, 0)", "ny py"},
      {"geom_create_cuboid(4, .2, .2, 0, 0, 0, 0, math.pi / 2, 0)", "nx px"},
      {"geom_create_cuboid(4, .2, .2, 0, 0, 0, 0, 0, math.pi / 2)", "nz pz"},
      {"geom_create_cuboid(4, .2, .2, 0, 1.5, 0)", "py"},
      {"geom_create_ray(0, 0, 0, 2, 0, 0)", "px"},
      {"geom_create_ray(0, 0, 0, 1, 0, 0)", ""},
      {"geom_create_ray(0, 0, 0, 2, 0, 0, 9, 9, 9, 1/0, 0/0, 5)", "px"},
  };
  // A ray from the origin to x = 2 crosses the target at 1.4, and one to x = 1 stops short. The
  // last ray shows that arguments after the sixth are ignored, even infinity and NaN, which would
  // be refused elsewhere.
  for (const Case& c : cases)
    EXPECT_EQ(eval(std::string("return hits(yolt.") + c.ctor + ")"), c.hit) << c.ctor;
}

// Mass, recentring, forces, torques and velocities on a real body.
TEST_F(PhysicsBindings, MassForcesAndVelocities) {
  graphnode* m = node("M", true);
  node("OFF", true);
  dBodyID b = reinterpret_cast<dBodyID>(physicsnode_get_body(m));
  set_handle("B", b);
  EXPECT_EQ(raised("yolt.physicsnode_add_mass_sphere(M, 2, 0.5, 7, 7) "
                   "yolt.physicsnode_mass_recentre(M)"),
            "no error");
  // The first two numbers are density and radius: 2 * 4/3 * pi * 0.5^3 = 1.0471976.
  EXPECT_EQ(eval("return string.format('%.7f', yolt.bodyid_get_mass(B))"), "1.0471976");
  // Two of the three offset numbers are not an offset: had the sevens been used, recentring would
  // have moved the body.
  EXPECT_EQ(eval("return table.concat({yolt.physicsgraph_get_xyz(M)}, ',')"), "0,0,0");
  eval("yolt.physicsnode_add_mass_sphere(OFF, 1, 0.5, 1, 0, 0) yolt.physicsnode_mass_recentre(OFF)");
  // With all three given, the centre of mass lies at x = 1 and recentring moves the body there.
  EXPECT_EQ(eval("return table.concat({yolt.physicsgraph_get_xyz(OFF)}, ',')"), "1,0,0");

  // Pushes that are zero as floats neither wake nor push.
  eval("yolt.physicsgraph_set_uses_gravity(M, false)");
  EXPECT_EQ(dBodyGetGravityMode(b), 0);
  // 1e-50 is not zero as a Lua number but becomes zero as a float, and the test for zero has to be
  // made on the float. The body is asleep up to here, so an enabled body would mean that a push
  // got through.
  for (const char* zero : {"0, 0, 0", "0, 1e-50, 0"}) {
    eval(std::string("yolt.physicsgraph_add_linear_force(M, ") + zero + ")");
    eval(std::string("yolt.physicsgraph_add_angular_force(M, ") + zero + ")");
    EXPECT_EQ(dBodyIsEnabled(b), 0) << zero;
  }
  eval("yolt.physicsgraph_add_linear_force(M, 0, 1, 0)");
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  // Steps the simulation directly, one sixtieth of a second at a time, so no frame timing decides
  // how many steps are run.
  simulation_step(w_->simulation, 1.0f / 60, P_STEP_QUALITY_MEDIUM);
  EXPECT_GT(dBodyGetLinearVel(b)[1], 0);

  // A torque (a, b, c) turns about (pitch, head, roll) = (c, b, a).
  struct Torque {
    const char* args;
    // The position in what physicsgraph_get_angular_velocity returns, so 1 means pitch. The torque
    // 0, 0, 1 has its value in the third slot and must turn up there.
    int rate;  // index of the non-zero rate among roll, pitch, head
  };
  for (const Torque& t : {Torque{"0, 0, 1", 1}, Torque{"0, 1, 0", 2}, Torque{"1, 0, 0", 0}}) {
    // Clears the spin left by the previous torque, so that a rate seen after the step comes from
    // this one.
    eval("yolt.physicsgraph_set_angular_velocity(M, 0, 0, 0)");
    eval(std::string("yolt.physicsgraph_add_angular_force(M, ") + t.args + ")");
    simulation_step(w_->simulation, 1.0f / 60, P_STEP_QUALITY_MEDIUM);
    // Emptying the stack puts the three results at indices 1 to 3, which the loop below reads as i
    // + 1.
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "return yolt.physicsgraph_get_angular_velocity(M)"), 0);
    // The body has the mass of a sphere, with the same inertia about each axis, so a torque about
    // one axis must leave the other two rates at zero.
    for (int i = 0; i < 3; ++i) {
      if (i == t.rate)
        EXPECT_GT(lua_tonumber(L, i + 1), 0) << t.args;
      else
        EXPECT_NEAR(lua_tonumber(L, i + 1), 0, 1e-9) << t.args;
    }
    lua_settop(L, 0);
  }

  eval("yolt.physicsgraph_set_angular_velocity(M, 0.1, 0.2, 0.3)");
  const dReal* a = dBodyGetAngularVel(b);
  // ODE keeps the rates about x, y and z, which are pitch, head and roll here. Roll 0.1, pitch 0.2
  // and head 0.3 are therefore stored as 0.2, 0.3, 0.1.
  EXPECT_NEAR(a[0], 0.2, 1e-6);
  EXPECT_NEAR(a[1], 0.3, 1e-6);
  EXPECT_NEAR(a[2], 0.1, 1e-6);
  EXPECT_EQ(eval("local r, p, h = yolt.physicsgraph_get_angular_velocity(M) "
                 "return string.format('%.6f %.6f %.6f', r, p, h)"),
            "0.100000 0.200000 0.300000");

  // Velocity setters wake only for a non-zero value.
  body_sleep(reinterpret_cast<dxBody*>(b));
  // The body has just been put to sleep, and setting a zero velocity must leave it so.
  eval("yolt.physicsgraph_set_linear_velocity(M, 0, 0, 0)");
  EXPECT_EQ(dBodyIsEnabled(b), 0);
  eval("yolt.physicsgraph_set_linear_velocity(M, 0, 0, 2)");
  EXPECT_EQ(dBodyIsEnabled(b), 1);
  EXPECT_EQ(eval("return table.concat({yolt.physicsgraph_get_linear_velocity(M)}, ',')"), "0,0,2");

  // set_uses_gravity(n, nil) trims to one argument: on.
  eval("yolt.physicsgraph_set_uses_gravity(M, nil)");
  // With the nil trimmed the call has its default meaning, which is on. An explicit false, as used
  // earlier, is what turns gravity off.
  EXPECT_EQ(dBodyGetGravityMode(b), 1);
  eval("yolt.physicsgraph_teleport(M, 1, 2, 3)");
  EXPECT_EQ(eval("return table.concat({yolt.physicsgraph_get_xyz(M)}, ',')"), "1,2,3");
  EXPECT_EQ(eval("return tostring(yolt.physicsgraph_is_mobile(M))"), "true");

  // Mobilising a static node attaches its sphere to the new body.
  graphnode* st = node("ST", false);
  // Added while the node has no body, so the geom starts out belonging to none.
  physicsnode_add_geom(st, odephys_geom_new_sphere(0.5f, nullptr, nullptr));
  // The second call meets a node that already has a body. The sphere has to hang on whichever body
  // the node reports afterwards.
  eval("yolt.physicsgraph_mobilize(ST, S) yolt.physicsgraph_mobilize(ST, S)");
  dxBody* sb = physicsnode_get_body(st);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(odephys_geom_get_body(static_cast<physicsnode*>(st->payload)->geoms.geoms[0]), sb);
}

// Probes against a floor plane and a ball: the report as the callback reads it, joints of
// SOLID probes, and callbacks that nest, raise, yield or destroy their own set.
TEST_F(PhysicsBindings, ProbeCallbacks) {
  // The plane has its normal along y and passes through the origin, so the floor is at y = 0.
  graphnode* floor = node("FLOOR", false);
  physicsnode_add_geom(floor, odephys_geom_new_plane(0, 1, 0, 0));
  graphnode* ball = node("BALL", true);
  // Well away from the probes near the origin, so that those meet the floor alone.
  const float at[3] = {5, 3, 0};
  physicsnode_add_geom(ball, odephys_geom_new_sphere(0.5f, nullptr, nullptr));
  odephys_body_set_position(physicsnode_get_body(ball), at[0], at[1], at[2]);
  odephys_body_add_sphere_mass(physicsnode_get_body(ball), 1, 0.5f, nullptr, nullptr);
  frame();
  // A report is reached in two steps: the payload gives a pointer and type pair under "contact",
  // and that pair is passed on to read a field. sensor() makes a set whose geoms report contacts
  // without pushing anything.
  eval(R"lua(
    Y = yolt
    function field(p, name)
      local rp, rt = Y.payload_get_field("contact", p)
      return Y.payload_get_field(name, rp, rt)
    end
    function sensor(...)
      local s = Y.probegeoms_create(...)
      Y.probegeoms_set_collision_modes(s, 16)
      return s
    end
  )lua");
  // A sphere of 0.3 centred 0.1 above the floor is 0.2 deep. geom1 is the probe's own, with no
  // graph node and no body, so the lookup returns nothing and the mass is 0. geom2 is the floor's.
  // The normal points up, or down when invert_contacts is 1.
  EXPECT_EQ(eval(R"lua(
    local s = sensor(Y.geom_create_sphere(0.3, 0, 0.1, 0))
    local out = {}
    Y.probegeoms_probe(s, W, function(p)
      local inv = Y.payload_get_field("invert_contacts", p)
      local rp, rt = Y.payload_get_field("contact", p)
      local cp, ct = Y.payload_get_arrayindex("contacts", 1, rp, rt)
      local ny = Y.payload_get_field("ny", cp, ct)
      out[#out + 1] = table.concat({Y.payload_get_field("num_contacts", rp, rt),
        string.format("%.4f", Y.payload_get_field("depth", cp, ct)),
        tostring(ny == (inv == 1 and -1 or 1)),
        select("#", Y.geomid_get_graph(field(p, "geom1"))),
        tostring(Y.geomid_get_graph(field(p, "geom2")) == FLOOR),
        Y.bodyid_get_mass(field(p, "body1"))}, " ")
    end)
    Y.probegeoms_destroy(s)
    return table.concat(out, "|")
  )lua"),
            "1 0.2000 true 0 true 0");

  // A SOLID probe leaves a contact joint on the awake ball before the next step.
  eval("Y.physicsgraph_awaken(BALL)");
  dBodyID bb = reinterpret_cast<dBodyID>(physicsnode_get_body(ball));
  // This set keeps its default modes and is not a sensor. Its sphere at height 3.2 overlaps the
  // ball at 3, as both have radius 0.5. No step has run since the ball was woken, so it has not
  // moved.
  eval("local s = Y.probegeoms_create(Y.geom_create_sphere(0.5, 5, 3.2, 0)) "
       "Y.probegeoms_probe(s, W, function() end) Y.probegeoms_destroy(s)");
  // The joint outlives both the probe and the destroyed set.
  EXPECT_EQ(dBodyGetNumJoints(bb), 1);

  // Nested probes add nothing; a raising callback logs one STOP and the next contact still
  // arrives; a callback that destroys its own set makes later uses refused.
  const int stops_before = stops();
  // Both spheres touch the floor, so two calls are due, and the second must come although the
  // first raised. The probe started inside adds no calls. The later probe again gives two, so the
  // set still works after the error. Destroying gone takes effect for scripts at once, while its
  // own probe is still running.
  EXPECT_EQ(eval(R"lua(
    local calls, inner = 0, 0
    local two = sensor(Y.geom_create_sphere(0.3, 0, 0.1, 0), Y.geom_create_sphere(0.3, 1, 0.1, 0))
    Y.probegeoms_probe(two, W, function(p)
      calls = calls + 1
      Y.probegeoms_probe(two, W, function() inner = inner + 1 end)
      if calls == 1 then error("first contact") end
    end)
    local gone = sensor(Y.geom_create_sphere(0.3, 0, 0.1, 0))
    local after
    Y.probegeoms_probe(gone, W, function()
      Y.probegeoms_destroy(gone)
      after = select(2, pcall(Y.probegeoms_set_collision_modes, gone, 2))
    end)
    local again = 0
    Y.probegeoms_probe(two, W, function() again = again + 1 end)
    Y.probegeoms_destroy(two)
    return calls .. " " .. inner .. " " .. again .. " " .. after
  )lua"),
            "2 0 2 yoltlua_probegeoms_set_collision_modes: not a live probe set.\n");
  // Only the raised error stopped a callback: the nested probe and the set destroyed from inside
  // logged no STOP line.
  EXPECT_EQ(stops(), stops_before + 1);

  // A callback that yields, from a probe started in a coroutine: a STOP line, and the
  // coroutine goes on.
  EXPECT_EQ(eval(R"lua(
    local s = sensor(Y.geom_create_sphere(0.3, 0, 0.1, 0))
    local co = coroutine.create(function()
      Y.probegeoms_probe(s, W, function() coroutine.yield(1) end)
      coroutine.yield("after")
    end)
    local ok, v = coroutine.resume(co)
    Y.probegeoms_destroy(s)
    return tostring(ok) .. " " .. tostring(v)
  )lua"),
            "true after");
  // The resume returned "after", so the yield inside the callback did not reach the coroutine's
  // caller. It ended as one more STOP line.
  EXPECT_EQ(stops(), stops_before + 2);
}

// From a "ctct" listener of another world: a probe of the fixture's world is refused with a
// log line and no error; a probe of the listener's own world runs; a teleport and a set
// destroyed inside the pass wait for its end.
TEST_F(PhysicsBindings, ProbesFromContactListeners) {
  // The target is at the origin of W, where the listener's probe of radius 2 would touch it. The
  // zero contacts expected from W therefore come from the refusal and not from an empty space.
  graphnode* target = node("TARGET", false);
  physicsnode_add_geom(target, odephys_geom_new_sphere(1, nullptr, nullptr));
  frame();
  graphnode* root2 = makegraphNopNode();
  physicsworld* w2 = physicsworld_new(root2);
  set_handle("W2", w2);
  physicsnode_add_geom(under(root2, makegraphPhysicsNode()), odephys_geom_new_plane(0, 1, 0, 0));
  // A listener for contacts is attached by the name of a resource node, so the ball has to sit
  // under one.
  graphnode* res = under(root2, makegraphResourceNode());
  graphnode* ball = under(res, makegraphPhysicsNode());
  physicsnode_mobilize(ball, w2->simulation);
  physicsnode_add_geom(ball, odephys_geom_new_sphere(0.5f, nullptr, nullptr));
  odephys_body_add_sphere_mass(physicsnode_get_body(ball), 1, 0.5f, nullptr, nullptr);
  // With radius 0.5 this leaves a gap of 0.1 above the plane.
  odephys_body_set_position(physicsnode_get_body(ball), 0, 0.6f, 0);
  set_handle("BALL2", ball);
  // The name must be known before the script below starts to listen on "ball2".
  globalHandleAdd("ball2", res);
  // Acts on the first contact and ignores later ones. The ball may be either side of the report,
  // so its side is looked up before its geom and body are kept. Both probes use the same set,
  // which shows that the refusal hangs on the world and not on the set.
  eval(R"lua(
    local Y = yolt
    seen = nil
    l = Y.new_listener(function(ev)
      if seen then return end
      seen = {other = 0, own = 0}
      local rep, t = Y.payload_get_arrayindex("contact", 1, Y.payload_get_field("data", ev))
      local side = Y.geomid_get_graph(Y.payload_get_field("geom1", rep, t)) == BALL2 and 1 or 2
      seen.geom = Y.payload_get_field("geom" .. side, rep, t)
      seen.body = Y.payload_get_field("body" .. side, rep, t)
      seen.mass = Y.bodyid_get_mass(seen.body)
      local s = Y.probegeoms_create(Y.geom_create_sphere(2))
      Y.probegeoms_probe(s, W, function() seen.other = seen.other + 1 end)
      Y.probegeoms_probe(s, W2, function() seen.own = seen.own + 1 end)
      Y.physicsgraph_teleport(BALL2, 0, 5, 0)
      seen.during = select(2, Y.physicsgraph_get_xyz(BALL2))
      Y.probegeoms_destroy(s)
    end)
    Y.resourcetrigger_listen("ball2", "ctct", l)
  )lua");
  // Stops at the first contact. The limit of 40 frames makes a missing contact fail the check
  // below instead of looping for ever.
  for (int f = 0; f < 40 && eval("return seen ~= nil") == "false"; ++f) {
    physicsworld_advance(&eye_, w2, 1.0 / 30);
    physicsworld_run_steps(w2, nullptr);
  }
  ASSERT_EQ(eval("return seen ~= nil"), "true");
  // No contact from W, at least one from W2, whose floor the probe overlaps, and a height still
  // below 1 right after the teleport to 5: inside the pass the old position is what scripts read.
  EXPECT_EQ(eval("return seen.other .. ' ' .. tostring(seen.own > 0) .. ' ' .. "
                 "tostring(seen.during < 1)"),
            "0 true true");
  EXPECT_EQ(exact("probegeoms_probe: refused during another world's collision pass"), 1);
  // The pass has ended, and the teleport that was held back has been carried out.
  EXPECT_EQ(eval("return select(2, yolt.physicsgraph_get_xyz(BALL2))"), "5");
  // Has to come before the names are cleared, since the listener is found through "ball2".
  eval("yolt.resourcetrigger_unlisten('ball2', 'ctct', l)");
  globalHandleClear();
  graphnodeUnref(root2);
  // The ids count as stale only once the nodes are really destroyed, and dropping the root merely
  // queues that.
  graphnodeDestroyPending();
  // Ids kept from the report outlive their node: refused.
  EXPECT_EQ(eval("return string.format('%.7f', seen.mass)"), "0.5235988");
  EXPECT_EQ(raised("yolt.geomid_get_graph(seen.geom)"),
            "yoltlua_geomid_get_graph: not a live geom.\n");
  EXPECT_EQ(raised("yolt.bodyid_get_mass(seen.body)"),
            "yoltlua_bodyid_get_mass: not a live body.\n");
  // Destroyed after its nodes, in the same order as TearDown uses for the fixture's world.
  physicstest::physicsworld_destroy(w2);
}

// Step size, quality and pause read back from the world.
TEST_F(PhysicsBindings, WorldSettings) {
  eval("yolt.world_set_step_size(W, 1/60)");
  EXPECT_FLOAT_EQ(w_->step_size, 1.0f / 60);
  // 1e-50 is positive in Lua but becomes zero as a float, so it is refused together with 0.
  for (const char* bad : {"0", "-1", "0/0", "1e-50", "1/0"})
    EXPECT_EQ(raised(std::string("yolt.world_set_step_size(W, ") + bad + ")"),
              "yoltlua_world_set_step_size: refused a non-finite or out-of-range value.\n")
        << bad;
  EXPECT_FLOAT_EQ(w_->step_size, 1.0f / 60);
  eval("yolt.world_set_quality(W, 7.9)");
  // 7.9 is cut to 7, not rounded to 8.
  EXPECT_EQ(w_->quality, 7);
  EXPECT_EQ(raised("yolt.world_set_quality(W, 1e20)"),
            "yoltlua_world_set_quality: refused a non-finite or out-of-range value.\n");
  EXPECT_EQ(w_->quality, 7);
  struct Pause {
    // true adds one and false takes one away, with nothing to stop the count at zero: two false
    // and one true give -1. A true third argument sets the count to 0 whatever came before, so
    // three pauses and P(false, true) end at 0 and not at 2.
    const char* calls;
    int32_t count;
  };
  const Pause cases[] = {
      {"P(true) P(true) P(false)", 1},
      {"P(false) P(false) P(true)", -1},
      {"P(true) P(true) P(true) P(false, true)", 0},
      {"P(0)", 1},  // 0 is true
  };
  for (const Pause& c : cases) {
    // The count belongs to the world and would otherwise carry over from one case to the next.
    w_->pause_count = 0;
    eval(std::string("local function P(...) yolt.world_pauseunpause(W, ...) end ") + c.calls);
    EXPECT_EQ(w_->pause_count, c.count) << c.calls;
  }
}

// Geom boxes and probe sets never handed on are freed by the sweep (checked at teardown).
TEST_F(PhysicsBindings, SweepFreesWhatScriptsKept) {
  eval("a = yolt.geom_create_cuboid(1, 1, 1) s = yolt.probegeoms_create(yolt.geom_create_ray(0, 0, "
       "0, 1, 0, 0), yolt.geom_create_sphere(1))");
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMBOX), 1);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOMSET), 1);
  // The cuboid is in the box that is left, and the ray and the sphere are in the set, which used
  // up their boxes. TearDown then checks that the sweep takes all of it.
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOM), 3);
}

}  // namespace
