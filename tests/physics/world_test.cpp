// Physics worlds: defaults, the fixed-step bank in float with steps in double, pauses, the
// guards against steps of no length and runaway step counts, and a body in free fall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "physicstest.h"

namespace {

using physicstest::PhysicsTest;

// The tests below lean on these starting values: step_count begins at 10, so the totals they
// expect are 10 plus the steps actually run.
TEST_F(PhysicsTest, NewWorldDefaults) {
  physicsworld* w = world();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->quality, 3);
  EXPECT_EQ(w->step_size, 0.033333335f);
  EXPECT_EQ(w->pause_count, 0);
  EXPECT_EQ(w->root, nullptr);
  EXPECT_EQ(w->accumulator, 0);
  EXPECT_EQ(w->step_count, 10);
  EXPECT_EQ(w->alpha, 0);
  EXPECT_TRUE(yhandle_is(w, YHANDLE_PHYSICSWORLD));
  EXPECT_TRUE(yhandle_is(w->simulation, YHANDLE_SIMULATION));
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_PHYSICSWORLD), "physics world");
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_SIMULATION), "simulation");
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_GEOM), "geom");
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_GEOMSET), "geom set");
  dVector3 g;
  dWorldGetGravity(w->simulation, g);
  EXPECT_EQ(g[0], 0);
  // The literal is a double, so this exact match holds only if gravity is stored in double and
  // never passes through a float.
  EXPECT_EQ(g[1], -9.81);
  EXPECT_EQ(g[2], 0);
  dSpaceID s = reinterpret_cast<dSpaceID>(w->space);
  EXPECT_EQ(dSpaceGetClass(s), dHashSpaceClass);
  int lo, hi;
  // Levels are powers of two: hash cells run from 2^-8 (about 0.004) to 2^9 (512) units.
  dHashSpaceGetLevels(s, &lo, &hi);
  EXPECT_EQ(lo, -8);
  EXPECT_EQ(hi, 9);
  // With cleanup off, ODE does not destroy the geoms left in a space when the space is destroyed.
  EXPECT_EQ(dSpaceGetCleanup(s), 0);
  EXPECT_EQ(dSpaceGetNumGeoms(s), 0);
}

// Time left over stays in the accumulator, and alpha is that remainder as a fraction of a step.
// For 0.25 s, seven steps use 0.23333335, leaving 0.01666665, and alpha is about 0.5. The 0.1 row
// stops at two steps because three exact steps come to 0.100000005, just over the banked time.
TEST_F(PhysicsTest, BankingTable) {
  const struct {
    std::vector<double> frames;
    std::vector<int> steps;  // per frame
    float accumulator, alpha;
    int32_t count;
  } rows[] = {
      {{0.01}, {0}, 0.01f, 0.29999998f, 10},
      {{0.033333335}, {1}, 0, 0, 11},
      {{0.25}, {7}, 0.0166666545f, 0.4999996f, 17},
      {{0.1}, {2}, 0.0333333313f, 0.99999988f, 12},  // 3 when the step is rounded
      {{0.05, 0.05}, {1, 1}, 0.0333333276f, 0.99999976f, 12},
      {{1.0 / 90, 1.0 / 90, 1.0 / 90}, {0, 0, 1}, 0, 0, 11},  // 0 when banked in double
      {std::vector<double>(60, 0.016666668), {}, 0, 0, 40},
  };
  for (const auto& row : rows) {
    physicsworld* w = world();
    for (size_t i = 0; i < row.frames.size(); ++i) {
      const int32_t before = w->step_count;
      frame(w, row.frames[i]);
      // The 60-frame row leaves its step list empty, so only its totals are checked: two half-step
      // frames make one step, giving 30 steps and a count of 40.
      if (!row.steps.empty()) {
        EXPECT_EQ(w->step_count - before, row.steps[i]) << row.frames[0];
      }
    }
    EXPECT_NEAR(w->accumulator, row.accumulator, 1e-7) << row.frames[0];
    EXPECT_NEAR(w->alpha, row.alpha, 1e-7) << row.frames[0];
    EXPECT_EQ(w->step_count, row.count) << row.frames[0];
  }
}

// A plain resume may take the count below zero, and a later pause must then make that up: {R, P}
// goes to -1, then 0, and the world is running. The forms with the third argument set the count
// outright, so {R, R, PA} goes from -2 straight to 1.
TEST_F(PhysicsTest, PauseTable) {
  enum Op { P, R, PA, RA };
  const struct {
    std::vector<Op> ops;
    bool paused;
    int32_t count;
  } rows[] = {
      {{P, P, R}, true, 1},     {{P, P, R, R}, false, 0}, {{R, P}, false, 0},
      {{P, P, P, RA}, false, 0}, {{R, R, PA}, true, 1},
  };
  for (const auto& row : rows) {
    physicsworld* w = world();
    for (Op op : row.ops)
      physicsworld_pauseunpause(w, op == P || op == PA, op == PA || op == RA);
    EXPECT_EQ(w->pause_count > 0, row.paused);
    EXPECT_EQ(w->pause_count, row.count);
  }
  // A paused world banks nothing and steps nothing; its alpha stays.
  physicsworld* w = world();
  // One step runs here and leaves about 0.01666667 banked, a non-zero remainder that the paused
  // frame must preserve.
  frame(w, 0.05);
  const float acc = w->accumulator, alpha = w->alpha;
  physicsworld_pauseunpause(w, 1, 0);
  frame(w, 0.25);
  EXPECT_EQ(w->accumulator, acc);
  EXPECT_EQ(w->alpha, alpha);
  EXPECT_EQ(w->step_count, 11);
  physicsworld_pauseunpause(w, 0, 0);
  // The kept remainder plus 0.02 is about 0.0367, enough for exactly one step. Had the paused 0.25
  // been banked, several would run.
  frame(w, 0.02);
  EXPECT_EQ(w->step_count, 12);
}

TEST_F(PhysicsTest, StepGuards) {
  physicsworld* w = world();
  for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    // Clearing on each pass makes the count below belong to this value alone.
    log_.clear();
    EXPECT_EQ(physicsworld_set_step_size(w, s), 0) << s;
    EXPECT_EQ(w->step_size, 0.033333335f);
    EXPECT_EQ(log_.count("refused physics step size"), 1) << s;
  }
  // A tiny step would run for ever: one run takes 240 steps and drops the rest.
  ASSERT_EQ(physicsworld_set_step_size(w, 1e-30f), 1);
  log_.clear();
  frame(w, 0.25);
  EXPECT_EQ(w->step_count, 250);
  // The unspent time is discarded rather than carried over, so the next frame does not inherit the
  // backlog.
  EXPECT_LT(w->accumulator, 1e-30f);
  EXPECT_EQ(log_.count("physics steps in one frame"), 1);
  // A step of 0 written directly runs nothing.
  physicsworld* z = world();
  z->step_size = 0;
  frame(z, 0.25);
  EXPECT_EQ(z->step_count, 10);
  // The time is still banked, but alpha stays 0 instead of becoming the result of a division by
  // zero.
  EXPECT_EQ(z->accumulator, 0.25f);
  EXPECT_EQ(z->alpha, 0);
}

TEST_F(PhysicsTest, DroppedBodyFallsBySemiImplicitSteps) {
  physicsworld* w = world();
  // Mass 1, centre of mass at the origin, then the identity as the 3 x 3 inertia matrix.
  const float unit[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  dxBody* falling = odephys_body_create(w->simulation);
  dxBody* floating = odephys_body_create(w->simulation);
  dxBody* asleep = odephys_body_create(w->simulation);
  for (dxBody* b : {falling, floating, asleep}) ASSERT_EQ(odephys_body_set_mass_params(b, unit), 1);
  body_wake(falling);
  body_wake(floating);
  odephys_body_set_gravity(floating, 0);
  for (int i = 0; i < 30; ++i) frame(w, 0.033333335);
  EXPECT_EQ(w->step_count, 40);
  float x, y, z, vx, vy, vz;
  odephys_body_get_position(falling, &x, &y, &z);
  odephys_body_get_linear_velocity(falling, &vx, &vy, &vz);
  // Velocity is updated before position, so after n steps of h the drop is 9.81 * h * h * n(n + 1)
  // / 2. With n = 30 that is 465 * 9.81 * h * h, about 5.0685; moving first would give 435 in
  // place of 465, about 4.74.
  EXPECT_NEAR(y, -5.0685005, 1e-6);
  EXPECT_NEAR(vy, -9.8100005, 1e-6);
  EXPECT_EQ(x, 0);
  odephys_body_get_position(floating, &x, &y, &z);
  EXPECT_EQ(y, 0);
  odephys_body_get_position(asleep, &x, &y, &z);  // new bodies are disabled
  EXPECT_EQ(y, 0);
  // The disabled body counts too: the total covers existing bodies, not just moving ones.
  EXPECT_EQ(odephys_simulation_body_count(w->simulation), 3);
  for (dxBody* b : {falling, floating, asleep}) odephys_body_destroy(b);
  EXPECT_EQ(odephys_simulation_body_count(w->simulation), 0);
}

// Poses cross both ways: angles set on a body come back, and the rotation ODE integrates from a
// heading rate reads back as a heading.
TEST_F(PhysicsTest, BodyPosesCrossAsAngles) {
  physicsworld* w = world();
  dxBody* b = odephys_body_create(w->simulation);
  // Pitch stays within a quarter turn and the other angles within half a turn, since beyond those
  // ranges the same rotation can read back as a different triple.
  const struct {
    float roll, pitch, heading;
  } poses[] = {{0.1f, 0.2f, 0.3f}, {-2.0f, -1.2f, 2.9f}, {3.0f, 0.0f, -3.0f}};
  for (const auto& p : poses) {
    ASSERT_EQ(odephys_body_set_rotation(b, p.roll, p.pitch, p.heading), 1);
    float r, pi, h;
    odephys_body_get_rotation(b, &r, &pi, &h);
    EXPECT_NEAR(r, p.roll, 1e-6);
    EXPECT_NEAR(pi, p.pitch, 1e-6);
    EXPECT_NEAR(h, p.heading, 1e-6);
  }
  // The last pose of the loop is still set, so the heading must return to zero before the spin is
  // measured.
  odephys_body_set_rotation(b, 0, 0, 0);
  odephys_body_set_gravity(b, 0);
  body_wake(b);
  odephys_body_set_angular_velocity(b, 0, 0, 0.6f);
  for (int i = 0; i < 30; ++i) frame(w, 0.033333335);
  float r, p, h;
  odephys_body_get_rotation(b, &r, &p, &h);
  // Thirty steps at 0.6 rad/s cover one second, so about 0.6 rad; the tolerance is wider here than
  // for the direct round trip because the angle is integrated step by step.
  EXPECT_NEAR(h, 0.6 * 30 * 0.033333335, 1e-4);
  EXPECT_NEAR(r, 0, 1e-6);
  EXPECT_NEAR(p, 0, 1e-6);
  odephys_body_destroy(b);
}

}  // namespace
