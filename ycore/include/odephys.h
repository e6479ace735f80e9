// The rigid-body driver layer: the only code that calls ODE. ODE's dWorldID, dGeomID, dSpaceID
// and dBodyID are pointers to these, so engine headers need no <ode/ode.h>. Engine values are
// float; the driver widens them to ODE's double and back.
//
// Every value that reaches ODE is checked first (ODE aborts the process on misuse): positions,
// offsets and ray origins finite and within +-1e6 per component; velocities, forces, torques,
// angles and plane coefficients finite; sizes finite and >= 0; plane normals non-zero. A refused
// call logs "<function>: refused a non-finite or out-of-range value" and returns 0 (none for
// constructors).
//
// Angles are (roll, pitch, heading): R = Ry(heading) * Rx(pitch) * Rz(roll). Angular velocities
// cross as (roll, pitch, heading) rates, which are ODE's (z, x, y); a torque (a, b, c) reaches
// ODE as (c, b, a).
#pragma once
#include <cmath>
#include <cstdint>

struct dxWorld;
struct dxGeom;
struct dxSpace;
struct dxBody;
struct bodydata;
struct geomlink;
struct contactreport;

// The collision pass's report handler (its result is ignored).
typedef int (*physics_contact_handler_fn)(contactreport* report);

// One contact point in world coordinates, as ODE reports it.
struct contactpoint {
  float x, y, z;
  float nx, ny, nz;
  float depth;
};

// What the collision pass hands its handler for one reported pair; valid during the call.
struct contactreport {
  dxBody* body1;
  dxBody* body2;
  dxGeom* geom1;  // in the order ODE offered them
  dxGeom* geom2;
  int32_t cmode1, cmode2;
  int32_t position_only;  // 1 when one side is a ray
  int32_t num_contacts;   // 1..9
  contactpoint* contacts;
};

// The driver's value rules, for callers that refuse a value before making anything.
constexpr double ODEPHYS_POSITION_LIMIT = 1e6;
inline bool odephys_position_ok(float v) {
  return std::isfinite(v) && std::fabs(v) <= ODEPHYS_POSITION_LIMIT;
}

// Collision modes (category bits) and step qualities.
enum : int32_t {
  P_GEOMC_UNDEF = 1,
  P_GEOMC_SOLID = 2,
  P_GEOMC_BUBBLE = 4,
  P_GEOMC_MOTIONSENSOR = 8,
  P_GEOMC_SENSOR = 16,
  P_GEOMC_COSMETIC = 32,
  P_GEOMC_GHOST = 64,
};
enum : int32_t {
  P_STEP_QUALITY_VERYLOW = 0,
  P_STEP_QUALITY_LOW = 1,
  P_STEP_QUALITY_MEDIUM = 2,
  P_STEP_QUALITY_HIGH = 3,
  P_STEP_QUALITY_VERYHIGH = 4,
  P_STEP_QUALITY_EXTREME = 5,
};
// odephys_geom_kind results.
enum : int32_t {
  ODEPHYS_GEOM_OTHER = 1,
  ODEPHYS_GEOM_BOX = 2,
  ODEPHYS_GEOM_SPHERE = 3,
  ODEPHYS_GEOM_RAY = 5,
};

// A body's mass as the engine keeps it: total mass, centre c in body axes, inertia I about the
// body origin (row by row). ODE only ever gets a copy with c = 0 that passes its own check.
struct odephys_mass {
  double mass;
  double c[3];
  double I[9];
};

// More of the driver's value rules: sizes and densities finite and >= 0; velocities, forces,
// torques and angles finite.
inline bool odephys_size_ok(float v) { return std::isfinite(v) && v >= 0; }
inline bool odephys_finite3_ok(float x, float y, float z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}
inline bool odephys_position3_ok(float x, float y, float z) {
  return odephys_position_ok(x) && odephys_position_ok(y) && odephys_position_ok(z);
}

// Start-up nests: only the first init and the last shutdown reach ODE.
int32_t odephys_init();
int32_t odephys_shutdown();
int32_t odephys_is_ready();

// A world with gravity (0, -9.81, 0) and its body list. None when the driver is not started.
dxWorld* odephys_simulation_create();
// Refuses (0) a world that still has bodies.
int32_t odephys_simulation_destroy(dxWorld* sim);
int32_t odephys_simulation_body_count(dxWorld* sim);
// One solver step with the quality's iteration count; empties the contact group.
int32_t simulation_step(dxWorld* sim, float step, int32_t quality);
// Bodies alive in every world (the tests' leak check).
int32_t odephys_live_body_count();

// Bodies. A new body is disabled, at the origin, unrotated; its engine mass record is zero.
dxBody* odephys_body_create(dxWorld* sim);
void odephys_body_destroy(dxBody* b);
int32_t odephys_body_set_position(dxBody* b, float x, float y, float z);
int32_t odephys_body_get_position(dxBody* b, float* x, float* y, float* z);
int32_t odephys_body_set_rotation(dxBody* b, float roll, float pitch, float heading);
int32_t odephys_body_get_rotation(dxBody* b, float* roll, float* pitch, float* heading);
// The rotation's up and forward vectors in the order up x, up y, forward x, forward y, up z,
// forward z (no angles are derived).
int32_t odephys_body_get_axes(dxBody* b, float axes[6]);
// 1 when the position is finite and within +-limit per component and the rotation is finite.
int32_t odephys_body_within(dxBody* b, double limit);
int32_t odephys_body_set_linear_velocity(dxBody* b, float x, float y, float z);
int32_t odephys_body_get_linear_velocity(dxBody* b, float* x, float* y, float* z);
int32_t odephys_body_set_angular_velocity(dxBody* b, float roll, float pitch, float heading);
int32_t odephys_body_get_angular_velocity(dxBody* b, float* roll, float* pitch, float* heading);
int32_t odephys_body_add_force(dxBody* b, float x, float y, float z);
int32_t odephys_body_add_torque(dxBody* b, float a, float bb, float c);
int32_t odephys_body_set_zero_mass(dxBody* b);
float odephys_body_get_mass(dxBody* b);
// mass, centre x y z, inertia row by row.
int32_t odephys_body_set_mass_params(dxBody* b, const float params[13]);
// rot: (roll, pitch, heading) or none; pos: (x, y, z) or none; both relative to the body.
int32_t odephys_body_add_sphere_mass(dxBody* b, float density, float radius, const float* rot,
                                     const float* pos);
int32_t odephys_body_add_box_mass(dxBody* b, float density, float sx, float sy, float sz,
                                  const float* rot, const float* pos);
// Moves the mass centre to the body origin and the body by R*c; c (body axes) into out.
int32_t odephys_body_centre_mass(dxBody* b, float out[3]);
void odephys_body_set_data(dxBody* b, bodydata* d);
bodydata* odephys_body_get_data(dxBody* b);
int32_t odephys_body_set_enabled(dxBody* b, int32_t on);
int32_t odephys_body_is_enabled(dxBody* b);
int32_t odephys_body_set_gravity(dxBody* b, int32_t on);

// Spaces; none destroys its geoms. A geom (or space) already in a space is refused by add,
// and remove refuses one that is not in that space.
dxSpace* odephys_hashspace_create();
dxSpace* odephys_simplespace_create();
void odephys_space_destroy(dxSpace* s);
int32_t odephys_space_add_geom(dxSpace* s, dxGeom* g);
int32_t odephys_space_add_space(dxSpace* s, dxSpace* inner);
int32_t odephys_space_remove_geom(dxSpace* s, dxGeom* g);
int32_t odephys_space_remove_space(dxSpace* s, dxSpace* inner);
// The space a geom is in, or none.
dxSpace* odephys_geom_get_space(dxGeom* g);

// Geoms: planes bare, spheres, boxes and rays inside a transform, which is the handle. Every new
// geom is SOLID with friction 0, no infinite friction and elasticity byte 128.
dxGeom* odephys_geom_new_plane(float a, float b, float c, float d);
dxGeom* odephys_geom_new_sphere(float radius, const float* rot, const float* pos);
dxGeom* odephys_geom_new_box(float sx, float sy, float sz, const float* rot, const float* pos);
dxGeom* odephys_geom_new_ray(float ox, float oy, float oz, float dx, float dy, float dz);
int32_t odephys_geom_kind(dxGeom* g);
// A plane is never attached: it stays static, with an ERROR line.
int32_t odephys_geom_set_body(dxGeom* g, dxBody* b);
dxBody* odephys_geom_get_body(dxGeom* g);
void odephys_geom_destroy(dxGeom* g);
int32_t odephys_geom_set_offset_position(dxGeom* g, float x, float y, float z);
int32_t odephys_geom_get_offset_position(dxGeom* g, float* x, float* y, float* z);
int32_t odephys_geom_set_offset_rotation(dxGeom* g, float roll, float pitch, float heading);
void odephys_geom_set_link(dxGeom* g, geomlink* link);
geomlink* odephys_geom_get_link(dxGeom* g);
// Elasticity is clamped to 0..1 (NaN as 0) and stored as trunc(e * 255); friction to
// 0..FLT_MAX (NaN as 0).
int32_t odephys_geom_set_elasticity(dxGeom* g, float e);
int32_t odephys_geom_set_friction(dxGeom* g, float f);
int32_t odephys_geom_set_infinite_friction(dxGeom* g, int32_t on);
int32_t odephys_geom_get_surface(dxGeom* g, float* friction, int32_t* infinite, int32_t* elasticity);
int32_t odephys_geom_set_collision_mode(dxGeom* g, int32_t mode);
int32_t odephys_geom_get_collision_mode(dxGeom* g);

// ---- Collision passes ----
// One pass of the near callback over space A against itself (A == B) or against B; contact
// joints go to the simulation's contact group. A pass keeps its own two-body joint count, so a
// pass started from a handler leaves the outer one's alone. While any pass runs, the calls ODE
// refuses on a locked space (body position and rotation, geom bodies, modes and offsets, space
// membership, destroys) are queued and made by odephys_run_deferred; reads see the old state.
int32_t odephys_collide(dxWorld* sim, dxSpace* a, dxSpace* b, physics_contact_handler_fn handler);
int32_t odephys_collide_geom(dxWorld* sim, dxSpace* a, dxGeom* b,
                             physics_contact_handler_fn handler);
// Passes running now (nested ones included).
int32_t odephys_collision_depth();
// 1 when a running pass belongs to another simulation than sim.
int32_t odephys_pass_of_other_world(dxWorld* sim);
// Makes the queued calls in order (nothing while a pass runs). Returns how many ran.
int32_t odephys_run_deferred();
// The contact surface of two geoms: ODE's contact mode, friction and bounce.
void odephys_contact_surface(dxGeom* g1, dxGeom* g2, int32_t* mode, double* mu, double* bounce);
// The first record of the world's body list (bodydata::next continues it).
bodydata* odephys_simulation_bodies(dxWorld* sim);

// R as 9 doubles, row by row, and back (finite for every matrix, gimbal rows included).
void odephys_angles_to_matrix(double roll, double pitch, double heading, double R[9]);
void odephys_matrix_to_angles(const double R[9], double* roll, double* pitch, double* heading);
