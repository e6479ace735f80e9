// Per-layer physics worlds: an ODE world, its top-level hash space, the graph root walked for
// physics, and a fixed-step clock that banks frame time.
#pragma once
#include <cstdint>

#include "odephys.h"

struct graphnode;
struct YEye;

struct physicsworld {
  int32_t quality;      // P_STEP_QUALITY_*; other values are stored and reported at each step
  float step_size;      // seconds
  int32_t pause_count;  // paused while > 0
  graphnode* root;      // no reference held
  dxWorld* simulation;
  dxSpace* space;
  float accumulator;  // banked seconds
  int32_t step_count;
  float alpha;  // accumulator / step_size after the last run of steps
};

// The driver, the resource-node detach hooks. physics_init returns 0 when ODE cannot start.
int32_t physics_init();
int32_t physics_shutdown();

// A world over the root (registered with its simulation); none when physics is not started.
physicsworld* physicsworld_new(graphnode* root);
void physicsworld_set_quality(physicsworld* w, int32_t quality);
// Refuses (0, old value kept) a step that is not finite and > 0.
int32_t physicsworld_set_step_size(physicsworld* w, float seconds);
void physicsworld_pauseunpause(physicsworld* w, int32_t pause, int32_t absolute);
// The physics walk of the world's root, then the frame time is banked unless paused.
void physicsworld_advance(YEye* eye, physicsworld* w, double seconds);
// Runs the banked whole steps (at most 240 per call): per step the runaway-body check, the
// collision pass with the handler (none is physics_contact_handler), the solver step, then the
// calls queued during the pass. Refused inside a collision pass.
void physicsworld_run_steps(physicsworld* w, physics_contact_handler_fn handler);

// The per-frame physics walk over a graph: bodies follow graph moves, children of mobile
// PHYSICS nodes follow their bodies (extrapolated between steps), "simr" and "extr" fire on the
// enclosing RESOURCE node, pick leaves get their event source, shadow casters are collected,
// idle bodies sleep. With no world only the collection happens.
void physics_treewalk(YEye* eye, physicsworld* w, graphnode* root, double seconds);

// A rotation's six axis numbers (up x, up y, forward x, forward y, up z, forward z) and back;
// the way back normalises each vector on its own.
void physics_axes_from_angles(float roll, float pitch, float head, float out[6]);
void physics_angles_from_axes(const float axes[6], float* roll, float* pitch, float* head);
// The sleep test of one walk: true when the body has been quiet long enough.
bool body_idle_test(dxBody* body, float seconds);

// The data of the "simr" and "extr" payloads: (x, y, z) and (roll, pitch, head).
struct physicstransform {
  float* trans;
  float* rot;
};
struct YPayloadField;
extern const YPayloadField physicstransform_fields[];
