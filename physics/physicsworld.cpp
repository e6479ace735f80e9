// Physics start-up and shutdown, per-layer worlds and the fixed-step loop.
#include "physicsworld.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "physicsnode.h"
#include "resnode.h"
#include "yhandles.h"
#include "ylog.h"

namespace {

// Steps one run may take; whole steps beyond it are dropped.
constexpr int kMaxStepsPerRun = 240;

// physics_init installs this and detach_geom as the detach hooks of the resource nodes. Each
// replaces the node link with null, so the body or geom no longer points at the node.
void detach_body(dxBody* body) { bodydata_set_resource_node(body, nullptr); }
void detach_geom(dxGeom* geom) { geomlink_set_resource_node(geom, nullptr); }

// The bound the driver applies to positions set from outside; beyond it (or not finite) a body
// has left the world and would break the hash space's integer cells.
constexpr float kWorldLimit = 1e6f;

// NaN needs its own test: fmin and fmax return the other argument for it, which would send the
// body to the limit instead of 0. Infinities do land on the limit, so +inf gives 1e6, -inf gives
// -1e6, and 5 stays 5.
float clamp_coordinate(float v) {
  if (std::isnan(v)) return 0;
  return std::fmax(-kWorldLimit, std::fmin(kWorldLimit, v));
}

// Clamps and stops every body of the world that has left it.
void stop_runaways(dxWorld* sim) {
  for (bodydata* d = odephys_simulation_bodies(sim); d; d = d->next) {
    if (odephys_body_within(d->body, kWorldLimit)) continue;
    float x, y, z, roll, pitch, head;
    // Both reads come before the writes, so the log shows the position that failed the test and
    // angles that are still finite can be written back.
    odephys_body_get_position(d->body, &x, &y, &z);
    odephys_body_get_rotation(d->body, &roll, &pitch, &head);
    YLOG("physics", YLOG_ERROR, "physics", "body left the world at (%g, %g, %g); stopped", x, y, z);
    odephys_body_set_position(d->body, clamp_coordinate(x), clamp_coordinate(y),
                              clamp_coordinate(z));
    // A rotation that went bad reads back as angles that are NaN or come from NaN.
    odephys_body_set_rotation(d->body, std::isfinite(roll) ? roll : 0,
                              std::isfinite(pitch) ? pitch : 0, std::isfinite(head) ? head : 0);
    body_sleep(d->body);
  }
}

}  // namespace

int32_t physics_init() {
  if (!odephys_init()) return 0;
  YLOG("physics", YLOG_VERBOSE, "physics", "Simulation: Using 'Open Dynamics Engine' driver.");
  // The hooks go in only once the engine is up; when its start fails, 0 is returned and none are
  // set.
  resourcegnodeSetDetachHooks(detach_body, detach_geom);
  return 1;
}

int32_t physics_shutdown() {
  // Cleared before the engine goes down, so that a node detached later does not call into it.
  resourcegnodeSetDetachHooks(nullptr, nullptr);
  odephys_shutdown();
  return 1;
}

physicsworld* physicsworld_new(graphnode* root) {
  dxWorld* sim = odephys_simulation_create();
  if (!sim) return nullptr;
  physicsworld* w = static_cast<physicsworld*>(calloc(1, sizeof(physicsworld)));
  if (!w) {
    // Nothing owns the simulation yet, so it has to be released here.
    odephys_simulation_destroy(sim);
    return nullptr;
  }
  w->quality = P_STEP_QUALITY_HIGH;
  w->step_size = 1.0f / 30.0f;
  w->pause_count = 0;
  w->root = root;
  w->simulation = sim;
  w->space = odephys_hashspace_create();
  w->accumulator = 0;
  w->step_count = 10;
  w->alpha = 0;
  yhandle_register(w, YHANDLE_PHYSICSWORLD);
  yhandle_register(sim, YHANDLE_SIMULATION);
  return w;
}

void physicsworld_set_quality(physicsworld* w, int32_t quality) {
  if (w) w->quality = quality;
}

int32_t physicsworld_set_step_size(physicsworld* w, float seconds) {
  if (!w) return 0;
  // Zero, negative, infinite and NaN sizes leave the old step in place. physicsworld_run_steps
  // divides by this value.
  if (!(std::isfinite(seconds) && seconds > 0)) {
    YLOG("physics", YLOG_ERROR, "physics", "refused physics step size %f", seconds);
    return 0;
  }
  w->step_size = seconds;
  return 1;
}

void physicsworld_pauseunpause(physicsworld* w, int32_t pause, int32_t absolute) {
  if (!w) return;
  // An absolute call sets the count to 1 or 0 whatever it was. Relative calls nest: from 0, two
  // pauses need two unpauses before time runs again.
  if (absolute)
    w->pause_count = pause ? 1 : 0;
  else
    w->pause_count += pause ? 1 : -1;
}

void physicsworld_advance(YEye* eye, physicsworld* w, double seconds) {
  if (!w) return;
  // The tree walk happens even when the world is paused or the time is not finite; only the
  // accumulator is held back below.
  physics_treewalk(eye, w, w->root, seconds);
  if (w->pause_count > 0 || !std::isfinite(seconds)) return;
  w->accumulator = w->accumulator + static_cast<float>(seconds);
}

void physicsworld_run_steps(physicsworld* w, physics_contact_handler_fn handler) {
  if (!w || w->pause_count > 0) return;
  // A contact handler may end up here while odephys_collide is still running; stepping then would
  // nest one pass inside another.
  if (odephys_collision_depth() > 0) {
    YLOG("physics", YLOG_ERROR, "physics", "physicsworld_run_steps: refused during a collision pass");
    return;
  }
  if (!handler) handler = physics_contact_handler;
  // Whole steps are taken from the saved time and the rest is carried over. With a step of 1/30
  // and 0.05 s saved, one step runs, about 0.0167 s stays and alpha becomes 0.5.
  double a = w->accumulator;
  const double s = w->step_size;
  if (!(std::isfinite(s) && s > 0)) {
    w->alpha = 0;
    return;
  }
  int steps = 0;
  while (a >= s) {
    if (steps == kMaxStepsPerRun) {
      // With a step of 1/30, 10 s of saved time runs 240 steps (8 s), and the 60 or so left are
      // dropped. fmod keeps the part below one step, so alpha stays meaningful.
      const double left = std::floor(a / s);
      a = std::fmod(a, s);
      YLOG("physics", YLOG_WARNING, "physics", "dropped %d physics steps in one frame",
           left < INT_MAX ? static_cast<int>(left) : INT_MAX);
      break;
    }
    // Runaways are brought back before the collision pass, because that pass puts their geoms into
    // the hash space.
    stop_runaways(w->simulation);
    odephys_collide(w->simulation, w->space, w->space, handler);
    a -= s;
    simulation_step(w->simulation, w->step_size, w->quality);
    // Deferred work runs after the step, outside both the collision pass and the solver.
    odephys_run_deferred();
    ++w->step_count;
    ++steps;
  }
  w->accumulator = static_cast<float>(a);
  w->alpha = w->accumulator / w->step_size;
}
