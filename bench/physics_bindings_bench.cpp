// The physics family against bare C functions calling the same ODE functions with no count,
// registry, type, conversion or finiteness check, from one Lua loop:
//  - physicsgraph_add_linear_force(n, 0, 1, 0) 10^6 times against dBodyEnable + dBodyAddForce;
//  - physicsgraph_get_xyz(n) 10^6 times against dBodyGetPosition and three pushes;
//  - 10^4 x (geom_create_sphere with a pose, probegeoms_create, probegeoms_destroy) against a
//    sphere made inside a transform, posed, given its bits and destroyed.
#include <ode/ode.h>

#include <cstdint>
#include <lua.hpp>

#include "bench_ratio.h"
#include "graphnode.h"
#include "makegraph.h"
#include "physics_start.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "script_host.h"

namespace {

YOLT_BENCH_TARGET("force", 1.5);
YOLT_BENCH_TARGET("get_xyz", 1.5);
YOLT_BENCH_TARGET("geom_churn", 2.0);

dBodyID body_of(lua_State* L) { return static_cast<dBodyID>(lua_touserdata(L, 1)); }

int bare_force(lua_State* L) {
  dBodyID b = body_of(L);
  dBodyEnable(b);
  dBodyAddForce(b, lua_tonumber(L, 2), lua_tonumber(L, 3), lua_tonumber(L, 4));
  return 0;
}

int bare_xyz(lua_State* L) {
  const dReal* p = dBodyGetPosition(body_of(L));
  lua_pushnumber(L, p[0]);
  lua_pushnumber(L, p[1]);
  lua_pushnumber(L, p[2]);
  return 3;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int bare_geom(lua_State* L) {
  dGeomID t = dCreateGeomTransform(nullptr);
  dGeomID s = dCreateSphere(nullptr, lua_tonumber(L, 1));
  dGeomTransformSetGeom(t, s);
  dGeomTransformSetCleanup(t, 1);
  dGeomTransformSetInfo(t, 1);
  dGeomSetPosition(s, lua_tonumber(L, 2), lua_tonumber(L, 3), lua_tonumber(L, 4));
  dMatrix3 R;
  dRFromEulerAngles(R, lua_tonumber(L, 5), lua_tonumber(L, 6), lua_tonumber(L, 7));
  dGeomSetRotation(s, R);
  dGeomSetCategoryBits(t, 2);
  dGeomSetCollideBits(t, 62);
  dGeomDestroy(t);
  return 0;
}
#pragma GCC diagnostic pop

const luaL_Reg kBareRows[] = {
    {"bare_force", bare_force},
    {"bare_xyz", bare_xyz},
    {"bare_geom", bare_geom},
    {nullptr, nullptr},
};

// A mobile PHYSICS node with a sphere mass in a world of its own; `bench_node` and
// `bench_body` in Lua.
struct PhysicsHost : yolt_bench::ScriptHost {
  physicsworld* w = nullptr;
  graphnode* node = nullptr;
  PhysicsHost() : ScriptHost(kBareRows) {
    yolt_bench::ensure_physics();
    w = physicsworld_new(nullptr);
    node = makegraphPhysicsNode();
    physicsnode_mobilize(node, w->simulation);
    odephys_body_add_sphere_mass(physicsnode_get_body(node), 1, 0.5f, nullptr, nullptr);
    lua_pushlightuserdata(L(), node);
    lua_setglobal(L(), "bench_node");
    lua_pushlightuserdata(L(), physicsnode_get_body(node));
    lua_setglobal(L(), "bench_body");
  }
  ~PhysicsHost() {
    graphnodeUnref(node);
    graphnodeDestroyPending();
  }
};

void run(benchmark::State& state, const char* loop, int64_t calls) {
  PhysicsHost h;
  h.run(loop);
  h.run_loop(state, calls);
}

#define PHYSICS_PAIR(name, calls, base_loop, yolt_loop)                          \
  void name##_base(benchmark::State& state) { run(state, base_loop, calls); }    \
  void name##_yolt(benchmark::State& state) { run(state, yolt_loop, calls); }    \
  BENCHMARK(name##_base)->Unit(benchmark::kMillisecond);                         \
  BENCHMARK(name##_yolt)->Unit(benchmark::kMillisecond)

PHYSICS_PAIR(force, 1000000,
             "function bench_loop() local f, b = yolt.bare_force, bench_body\n"
             "  for i = 1, 1000000 do f(b, 0, 1, 0) end end",
             "function bench_loop() local f, n = yolt.physicsgraph_add_linear_force, bench_node\n"
             "  for i = 1, 1000000 do f(n, 0, 1, 0) end end");

PHYSICS_PAIR(get_xyz, 1000000,
             "function bench_loop() local f, b = yolt.bare_xyz, bench_body\n"
             "  for i = 1, 1000000 do f(b) end end",
             "function bench_loop() local f, n = yolt.physicsgraph_get_xyz, bench_node\n"
             "  for i = 1, 1000000 do f(n) end end");

PHYSICS_PAIR(geom_churn, 10000,
             "function bench_loop() local g = yolt.bare_geom\n"
             "  for i = 1, 10000 do g(0.5, i % 7, 1, 2, 0.1, 0.2, 0.3) end end",
             "function bench_loop() local Y = yolt\n"
             "  local mk, cr, de = Y.geom_create_sphere, Y.probegeoms_create, Y.probegeoms_destroy\n"
             "  for i = 1, 10000 do de(cr(mk(0.5, i % 7, 1, 2, 0.1, 0.2, 0.3))) end end");

}  // namespace
