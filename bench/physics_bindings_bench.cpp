// The physics family against bare C functions calling the same ODE functions with no count,
// registry, type, conversion or finiteness check, from one Lua loop:
//  - physicsgraph_add_linear_force(n, 0, 1, 0) 10^6 times against dBodyEnable + dBodyAddForce;
//  - physicsgraph_get_xyz(n) 10^6 times against dBodyGetPosition and three pushes;
//  - 10^4 x (geom_create_sphere with a pose, probegeoms_create, probegeoms_destroy) against a
//    sphere made inside a transform, posed, given its bits and destroyed;
//  - 10^3 probegeoms_probe of a one-sphere SENSOR set against 500 static spheres (3 touched)
//    with an empty Lua function, against dSpaceCollide2 with a near callback that collides
//    and calls the function through a protected call per touched pair.
#include <ode/ode.h>

#include <cstdint>
#include <lua.hpp>

#include "../bindings/geombox.h"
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
YOLT_BENCH_TARGET("probe", 1.3);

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

// The probe baseline's state: the world's space, the probe geom and the function's reference.
struct BareProbe {
  dSpaceID space = nullptr;
  dGeomID geom = nullptr;
  lua_State* L = nullptr;
  int ref = LUA_NOREF;
} g_probe;

void bare_near(void*, dGeomID a, dGeomID b) {
  dContactGeom contacts[9];
  if (dCollide(a, b, 9, contacts, sizeof(dContactGeom)) <= 0) return;
  lua_State* L = g_probe.L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, g_probe.ref);
  lua_pushlightuserdata(L, contacts);
  if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
}

int bare_probe(lua_State* L) {
  g_probe.L = L;
  dSpaceCollide2(reinterpret_cast<dGeomID>(g_probe.space), g_probe.geom, nullptr, bare_near);
  return 0;
}

const luaL_Reg kBareRows[] = {
    {"bare_force", bare_force},
    {"bare_xyz", bare_xyz},
    {"bare_geom", bare_geom},
    {"bare_probe", bare_probe},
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
  // 500 static spheres (r 0.5) in the world's space, three of them within reach of a sphere
  // of radius 1 at the origin; that sphere boxed as `bench_probe_box` (SENSOR), and an empty
  // function referenced for the baseline.
  void add_targets() {
    for (int i = 0; i < 500; ++i) {
      float pos[3] = {10.0f + 2.0f * static_cast<float>(i % 20), 0,
                      2.0f * static_cast<float>(i / 20)};
      if (i < 3) {
        pos[0] = i == 0 ? 1.2f : i == 1 ? -1.2f : 0;
        pos[1] = i == 2 ? 1.2f : 0;
        pos[2] = 0;
      }
      odephys_space_add_geom(w->space, odephys_geom_new_sphere(0.5f, nullptr, pos));
    }
    dxGeom* probe = odephys_geom_new_sphere(1.0f, nullptr, nullptr);
    odephys_geom_set_collision_mode(probe, P_GEOMC_SENSOR);
    g_probe.space = reinterpret_cast<dSpaceID>(w->space);
    g_probe.geom = reinterpret_cast<dGeomID>(probe);
    lua_pushlightuserdata(L(), geombox_new(probe));
    lua_setglobal(L(), "bench_probe_box");
    lua_pushlightuserdata(L(), w);
    lua_setglobal(L(), "bench_world");
    run("bench_fn = function() end");
    lua_getglobal(L(), "bench_fn");
    g_probe.ref = luaL_ref(L(), LUA_REGISTRYINDEX);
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

void probe_run(benchmark::State& state, const char* loop) {
  PhysicsHost h;
  h.add_targets();
  h.run(loop);
  h.run_loop(state, 1000);
}

void probe_base(benchmark::State& state) {
  probe_run(state,
            "function bench_loop() local f = yolt.bare_probe\n"
            "  for i = 1, 1000 do f() end end");
}
void probe_yolt(benchmark::State& state) {
  probe_run(state,
            "local s = yolt.probegeoms_create(bench_probe_box)\n"
            "function bench_loop() local f, w, fn = yolt.probegeoms_probe, bench_world, bench_fn\n"
            "  for i = 1, 1000 do f(s, w, fn) end end");
}
BENCHMARK(probe_base)->Unit(benchmark::kMillisecond);
BENCHMARK(probe_yolt)->Unit(benchmark::kMillisecond);

}  // namespace
