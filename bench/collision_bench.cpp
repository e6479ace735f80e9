// Collisions, the physics walk, probes and pick leaves against bare ODE or a plain loop doing
// the same work.
#include <ode/ode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../render/eye.h"
#include "bench_ratio.h"
#include "physics_start.h"
#include "graphnode.h"
#include "makegraph.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "pick.h"
#include "resnode.h"
#include "shadow.h"
#include "ycore.h"
#include "yeye.h"
#include "ypayload.h"
#include "ytrigger.h"

namespace {

using yolt_bench::ensure_physics;

// Links the child and drops the creation reference, so the parent's link is what keeps the child
// alive. The returned pointer is borrowed and holds while the child stays in the graph.
graphnode* under(graphnode* parent, graphnode* child) {
  makegraphLinkChild(child, parent);
  graphnodeUnref(child);
  return child;
}

// ---- 500 balls settling on a plane ----

constexpr int kBalls = 500;
// 45 frames of 1/30 s simulate 1.5 s. A fall from height 3 to a centre height of 0.5 takes about
// 0.71 s, some 21 frames, so the run covers both free fall and contact.
constexpr int kFrames = 45;
constexpr float kFrame = 1.0f / 30;

// Lays the balls out in 20 rows of 25, 1.5 apart. Ball 27 gets column 2 and row 1, so x = 3 and z
// = 1.5. With radius 0.5, neighbours start with a gap of 0.5 between them.
void ball_place(int i, float* x, float* z) {
  *x = (i % 25) * 1.5f;
  *z = (i / 25) * 1.5f;
}

struct BareScene {
  dWorldID world;
  dSpaceID space;
  dJointGroupID contacts;
};

// Near callback of the bare scene: turns one candidate pair into up to nine contact joints. They
// go into the scene's joint group, which the caller empties after the step.
void bare_near(void* data, dGeomID a, dGeomID b) {
  BareScene* s = static_cast<BareScene*>(data);
  dContact c[9];
  memset(c, 0, sizeof c);
  // The geometry records sit inside the dContact array, so the stride has to be the size of a
  // whole dContact; the size of a dContactGeom would make ODE write over the surface fields.
  const int n = dCollide(a, b, 9, &c[0].geom, sizeof(dContact));
  for (int i = 0; i < n; ++i) {
    // Bounce is the one optional surface parameter switched on. Friction is zero, the restitution
    // is 128/255, about 0.5, and contacts closing slower than 0.02 do not bounce.
    c[i].surface.mode = dContactBounce;
    c[i].surface.mu = 0;
    c[i].surface.bounce = 128.0 / 255;
    c[i].surface.bounce_vel = 0.02;
    dJointID j = dJointCreateContact(s->world, s->contacts, &c[i]);
    // The plane has no body, so dGeomGetBody gives null for it, which ODE takes as the static
    // world.
    dJointAttach(j, dGeomGetBody(a), dGeomGetBody(b));
  }
}

void contact_step_base(benchmark::State& state) {
  ensure_physics();
  for (auto _ : state) {
    state.PauseTiming();
    // QuickStep shuffles its constraints with ODE's own random generator, so a fixed seed makes
    // each pass simulate the same motion.
    dRandSetSeed(0);
    BareScene s;
    s.world = dWorldCreate();
    dWorldSetGravity(s.world, 0, -9.81, 0);
    s.space = dHashSpaceCreate(nullptr);
    // Levels are powers of two: cells from 1/256 up to 512 units wide.
    dHashSpaceSetLevels(s.space, -8, 9);
    s.contacts = dJointGroupCreate(0);
    dCreatePlane(s.space, 0, 1, 0, 0);
    for (int i = 0; i < kBalls; ++i) {
      dBodyID b = dBodyCreate(s.world);
      dMass m;
      dMassSetSphere(&m, 1, 0.5);
      dBodySetMass(b, &m);
      float x, z;
      ball_place(i, &x, &z);
      dBodySetPosition(b, x, 3, z);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      dGeomID t = dCreateGeomTransform(s.space);
      dGeomTransformSetGeom(t, dCreateSphere(nullptr, 0.5));
      // Cleanup makes the transform destroy its inner sphere with it. Info makes contacts name the
      // transform instead of that sphere.
      dGeomTransformSetCleanup(t, 1);
      dGeomTransformSetInfo(t, 1);
#pragma GCC diagnostic pop
      // The body belongs to the transform, the geom that bare_near is handed and asks for its
      // body.
      dGeomSetBody(t, b);
    }
    state.ResumeTiming();
    for (int f = 0; f < kFrames; ++f) {
      // Contacts must be created before the step that solves them and emptied after it; left in
      // the group, they would act again in the next frame at outdated positions.
      dSpaceCollide(s.space, &s, &bare_near);
      dWorldSetCFM(s.world, 0);
      dWorldSetQuickStepNumIterations(s.world, 12);
      dWorldSetContactSurfaceLayer(s.world, 0.03);
      dWorldQuickStep(s.world, kFrame);
      dJointGroupEmpty(s.contacts);
    }
    state.PauseTiming();
    // Destroying the space also destroys the geoms in it, and destroying the world its bodies, so
    // neither needs a loop here.
    dJointGroupDestroy(s.contacts);
    dSpaceDestroy(s.space);
    dWorldDestroy(s.world);
    state.ResumeTiming();
  }
}

int g_contacts_seen = 0;
void count_contact(const char*, void*, void*) { ++g_contacts_seen; }

// listeners: a counting "ctct" listener on every node; walk_timed false leaves the walks out
// of the timed part (the collision passes, reports and steps alone).
void contact_step(benchmark::State& state, bool listeners, bool walk_timed = true) {
  ensure_physics();
  YEye eye;
  eye_init(&eye);
  YListener l;
  listener_init(&l);
  listener_set_callback(&l, count_contact);
  for (auto _ : state) {
    state.PauseTiming();
    // Both generators are reset, ODE's and the C library's, so that passes do not differ through
    // random numbers.
    dRandSetSeed(0);
    srand(1);
    graphnode* root = makegraphNopNode();
    physicsworld* w = physicsworld_new(root);
    // The physics node hangs below a resource node, and the contact listener is attached to that
    // resource node rather than to the physics node.
    graphnode* floor_res = under(root, makegraphResourceNode());
    graphnode* floor = under(floor_res, makegraphPhysicsNode());
    physicsnode_add_geom(floor, odephys_geom_new_plane(0, 1, 0, 0));
    if (listeners) resourcegnodeListen(static_cast<resourcegnode*>(floor_res->payload), "ctct", &l);
    for (int i = 0; i < kBalls; ++i) {
      float x, z;
      ball_place(i, &x, &z);
      graphnode* res = under(root, makegraphResourceNode());
      if (listeners) resourcegnodeListen(static_cast<resourcegnode*>(res->payload), "ctct", &l);
      // The translate node between the resource and physics nodes supplies the start position, the
      // same as in the bare scene.
      graphnode* n = under(under(res, makegraphTranslateNode(x, 3, z)), makegraphPhysicsNode());
      // The node is mobilized first, because the mass below is set on the body that
      // physicsnode_get_body returns.
      physicsnode_mobilize(n, w->simulation);
      physicsnode_add_geom(n, odephys_geom_new_sphere(0.5f, nullptr, nullptr));
      odephys_body_add_sphere_mass(physicsnode_get_body(n), 1, 0.5f, nullptr, nullptr);
    }
    state.ResumeTiming();
    for (int f = 0; f < kFrames; ++f) {
      // Pausing around the walk leaves shadow_clear_casters, the steps and the frame counter in
      // the timed part.
      if (!walk_timed) state.PauseTiming();
      physicsworld_advance(&eye, w, kFrame);
      if (!walk_timed) state.ResumeTiming();
      shadow_clear_casters();
      physicsworld_run_steps(w, nullptr);
      // No main loop runs here, so the frame number has to be advanced by hand.
      ++yframe_number;
    }
    state.PauseTiming();
    // The graph goes first, and its pending nodes are destroyed while the space and simulation
    // that their geoms and bodies belong to still exist. The world struct is freed last, since
    // both are reached through it.
    graphnodeUnref(root);
    graphnodeDestroyPending();
    odephys_space_destroy(w->space);
    odephys_simulation_destroy(w->simulation);
    free(w);
    state.ResumeTiming();
  }
  // Destroyed after the last pass, when the resource nodes it was attached to are gone.
  listener_destroy(&l);
}

void contact_step_yolt(benchmark::State& state) { contact_step(state, false); }
void contact_step_listeners_yolt(benchmark::State& state) { contact_step(state, true); }
// The bare scene has no listeners and no graph walk, so the same run serves as the base of all
// three pairs.
void contact_step_listeners_base(benchmark::State& state) { contact_step_base(state); }
void contact_pass_yolt(benchmark::State& state) { contact_step(state, false, false); }
void contact_pass_base(benchmark::State& state) { contact_step_base(state); }
BENCHMARK(contact_step_base)->Unit(benchmark::kMillisecond);
BENCHMARK(contact_step_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(contact_step_listeners_base)->Unit(benchmark::kMillisecond);
BENCHMARK(contact_step_listeners_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(contact_pass_base)->Unit(benchmark::kMillisecond);
BENCHMARK(contact_pass_yolt)->Unit(benchmark::kMillisecond);
// Applies to the plain pair; the listener and pass pairs are measured without a target.
YOLT_BENCH_TARGET("contact_step", 1.25);

// ---- The walk over 1,000 moving bodies ----

constexpr int kWalkNodes = 1000;

// The root holds the graph; the pointers in nodes are borrowed from it and end with free_scene.
struct WalkScene {
  graphnode* root;
  physicsworld* w;
  std::vector<graphnode*> nodes;
};

WalkScene walk_scene() {
  WalkScene s;
  s.root = makegraphNopNode();
  s.w = physicsworld_new(s.root);
  // Without gravity, and with no geoms added, the bodies drift at constant speed and never
  // collide, so the work per frame stays the same.
  dWorldSetGravity(s.w->simulation, 0, 0, 0);
  for (int i = 0; i < kWalkNodes; ++i) {
    graphnode* res = under(s.root, makegraphResourceNode());
    graphnode* n = under(res, makegraphPhysicsNode());
    physicsnode_mobilize(n, s.w->simulation);
    dxBody* b = physicsnode_get_body(n);
    odephys_body_add_sphere_mass(b, 1, 0.5f, nullptr, nullptr);
    // Rows of 40, one unit apart: node 85 starts at x = 5, z = 2.
    odephys_body_set_position(b, static_cast<float>(i % 40), 0, static_cast<float>(i / 40));
    // Linear and angular speeds are both non-zero, so position and angles change with each step
    // and the walk has new values to handle.
    odephys_body_set_linear_velocity(b, 1, 0.5f, 0);
    odephys_body_set_angular_velocity(b, 0.3f, 0, 0.2f);
    s.nodes.push_back(n);
  }
  return s;
}

void free_scene(WalkScene& s) {
  graphnodeUnref(s.root);
  graphnodeDestroyPending();
  odephys_space_destroy(s.w->space);
  odephys_simulation_destroy(s.w->simulation);
  free(s.w);
}

// One step per frame, outside the timed part.
void step_once(physicsworld* w) {
  // Setting the accumulator to exactly one step makes one step due, whatever an earlier call left
  // in it.
  w->accumulator = w->step_size;
  physicsworld_run_steps(w, nullptr);
}

void walk_base(benchmark::State& state) {
  ensure_physics();
  WalkScene s = walk_scene();
  YEye eye;
  eye_init(&eye);
  physics_treewalk(&eye, s.w, s.root, kFrame);  // wakes and places the bodies
  // Bodies and payloads are collected before timing, so the base loop pays for the arithmetic but
  // not for walking the graph.
  std::vector<dxBody*> bodies;
  std::vector<physicsnode*> nodes;
  for (graphnode* n : s.nodes) {
    bodies.push_back(physicsnode_get_body(n));
    nodes.push_back(static_cast<physicsnode*>(n->payload));
  }
  float sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    step_once(s.w);
    state.ResumeTiming();
    // The factor extrapolates past the newest sample. With alpha 0.5 and samples 2 then 3, the
    // result is 2 + 1.5 * 1 = 3.5; with alpha 0 it is the newest sample itself.
    const float f = 1.0f + s.w->alpha;
    for (size_t i = 0; i < bodies.size(); ++i) {
      physicsnode* n = nodes[i];
      float P[3], A[3], v[3], X[6];
      odephys_body_get_position(bodies[i], &P[0], &P[1], &P[2]);
      odephys_body_get_rotation(bodies[i], &A[0], &A[1], &A[2]);
      odephys_body_get_linear_velocity(bodies[i], &v[0], &v[1], &v[2]);
      // The rotation is blended as six axis components, since angles jump where they wrap around.
      // With the three position values they make the nine history channels.
      physics_axes_from_angles(A[0], A[1], A[2], X);
      float out[9];
      for (int c = 0; c < 9; ++c) {
        // Shifts out the oldest of three samples before storing the new one; the order matters, as
        // each line reads what the next one overwrites.
        n->history[c][0] = n->history[c][1];
        n->history[c][1] = n->history[c][2];
        n->history[c][2] = c < 3 ? P[c] : X[c - 3];
        out[c] = n->history[c][1] + f * (n->history[c][2] - n->history[c][1]);
      }
      float r, p, h;
      physics_angles_from_axes(out + 3, &r, &p, &h);
      YOrientation o;
      orientation_init(&o);
      o.x = out[0];
      o.y = out[1];
      o.z = out[2];
      orientation_rotate(&o, r, p, h);
      sink += o.x + v[0];
    }
    benchmark::DoNotOptimize(sink);
  }
  // Rate combined with invert gives seconds per node: 100 passes over 1000 nodes in 0.02 s show as
  // 2e-7.
  state.counters["s_per_node"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWalkNodes,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  free_scene(s);
}

void walk_yolt(benchmark::State& state) {
  ensure_physics();
  WalkScene s = walk_scene();
  YEye eye;
  eye_init(&eye);
  // One walk before timing, as in walk_base, so that both loops start from bodies already placed.
  physics_treewalk(&eye, s.w, s.root, kFrame);
  for (auto _ : state) {
    state.PauseTiming();
    step_once(s.w);
    state.ResumeTiming();
    physics_treewalk(&eye, s.w, s.root, kFrame);
  }
  state.counters["s_per_node"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWalkNodes,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  free_scene(s);
}
BENCHMARK(walk_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(walk_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("walk", 1.5);

// ---- Probes ----

constexpr int kStatic = 500;
constexpr int kProbes = 1000;

dxGeom* static_sphere(dxSpace* space, int i) {
  dxGeom* g = odephys_geom_new_sphere(0.5f, nullptr, nullptr);
  // Spheres of radius 0.5 spaced 0.6 apart overlap their direct neighbours, but not the next ones,
  // 1.2 away.
  dGeomSetPosition(reinterpret_cast<dGeomID>(g), 0.6 * i, 0, 0);
  odephys_space_add_geom(space, g);
  return g;
}

int g_probe_count = 0;
void bare_probe_near(void*, dGeomID a, dGeomID b) {
  dContactGeom c[9];
  // Counts touching pairs, not contact points.
  if (dCollide(a, b, 9, c, sizeof(dContactGeom)) > 0) ++g_probe_count;
}
int count_probe(probecontact*, void*) { return ++g_probe_count; }

// Runs the same probes over the same row of spheres in both modes; the call that does the probing
// is the sole difference.
void probe_pair(benchmark::State& state, bool engine) {
  ensure_physics();
  physicsworld* w = physicsworld_new(nullptr);
  std::vector<dxGeom*> statics;
  for (int i = 0; i < kStatic; ++i) statics.push_back(static_sphere(w->space, i));
  geomset probe;
  geomset_init(&probe);
  dxGeom* pg = odephys_geom_new_sphere(0.5f, nullptr, nullptr);
  probegeoms_add(&probe, pg);
  probegeoms_set_mode(&probe, P_GEOMC_SENSOR);
  for (auto _ : state) {
    g_probe_count = 0;
    for (int i = 0; i < kProbes; ++i) {
      // The index runs from 1 to 498 and avoids both ends of the row. For i = 100 it is 1 + 700 %
      // 498 = 203, so x = 121.8. The probe then overlaps that sphere and one on either side, three
      // pairs in the bare path.
      dGeomSetPosition(reinterpret_cast<dGeomID>(pg), 0.6 * (1 + (i * 7) % (kStatic - 2)), 0, 0);
      if (engine)
        probegeoms_probe(&probe, w, count_probe, nullptr);
      else
        dSpaceCollide2(reinterpret_cast<dGeomID>(w->space), reinterpret_cast<dGeomID>(pg), nullptr,
                       &bare_probe_near);
    }
    benchmark::DoNotOptimize(g_probe_count);
  }
  probegeoms_clear(&probe);
  for (dxGeom* g : statics) odephys_geom_destroy(g);
  odephys_space_destroy(w->space);
  odephys_simulation_destroy(w->simulation);
  free(w);
}
void probe_base(benchmark::State& state) { probe_pair(state, false); }
void probe_yolt(benchmark::State& state) { probe_pair(state, true); }
BENCHMARK(probe_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(probe_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("probe", 1.3);

// ---- Pick leaves ----

constexpr int kLeaves = 1000;

void no_op(const char*, void*, void*) {}

// Eye, pick state, leaves and triggers shared by both pick benchmarks. The eye points at the pick
// member and the leaves refer to the triggers, so a scene is used in place and not copied.
struct PickScene {
  YEye eye;
  YPickState pick;
  std::vector<pickleaf> leaves;
  std::vector<YOrientation> poses;
  std::vector<YTrigger*> sources;
  YListener listener;

  PickScene() : leaves(kLeaves), poses(kLeaves), sources(kLeaves) {
    ywindow_width = 640;
    ywindow_height = 480;
    eye_init(&eye);
    eye_set_fov(&eye, 1.5707964f);
    listener_init(&listener);
    listener_set_callback(&listener, no_op);
    for (int i = 0; i < kLeaves; ++i) {
      sources[i] = trigger_create();
      trigger_add_listener(sources[i], "Proj", &listener);
      trigger_add_listener(sources[i], "Over", &listener);
      pickleaf& l = leaves[i];
      l = pickleaf{};
      l.shape = {PICKSHAPE_SPHERE, 0.2f};
      // Priorities cycle through 0, 1 and 2, so the choice of the best leaf exercises both the
      // priority and the depth comparison.
      l.priority = static_cast<float>(i % 3);
      pickleaf_set_source(&l, sources[i]);
      orientation_init(&poses[i]);
      // Every tenth leaf sits on the view axis, under the pointer; the rest spread on screen.
      const bool under = i % 10 == 0;
      poses[i].x = under ? 0 : static_cast<float>((i % 17) - 8);
      poses[i].y = under ? 0 : static_cast<float>((i % 13) - 6);
      poses[i].z = -20.0f - static_cast<float>(i % 50) * 0.1f;
    }
  }
  ~PickScene() {
    listener_destroy(&listener);
    for (YTrigger* t : sources) trigger_destroy(t);
  }
  // Starts a new pick for each pass, so the winner of the last pass does not compete again. The
  // pointer is the centre of the 640 by 480 window.
  void begin() {
    pick_begin(&pick);
    pick.pointer_x = 320;
    pick.pointer_y = 240;
    eye.pick = &pick;
  }
};

const YPayloadField* pick_fields() { return pick_payload_fields; }

void pick_base(benchmark::State& state) {
  PickScene s;
  const float W = 640, H = 480;
  for (auto _ : state) {
    s.begin();
    for (int i = 0; i < kLeaves; ++i) {
      const pickleaf& l = s.leaves[i];
      const YOrientation& o = s.poses[i];
      float x, y, z;
      orientation_to_local(&s.eye.o, &x, &y, &z, o.x - s.eye.o.x, o.y - s.eye.o.y,
                           o.z - s.eye.o.z);
      // Skips leaves behind the eye or almost at it, which also keeps the divisor below from
      // reaching zero.
      if (z > -0.001f) continue;
      // Pixels per unit at this depth, divided by the window height. With a tangent of 1 and z =
      // -20, k is 0.025, so a radius of 0.2 covers 480 * 0.2 * 0.025 = 2.4 pixels.
      const float k = 1.0f / (-z * s.eye.tangent * 2.0f);
      YPickPayload p = {s.pick.pointer_x, s.pick.pointer_y, o.x, o.y, o.z, l.shape.radius,
                        W * 0.5f + x * H * k, H * 0.5f + y * H * k, z, H * l.shape.radius * k,
                        l.user};
      YPayload payload = {&p, pick_fields()};
      // Proj fires for each leaf in front of the eye, before the hit test; Over fires just for
      // those under the pointer.
      trigger_fire(s.sources[i], "Proj", &payload);
      const float dx = p.projx - s.pick.pointer_x, dy = p.projy - s.pick.pointer_y;
      // Compares squared distances, which avoids a square root; a pointer exactly on the edge
      // counts as a hit.
      if (dx * dx + dy * dy > p.screen_radius * p.screen_radius) continue;
      trigger_fire(s.sources[i], "Over", &payload);
      // Higher priority wins, then the larger z, which is the nearer leaf because z is negative.
      // Leaf 50 (priority 2, z = -20) takes the lead, and leaf 200 with the same values does not
      // replace it: a full tie keeps the earlier leaf.
      if (s.pick.kind && !(l.priority > s.pick.priority ||
                           (l.priority == s.pick.priority && z > s.pick.best.projz)))
        continue;
      s.pick.best = p;
      s.pick.source = s.sources[i];
      s.pick.kind = 1;
      s.pick.priority = l.priority;
    }
    benchmark::DoNotOptimize(s.pick.source);
  }
}

void pick_yolt(benchmark::State& state) {
  PickScene s;
  for (auto _ : state) {
    s.begin();
    // pick_leaf_test does the projection, hit test, triggers and choice of best leaf that
    // pick_base spells out.
    for (int i = 0; i < kLeaves; ++i) pick_leaf_test(&s.leaves[i], &s.eye, &s.poses[i]);
    benchmark::DoNotOptimize(s.pick.source);
  }
}
BENCHMARK(pick_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(pick_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("pick", 1.2);

}  // namespace
