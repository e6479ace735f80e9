// The rigid-body driver: angle and axis conversions, modes and qualities, the engine's mass
// record against bare ODE, geom construction and offsets, refusals of values ODE would abort on,
// and the transform re-mark that keeps moved offsets visible to collisions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "makegraph.h"
#include "physicstest.h"
#include "yorientation.h"

namespace {

using physicstest::PhysicsTest;
using physicstest::touched_by;

// Both are fed to setters that must refuse them. NaN compares false with everything, so a plain "x
// < 0" or "x > limit" test lets it through, which is why it is tried separately from infinity.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// R is filled row by row, so element (row, col) is R[row * 3 + col] and column 2 is R[2], R[5],
// R[8].
void rebuild(double r, double p, double h, double R[9]) { odephys_angles_to_matrix(r, p, h, R); }

TEST(DriverConversions, AnglesRoundTripGimbalRowsAndOrientationAgreement) {
  // The angles have a single answer only while pitch stays within pi/2 and the other two within
  // pi, so the rows keep to those ranges. 1.5707 is about 1e-4 short of pi/2 and tests precision
  // close to the singularity. The M_PI row also fixes the sign: a result of -pi would describe the
  // same turn but miss the tolerance by 2 pi.
  const double triples[][3] = {
      {0, 0, 0},          {0.3, 0.2, 0.1},     {-2.5, 1.2, 3.0},   {3.14159, -1.5, -3.1},
      {-0.01, 1.5707, 0}, {1.0, -1.5707, 2.0}, {M_PI, 0.7, M_PI},  {-1.9, -0.4, -0.0001},
  };
  for (const auto& t : triples) {
    double R[9], r, p, h;
    rebuild(t[0], t[1], t[2], R);
    odephys_matrix_to_angles(R, &r, &p, &h);
    EXPECT_NEAR(r, t[0], 1e-6) << t[0] << " " << t[1] << " " << t[2];
    EXPECT_NEAR(p, t[1], 1e-6);
    EXPECT_NEAR(h, t[2], 1e-6);
  }
  // At pitch +-pi/2 (and just past it, as ODE's orthonormalised matrices get) the angles stay
  // finite and rebuild the same matrix.
  struct Gimbal {
    // A nonzero nudge replaces R[5], which is -1 at pitch +pi/2. -1.0 - 2e-16 rounds to the next
    // double beyond -1, outside the domain of asin, so a conversion that passed it on unclamped
    // would yield NaN.
    double r, p, h, nudge;
  } rows[] = {{0.4, M_PI / 2, 1.1, 0}, {0.4, -M_PI / 2, 1.1, 0}, {-2.0, M_PI / 2, 0.5, -2e-16}};
  for (const auto& g : rows) {
    double R[9], r, p, h, back[9];
    rebuild(g.r, g.p, g.h, R);
    if (g.nudge != 0) R[5] = -1.0 + g.nudge;
    // At these pitches roll and heading turn about the same axis, so many pairs give one matrix.
    // The returned angles may therefore differ from g.r and g.h, and only the rebuilt matrix is
    // compared.
    odephys_matrix_to_angles(R, &r, &p, &h);
    ASSERT_TRUE(std::isfinite(r) && std::isfinite(p) && std::isfinite(h));
    rebuild(r, p, h, back);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], R[i], 1e-9) << g.p << " element " << i;
  }
  // The same rotation as the view maths: forward is column 2, up column 1.
  srand(1);
  // The remainders give roll and heading from -3.141 to 3.141 and pitch from -1.5 to 1.499, just
  // short of the singular pitch. The fixed seed keeps the sequence the same between runs on one C
  // library.
  for (int i = 0; i < 20; ++i) {
    const float r = static_cast<float>(rand() % 6283 - 3141) / 1000.0f;
    const float p = static_cast<float>(rand() % 3000 - 1500) / 1000.0f;
    const float h = static_cast<float>(rand() % 6283 - 3141) / 1000.0f;
    YOrientation o;
    orientation_init(&o);
    orientation_rotate(&o, r, p, h);
    // The f and u vectors are compared only after this call has refreshed them from the rotation.
    orientation_update_vectors(&o);
    double R[9];
    rebuild(r, p, h, R);
    EXPECT_NEAR(o.fx, R[2], 1e-5);
    EXPECT_NEAR(o.fy, R[5], 1e-5);
    EXPECT_NEAR(o.fz, R[8], 1e-5);
    EXPECT_NEAR(o.ux, R[1], 1e-5);
    EXPECT_NEAR(o.uy, R[4], 1e-5);
    EXPECT_NEAR(o.uz, R[7], 1e-5);
  }
}

// Angular velocity goes in as roll, pitch, heading. A heading rate of 1 must arrive on ODE's y
// axis and come back through the engine's getter as the third value again.
TEST_F(PhysicsTest, AngularVelocityAndTorqueAxes) {
  physicsworld* w = world();
  dxBody* b = odephys_body_create(w->simulation);
  ASSERT_TRUE(b);
  ASSERT_EQ(odephys_body_set_angular_velocity(b, 0, 0, 1), 1);
  const dReal* av = dBodyGetAngularVel(b);
  EXPECT_EQ(av[0], 0);
  EXPECT_EQ(av[1], 1);
  EXPECT_EQ(av[2], 0);
  float r, p, h;
  odephys_body_get_angular_velocity(b, &r, &p, &h);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(h, 1);
  // Torques cross as (c, b, a): the third value turns about ODE's x, the first about z.
  struct {
    // The axis is the ODE component expected to spin: (0, 0, 1) gives axis 0, (1, 0, 0) gives axis
    // 2, and the middle value stays on axis 1.
    float a, b, c;
    int axis;
  } torques[] = {{0, 0, 1, 0}, {1, 0, 0, 2}, {0, 1, 0, 1}};
  for (const auto& t : torques) {
    // The same body serves all three rows, so the spin left by the previous torque has to be
    // cleared or it would show up on a wrong axis. The body must also be enabled, because ODE does
    // not integrate disabled bodies.
    odephys_body_set_angular_velocity(b, 0, 0, 0);
    odephys_body_set_gravity(b, 0);
    odephys_body_set_enabled(b, 1);
    ASSERT_EQ(odephys_body_add_torque(b, t.a, t.b, t.c), 1);
    ASSERT_EQ(simulation_step(w->simulation, 0.1f, P_STEP_QUALITY_HIGH), 1);
    const dReal* v = dBodyGetAngularVel(b);
    for (int i = 0; i < 3; ++i) {
      // A unit torque over 0.1 s on ODE's default unit inertia gives about 0.1 rad/s, well above
      // the 0.01 bound, while the other two axes must stay at practically zero.
      if (i == t.axis)
        EXPECT_GT(v[i], 0.01) << t.axis;
      else
        EXPECT_NEAR(v[i], 0, 1e-12) << t.axis;
    }
  }
  odephys_body_destroy(b);
}

TEST_F(PhysicsTest, CollisionModesAndStepQualities) {
  dxGeom* g = odephys_geom_new_sphere(1, nullptr, nullptr);
  ASSERT_TRUE(g);
  // Each row sets the mode "from" first because the outcome of an undefined mode depends on it.
  // Modes 1 and 99 still become the category bits and the reported mode, but the collide mask is
  // 62 when coming from SOLID and 0 when coming from GHOST. The mask is a sum of categories: 62 is
  // 2 + 4 + 8 + 16 + 32, and 30 leaves out 32.
  struct {
    int32_t from, mode;
    unsigned long category, collide;
    int32_t result;
  } rows[] = {
      {P_GEOMC_SOLID, 2, 2, 62, 1},  {P_GEOMC_SOLID, 4, 4, 30, 1},  {P_GEOMC_SOLID, 8, 8, 30, 1},
      {P_GEOMC_SOLID, 16, 16, 30, 1}, {P_GEOMC_SOLID, 32, 32, 2, 1}, {P_GEOMC_SOLID, 64, 64, 0, 1},
      {P_GEOMC_SOLID, 1, 1, 62, 0},  {P_GEOMC_GHOST, 99, 99, 0, 0},
  };
  for (const auto& row : rows) {
    odephys_geom_set_collision_mode(g, row.from);
    // Clearing here, after the starting mode is set, makes the count below belong to the row's own
    // call.
    log_.clear();
    EXPECT_EQ(odephys_geom_set_collision_mode(g, row.mode), row.result) << row.mode;
    EXPECT_EQ(dGeomGetCategoryBits(g), row.category) << row.mode;
    EXPECT_EQ(dGeomGetCollideBits(g), row.collide) << row.mode;
    EXPECT_EQ(odephys_geom_get_collision_mode(g), row.mode);
    EXPECT_EQ(log_.count("set a geom to undefined collision mode " + std::to_string(row.mode)),
              row.result ? 0 : 1);
  }
  odephys_geom_destroy(g);

  physicsworld* w = world();
  // Indexed by quality, so quality 3 must run 12 iterations.
  const int want[] = {1, 2, 4, 12, 25, 60};
  for (int32_t q = 0; q <= 5; ++q) {
    // The CFM is spoiled before each step, so reading 0 afterwards proves that the step itself
    // sets it and does not rely on a value left from world creation.
    dWorldSetCFM(w->simulation, 0.5);
    ASSERT_EQ(simulation_step(w->simulation, 1.0f / 30.0f, q), 1);
    EXPECT_EQ(dWorldGetQuickStepNumIterations(w->simulation), want[q]);
    EXPECT_EQ(dWorldGetCFM(w->simulation), 0);
    EXPECT_DOUBLE_EQ(dWorldGetContactSurfaceLayer(w->simulation), 0.03);
  }
  // An unknown quality steps with 4 iterations and says so at each step, 50 times.
  log_.clear();
  // Qualities 7 (51 times) and -1 (once) are both unknown, which makes 52 complaints, of which
  // only 50 may reach the log.
  for (int i = 0; i < 52; ++i) simulation_step(w->simulation, 1.0f / 30.0f, i < 51 ? 7 : -1);
  EXPECT_EQ(dWorldGetQuickStepNumIterations(w->simulation), 4);
  std::vector<std::string> origins;
  for (const auto& l : log_.lines())
    if (l.message == "Unknown step quality enum used for simulation_step.") origins.push_back(l.origin);
  ASSERT_EQ(origins.size(), 50u);
  // rfind with position 0 is a starts-with test. The 49th line still has the plain origin, and the
  // 50th carries the "(final)@" prefix that marks the last one let through.
  EXPECT_EQ(origins[48].rfind("physics/ode", 0), 0u) << origins[48];
  EXPECT_EQ(origins[49].rfind("(final)@physics/ode", 0), 0u) << origins[49];
}

TEST_F(PhysicsTest, MassRecordAgainstBareOde) {
  physicsworld* w = world();
  dxBody* b = odephys_body_create(w->simulation);
  ASSERT_TRUE(b);
  // A reference into the body's own record, so it shows the result of each later call without
  // being fetched again. It must not be used once the body is destroyed.
  const odephys_mass& rec = odephys_body_get_data(b)->mass;
  dMass ode;
  // A new body: zero in the engine, ODE's own default of 1.
  EXPECT_EQ(odephys_body_set_zero_mass(b), 1);
  EXPECT_EQ(odephys_body_get_mass(b), 0);
  dBodyGetMass(b, &ode);
  EXPECT_EQ(ode.mass, 1);

  // A sphere off the origin: the record keeps the centre, ODE gets the same mass and I at c = 0.
  const float at_x[3] = {1, 0, 0};
  // Density 2 and radius 0.5 give 2 * 4/3 * pi * 0.125 = 1.0471976.
  ASSERT_EQ(odephys_body_add_sphere_mass(b, 2, 0.5f, nullptr, at_x), 1);
  EXPECT_NEAR(rec.mass, 1.0471976, 1e-6);
  EXPECT_DOUBLE_EQ(rec.c[0], 1);
  dBodyGetMass(b, &ode);
  EXPECT_DOUBLE_EQ(ode.mass, rec.mass);
  EXPECT_EQ(ode.c[0], 0);
  // ODE pads each matrix row to four values while the record packs three, so element (1, 2) is
  // I[6] in ODE and I[5] in the record.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(ode.I[i * 4 + j], rec.I[i * 3 + j]);

  // A rotated, moved box equals the bare construction.
  odephys_body_set_zero_mass(b);
  const float q[3] = {0.3f, 0.2f, 0.1f}, p[3] = {0, 1, 0};
  // Density comes first, then the sides, so the mass is 1 * 1 * 2 * 3 = 6.
  ASSERT_EQ(odephys_body_add_box_mass(b, 1, 1, 2, 3, q, p), 1);
  dMass want, box;
  dMassSetZero(&want);
  dMassSetBox(&box, 1, 1, 2, 3);
  double R9[9];
  odephys_angles_to_matrix(q[0], q[1], q[2], R9);
  // dMatrix3 has four values to a row, so a zero is put after each three taken from the packed
  // matrix.
  dMatrix3 R = {R9[0], R9[1], R9[2], 0, R9[3], R9[4], R9[5], 0, R9[6], R9[7], R9[8], 0};
  // Rotation has to come before translation. dMassRotate turns about the body's origin, so doing
  // it second would swing the centre away from (0, 1, 0).
  dMassRotate(&box, R);
  dMassTranslate(&box, 0, 1, 0);
  dMassAdd(&want, &box);
  EXPECT_NEAR(rec.mass, want.mass, 1e-12);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(rec.c[i], want.c[i], 1e-12);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(rec.I[i * 3 + j], want.I[i * 4 + j], 1e-12);
  }

  // Values ODE would refuse stay in the record only; ODE keeps its last valid mass.
  dBodyGetMass(b, &ode);
  const double last = ode.mass;
  struct {
    // The order is mass, centre x, y, z, then the inertia matrix row by row: 1 + 3 + 9 values. The
    // rows try a zero mass, a negative mass and a negative first diagonal element.
    float params[13];
  } bad[] = {
      {{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {{-2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {{1, 0.5f, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0, 1}},  // not positive definite, c != 0
  };
  for (const auto& m : bad) {
    ASSERT_EQ(odephys_body_set_mass_params(b, m.params), 1);
    // The call succeeds and the record takes even a mass of -2. The engine's mass and ODE's can
    // therefore differ, and code that needs the simulated mass cannot read it from the record.
    EXPECT_FLOAT_EQ(odephys_body_get_mass(b), m.params[0]);
    dBodyGetMass(b, &ode);
    EXPECT_EQ(ode.mass, last);
  }
  // Re-centring works on a zero record.
  const float zero_c[13] = {0, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  odephys_body_set_mass_params(b, zero_c);
  float c[3];
  // The call hands back the centre as it was, 0.5, and leaves the record's centre at 0. It has to
  // succeed with mass 0 as well, so its result may not depend on dividing by the mass.
  ASSERT_EQ(odephys_body_centre_mass(b, c), 1);
  EXPECT_EQ(c[0], 0.5f);
  EXPECT_EQ(rec.c[0], 0);

  // Nothing added for density 0 (and no ODE message); refusals leave the record alone.
  odephys_body_set_zero_mass(b);
  log_.clear();
  // A zero density or a zero box side counts as success that adds nothing, unlike the negative,
  // infinite and NaN values below, which return 0.
  EXPECT_EQ(odephys_body_add_sphere_mass(b, 0, 1, nullptr, nullptr), 1);
  EXPECT_EQ(odephys_body_add_box_mass(b, 1, 0, 1, 1, nullptr, nullptr), 1);
  EXPECT_EQ(rec.mass, 0);
  EXPECT_EQ(log_.count("ODE Message"), 0);
  // The position is finite but beyond the accepted range. With the calls below this makes three
  // sphere refusals (density -1, NaN radius, far position) and two for the box (infinite side, NaN
  // rotation), the counts checked in the log.
  const float far_p[3] = {2e6f, 0, 0}, nan_q[3] = {kNaN, 0, 0};
  EXPECT_EQ(odephys_body_add_sphere_mass(b, -1, 1, nullptr, nullptr), 0);
  EXPECT_EQ(odephys_body_add_sphere_mass(b, 1, kNaN, nullptr, nullptr), 0);
  EXPECT_EQ(odephys_body_add_box_mass(b, 1, 1, kInf, 1, nullptr, nullptr), 0);
  EXPECT_EQ(odephys_body_add_box_mass(b, 1, 1, 1, 1, nan_q, nullptr), 0);
  EXPECT_EQ(odephys_body_add_sphere_mass(b, 1, 1, nullptr, far_p), 0);
  // The same call that accepted finite but unphysical values above refuses a NaN, here in the
  // first diagonal element of the inertia.
  const float nan_params[13] = {1, 0, 0, 0, kNaN, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(odephys_body_set_mass_params(b, nan_params), 0);
  EXPECT_EQ(rec.mass, 0);
  EXPECT_EQ(log_.count("odephys_body_add_sphere_mass: refused a non-finite or out-of-range value"), 3);
  EXPECT_EQ(log_.count("odephys_body_add_box_mass: refused"), 2);
  EXPECT_EQ(log_.count("odephys_body_set_mass_params: refused"), 1);
  odephys_body_destroy(b);
}

TEST_F(PhysicsTest, GeomDefaultsRaysOffsetsAndSurfaces) {
  const float rot[3] = {0.1f, 0.2f, 0.3f}, pos[3] = {1, 2, 3};
  // The ray takes its start (1, 2, 3) and then a vector (0, 3, 4), not an end point. The order of
  // this array matches kinds below, and the plane is kept last so that "i < 3" selects the geoms
  // that have an offset.
  dxGeom* geoms[] = {odephys_geom_new_sphere(1, rot, pos), odephys_geom_new_box(1, 2, 3, nullptr, nullptr),
                     odephys_geom_new_ray(1, 2, 3, 0, 3, 4), odephys_geom_new_plane(0, 1, 0, 0)};
  const int32_t kinds[] = {3, 2, 5, 1};
  for (int i = 0; i < 4; ++i) {
    dxGeom* g = geoms[i];
    ASSERT_TRUE(g) << i;
    EXPECT_EQ(odephys_geom_kind(g), kinds[i]);
    EXPECT_TRUE(yhandle_is(g, YHANDLE_GEOM));
    EXPECT_EQ(dGeomGetCategoryBits(g), 2u);
    EXPECT_EQ(dGeomGetCollideBits(g), 62u);
    float f;
    int32_t inf, el;
    ASSERT_EQ(odephys_geom_get_surface(g, &f, &inf, &el), 1);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(inf, 0);
    // The default byte is 128, one more than the 127 that setting an elasticity of 0.5 gives
    // further down.
    EXPECT_EQ(el, 128);
    const geomlink* l = odephys_geom_get_link(g);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->owner, nullptr);
    EXPECT_EQ(l->resource_node, nullptr);
    EXPECT_EQ(l->probe_tag, 0);
    EXPECT_EQ(dGeomGetSpace(g), nullptr);
    EXPECT_EQ(odephys_geom_get_body(g), nullptr);
    if (i < 3) {
      EXPECT_EQ(dGeomGetClass(g), dGeomTransformClass);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      // With cleanup on, destroying the wrapper also destroys the geom inside it. With info on,
      // contacts name the wrapper, which is the pointer the engine hands out and holds its records
      // for.
      EXPECT_EQ(dGeomTransformGetCleanup(g), 1);
      EXPECT_EQ(dGeomTransformGetInfo(g), 1);
#pragma GCC diagnostic pop
    }
  }
  // The sphere's offset pose reads back.
  float x, y, z;
  ASSERT_EQ(odephys_geom_get_offset_position(geoms[0], &x, &y, &z), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 3);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The offset pose belongs to the enclosed geom, so the rotation is read from there. It is an ODE
  // matrix with four values to a row: IR[6] matches R[5].
  const dReal* IR = dGeomGetRotation(dGeomTransformGetGeom(geoms[0]));
  dVector3 start, dir;
  dGeomRayGet(dGeomTransformGetGeom(geoms[2]), start, dir);
  EXPECT_DOUBLE_EQ(dGeomRayGetLength(dGeomTransformGetGeom(geoms[2])), 5);
#pragma GCC diagnostic pop
  double R[9];
  odephys_angles_to_matrix(rot[0], rot[1], rot[2], R);
  EXPECT_NEAR(IR[1 * 4 + 2], R[5], 1e-12);
  EXPECT_NEAR(IR[0 * 4 + 1], R[1], 1e-12);
  // ODE stores a unit direction and a separate length, so (0, 3, 4) becomes (0, 0.6, 0.8) with
  // length 5.
  EXPECT_NEAR(dir[1], 0.6, 1e-12);
  EXPECT_NEAR(dir[2], 0.8, 1e-12);
  EXPECT_EQ(start[0], 1);
  // Planes carry no offset pose.
  log_.clear();
  // Setting and getting each return 0 and log their own line. ElementsAre then requires exactly
  // these three messages in call order, trailing spaces included.
  EXPECT_EQ(odephys_geom_set_offset_position(geoms[3], 1, 1, 1), 0);
  EXPECT_EQ(odephys_geom_get_offset_position(geoms[3], &x, &y, &z), 0);
  EXPECT_EQ(odephys_geom_set_offset_rotation(geoms[3], 1, 1, 1), 0);
  std::vector<std::string> said;
  for (const auto& l : log_.lines()) said.push_back(l.message);
  EXPECT_THAT(said, ::testing::ElementsAre("(tried to set pos-transform for nontransformable geom.) ",
                                           "(tried to get pos-transform for nontransformable geom.) ",
                                           "(tried to set rot-transform for nontransformable geom.) "));
  // A zero-direction ray points up with length 0.
  dxGeom* up = odephys_geom_new_ray(0, 0, 0, 0, 0, 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  dGeomRayGet(dGeomTransformGetGeom(up), start, dir);
  EXPECT_EQ(dGeomRayGetLength(dGeomTransformGetGeom(up)), 0);
#pragma GCC diagnostic pop
  EXPECT_EQ(dir[1], 1);
  odephys_geom_destroy(up);
  // Surface values, clamped.
  const struct {
    float e;
    // The value is clamped to 0..1, scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so
    // 127, 0.999 gives 254.7 and so 254. NaN ends up as 0.
    int32_t byte;
  } elastic[] = {{1.0f, 255}, {0.5f, 127}, {0.999f, 254}, {2, 255}, {-1, 0}, {kNaN, 0}};
  for (const auto& row : elastic) {
    float f;
    int32_t inf, el;
    odephys_geom_set_elasticity(geoms[1], row.e);
    odephys_geom_get_surface(geoms[1], &f, &inf, &el);
    EXPECT_EQ(el, row.byte) << row.e;
  }
  const struct {
    // Negative and NaN friction become 0, and infinity becomes FLT_MAX, so the stored number stays
    // finite. Unlimited friction is a separate flag.
    float in, out;
  } friction[] = {{0.5f, 0.5f}, {-3, 0}, {kNaN, 0}, {kInf, FLT_MAX}};
  for (const auto& row : friction) {
    float f;
    int32_t inf, el;
    odephys_geom_set_friction(geoms[1], row.in);
    // Any 7 passed in must read back as 1, so the flag is stored as a plain yes or no.
    odephys_geom_set_infinite_friction(geoms[1], 7);
    odephys_geom_get_surface(geoms[1], &f, &inf, &el);
    EXPECT_EQ(f, row.out) << row.in;
    EXPECT_EQ(inf, 1);
  }
  for (dxGeom* g : geoms) odephys_geom_destroy(g);
}

TEST_F(PhysicsTest, AbortingInputsAreRefused) {
  // Compared again after the refusals, so that a constructor which gave up half-way without
  // releasing its geom would be noticed.
  const int32_t geoms_before = yhandle_live_count(YHANDLE_GEOM);
  const float nan3[3] = {kNaN, 0, 0}, far3[3] = {0, -1.5e6f, 0};
  const struct {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the NaN and far-away
    // vectors are passed in as arguments a and b.
    dxGeom* (*make)(const float* a, const float* b);
  } makers[] = {
      {"odephys_geom_new_sphere", [](const float*, const float*) { return odephys_geom_new_sphere(-1, nullptr, nullptr); }},
      {"odephys_geom_new_sphere", [](const float*, const float*) { return odephys_geom_new_sphere(kNaN, nullptr, nullptr); }},
      {"odephys_geom_new_sphere", [](const float*, const float*) { return odephys_geom_new_sphere(kInf, nullptr, nullptr); }},
      {"odephys_geom_new_sphere", [](const float* n, const float*) { return odephys_geom_new_sphere(1, n, nullptr); }},
      {"odephys_geom_new_sphere", [](const float*, const float* f) { return odephys_geom_new_sphere(1, nullptr, f); }},
      {"odephys_geom_new_box", [](const float*, const float*) { return odephys_geom_new_box(1, -2, 1, nullptr, nullptr); }},
      {"odephys_geom_new_ray", [](const float*, const float*) { return odephys_geom_new_ray(0, 0, 0, kNaN, 1, 0); }},
      {"odephys_geom_new_ray", [](const float*, const float*) { return odephys_geom_new_ray(0, kInf, 0, 0, 1, 0); }},
      {"odephys_geom_new_ray", [](const float*, const float*) { return odephys_geom_new_ray(2e6f, 0, 0, 0, 1, 0); }},
      {"odephys_geom_new_plane", [](const float*, const float*) { return odephys_geom_new_plane(0, 0, 0, 1); }},
      {"odephys_geom_new_plane", [](const float*, const float*) { return odephys_geom_new_plane(0, kNaN, 0, 1); }},
  };
  for (const auto& m : makers) {
    log_.clear();
    EXPECT_EQ(m.make(nan3, far3), nullptr) << m.what;
    EXPECT_EQ(log_.count(std::string(m.what) + ": refused a non-finite or out-of-range value"), 1)
        << m.what;
  }
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOM), geoms_before);

  // Bodies: nothing non-finite or far out reaches ODE; the world still steps and collides.
  physicsworld* w = world();
  dxBody* b = odephys_body_create(w->simulation);
  // From here one body with a geom in the world space takes all the bad values, so that the step
  // and the collision pass afterwards run on exactly the object they were aimed at.
  dxGeom* g = odephys_geom_new_sphere(0.001f, nullptr, nullptr);
  odephys_geom_set_body(g, b);
  odephys_space_add_geom(w->space, g);
  odephys_body_set_enabled(b, 1);
  EXPECT_EQ(odephys_body_set_position(b, kNaN, 0, 0), 0);
  EXPECT_EQ(odephys_body_set_position(b, 0, 0, 1.0e6f * 1.5f), 0);
  EXPECT_EQ(odephys_body_set_rotation(b, 0, kNaN, 0), 0);
  EXPECT_EQ(odephys_body_set_linear_velocity(b, kInf, 0, 0), 0);
  EXPECT_EQ(odephys_body_set_angular_velocity(b, 0, 0, kNaN), 0);
  EXPECT_EQ(odephys_body_add_force(b, kNaN, 0, 0), 0);
  EXPECT_EQ(odephys_body_add_torque(b, 0, kInf, 0), 0);
  EXPECT_EQ(odephys_geom_set_offset_position(g, 0, kNaN, 0), 0);
  EXPECT_EQ(odephys_geom_set_offset_position(g, 2e6f, 0, 0), 0);
  EXPECT_EQ(odephys_geom_set_offset_rotation(g, kInf, 0, 0), 0);
  // A geom cannot join a second space, nor leave one it is not in.
  dxSpace* other = odephys_hashspace_create();
  // The geom is still in the world's space, so both calls on the other space must fail and leave
  // its membership unchanged.
  EXPECT_EQ(odephys_space_add_geom(other, g), 0);
  EXPECT_EQ(odephys_space_remove_geom(other, g), 0);
  // Steps of no length are refused.
  for (float s : {0.0f, -1.0f, kNaN}) EXPECT_EQ(simulation_step(w->simulation, s, 3), 0) << s;
  EXPECT_EQ(simulation_step(w->simulation, 1.0f / 30.0f, 3), 1);
  // The callback does nothing because the pass itself is the check: ODE brings the bounding boxes
  // of moved geoms up to date here, and a NaN position would surface in them.
  dSpaceCollide(reinterpret_cast<dSpaceID>(w->space), nullptr, [](void*, dGeomID, dGeomID) {});
  // Finite extremes pass and step (the pass that stops bodies that flew off comes with
  // collisions).
  EXPECT_EQ(odephys_body_set_linear_velocity(b, 1e30f, 0, 0), 1);
  EXPECT_EQ(odephys_body_add_force(b, 0, 1e30f, 0), 1);
  EXPECT_EQ(odephys_body_add_torque(b, 1e30f, 0, 0), 1);
  dxGeom* huge = odephys_geom_new_sphere(1e30f, nullptr, nullptr);
  ASSERT_TRUE(huge);
  odephys_space_add_geom(w->space, huge);
  EXPECT_EQ(simulation_step(w->simulation, 1.0f / 30.0f, 3), 1);
  // There is no lower bound on the step beyond being greater than zero, so 1e-30 passes.
  EXPECT_EQ(simulation_step(w->simulation, 1e-30f, 3), 1);
  for (const char* fn : {"odephys_body_set_position", "odephys_body_set_rotation",
                         "odephys_body_set_linear_velocity", "odephys_body_set_angular_velocity",
                         "odephys_body_add_force", "odephys_body_add_torque",
                         "odephys_geom_set_offset_position", "odephys_geom_set_offset_rotation",
                         "simulation_step"})
    EXPECT_GE(log_.count(std::string(fn) + ": refused a non-finite or out-of-range value"), 1) << fn;
  EXPECT_EQ(log_.count("odephys_space_add_geom: the geom is missing or already in a space"), 1);
  EXPECT_EQ(log_.count("odephys_space_remove_geom: the geom is not in that space"), 1);
  odephys_space_destroy(other);
  odephys_geom_destroy(huge);
  odephys_geom_destroy(g);
  odephys_body_destroy(b);
}

// A bodyless transform moved into a probe is seen by the next pass, and moved away is not.
TEST_F(PhysicsTest, MovedOffsetsReachCollisions) {
  physicsworld* w = world();
  dxGeom* s = odephys_geom_new_sphere(0.5f, nullptr, nullptr);
  odephys_space_add_geom(w->space, s);
  dGeomID probe = dCreateSphere(nullptr, 0.5);
  dGeomSetPosition(probe, 10, 0, 0);
  // This first pass matters: it lets ODE work out and keep the sphere's bounding box at the
  // origin. Without it the move below could be seen even if the wrapper were never marked as
  // changed.
  EXPECT_TRUE(touched_by(probe, reinterpret_cast<dSpaceID>(w->space)).empty());
  // The centres are now 0.2 apart with radii adding up to 1, so they overlap. At -10 they are 20
  // apart.
  odephys_geom_set_offset_position(s, 10, 0.2f, 0);
  EXPECT_EQ(touched_by(probe, reinterpret_cast<dSpaceID>(w->space)), std::set<dGeomID>({s}));
  odephys_geom_set_offset_position(s, -10, 0, 0);
  EXPECT_TRUE(touched_by(probe, reinterpret_cast<dSpaceID>(w->space)).empty());
  // On a body too.
  dxBody* b = odephys_body_create(w->simulation);
  // The geom leaves the space before it is given a body and joins it again afterwards. Its offset
  // of -10 is kept and now counts from the body, which sits at the origin.
  odephys_space_remove_geom(w->space, s);
  odephys_geom_set_body(s, b);
  odephys_space_add_geom(w->space, s);
  EXPECT_TRUE(touched_by(probe, reinterpret_cast<dSpaceID>(w->space)).empty());
  odephys_geom_set_offset_position(s, 10, 0, 0.1f);
  EXPECT_EQ(touched_by(probe, reinterpret_cast<dSpaceID>(w->space)), std::set<dGeomID>({s}));
  dGeomDestroy(probe);
  odephys_geom_destroy(s);
  odephys_body_destroy(b);
}

TEST_F(PhysicsTest, StartUpNestsAndWorldsNeedIt) {
  dxGeom* g = odephys_geom_new_sphere(1, nullptr, nullptr);
  // The fixture has already started the driver, so this is a second, nested start. The first
  // shutdown only undoes this one and the driver stays ready; the second really stops it.
  ASSERT_EQ(physics_init(), 1);
  EXPECT_EQ(physics_shutdown(), 1);
  EXPECT_EQ(odephys_is_ready(), 1);
  EXPECT_EQ(physics_shutdown(), 1);
  EXPECT_EQ(odephys_is_ready(), 0);
  // The detach hooks are gone: a RESOURCE node released now drops its back-reference itself
  // and the geom's record is left as it was.
  graphnode* r = makegraphResourceNode();
  geomlink_set_resource_node(g, r);
  graphnodeUnref(r);
  graphnodeDestroyPending();
  geomlink* link = odephys_geom_get_link(g);
  // The node has been released, so this pointer may only be compared, never followed. It is
  // cleared by hand on the next line so that destroying the geom at the end does not meet it.
  EXPECT_EQ(link->resource_node, r);
  link->resource_node = nullptr;
  log_.clear();
  EXPECT_EQ(physicsworld_new(nullptr), nullptr);
  EXPECT_EQ(log_.count("the physics driver is not started"), 1);
  // Brings the count of starts back to one. The log was cleared just before, so the driver line
  // counted below comes from this start.
  ASSERT_EQ(physics_init(), 1);
  EXPECT_EQ(log_.count("Simulation: Using 'Open Dynamics Engine' driver."), 1);
  physicsworld* w = world();
  ASSERT_TRUE(w);
  EXPECT_EQ(simulation_step(w->simulation, 0.1f, 3), 1);
  // This geom was made before the driver stopped and is destroyed after it was started again, so a
  // restart must leave existing geoms usable.
  odephys_geom_destroy(g);
}

// A death test matches what the dying process writes to stderr, so log records have to be copied
// there to be seen.
int stderr_sink(const YLogRecord* rec) {
  fprintf(stderr, "%s\n", rec->message);
  return 1;
}

TEST_F(PhysicsTest, OdeAssertionIsLoggedBeforeTheProcessDies) {
  // In this style the child process runs the test again from its beginning, so it builds its own
  // world, body and plane before reaching the statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  physicsworld* w = world();
  dxBody* b = odephys_body_create(w->simulation);
  dxGeom* plane = odephys_geom_new_plane(0, 1, 0, 0);
  // The sink is added inside the statement, so only the child gets it. A plane has no position in
  // ODE and cannot be attached to a body, which trips the assertion. The last argument is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        ylog_add_sink(stderr_sink);
        dGeomSetBody(plane, b);
      },
      "ODE INTERNAL ERROR 2: geom must be placeable in dGeomSetBody\\(\\)");
  // The statement never ran in the parent, so its plane and body are still intact and unattached,
  // and have to be released here.
  odephys_geom_destroy(plane);
  odephys_body_destroy(b);
}

}  // namespace
