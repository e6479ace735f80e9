// The physics layer against bare ODE doing the same work: stepping 500 bodies (free and in
// chains), setting bodies up with masses, building geom sets, and the pose traffic of the walk.
#include <ode/ode.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_ratio.h"
#include "physics_start.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "ycore.h"

namespace {

// Runs matched workloads through the physics layer and through direct ODE calls. The stepping pair
// builds a fresh world for each iteration outside the timer and relies on both sides taking the
// same number of steps, which stepping_yolt checks. The setup and geom pairs create and destroy
// their objects inside the timed loop, so teardown counts on both sides. The pose pair shares one
// lasting set of bodies and writes back what it reads. ensure_physics runs before ODE objects are
// made, in the pose pair through the PoseWorld constructor.
constexpr int kBodies = 500;
constexpr int kChainLength = 20;
constexpr int kRuns = 40;         // run_steps calls per iteration
constexpr double kBank = 0.25;    // seconds banked before each
constexpr int kBareSteps = 299;   // what the engine's 40 runs take

using yolt_bench::ensure_physics;

// Ball joints between neighbours of each chain of 20 (bare ODE on both sides).
void join_chains(dWorldID w, const std::vector<dBodyID>& bodies, dJointGroupID joints) {
  for (int i = 0; i < kBodies; ++i) {
    // The first body of a chain has no neighbour before it, so 500 bodies give 25 chains of 19
    // joints, 475 in all.
    if (i % kChainLength == 0) continue;
    dJointID j = dJointCreateBall(w, joints);
    dJointAttach(j, bodies[i - 1], bodies[i]);
    const dReal* a = dBodyGetPosition(bodies[i - 1]);
    // Halfway between neighbours one unit apart in y: bodies at 10 and 11 are joined at 10.5. The
    // bodies must already be placed, as the anchor is a world position worked out from them.
    dJointSetBallAnchor(j, a[0], a[1] + 0.5, a[2]);
  }
}

// Chains stand side by side along x and rise along y: body 43 is number 3 of chain 2, at (4, 13,
// 0).
void body_place(int i, double* x, double* y, double* z) {
  *x = (i / kChainLength) * 2.0;
  *y = 10.0 + (i % kChainLength) * 1.0;
  *z = 0;
}

void stepping_base(benchmark::State& state, bool chained) {
  ensure_physics();
  for (auto _ : state) {
    state.PauseTiming();
    // ODE's quick step can draw on this generator to order constraints, so both sides reseed it to
    // start each iteration alike.
    dRandSetSeed(0);
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, -9.81, 0);
    dJointGroupID joints = dJointGroupCreate(0);
    // Kept apart from the chain joints because this group is emptied after each step, which would
    // otherwise delete the chains.
    dJointGroupID contacts = dJointGroupCreate(0);
    std::vector<dBodyID> bodies;
    for (int i = 0; i < kBodies; ++i) {
      dBodyID b = dBodyCreate(w);
      dMass m;
      dMassSetSphere(&m, 1, 0.5);
      dBodySetMass(b, &m);
      double x, y, z;
      body_place(i, &x, &y, &z);
      dBodySetPosition(b, x, y, z);
      bodies.push_back(b);
    }
    if (chained) join_chains(w, bodies, joints);
    state.ResumeTiming();
    const dReal step = 1.0f / 30.0f;
    for (int i = 0; i < kBareSteps; ++i) {
      // Written before each step inside the timed loop, so the baseline pays for these settings
      // too.
      dWorldSetCFM(w, 0);
      dWorldSetQuickStepNumIterations(w, 12);
      dWorldSetContactSurfaceLayer(w, 0.03);
      dWorldQuickStep(w, step);
      dJointGroupEmpty(contacts);
    }
    state.PauseTiming();
    dJointGroupDestroy(joints);
    dJointGroupDestroy(contacts);
    // Destroying the world also destroys its bodies, so the baseline does not free them one by
    // one.
    dWorldDestroy(w);
    state.ResumeTiming();
  }
}

void stepping_yolt(benchmark::State& state, bool chained) {
  ensure_physics();
  YEye* eye = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    dRandSetSeed(0);
    physicsworld* w = physicsworld_new(nullptr);
    dJointGroupID joints = dJointGroupCreate(0);
    std::vector<dBodyID> bodies;
    for (int i = 0; i < kBodies; ++i) {
      dxBody* b = odephys_body_create(w->simulation);
      odephys_body_add_sphere_mass(b, 1, 0.5f, nullptr, nullptr);
      double x, y, z;
      body_place(i, &x, &y, &z);
      odephys_body_set_position(b, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
      body_wake(b);
      bodies.push_back(b);
    }
    if (chained) join_chains(w->simulation, bodies, joints);
    state.ResumeTiming();
    for (int i = 0; i < kRuns; ++i) {
      // Banks a quarter second, then lets the world spend it. That is 7.5 steps of 1/30 s, so
      // single calls cannot all take the same number and only the total is compared.
      physicsworld_advance(eye, w, kBank);
      physicsworld_run_steps(w, nullptr);
    }
    state.PauseTiming();
    // Ten is taken off the counter before it is compared with the baseline's 299 steps. A mismatch
    // would mean unequal work, so the run is reported as an error instead of giving a misleading
    // ratio.
    if (w->step_count - 10 != kBareSteps) state.SkipWithError("unexpected step count");
    dJointGroupDestroy(joints);
    for (dxBody* b : bodies) odephys_body_destroy(b);
    odephys_space_destroy(w->space);
    odephys_simulation_destroy(w->simulation);
    // Last, because the space and the simulation destroyed above are reached through w.
    free(w);
    state.ResumeTiming();
  }
}

void step_free_base(benchmark::State& state) { stepping_base(state, false); }
void step_free_yolt(benchmark::State& state) { stepping_yolt(state, false); }
void step_chain_base(benchmark::State& state) { stepping_base(state, true); }
void step_chain_yolt(benchmark::State& state) { stepping_yolt(state, true); }
BENCHMARK(step_free_base)->Unit(benchmark::kMillisecond);
BENCHMARK(step_free_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(step_chain_base)->Unit(benchmark::kMillisecond);
BENCHMARK(step_chain_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("step_free", 1.05);
YOLT_BENCH_TARGET("step_chain", 1.05);

constexpr int kSetups = 10000;
const float kQ[3] = {0.3f, 0.2f, 0.1f};
const float kP[3] = {0, 1, 0};
const float kS[3] = {1, 0, 0};

void body_setup_base(benchmark::State& state) {
  ensure_physics();
  dWorldID w = dWorldCreate();
  double R9[9];
  odephys_angles_to_matrix(kQ[0], kQ[1], kQ[2], R9);
  // dMatrix3 stores three rows of four values, so a zero pads each row of the 3 x 3 matrix.
  dMatrix3 R = {R9[0], R9[1], R9[2], 0, R9[3], R9[4], R9[5], 0, R9[6], R9[7], R9[8], 0};
  for (auto _ : state) {
    for (int i = 0; i < kSetups; ++i) {
      dBodyID b = dBodyCreate(w);
      dMass total, s, box;
      dMassSetZero(&total);
      dMassSetSphere(&s, 1, 0.5);
      dMassTranslate(&s, kS[0], kS[1], kS[2]);
      dMassSetBox(&box, 1, 1, 2, 3);
      // Turned before it is moved: dMassRotate turns about the origin and would swing an offset
      // box to another place.
      dMassRotate(&box, R);
      dMassTranslate(&box, kP[0], kP[1], kP[2]);
      dMassAdd(&total, &s);
      dMassAdd(&total, &box);
      // Copied first because dMassTranslate changes total.c. The box (density 1, volume 6)
      // outweighs the sphere (about 0.52), so the centre lies near (0.08, 0.92, 0).
      const double c[3] = {total.c[0], total.c[1], total.c[2]};
      // dBodySetMass wants the centre of mass at the body's origin. The mass is shifted there and
      // the body then placed at the old centre, which leaves the mass where it was in the world.
      dMassTranslate(&total, -c[0], -c[1], -c[2]);
      dBodySetMass(b, &total);
      dBodySetPosition(b, c[0], c[1], c[2]);
      benchmark::DoNotOptimize(b);
      dBodyDestroy(b);
    }
  }
  dWorldDestroy(w);
}

void body_setup_yolt(benchmark::State& state) {
  ensure_physics();
  physicsworld* w = physicsworld_new(nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kSetups; ++i) {
      dxBody* b = odephys_body_create(w->simulation);
      odephys_body_set_zero_mass(b);
      odephys_body_add_sphere_mass(b, 1, 0.5f, nullptr, kS);
      odephys_body_add_box_mass(b, 1, 1, 2, 3, kQ, kP);
      float c[3];
      odephys_body_centre_mass(b, c);
      benchmark::DoNotOptimize(c);
      odephys_body_destroy(b);
    }
  }
}
BENCHMARK(body_setup_base)->Unit(benchmark::kMillisecond);
BENCHMARK(body_setup_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("body_setup", 1.5);

constexpr int kNodes = 1000;
constexpr int kGeomsPerNode = 20;

void geomsets_base(benchmark::State& state) {
  ensure_physics();
  dSpaceID world = dHashSpaceCreate(nullptr);
  dHashSpaceSetLevels(world, -8, 9);
  dSpaceSetCleanup(world, 0);
  static int data;
  std::vector<dGeomID> geoms(kGeomsPerNode);
  for (auto _ : state) {
    for (int n = 0; n < kNodes; ++n) {
      dSpaceID sub = dHashSpaceCreate(world);
      dHashSpaceSetLevels(sub, -8, 9);
      // With cleanup off the space does not destroy its geoms, so the loop below does so before
      // the space goes.
      dSpaceSetCleanup(sub, 0);
      for (int i = 0; i < kGeomsPerNode; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        dGeomID t = dCreateGeomTransform(nullptr);
        dGeomID s = dCreateSphere(nullptr, 0.5);
        dGeomTransformSetGeom(t, s);
        // The transform now owns the sphere, so destroying t later frees both.
        dGeomTransformSetCleanup(t, 1);
        dGeomTransformSetInfo(t, 1);
#pragma GCC diagnostic pop
        dGeomSetPosition(s, i, 0, 0);
        dGeomSetCategoryBits(t, 2);
        // 62 is binary 111110 and includes category 2, so two geoms set up like this accept each
        // other.
        dGeomSetCollideBits(t, 62);
        dGeomSetData(t, &data);
        dSpaceAdd(sub, t);
        geoms[i] = t;
      }
      for (dGeomID g : geoms) dGeomDestroy(g);
      dSpaceDestroy(sub);
    }
  }
  dSpaceDestroy(world);
}

void geomsets_yolt(benchmark::State& state) {
  ensure_physics();
  dxSpace* world = odephys_hashspace_create();
  for (auto _ : state) {
    for (int n = 0; n < kNodes; ++n) {
      physicsnode* p = newPhysicsNode();
      // Set before the first geom is added, as the baseline makes its inner space within the world
      // first.
      p->parent_space = world;
      for (int i = 0; i < kGeomsPerNode; ++i) {
        const float pos[3] = {static_cast<float>(i), 0, 0};
        physicsnode_payload_add_geom(p, odephys_geom_new_sphere(0.5f, nullptr, pos));
      }
      physicsnode_payload_free(p);
    }
  }
  odephys_space_destroy(world);
}
BENCHMARK(geomsets_base)->Unit(benchmark::kMillisecond);
BENCHMARK(geomsets_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("geomsets", 2.0);

constexpr int kPoseBodies = 1000;

struct PoseWorld {
  physicsworld* w;
  std::vector<dxBody*> bodies;
  PoseWorld() {
    ensure_physics();
    w = physicsworld_new(nullptr);
    for (int i = 0; i < kPoseBodies; ++i) {
      dxBody* b = odephys_body_create(w->simulation);
      odephys_body_set_position(b, static_cast<float>(i), 1, 2);
      odephys_body_set_rotation(b, 0.1f * static_cast<float>(i % 7), 0.3f, -0.2f);
      odephys_body_set_linear_velocity(b, 1, 0, 0);
      body_wake(b);
      bodies.push_back(b);
    }
  }
};

// Built on first use and shared by both pose benchmarks. Since each pass writes back the pose it
// has just read, the bodies stay put apart from rounding.
PoseWorld& pose_world() {
  static PoseWorld pw;
  return pw;
}

void pose_traffic_base(benchmark::State& state) {
  PoseWorld& pw = pose_world();
  for (auto _ : state) {
    for (dxBody* b : pw.bodies) {
      const dReal* p = dBodyGetPosition(b);
      const dReal* M = dBodyGetRotation(b);
      // Rows are four values wide, so M[6] is row 1, column 2, which holds minus the sine of
      // pitch. The clamp keeps rounding just past 1 from making the square root below a NaN.
      double s = -M[6];
      s = s < -1 ? -1 : s > 1 ? 1 : s;
      // Taking the positive root limits pitch to 90 degrees either way. Roll and head then come
      // from pairs that share the cosine of pitch as a factor, which cancels in atan2.
      const double c = std::sqrt(1 - s * s);
      const float pitch = static_cast<float>(std::atan2(s, c));
      const float roll = static_cast<float>(std::atan2(M[4], M[5]));
      const float head = static_cast<float>(std::atan2(M[2], M[10]));
      const dReal* v = dBodyGetLinearVel(b);
      // p points into the body, so the position is copied out before dBodySetPosition overwrites
      // it.
      const float x = static_cast<float>(p[0]), y = static_cast<float>(p[1]), z = static_cast<float>(p[2]);
      benchmark::DoNotOptimize(v[0]);
      dBodySetPosition(b, x, y, z);
      // In double from the float angles, as the driver does.
      const double r = roll, pi = pitch, hd = head;
      const double sr = std::sin(r), cr = std::cos(r), sp = std::sin(pi), cp = std::cos(pi),
                   sh = std::sin(hd), ch = std::cos(hd);
      // Roll about z, then pitch about x, then head about y. The reads above undo this same
      // layout: a pitch of 0.3 stores -0.296 in element 6.
      dMatrix3 D = {ch * cr + sh * sp * sr, sh * sp * cr - ch * sr, sh * cp, 0,
                    cp * sr,                cp * cr,                -sp,     0,
                    ch * sp * sr - sh * cr, sh * sr + ch * sp * cr, ch * cp, 0};
      dBodySetRotation(b, D);
    }
  }
}

void pose_traffic_yolt(benchmark::State& state) {
  PoseWorld& pw = pose_world();
  for (auto _ : state) {
    for (dxBody* b : pw.bodies) {
      float x, y, z, r, p, h, vx, vy, vz;
      odephys_body_get_position(b, &x, &y, &z);
      odephys_body_get_rotation(b, &r, &p, &h);
      odephys_body_get_linear_velocity(b, &vx, &vy, &vz);
      benchmark::DoNotOptimize(vx);
      odephys_body_set_position(b, x, y, z);
      odephys_body_set_rotation(b, r, p, h);
    }
  }
}
BENCHMARK(pose_traffic_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(pose_traffic_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("pose_traffic", 1.3);

}  // namespace
