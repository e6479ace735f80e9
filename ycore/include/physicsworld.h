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
// Banks the frame time unless paused.
void physicsworld_advance(YEye* eye, physicsworld* w, double seconds);
// Runs the banked whole steps (at most 240 per call); handler none is the default.
void physicsworld_run_steps(physicsworld* w, physics_contact_handler_fn handler);
