// The physics family of `yolt`: geom constructors and boxes, probe sets and probes, mass,
// forces, velocities and poses of PHYSICS nodes, world step, quality and pause, and the
// constant names. Every handle is checked against the live-handle registry and every value
// against the driver's rules before the first engine call: ODE aborts on misuse.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bindings.h"
#include "geombox.h"
#include "graphnode.h"
#include "odephys.h"
#include "ybindings.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "yhandles.h"
#include "ypayload.h"
#include "yscript.h"
#include "yscript_api.h"

namespace {

// Texts for yapi_error carry their own newline. The ones for yapi_refuse, such as kBadValue, have
// none and are passed with the function's name.
const char* const k1 = "function expects 1 parameter\n";
const char* const k2 = "function expects 2 parameters\n";
const char* const k4 = "function expects 4 parameters\n";
const char* const kFailedGeom = "failed to make geom.\n";
const char* const kBadValue = "refused a non-finite or out-of-range value";

// --- argument checks ---

inline void* light_arg(lua_State* L, int index) {
  // lua_touserdata would also return the block address of a full userdata, so the type test comes
  // first. Anything but a light userdata becomes null.
  return lua_type(L, index) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, index) : nullptr;
}

// Callers cast the result straight to the type that goes with the kind, so the kind passed here
// and the cast must always match.
inline void* kind_arg(lua_State* L, int index, const char* fn, int32_t kind, const char* reason) {
  return yapi_check_kind(L, index, fn, kind, reason);
}

// A live PHYSICS node's payload (none for a payload-less one); a stale or taken-apart node
// raises "not a graph node", a node of another type "not a PHYSICS node".
inline physicsnode* node_arg(lua_State* L, int index, const char* fn) {
  // The cast rests on the GRAPH_PHYSICS check. The payload may still be null, so callers test it
  // before use.
  return static_cast<physicsnode*>(
      yapi_check_typed_node(L, index, fn, GRAPH_PHYSICS, "not a PHYSICS node")->payload);
}

// Checks nothing itself: call it only after node_arg or body_arg has accepted the same index.
inline graphnode* node_at(lua_State* L, int index) {
  return static_cast<graphnode*>(lua_touserdata(L, index));
}

// The node's body; none raises the text.
inline dxBody* body_arg(lua_State* L, int index, const char* fn, const char* no_body) {
  // A node without a payload and a payload without a body are treated alike, so callers get a
  // non-null body or do not get control back.
  physicsnode* p = node_arg(L, index, fn);
  if (__builtin_expect(!p || !p->body, 0)) yapi_error(L, no_body);
  return p->body;
}

YGeomBox* box_arg(lua_State* L, int index, const char* fn) {
  return static_cast<YGeomBox*>(kind_arg(L, index, fn, YHANDLE_GEOMBOX, "not a live geom box"));
}
geomset* set_arg(lua_State* L, int index, const char* fn) {
  return static_cast<geomset*>(kind_arg(L, index, fn, YHANDLE_GEOMSET, "not a live probe set"));
}
physicsworld* world_arg(lua_State* L, int index, const char* fn) {
  return static_cast<physicsworld*>(
      kind_arg(L, index, fn, YHANDLE_PHYSICSWORLD, "not a physics world"));
}

// lua_tonumber gives 0 for an argument that is not a number, so such an argument reads as 0 here.
// Only a value yapi_trunc_int turns down is refused.
int32_t mode_arg(lua_State* L, int index, const char* fn) {
  int32_t v = 0;
  if (!yapi_trunc_int(lua_tonumber(L, index), &v)) yapi_refuse(L, fn, kBadValue);
  return v;
}

// Wrapping the array lets it be returned by value, while v can still be handed to the driver as a
// float pointer.
struct Three {
  float v[3];
};
// Three floats from index on (missing ones read as 0).
inline Three three(lua_State* L, int index) {
  // Reading past the last argument is intended: an optional position or rotation that was left out
  // becomes {0, 0, 0} with no test of the count.
  return {{yapi_to_float(L, index), yapi_to_float(L, index + 1), yapi_to_float(L, index + 2)}};
}
inline bool finite(const Three& t) { return odephys_finite3_ok(t.v[0], t.v[1], t.v[2]); }
// Positions have their own driver test. Rotations, forces and velocities go through finite
// instead.
inline bool placed(const Three& t) { return odephys_position3_ok(t.v[0], t.v[1], t.v[2]); }
// -0.0 compares equal to 0 and so counts as zero. NaN does not, so a push holding NaN gets past
// this test and reaches the finite check in push_body.
inline bool zero(const Three& t) { return t.v[0] == 0 && t.v[1] == 0 && t.v[2] == 0; }

// --- geoms ---

// Boxes the new geom; a refused geom (or no room for its box) raises.
int push_geom(lua_State* L, dxGeom* g) {
  // Takes ownership of g. The constructors leave bad sizes or positions to the driver, whose null
  // result becomes the script's error here.
  if (!g) yapi_error(L, kFailedGeom);
  YGeomBox* box = geombox_new(g);
  if (!box) {
    // No box owns the geom yet, and the raise below leaves the function, so the geom must be
    // destroyed first.
    odephys_geom_destroy(g);
    yapi_error(L, kFailedGeom);
  }
  // Lua does not garbage-collect light userdata. The box stays until geombox_take is called on it,
  // by probegeoms_create or at the latest by physics_bindings_release.
  lua_pushlightuserdata(L, box);
  return 1;
}

// Optional groups come whole: a sphere takes 1, 4 or 7 arguments, so a position with only x and y
// is an error rather than being filled with zeros.
void expect3(lua_State* L, int count, int a, int b, int c, const char* text) {
  if (count != a && count != b && count != c) yapi_error(L, text);
}

// radius[, x, y, z[, roll, pitch, head]]
int yoltlua_geom_create_sphere(lua_State* L) {
  expect3(L, yapi_count_trimmed(L), 1, 4, 7, "function expects 1/4/7 parameters\n");
  if (!odephys_is_ready()) yapi_error(L, kFailedGeom);
  const float r = yapi_to_float(L, 1);
  // For the arguments (2, 0, 5, 0) the radius is 2, pos is {0, 5, 0}, and rot reads indices 5 to
  // 7, which are absent, giving {0, 0, 0}.
  const Three pos = three(L, 2), rot = three(L, 5);
  // The driver takes rotation before position, the reverse of the script's order. Both are float
  // pointers, so the compiler would not notice a swap.
  return push_geom(L, odephys_geom_new_sphere(r, rot.v, pos.v));
}

// sx, sy, sz[, x, y, z[, roll, pitch, head]]
int yoltlua_geom_create_cuboid(lua_State* L) {
  expect3(L, yapi_count_trimmed(L), 3, 6, 9, "function expects 3/6/9 parameters\n");
  if (!odephys_is_ready()) yapi_error(L, kFailedGeom);
  // With 6 arguments, size comes from 1 to 3, pos from 4 to 6, and rot is all zeros.
  const Three size = three(L, 1), pos = three(L, 4), rot = three(L, 7);
  return push_geom(L, odephys_geom_new_box(size.v[0], size.v[1], size.v[2], rot.v, pos.v));
}

int yoltlua_geom_create_plane(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 4, k4);
  if (!odephys_is_ready()) yapi_error(L, kFailedGeom);
  const Three n = three(L, 1);
  // The first three numbers are the plane's normal and the fourth its offset. A plane takes no
  // position or rotation.
  return push_geom(L, odephys_geom_new_plane(n.v[0], n.v[1], n.v[2], yapi_to_float(L, 4)));
}

// origin, direction (its length is the ray's); arguments 7 to 12 are accepted and unused.
int yoltlua_geom_create_ray(lua_State* L) {
  expect3(L, yapi_count_trimmed(L), 6, 9, 12, "function expects 6/9/12 parameters\n");
  if (!odephys_is_ready()) yapi_error(L, kFailedGeom);
  const Three o = three(L, 1), d = three(L, 4);
  return push_geom(L, odephys_geom_new_ray(o.v[0], o.v[1], o.v[2], d.v[0], d.v[1], d.v[2]));
}

// The driver clamps both values (NaN as 0).
int yoltlua_geom_set_elasticity(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  YGeomBox* box = box_arg(L, 1, "geom_set_elasticity");
  // No range check is made here because the driver clamps, so an odd number does not raise as it
  // does in world_set_step_size.
  odephys_geom_set_elasticity(box->geom, yapi_to_float(L, 2));
  return 0;
}

int yoltlua_geom_set_friction(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  YGeomBox* box = box_arg(L, 1, "geom_set_friction");
  odephys_geom_set_friction(box->geom, yapi_to_float(L, 2));
  return 0;
}

// The owning PHYSICS node; nothing for the null id, a bodyless owner or a dying node.
int yoltlua_geomid_get_graph(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  // The null id must be caught before kind_arg, which accepts only registered geoms. Returning 0
  // gives the script no result at all, not an error.
  if (lua_type(L, 1) == LUA_TLIGHTUSERDATA && !lua_touserdata(L, 1)) return 0;
  dxGeom* g = static_cast<dxGeom*>(kind_arg(L, 1, "geomid_get_graph", YHANDLE_GEOM,
                                            "not a live geom"));
  graphnode* owner = geomlink_get_owner(g);
  // The registry test comes first because graphnodeRefCount needs a real node to read. A count of
  // 0 or less means the node is being taken apart, and its address must not go back to a script.
  if (!yhandle_is(owner, YHANDLE_GRAPHNODE) || graphnodeRefCount(owner) <= 0) return 0;
  lua_pushlightuserdata(L, owner);
  return 1;
}

// A body of some live simulation's body list.
bool body_is_live(const dxBody* b) {
  const void* sims[16];
  // The return value is taken as the full number of simulations, even when that is more than the
  // 16 slots offered.
  const int32_t n = yhandle_collect(YHANDLE_SIMULATION, sims, 16);
  std::vector<const void*> more;
  const void* const* all = sims;
  // With 20 simulations the first call reports 20, so the vector gets 20 slots and a second call
  // fills it. With 16 or fewer nothing is allocated.
  if (n > 16) {
    more.resize(static_cast<size_t>(n));
    yhandle_collect(YHANDLE_SIMULATION, more.data(), n);
    all = more.data();
  }
  for (int32_t i = 0; i < n; ++i) {
    dxWorld* sim = static_cast<dxWorld*>(const_cast<void*>(all[i]));
    // Only addresses are compared and b itself is never read, so a stale pointer is simply not
    // found.
    for (const bodydata* d = odephys_simulation_bodies(sim); d; d = d->next)
      if (d->body == b) return true;
  }
  return false;
}

// The mass the engine records for the body; 0 for the null id.
int yoltlua_bodyid_get_mass(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  const bool null_id = lua_type(L, 1) == LUA_TLIGHTUSERDATA && !lua_touserdata(L, 1);
  // light_arg gives null both for the null id and for an argument of the wrong type. null_id keeps
  // them apart: the first answers 0, the second goes on to the liveness test.
  dxBody* b = null_id ? nullptr : static_cast<dxBody*>(light_arg(L, 1));
  if (!null_id && !body_is_live(b)) yapi_refuse(L, "bodyid_get_mass", "not a live body");
  lua_pushnumber(L, b ? odephys_body_get_mass(b) : 0);
  return 1;
}

// --- probe sets ---

// Every argument a live box, none repeated, all checked before one is taken.
int yoltlua_probegeoms_create(lua_State* L) {
  const int count = yapi_count_trimmed(L);
  if (count < 1) yapi_error(L, "function expects >=1 parameters\n");
  const char* fn = "probegeoms_create";
  // Small calls stay on the stack; a repeat is found by sorting a copy.
  YGeomBox* small[16];
  // Stays empty unless there are more than 16 arguments. boxes points at whichever storage is in
  // use, so the later loops need not care.
  std::vector<YGeomBox*> large;
  YGeomBox** boxes = small;
  if (count > 16) {
    large.resize(static_cast<size_t>(count));
    boxes = large.data();
  }
  // A bad argument raises here, before any geom has left its box, so the script keeps all its
  // boxes as they were.
  for (int i = 1; i <= count; ++i) boxes[i - 1] = box_arg(L, i, fn);
  // A repeated box would otherwise be taken twice in the loop below.
  bool repeated = false;
  if (count <= 16) {
    // Compares each box with those before it, at most 120 comparisons for 16 arguments, and stops
    // at the first match.
    for (int i = 1; i < count && !repeated; ++i)
      for (int j = 0; j < i && !repeated; ++j) repeated = boxes[i] == boxes[j];
  } else {
    // Sorting the copy puts equal pointers side by side for adjacent_find and leaves boxes in
    // argument order for the loop that fills the set.
    std::vector<YGeomBox*> sorted(large);
    std::sort(sorted.begin(), sorted.end());
    repeated = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  }
  if (repeated) yapi_refuse(L, fn, "not a live geom box");
  // Allocated before any box is taken, so running out of memory costs the script nothing.
  // destroy_set releases it with the matching free.
  geomset* s = static_cast<geomset*>(calloc(1, sizeof(geomset)));
  if (!s) yapi_refuse(L, fn, "out of memory");
  geomset_init(s);
  for (int i = 0; i < count; ++i) {
    // From here the geom belongs to this loop. If the set does not accept it, it has no owner and
    // is destroyed, and the call still succeeds with the remaining geoms.
    dxGeom* g = geombox_take(boxes[i]);
    if (!probegeoms_add(s, g)) odephys_geom_destroy(g);
  }
  // Registered only once filled. set_arg accepts the pointer from this point until destroy_set
  // unregisters it.
  yhandle_register(s, YHANDLE_GEOMSET);
  lua_pushlightuserdata(L, s);
  return 1;
}

// Unregistered at once; inside its own probe the geoms' destruction waits for the pass.
void destroy_set(geomset* s) {
  // Unregistering comes first so that no lookup can find the set while it is being emptied. The
  // pointer must not be used after this function.
  yhandle_unregister(s);
  probegeoms_clear(s);
  free(s);
}

int yoltlua_probegeoms_destroy(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  // A second destroy of the same handle is turned down by set_arg, because the first one removed
  // it from the registry.
  destroy_set(set_arg(L, 1, "probegeoms_destroy"));
  return 0;
}

int yoltlua_probegeoms_set_collision_modes(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "probegeoms_set_collision_modes";
  geomset* s = set_arg(L, 1, fn);
  probegeoms_set_mode(s, mode_arg(L, 2, fn));
  return 0;
}

// The probe in progress: its function's reference in the main state.
int g_probe_ref = -2;
// Non-null only while probegeoms_probe runs. It is both the state the callback uses and the flag
// that stops a probe starting inside another.
lua_State* g_probe_L = nullptr;

}  // namespace

// Called by the driver for a contact during a probe. It runs the script's function and hands its
// integer result back to the driver.
int yoltlua_probe_contact(probecontact* contact, void*) {
  if (!g_probe_L) return 0;
  // Lives on this stack frame, so the payload holds only for the duration of the call.
  const YPayload pair{contact, probecontact_fields};
  return ylua_call_ref(g_probe_L, &g_probe_ref, &pair);
}

namespace {

// set, world, function. Nothing between the reference and its release raises.
int yoltlua_probegeoms_probe(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 3, k4);
  const char* fn = "probegeoms_probe";
  geomset* s = set_arg(L, 1, fn);
  physicsworld* w = world_arg(L, 2, fn);
  lua_State* main = yscript_state();
  // A probe started from inside a probe callback does nothing and returns no results. The test
  // comes before ylua_ref, so the outer probe's reference is not overwritten.
  if (g_probe_L || probegeoms_in_progress() || !main) return 0;
  g_probe_ref = ylua_ref(L, 3);
  // The callback runs in the main state, even when a coroutine made this call. The reference is
  // stored before this flag and dropped after it is cleared, so a non-null g_probe_L always has a
  // function to call.
  g_probe_L = main;
  probegeoms_probe(s, w, yoltlua_probe_contact, nullptr);
  g_probe_L = nullptr;
  ylua_unref(main, &g_probe_ref);
  return 0;
}

// --- mass ---

const char* const kNoMassBody = "tried to add mass to a nonmobile physicsnode\n";

// node, density, sx, sy, sz[, x, y, z[, roll, pitch, head]]
int yoltlua_physicsnode_add_mass_cuboid(lua_State* L) {
  expect3(L, yapi_count_trimmed(L), 5, 8, 11, "function expects 5/8/11 parameters\n");
  const char* fn = "physicsnode_add_mass_cuboid";
  dxBody* b = body_arg(L, 1, fn, kNoMassBody);
  const float density = yapi_to_float(L, 2);
  // With 8 arguments, size is 3 to 5, pos is 6 to 8, and rot reads past the end as zeros.
  const Three size = three(L, 3), pos = three(L, 6), rot = three(L, 9);
  // Density goes through the same test as the sizes. Everything is checked before the body is
  // touched, so a refused call adds no mass.
  if (!odephys_size_ok(density) || !odephys_size_ok(size.v[0]) || !odephys_size_ok(size.v[1]) ||
      !odephys_size_ok(size.v[2]) || !placed(pos) || !finite(rot))
    yapi_refuse(L, fn, kBadValue);
  odephys_body_add_box_mass(b, density, size.v[0], size.v[1], size.v[2], rot.v, pos.v);
  return 0;
}

// node, density, radius[, x, y, z[, roll, pitch, head]]; with 5 arguments 4 and 5 are unused.
int yoltlua_physicsnode_add_mass_sphere(lua_State* L) {
  const int count = yapi_count_trimmed(L);
  expect3(L, count, 5, 6, 9, "function expects 5/6/9 parameters\n");
  const char* fn = "physicsnode_add_mass_sphere";
  dxBody* b = body_arg(L, 1, fn, kNoMassBody);
  const float density = yapi_to_float(L, 2), radius = yapi_to_float(L, 3);
  // With 5 arguments, reading from 4 would turn two unused values into x and y: (node, 1, 2, 7, 8)
  // must give {0, 0, 0}, not {7, 8, 0}.
  const Three pos = count >= 6 ? three(L, 4) : Three{{0, 0, 0}};
  const Three rot = three(L, 7);
  if (!odephys_size_ok(density) || !odephys_size_ok(radius) || !placed(pos) || !finite(rot))
    yapi_refuse(L, fn, kBadValue);
  odephys_body_add_sphere_mass(b, density, radius, rot.v, pos.v);
  return 0;
}

int yoltlua_physicsnode_mass_recentre(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, "function expects exactly 1 parameter\n");
  // Called only for its checks, so the result is dropped. The function below takes the node, not
  // the body.
  body_arg(L, 1, "physicsnode_mass_recentre",
           "tried to recentre the mass of a nonmobile physicsnode\n");
  physicsnode_centre_on_mass(node_at(L, 1));
  return 0;
}

// --- worlds ---

int yoltlua_world_set_step_size(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "world_set_step_size";
  physicsworld* w = world_arg(L, 1, fn);
  const float step = yapi_to_float(L, 2);
  // The || stops a NaN, infinite, zero or negative step from reaching the world. The setter can
  // still turn down a positive step, and that raises the same error.
  if (!(std::isfinite(step) && step > 0) || !physicsworld_set_step_size(w, step))
    yapi_refuse(L, fn, kBadValue);
  return 0;
}

int yoltlua_world_set_quality(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "world_set_quality";
  physicsworld* w = world_arg(L, 1, fn);
  physicsworld_set_quality(w, mode_arg(L, 2, fn));
  return 0;
}

// world, pause[, absolute]
int yoltlua_world_pauseunpause(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, 3, "function expects 2/3 parameters\n");
  physicsworld* w = world_arg(L, 1, "world_pauseunpause");
  // A missing third argument reads as false. These are Lua truth values, so the number 0 counts as
  // true.
  physicsworld_pauseunpause(w, lua_toboolean(L, 2), lua_toboolean(L, 3));
  return 0;
}

// --- bodies ---

int yoltlua_physicsgraph_awaken(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  body_wake(body_arg(L, 1, "physicsgraph_awaken", "tried to awaken a nonmobile physicsnode\n"));
  return 0;
}

// node, simulation: a body with zero mass for a static node; nothing with one already.
int yoltlua_physicsgraph_mobilize(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "physicsgraph_mobilize";
  // Only checks the node. A null payload is not an error here, since the work is done on the graph
  // node itself.
  node_arg(L, 1, fn);
  dxWorld* sim = static_cast<dxWorld*>(kind_arg(L, 2, fn, YHANDLE_SIMULATION, "not a simulation"));
  physicsnode_mobilize(node_at(L, 1), sim);
  return 0;
}

// node[, flag]: no flag means on.
int yoltlua_physicsgraph_set_uses_gravity(lua_State* L) {
  const int count = yapi_count_trimmed(L);
  expect_count(L, count, 1, 2, "function expects 1/2 parameters\n");
  dxBody* b = body_arg(L, 1, "physicsgraph_set_uses_gravity",
                       "tried to alter gravity-mode of a nonmobile physicsnode\n");
  // The count decides, because lua_toboolean alone would read a missing flag as false.
  odephys_body_set_gravity(b, count == 1 || lua_toboolean(L, 2));
  return 0;
}

// Works on static nodes too.
int yoltlua_physicsgraph_set_collision_modes(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "physicsgraph_set_collision_modes";
  physicsnode* p = node_arg(L, 1, fn);
  const int32_t mode = mode_arg(L, 2, fn);
  // The mode belongs to the node's geoms, not its body, so only a payload is needed. A node
  // without one is left alone silently.
  if (p) geomset_set_mode(&p->geoms, mode);
  return 0;
}

// node, a, b, c: nothing without a body or for an all-zero push; else wake, then add.
inline int push_body(lua_State* L, const char* fn,
                     int32_t (*add)(dxBody*, float, float, float)) {
  expect_count(L, yapi_count_trimmed(L), 4, k4);
  physicsnode* p = node_arg(L, 1, fn);
  // A push on a static node is ignored, while set_velocity raises for one.
  if (!p || !p->body) return 0;
  const Three f = three(L, 2);
  // Leaving before body_wake keeps a sleeping body asleep: (0, 0, 0) changes nothing, while (0, 0,
  // -1) wakes the body and is then added.
  if (zero(f)) return 0;
  if (__builtin_expect(!finite(f), 0)) yapi_refuse(L, fn, kBadValue);
  body_wake(p->body);
  add(p->body, f.v[0], f.v[1], f.v[2]);
  return 0;
}

int yoltlua_physicsgraph_add_linear_force(lua_State* L) {
  return push_body(L, "physicsgraph_add_linear_force", odephys_body_add_force);
}

int yoltlua_physicsgraph_add_angular_force(lua_State* L) {
  return push_body(L, "physicsgraph_add_angular_force", odephys_body_add_torque);
}

int yoltlua_physicsgraph_is_mobile(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  const physicsnode* p = node_arg(L, 1, "physicsgraph_is_mobile");
  lua_pushboolean(L, p && p->body);
  return 1;
}

// node, three values: wakes first when one is not 0.
int set_velocity(lua_State* L, const char* fn, const char* no_body,
                 int32_t (*set)(dxBody*, float, float, float)) {
  expect_count(L, yapi_count_trimmed(L), 4, k4);
  dxBody* b = body_arg(L, 1, fn, no_body);
  const Three v = three(L, 2);
  // Checked before waking, so a refused call neither wakes the body nor changes its velocity.
  if (!finite(v)) yapi_refuse(L, fn, kBadValue);
  // A zero velocity is still set below, but does not wake a sleeping body.
  if (!zero(v)) body_wake(b);
  set(b, v.v[0], v.v[1], v.v[2]);
  return 0;
}

// The shared shape of the driver's position and velocity getters, which lets push_read serve them
// all. Its integer result is ignored.
typedef int32_t (*BodyRead)(dxBody*, float*, float*, float*);

// Pushes three values read from the body; zeros without one.
int push_read(lua_State* L, dxBody* b, BodyRead get) {
  // Starting from zeros means three numbers are returned even when there is no body.
  float v[3] = {0, 0, 0};
  if (b) get(b, &v[0], &v[1], &v[2]);
  for (float x : v) lua_pushnumber(L, x);
  return 3;
}

int get_velocity(lua_State* L, const char* fn, BodyRead get) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  physicsnode* p = node_arg(L, 1, fn);
  // Reading the velocity of a static node gives 0, 0, 0, although setting it raises.
  return push_read(L, p ? p->body : nullptr, get);
}

int yoltlua_physicsgraph_set_linear_velocity(lua_State* L) {
  return set_velocity(L, "physicsgraph_set_linear_velocity",
                      "tried to set linear velocity of a nonmobile physicsnode\n",
                      odephys_body_set_linear_velocity);
}

int yoltlua_physicsgraph_get_linear_velocity(lua_State* L) {
  return get_velocity(L, "physicsgraph_get_linear_velocity", odephys_body_get_linear_velocity);
}

int yoltlua_physicsgraph_set_angular_velocity(lua_State* L) {
  return set_velocity(L, "physicsgraph_set_angular_velocity",
                      "tried to set angular velocity of a nonmobile physicsnode\n",
                      odephys_body_set_angular_velocity);
}

int yoltlua_physicsgraph_get_angular_velocity(lua_State* L) {
  return get_velocity(L, "physicsgraph_get_angular_velocity", odephys_body_get_angular_velocity);
}

// The body's position (not the drawn, extrapolated pose).
int yoltlua_physicsgraph_get_xyz(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  dxBody* b = body_arg(L, 1, "physicsgraph_get_xyz",
                       "tried to get position of a nonmobile physicsnode (but we can possibly "
                       "support this in some fashion)\n");
  // body_arg has already raised for a missing body, so the zeros push_read can give for a null one
  // do not arise here.
  return push_read(L, b, odephys_body_get_position);
}

int yoltlua_physicsgraph_teleport(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 4, k4);
  const char* fn = "physicsgraph_teleport";
  // Used only as a check. The move goes through the node rather than straight to the body.
  body_arg(L, 1, fn, "Tried to teleport a non-mobile graphnode.\n");
  const Three pos = three(L, 2);
  if (!placed(pos)) yapi_refuse(L, fn, kBadValue);
  physicsnode_teleport(node_at(L, 1), pos.v[0], pos.v[1], pos.v[2]);
  return 0;
}

// --- constants ---

struct Constant {
  const char* name;
  int32_t value;
};
// Scripts receive the rows in this order. A new row needs no other code change, as the count is
// taken from the array.
const Constant kConstants[] = {
    {"P_STEP_QUALITY_VERYLOW", P_STEP_QUALITY_VERYLOW},
    {"P_STEP_QUALITY_LOW", P_STEP_QUALITY_LOW},
    {"P_STEP_QUALITY_MEDIUM", P_STEP_QUALITY_MEDIUM},
    {"P_STEP_QUALITY_HIGH", P_STEP_QUALITY_HIGH},
    {"P_STEP_QUALITY_VERYHIGH", P_STEP_QUALITY_VERYHIGH},
    {"P_STEP_QUALITY_EXTREME", P_STEP_QUALITY_EXTREME},
    {"P_GEOMC_UNDEF", P_GEOMC_UNDEF},
    {"P_GEOMC_SOLID", P_GEOMC_SOLID},
    {"P_GEOMC_BUBBLE", P_GEOMC_BUBBLE},
    {"P_GEOMC_MOTIONSENSOR", P_GEOMC_MOTIONSENSOR},
    {"P_GEOMC_SENSOR", P_GEOMC_SENSOR},
    {"P_GEOMC_COSMETIC", P_GEOMC_COSMETIC},
    {"P_GEOMC_GHOST", P_GEOMC_GHOST},
};
// 13 rows now, so physics_push_globals returns 2 * 13 = 26 values.
constexpr int kConstantCount = static_cast<int>(sizeof kConstants / sizeof kConstants[0]);

// Any number of nils: they are dropped first, so the 26 values always have room.
int yoltlua_physics_push_globals(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 0, "function expects no parameters\n");
  lua_settop(L, 0);
  // Lua guarantees a C function only 20 free stack slots, fewer than the 26 pushed here.
  if (!lua_checkstack(L, 2 * kConstantCount)) yapi_error(L, "stack overflow\n");
  for (const Constant& c : kConstants) {
    lua_pushstring(L, c.name);
    lua_pushnumber(L, c.value);
  }
  // The results are a flat run of name, value, name, value, not a table. This count must match
  // what the loop pushed.
  return 2 * kConstantCount;
}

// Snapshot of the registered addresses of a kind.
std::vector<const void*> collect(int32_t kind) {
  // A copy is needed because the release loops change the registry while they walk the list.
  std::vector<const void*> out(static_cast<size_t>(yhandle_live_count(kind)));
  const int32_t n = yhandle_collect(kind, out.data(), static_cast<int32_t>(out.size()));
  // Keeps the smaller of the two counts, as the returned one may exceed the slots offered: 5 slots
  // and a result of 3 leave 3, a result of 7 leaves 5.
  out.resize(static_cast<size_t>(n) < out.size() ? static_cast<size_t>(n) : out.size());
  return out;
}

}  // namespace

// Frees what scripts left behind, without needing a Lua state. Boxes hold geoms no set has taken
// and sets hold the rest, so the two loops do not destroy the same geom. The physics engine must
// still be running.
void physics_bindings_release() {
  for (const void* b : collect(YHANDLE_GEOMBOX))
    odephys_geom_destroy(geombox_take(static_cast<YGeomBox*>(const_cast<void*>(b))));
  for (const void* s : collect(YHANDLE_GEOMSET))
    destroy_set(static_cast<geomset*>(const_cast<void*>(s)));
}

// Script names paired with their functions. The null row at the end marks where the list stops, so
// new rows go above it.
const luaL_Reg yoltlua_physics_rows[] = {
    {"geom_create_sphere", yoltlua_geom_create_sphere},
    {"geom_create_cuboid", yoltlua_geom_create_cuboid},
    {"geom_create_plane", yoltlua_geom_create_plane},
    {"geom_create_ray", yoltlua_geom_create_ray},
    {"geom_set_elasticity", yoltlua_geom_set_elasticity},
    {"geom_set_friction", yoltlua_geom_set_friction},
    {"geomid_get_graph", yoltlua_geomid_get_graph},
    {"bodyid_get_mass", yoltlua_bodyid_get_mass},
    {"probegeoms_create", yoltlua_probegeoms_create},
    {"probegeoms_destroy", yoltlua_probegeoms_destroy},
    {"probegeoms_probe", yoltlua_probegeoms_probe},
    {"probegeoms_set_collision_modes", yoltlua_probegeoms_set_collision_modes},
    {"physicsnode_add_mass_cuboid", yoltlua_physicsnode_add_mass_cuboid},
    {"physicsnode_add_mass_sphere", yoltlua_physicsnode_add_mass_sphere},
    {"physicsnode_mass_recentre", yoltlua_physicsnode_mass_recentre},
    {"world_set_step_size", yoltlua_world_set_step_size},
    {"world_set_quality", yoltlua_world_set_quality},
    {"world_pauseunpause", yoltlua_world_pauseunpause},
    {"physicsgraph_awaken", yoltlua_physicsgraph_awaken},
    {"physicsgraph_mobilize", yoltlua_physicsgraph_mobilize},
    {"physicsgraph_set_uses_gravity", yoltlua_physicsgraph_set_uses_gravity},
    {"physicsgraph_set_collision_modes", yoltlua_physicsgraph_set_collision_modes},
    {"physicsgraph_add_linear_force", yoltlua_physicsgraph_add_linear_force},
    {"physicsgraph_add_angular_force", yoltlua_physicsgraph_add_angular_force},
    {"physicsgraph_is_mobile", yoltlua_physicsgraph_is_mobile},
    {"physicsgraph_set_linear_velocity", yoltlua_physicsgraph_set_linear_velocity},
    {"physicsgraph_get_linear_velocity", yoltlua_physicsgraph_get_linear_velocity},
    {"physicsgraph_set_angular_velocity", yoltlua_physicsgraph_set_angular_velocity},
    {"physicsgraph_get_angular_velocity", yoltlua_physicsgraph_get_angular_velocity},
    {"physicsgraph_get_xyz", yoltlua_physicsgraph_get_xyz},
    {"physicsgraph_teleport", yoltlua_physicsgraph_teleport},
    {"physics_push_globals", yoltlua_physics_push_globals},
    {nullptr, nullptr},
};
