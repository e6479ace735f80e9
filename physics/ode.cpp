// The rigid-body driver over ODE (double precision, internal checks on: misuse aborts, so every
// value is checked here before ODE sees it).
#include "odephys.h"

#include <ode/ode.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "physicsnode.h"
#include "yhandles.h"
#include "ylog.h"

// Wraps ODE worlds, bodies, spaces and geoms in calls that check their input, log refusals and
// mostly return 1 or 0. Each frame runs in order: odephys_collide fills the shared contact group
// through near_callback and make_joints, the caller drains the queue with odephys_run_deferred,
// and simulation_step consumes and empties the group. While a pass runs, calls that move, relink
// or destroy objects are queued instead of run, because ODE is walking the spaces. Mass lives in a
// record beside each body, and ODE receives a centred copy only when it would accept it.
static_assert(sizeof(dReal) == sizeof(double), "ODE must be built in double precision");

namespace {

#define ODE_LOG(level, ...) YLOG("odephys", level, "physics/ode", __VA_ARGS__)
#define ODE_REFUSE() ODE_LOG(YLOG_ERROR, "%s: refused a non-finite or out-of-range value", __func__)

// Counts successful odephys_init calls not yet matched by a shutdown; ODE is open exactly while
// this is above zero.
int g_init_count = 0;
// One group holds the contact joints of all worlds, and simulation_step empties it whole. A
// world's joints therefore last only until the next step of whichever world is stepped first.
dJointGroupID g_contacts = nullptr;
// Counts bodies across all worlds, whereas simrecord::count covers a single world.
int32_t g_live_bodies = 0;

// A running collision pass: its handler, the world that gets its joints, its two-body joint
// count, and the pass it runs inside.
struct collidectx {
  physics_contact_handler_fn handler;
  dxWorld* sim;
  int32_t two_body;
  collidectx* outer;
};
// Points at the innermost collidectx, which lives on run_pass's stack, so it is valid only while
// that pass runs.
collidectx* g_pass = nullptr;
// Counts nested passes: a handler may start another pass, and queued work must wait until the
// outermost one has ended.
int32_t g_depth = 0;
// Calls put off during a pass, in the order they were made. They stay here until
// odephys_run_deferred is called; the end of a pass does not run them.
std::vector<std::function<void()>> g_deferred;

// Inside a pass, queues the call (with its arguments) and returns `ret` from the caller.
#define ODE_DEFER_IN_PASS(ret, call)     \
  do {                                   \
    if (g_depth > 0) {                   \
      g_deferred.emplace_back([=] { call; }); \
      return ret;                        \
    }                                    \
  } while (0)

// Hung on each ODE world: the head of its body list.
struct simrecord {
  bodydata* first;
  int32_t count;
};

inline bool finite3(float x, float y, float z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}
inline bool pos_ok(float x, float y, float z) {
  return odephys_position_ok(x) && odephys_position_ok(y) && odephys_position_ok(z);
}
// Zero is allowed, so callers that cannot use a zero size must handle it themselves.
inline bool size_ok(float s) { return std::isfinite(s) && s >= 0; }
// A null pointer means the part was not given, and passes.
inline bool opt_angles_ok(const float* r) { return !r || finite3(r[0], r[1], r[2]); }
inline bool opt_pos_ok(const float* p) { return !p || pos_ok(p[0], p[1], p[2]); }

// ODE stores a rotation as three rows of four with an unused fourth column, while the conversion
// works on a packed 3x3. Row 1, column 2 is R[5] but M[6].
void to_dmatrix(double roll, double pitch, double heading, dMatrix3 M) {
  double R[9];
  odephys_angles_to_matrix(roll, pitch, heading, R);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) M[i * 4 + j] = R[i * 3 + j];
    M[i * 4 + 3] = 0;
  }
}

// Drops ODE's padding column, then reads the angles back in double precision and narrows them only
// at the end.
void from_dmatrix(const dReal* M, float* roll, float* pitch, float* heading) {
  double R[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i * 3 + j] = M[i * 4 + j];
  double r, p, h;
  odephys_matrix_to_angles(R, &r, &p, &h);
  *roll = static_cast<float>(r);
  *pitch = static_cast<float>(p);
  *heading = static_cast<float>(h);
}

// Formats into a fixed buffer, so text beyond 1023 characters is cut, and a null message prints as
// empty. Only warnings go through the ordinary log macro; the other levels use YLOG_UNCOUNTED.
void log_ode(int32_t level, const char* prefix, int num, const char* msg, va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof text, msg ? msg : "", ap);
  if (level == YLOG_WARNING)
    ODE_LOG(YLOG_WARNING, "%s %d: %s", prefix, num, text);
  else
    YLOG_UNCOUNTED("odephys", level, "physics/ode", "%s %d: %s", prefix, num, text);
}
void on_message(int num, const char* msg, va_list ap) { log_ode(YLOG_WARNING, "ODE Message", num, msg, ap); }
void on_debug(int num, const char* msg, va_list ap) {
  log_ode(YLOG_ERROR, "ODE INTERNAL ERROR", num, msg, ap);
}
void on_error(int num, const char* msg, va_list ap) { log_ode(YLOG_ERROR, "ODE Error", num, msg, ap); }

// An ODE triple into three floats.
void put3(const dReal* v, float* x, float* y, float* z) {
  *x = static_cast<float>(v[0]);
  *y = static_cast<float>(v[1]);
  *z = static_cast<float>(v[2]);
}

// Null for a body that has no bodydata attached; callers test for it.
bodydata* data_of(dxBody* b) { return static_cast<bodydata*>(dBodyGetData(b)); }
geomdata* gdata_of(dxGeom* g) { return static_cast<geomdata*>(dGeomGetData(g)); }

// Clearing first also zeroes the padding column of the inertia, which the loop below does not
// write.
void to_dmass(const odephys_mass& r, dMass* m) {
  dMassSetZero(m);
  m->mass = r.mass;
  for (int i = 0; i < 3; ++i) {
    m->c[i] = r.c[i];
    for (int j = 0; j < 3; ++j) m->I[i * 4 + j] = r.I[i * 3 + j];
  }
}
void from_dmass(const dMass& m, odephys_mass* r) {
  r->mass = m.mass;
  for (int i = 0; i < 3; ++i) {
    r->c[i] = m.c[i];
    for (int j = 0; j < 3; ++j) r->I[i * 3 + j] = m.I[i * 4 + j];
  }
}

// True only for a symmetric inertia whose leading minors are positive by a wide margin, which
// ODE's Cholesky test cannot refuse; anything else goes to dMassCheck.
bool clearly_positive_definite(const double* I) {
  // The minors below assume symmetry, so an unequal pair is refused first. A NaN off the diagonal
  // also ends here, since it compares unequal to everything.
  if (I[1] != I[3] || I[2] != I[6] || I[5] != I[7]) return false;
  // The largest diagonal entry sets the scale. The 2x2 and 3x3 minors grow with its square and
  // cube, so the margins are multiplied likewise and the test does not depend on units.
  const double scale = std::fmax(std::fabs(I[0]), std::fmax(std::fabs(I[4]), std::fabs(I[8])));
  const double m2 = I[0] * I[4] - I[1] * I[1];
  const double m3 = I[0] * (I[4] * I[8] - I[5] * I[7]) - I[1] * (I[3] * I[8] - I[5] * I[6]) +
                    I[2] * (I[3] * I[7] - I[4] * I[6]);
  // With a diagonal of 1, 1, 1e-7 the scale is 1 and m3 is 1e-7, which is not above 1e-6, so the
  // answer is false and dMassCheck decides. An all-zero inertia fails as well, because 0 > 0 is
  // false.
  const double eps = 1e-6;
  return I[0] > eps * scale && m2 > eps * scale * scale && m3 > eps * scale * scale * scale &&
         std::isfinite(m3);
}

// Hands ODE the record with its centre at the origin, when that is a mass ODE accepts.
void push_mass(dxBody* b, const odephys_mass& r) {
  if (!(std::isfinite(r.mass) && r.mass > 0)) return;
  for (double v : r.I)
    if (!std::isfinite(v)) return;
  dMass m;
  to_dmass(r, &m);
  // ODE requires a body's centre of mass at its origin. Only this copy is changed; the record
  // keeps its offset until odephys_body_centre_mass removes it.
  m.c[0] = m.c[1] = m.c[2] = 0;
  if (clearly_positive_definite(r.I) || dMassCheck(&m)) dBodySetMass(b, &m);
}

// A shape's mass placed at (rot, pos) added to the body's record.
int32_t add_shape_mass(dxBody* b, dMass* shape, const float* rot, const float* pos) {
  bodydata* d = data_of(b);
  // Rotation comes before translation, since dMassRotate turns the mass about the origin; the
  // other order would swing the offset round too.
  if (rot) {
    dMatrix3 R;
    to_dmatrix(rot[0], rot[1], rot[2], R);
    dMassRotate(shape, R);
  }
  if (pos) dMassTranslate(shape, pos[0], pos[1], pos[2]);
  // A body without a record has only ODE's own mass to add to.
  if (!d) {
    dMass cur;
    dBodyGetMass(b, &cur);
    dMassAdd(&cur, shape);
    dBodySetMass(b, &cur);
    return 1;
  }
  dMass rec;
  to_dmass(d->mass, &rec);
  dMassAdd(&rec, shape);
  from_dmass(rec, &d->mass);
  push_mass(b, d->mass);
  return 1;
}

// Gives the shape inside a transform, or null for anything else, so a null result also marks geoms
// that cannot take an offset.
inline dxGeom* inner_of(dxGeom* g) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return dGeomGetClass(g) == dGeomTransformClass ? dGeomTransformGetGeom(g) : nullptr;
#pragma GCC diagnostic pop
}

// A transform ignores its inner geom's new pose until it is itself marked moved.
void remark_transform(dxGeom* t) {
  // Setting the position of a geom that has a body would move the body, so an attached transform
  // is bound to the same body again. A free one is given its own position back.
  dxBody* b = dGeomGetBody(t);
  if (b) {
    dGeomSetBody(t, b);
  } else {
    const dReal* p = dGeomGetPosition(t);
    dGeomSetPosition(t, p[0], p[1], p[2]);
  }
}

// Data, mode SOLID and the link on a new geom handle, which is registered.
dxGeom* finish_geom(dxGeom* g) {
  geomdata* d = static_cast<geomdata*>(calloc(1, sizeof(geomdata)));
  if (!d) {
    dGeomDestroy(g);
    ODE_LOG(YLOG_ERROR, "out of memory making a geom");
    return nullptr;
  }
  d->friction = 0;
  d->infinite_friction = 0;
  // Elasticity is kept in a byte where 255 stands for 1.0, so a new geom starts at about 0.502.
  d->elasticity = 128;
  dGeomSetData(g, d);
  odephys_geom_set_collision_mode(g, P_GEOMC_SOLID);
  if (!geomlink_attach(g)) {
    // The data pointer is cleared before the block is freed, so the geom does not hold a dangling
    // pointer while it is destroyed.
    dGeomSetData(g, nullptr);
    free(d);
    dGeomDestroy(g);
    ODE_LOG(YLOG_ERROR, "out of memory making a geom link");
    return nullptr;
  }
  yhandle_register(g, YHANDLE_GEOM);
  return g;
}

dxGeom* wrap_in_transform(dxGeom* inner) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  dxGeom* t = dCreateGeomTransform(nullptr);
  dGeomTransformSetGeom(t, inner);
  // The transform now owns its inner shape: destroying the transform destroys both, which also
  // covers the failure paths in finish_geom.
  dGeomTransformSetCleanup(t, 1);
  // Makes contacts name the transform rather than the inner shape, which has no geomdata of its
  // own.
  dGeomTransformSetInfo(t, 1);
#pragma GCC diagnostic pop
  return finish_geom(t);
}

// The offset pose of a new sphere or box (each part only when given).
void place_inner(dxGeom* t, const float* rot, const float* pos) {
  // Null arrives here when finish_geom failed, and the caller then returns that null.
  if (!t) return;
  if (rot) odephys_geom_set_offset_rotation(t, rot[0], rot[1], rot[2]);
  if (pos) odephys_geom_set_offset_position(t, pos[0], pos[1], pos[2]);
}

}  // namespace

// ---- Conversions ----

void odephys_angles_to_matrix(double r, double p, double h, double R[9]) {
  // The product is heading about y, times pitch about x, times roll about z, so roll acts on a
  // vector first. With heading pi/2 and the others 0, the third column is (1, 0, 0): local z
  // points along world x.
  const double sr = sin(r), cr = cos(r), sp = sin(p), cp = cos(p), sh = sin(h), ch = cos(h);
  R[0] = ch * cr + sh * sp * sr;
  R[1] = sh * sp * cr - ch * sr;
  R[2] = sh * cp;
  R[3] = cp * sr;
  R[4] = cp * cr;
  R[5] = -sp;
  R[6] = ch * sp * sr - sh * cr;
  R[7] = sh * sr + ch * sp * cr;
  R[8] = ch * cp;
}

void odephys_matrix_to_angles(const double R[9], double* roll, double* pitch, double* heading) {
  // R[5] is minus the sine of pitch. Rounding can push it just past 1, which would make the square
  // root below NaN, so it is clamped first.
  double s = -R[5];
  if (!(s >= -1.0)) s = -1.0;  // also NaN
  if (s > 1.0) s = 1.0;
  // The root is never negative, so pitch comes out between -pi/2 and pi/2; a steeper pitch returns
  // as an equivalent set of three angles.
  const double c = std::sqrt(1.0 - s * s);
  *pitch = std::atan2(s, c);
  // Near a vertical pitch, R[2], R[3], R[4] and R[8] all shrink towards zero and cannot separate
  // roll from heading. Roll is set to 0 and heading carries the whole turn.
  if (c < 1e-6) {
    *roll = 0;
    // At pitch +pi/2 the matrix depends only on heading - roll, at -pi/2 on heading + roll.
    *heading = s > 0 ? std::atan2(R[1], R[0]) : std::atan2(-R[1], R[0]);
  } else {
    *roll = std::atan2(R[3], R[4]);
    *heading = std::atan2(R[2], R[8]);
  }
}

// ---- Start-up and worlds ----

int32_t odephys_init() {
  // Later calls only raise the count, and each needs its own odephys_shutdown.
  if (g_init_count > 0) {
    ++g_init_count;
    return 1;
  }
  if (!dInitODE2(0)) return 0;
  // If the per-thread data cannot be had, ODE is closed again and the count stays at 0, so a later
  // call can retry from the beginning.
  if (!dAllocateODEDataForThread(dAllocateMaskAll)) {
    dCloseODE();
    return 0;
  }
  dSetMessageHandler(on_message);
  dSetDebugHandler(on_debug);
  dSetErrorHandler(on_error);
  g_contacts = dJointGroupCreate(0);
  g_init_count = 1;
  return 1;
}

int32_t odephys_shutdown() {
  if (g_init_count == 0) return 1;
  // Only the call that brings the count to zero closes ODE; an extra call at zero is harmless and
  // still returns 1.
  if (--g_init_count > 0) return 1;
  // Queued calls hold ODE pointers, so they must run before the library closes.
  odephys_run_deferred();
  dJointGroupDestroy(g_contacts);
  g_contacts = nullptr;
  dCloseODE();
  return 1;
}

int32_t odephys_is_ready() { return g_init_count > 0; }

dxWorld* odephys_simulation_create() {
  if (!g_init_count) {
    ODE_LOG(YLOG_ERROR, "odephys_simulation_create: the physics driver is not started");
    return nullptr;
  }
  // Zeroed memory is already a valid empty list: no first body and a count of 0.
  simrecord* rec = static_cast<simrecord*>(calloc(1, sizeof(simrecord)));
  if (!rec) return nullptr;
  dxWorld* w = dWorldCreate();
  dWorldSetGravity(w, 0, -9.81, 0);
  dWorldSetData(w, rec);
  return w;
}

int32_t odephys_simulation_body_count(dxWorld* sim) {
  const simrecord* rec = sim ? static_cast<simrecord*>(dWorldGetData(sim)) : nullptr;
  return rec ? rec->count : 0;
}

int32_t odephys_simulation_destroy(dxWorld* sim) {
  if (!sim) return 0;
  // Destroying a world makes ODE delete its bodies, which would bypass odephys_body_destroy and
  // leave their bodydata and the live count behind. The caller must remove the bodies first.
  if (odephys_simulation_body_count(sim) != 0) {
    ODE_LOG(YLOG_ERROR, "odephys_simulation_destroy: the world still has %d bodies",
            odephys_simulation_body_count(sim));
    return 0;
  }
  free(dWorldGetData(sim));
  dWorldDestroy(sim);
  return 1;
}

int32_t odephys_live_body_count() { return g_live_bodies; }

// Advances one world by step seconds using the contact joints gathered beforehand, so the
// collision passes must come first.
int32_t simulation_step(dxWorld* sim, float step, int32_t quality) {
  if (!sim || !g_init_count || !(std::isfinite(step) && step > 0)) {
    ODE_REFUSE();
    return 0;
  }
  // Stepping would move bodies and empty the contact group while ODE is still walking the spaces.
  if (g_depth > 0) {
    ODE_LOG(YLOG_ERROR, "simulation_step: refused during a collision pass");
    return 0;
  }
  // Indexed by quality: 3 gives 12 solver iterations. An unknown value is logged and runs with 4,
  // the same as quality 2.
  static const int kIterations[] = {1, 2, 4, 12, 25, 60};
  int iterations = 4;
  if (quality >= 0 && quality <= 5)
    iterations = kIterations[quality];
  else
    ODE_LOG(YLOG_ERROR, "Unknown step quality enum used for simulation_step.");
  dWorldSetCFM(sim, 0);
  dWorldSetQuickStepNumIterations(sim, iterations);
  // Lets contacts sink in by up to 0.03 units before they are pushed apart, which keeps resting
  // contacts from flickering on and off.
  dWorldSetContactSurfaceLayer(sim, 0.03);
  if (!dWorldQuickStep(sim, step)) ODE_LOG(YLOG_ERROR, "simulation step failed");
  // Contact joints describe a single moment, so they are dropped once the step has used them;
  // otherwise old contacts would go on acting in later steps.
  dJointGroupEmpty(g_contacts);
  return 1;
}

// ---- Bodies ----

dxBody* odephys_body_create(dxWorld* sim) {
  if (!sim) {
    ODE_REFUSE();
    return nullptr;
  }
  simrecord* rec = static_cast<simrecord*>(dWorldGetData(sim));
  dxBody* b = dBodyCreate(sim);
  bodydata* d = bodydata_attach(b);
  if (!d) {
    dBodyDestroy(b);
    ODE_LOG(YLOG_ERROR, "out of memory making a body");
    return nullptr;
  }
  d->body = b;
  // The new body goes to the head of the world's list, so a walk from odephys_simulation_bodies
  // meets the newest body first.
  if (rec) {
    d->next = rec->first;
    if (rec->first) rec->first->prev = d;
    rec->first = d;
    ++rec->count;
  }
  ++g_live_bodies;
  return b;
}

void odephys_body_destroy(dxBody* b) {
  if (!b) return;
  // The spaces being walked may still refer to this body's geoms, so inside a pass the body lives
  // on until the queue runs.
  ODE_DEFER_IN_PASS(, odephys_body_destroy(b));
  bodydata* d = data_of(b);
  if (d) {
    simrecord* rec = static_cast<simrecord*>(dWorldGetData(dBodyGetWorld(b)));
    // Unlinking reads d's neighbours, so it has to finish before bodydata_free. When d is the head
    // there is no previous entry, and the world's record is moved on instead.
    if (d->prev) d->prev->next = d->next;
    if (d->next) d->next->prev = d->prev;
    if (rec) {
      if (rec->first == d) rec->first = d->next;
      --rec->count;
    }
    --g_live_bodies;
    bodydata_free(b);
  }
  dBodyDestroy(b);
}

int32_t odephys_body_set_position(dxBody* b, float x, float y, float z) {
  if (!b || !pos_ok(x, y, z)) {
    ODE_REFUSE();
    return 0;
  }
  // The values are checked before queueing, so a refusal is still reported at once. A 1 returned
  // inside a pass means accepted, and reads give the old pose until the queue runs.
  ODE_DEFER_IN_PASS(1, odephys_body_set_position(b, x, y, z));
  dBodySetPosition(b, x, y, z);
  return 1;
}

int32_t odephys_body_get_position(dxBody* b, float* x, float* y, float* z) {
  if (!b) return 0;
  put3(dBodyGetPosition(b), x, y, z);
  return 1;
}

int32_t odephys_body_set_rotation(dxBody* b, float roll, float pitch, float heading) {
  if (!b || !finite3(roll, pitch, heading)) {
    ODE_REFUSE();
    return 0;
  }
  ODE_DEFER_IN_PASS(1, odephys_body_set_rotation(b, roll, pitch, heading));
  dMatrix3 R;
  to_dmatrix(roll, pitch, heading, R);
  dBodySetRotation(b, R);
  return 1;
}

int32_t odephys_body_get_rotation(dxBody* b, float* roll, float* pitch, float* heading) {
  if (!b) return 0;
  from_dmatrix(dBodyGetRotation(b), roll, pitch, heading);
  return 1;
}

// Returns the body's local y and z axes in world space, interleaved: entries 0, 1 and 4 are the y
// axis, and entries 2, 3 and 5 are the z axis.
int32_t odephys_body_get_axes(dxBody* b, float axes[6]) {
  if (!b) return 0;
  const dReal* M = dBodyGetRotation(b);
  axes[0] = static_cast<float>(M[1]);
  axes[1] = static_cast<float>(M[5]);
  axes[2] = static_cast<float>(M[2]);
  axes[3] = static_cast<float>(M[6]);
  axes[4] = static_cast<float>(M[9]);
  axes[5] = static_cast<float>(M[10]);
  return 1;
}

// Tells whether a body still has a usable pose: every coordinate within plus or minus limit, and a
// finite rotation. Entries 3, 7 and 11 are row padding and are skipped.
int32_t odephys_body_within(dxBody* b, double limit) {
  if (!b) return 0;
  const dReal* p = dBodyGetPosition(b);
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(p[i]) <= limit)) return 0;  // NaN fails too
  const dReal* M = dBodyGetRotation(b);
  for (int i = 0; i < 12; ++i)
    if (i % 4 != 3 && !std::isfinite(M[i])) return 0;
  return 1;
}

// Takes effect at once even inside a pass, since changing a velocity moves no geom that ODE is
// walking.
int32_t odephys_body_set_linear_velocity(dxBody* b, float x, float y, float z) {
  if (!b || !finite3(x, y, z)) {
    ODE_REFUSE();
    return 0;
  }
  dBodySetLinearVel(b, x, y, z);
  return 1;
}

int32_t odephys_body_get_linear_velocity(dxBody* b, float* x, float* y, float* z) {
  if (!b) return 0;
  put3(dBodyGetLinearVel(b), x, y, z);
  return 1;
}

int32_t odephys_body_set_angular_velocity(dxBody* b, float roll, float pitch, float heading) {
  if (!b || !finite3(roll, pitch, heading)) {
    ODE_REFUSE();
    return 0;
  }
  // ODE wants the spin about x, y and z, which here are pitch, heading and roll, matching
  // odephys_angles_to_matrix.
  dBodySetAngularVel(b, pitch, heading, roll);
  return 1;
}

int32_t odephys_body_get_angular_velocity(dxBody* b, float* roll, float* pitch, float* heading) {
  if (!b) return 0;
  put3(dBodyGetAngularVel(b), pitch, heading, roll);  // ODE's (x, y, z)
  return 1;
}

int32_t odephys_body_add_force(dxBody* b, float x, float y, float z) {
  if (!b || !finite3(x, y, z)) {
    ODE_REFUSE();
    return 0;
  }
  // ODE adds forces up until the next step uses and clears them, so a lasting push has to be
  // applied before every step.
  dBodyAddForce(b, x, y, z);
  return 1;
}

int32_t odephys_body_add_torque(dxBody* b, float a, float bb, float c) {
  if (!b || !finite3(a, bb, c)) {
    ODE_REFUSE();
    return 0;
  }
  // The first argument turns about z, the second about y and the third about x.
  dBodyAddTorque(b, c, bb, a);
  return 1;
}

// Clears the record only, because ODE does not accept a zero mass and keeps its previous one. This
// is the start of a rebuild: zero, add shapes, then centre.
int32_t odephys_body_set_zero_mass(dxBody* b) {
  if (!b) return 0;
  bodydata* d = data_of(b);
  if (d) memset(&d->mass, 0, sizeof d->mass);
  return 1;
}

// Reports the record's mass, which can differ from what ODE is using, for instance 0 just after
// odephys_body_set_zero_mass.
float odephys_body_get_mass(dxBody* b) {
  if (!b) return 0;
  const bodydata* d = data_of(b);
  if (d) return static_cast<float>(d->mass.mass);
  dMass m;
  dBodyGetMass(b, &m);
  return static_cast<float>(m.mass);
}

int32_t odephys_body_set_mass_params(dxBody* b, const float params[13]) {
  bool ok = b && params;
  for (int i = 0; ok && i < 13; ++i) ok = std::isfinite(params[i]);
  if (!ok) {
    ODE_REFUSE();
    return 0;
  }
  // The 13 floats are the mass, three for the centre, then the inertia as nine values row by row.
  // The record takes them as given, and push_mass decides whether ODE does.
  odephys_mass r;
  r.mass = params[0];
  for (int i = 0; i < 3; ++i) r.c[i] = params[1 + i];
  for (int i = 0; i < 9; ++i) r.I[i] = params[4 + i];
  bodydata* d = data_of(b);
  if (d) d->mass = r;
  push_mass(b, r);
  return 1;
}

int32_t odephys_body_add_sphere_mass(dxBody* b, float density, float radius, const float* rot,
                                     const float* pos) {
  if (!b || !size_ok(density) || !size_ok(radius) || !opt_angles_ok(rot) || !opt_pos_ok(pos)) {
    ODE_REFUSE();
    return 0;
  }
  // A shape without density or size weighs nothing, so this succeeds without adding anything or
  // asking ODE for a zero mass.
  if (density == 0 || radius == 0) return 1;
  dMass s;
  dMassSetSphere(&s, density, radius);
  return add_shape_mass(b, &s, rot, pos);
}

int32_t odephys_body_add_box_mass(dxBody* b, float density, float sx, float sy, float sz,
                                  const float* rot, const float* pos) {
  if (!b || !size_ok(density) || !size_ok(sx) || !size_ok(sy) || !size_ok(sz) ||
      !opt_angles_ok(rot) || !opt_pos_ok(pos)) {
    ODE_REFUSE();
    return 0;
  }
  if (density == 0 || sx == 0 || sy == 0 || sz == 0) return 1;
  dMass s;
  dMassSetBox(&s, density, sx, sy, sz);
  return add_shape_mass(b, &s, rot, pos);
}

// Shifts the record so its centre of mass is the body's origin, and moves the body by the same
// offset to keep the mass where it was in the world. out receives the offset in body space, which
// a caller needs to shift attached geoms back.
int32_t odephys_body_centre_mass(dxBody* b, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (!b) return 0;
  bodydata* d = data_of(b);
  if (!d) return 0;
  // Copied first, because the record's centre is overwritten below while the offset is still
  // needed.
  const double c[3] = {d->mass.c[0], d->mass.c[1], d->mass.c[2]};
  if (c[0] == 0 && c[1] == 0 && c[2] == 0) return 1;
  if (d->mass.mass > 0) {
    dMass m;
    to_dmass(d->mass, &m);
    dMassTranslate(&m, -c[0], -c[1], -c[2]);
    from_dmass(m, &d->mass);
  }
  // Set to exactly zero, since the translation can leave a rounding remainder that would defeat
  // the equality test above on a later call.
  d->mass.c[0] = d->mass.c[1] = d->mass.c[2] = 0;
  push_mass(b, d->mass);
  dVector3 wc;
  // The offset is in body space and must be turned by the body's rotation before it is added to a
  // world position.
  dBodyVectorToWorld(b, c[0], c[1], c[2], wc);
  const dReal* p = dBodyGetPosition(b);
  odephys_body_set_position(b, static_cast<float>(p[0] + wc[0]), static_cast<float>(p[1] + wc[1]),
                            static_cast<float>(p[2] + wc[2]));
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(c[i]);
  return 1;
}

void odephys_body_set_data(dxBody* b, bodydata* d) {
  if (b) dBodySetData(b, d);
}
bodydata* odephys_body_get_data(dxBody* b) { return b ? data_of(b) : nullptr; }

int32_t odephys_body_set_enabled(dxBody* b, int32_t on) {
  if (!b) return 0;
  if (on)
    dBodyEnable(b);
  else
    dBodyDisable(b);
  return 1;
}
int32_t odephys_body_is_enabled(dxBody* b) { return b ? dBodyIsEnabled(b) : 0; }

int32_t odephys_body_set_gravity(dxBody* b, int32_t on) {
  if (!b) return 0;
  dBodySetGravityMode(b, on ? 1 : 0);
  return 1;
}

// ---- Spaces ----

dxSpace* odephys_hashspace_create() {
  dxSpace* s = dHashSpaceCreate(nullptr);
  // Cell sizes run from 2^-8, or 1/256 of a unit, up to 2^9, or 512 units.
  dHashSpaceSetLevels(s, -8, 9);
  // With cleanup off, destroying the space only releases its geoms; whoever made them must still
  // destroy them.
  dSpaceSetCleanup(s, 0);
  return s;
}

dxSpace* odephys_simplespace_create() {
  dxSpace* s = dSimpleSpaceCreate(nullptr);
  dSpaceSetCleanup(s, 0);
  return s;
}

void odephys_space_destroy(dxSpace* s) {
  if (!s) return;
  ODE_DEFER_IN_PASS(, odephys_space_destroy(s));
  dSpaceDestroy(s);
}

dxSpace* odephys_geom_get_space(dxGeom* g) { return g ? dGeomGetSpace(g) : nullptr; }

int32_t odephys_space_add_geom(dxSpace* s, dxGeom* g) {
  // Here the queueing comes before the checks, so a call inside a pass returns 1 even if it is
  // refused later. The test then sees the membership left by earlier queued calls, so a queued
  // remove followed by an add works.
  ODE_DEFER_IN_PASS(1, odephys_space_add_geom(s, g));
  if (!s || !g || dGeomGetSpace(g) || g == reinterpret_cast<dxGeom*>(s)) {
    ODE_LOG(YLOG_ERROR, "odephys_space_add_geom: the geom is missing or already in a space");
    return 0;
  }
  dSpaceAdd(s, g);
  return 1;
}

int32_t odephys_space_add_space(dxSpace* s, dxSpace* inner) {
  // An ODE space is itself a geom, so nesting one follows the same rules, including having at most
  // one parent.
  return odephys_space_add_geom(s, reinterpret_cast<dxGeom*>(inner));
}

int32_t odephys_space_remove_geom(dxSpace* s, dxGeom* g) {
  ODE_DEFER_IN_PASS(1, odephys_space_remove_geom(s, g));
  if (!s || !g || dGeomGetSpace(g) != s) {
    ODE_LOG(YLOG_ERROR, "odephys_space_remove_geom: the geom is not in that space");
    return 0;
  }
  dSpaceRemove(s, g);
  return 1;
}

int32_t odephys_space_remove_space(dxSpace* s, dxSpace* inner) {
  return odephys_space_remove_geom(s, reinterpret_cast<dxGeom*>(inner));
}

// ---- Geoms ----

dxGeom* odephys_geom_new_plane(float a, float b, float c, float d) {
  // An all-zero normal has no direction, and ODE scales the normal to unit length: (0, 2, 0, 4)
  // becomes the plane y = 2.
  if (!finite3(a, b, c) || !std::isfinite(d) || (a == 0 && b == 0 && c == 0)) {
    ODE_REFUSE();
    return nullptr;
  }
  // A plane is not wrapped in a transform, so the offset calls refuse it.
  return finish_geom(dCreatePlane(nullptr, a, b, c, d));
}

dxGeom* odephys_geom_new_sphere(float radius, const float* rot, const float* pos) {
  if (!size_ok(radius) || !opt_angles_ok(rot) || !opt_pos_ok(pos)) {
    ODE_REFUSE();
    return nullptr;
  }
  dxGeom* t = wrap_in_transform(dCreateSphere(nullptr, radius));
  place_inner(t, rot, pos);
  return t;
}

dxGeom* odephys_geom_new_box(float sx, float sy, float sz, const float* rot, const float* pos) {
  if (!size_ok(sx) || !size_ok(sy) || !size_ok(sz) || !opt_angles_ok(rot) || !opt_pos_ok(pos)) {
    ODE_REFUSE();
    return nullptr;
  }
  dxGeom* t = wrap_in_transform(dCreateBox(nullptr, sx, sy, sz));
  place_inner(t, rot, pos);
  return t;
}

dxGeom* odephys_geom_new_ray(float ox, float oy, float oz, float dx, float dy, float dz) {
  // Squared in double, because the square of a large float would overflow float; a NaN or infinite
  // component makes L non-finite and is refused below.
  const double L = std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz);
  if (!pos_ok(ox, oy, oz) || !finite3(dx, dy, dz) || !std::isfinite(L)) {
    ODE_REFUSE();
    return nullptr;
  }
  dxGeom* ray = dCreateRay(nullptr, L);
  // A direction this short cannot be normalised reliably, so a stand-up direction of +y is used.
  // The length is still set to the real L afterwards.
  if (L <= 0.0001)
    dGeomRaySet(ray, ox, oy, oz, 0, 1, 0);
  else
    dGeomRaySet(ray, ox, oy, oz, dx, dy, dz);
  dGeomRaySetLength(ray, L);
  return wrap_in_transform(ray);
}

// Looks through a transform to the shape inside. Planes, spaces and empty transforms all come out
// as ODEPHYS_GEOM_OTHER.
int32_t odephys_geom_kind(dxGeom* g) {
  if (!g) return ODEPHYS_GEOM_OTHER;
  dxGeom* shape = g;
  if (dGeomGetClass(g) == dGeomTransformClass) {
    shape = inner_of(g);
    if (!shape) return ODEPHYS_GEOM_OTHER;
  }
  switch (dGeomGetClass(shape)) {
    case dSphereClass:
      return ODEPHYS_GEOM_SPHERE;
    case dBoxClass:
      return ODEPHYS_GEOM_BOX;
    case dRayClass:
      return ODEPHYS_GEOM_RAY;
    default:
      return ODEPHYS_GEOM_OTHER;
  }
}

int32_t odephys_geom_set_body(dxGeom* g, dxBody* b) {
  if (!g) return 0;
  ODE_DEFER_IN_PASS(1, odephys_geom_set_body(g, b));
  // ODE planes cannot be placed, so giving one a body is refused; asking for no body is already
  // true and succeeds.
  if (dGeomGetClass(g) == dPlaneClass) {
    if (!b) return 1;
    ODE_LOG(YLOG_ERROR, "(tried to attach nontransformable geom to a body.) ");
    return 0;
  }
  if (!b) {
    if (dGeomGetBody(g)) dGeomSetBody(g, nullptr);
    return 1;
  }
  if (odephys_geom_kind(g) == ODEPHYS_GEOM_RAY)
    YLOG_UNCOUNTED("odephys", YLOG_ERROR, "physics/ode",
                   "rays attached to bodies are currently mostly broken (annoying ode-ism)");
  dGeomSetBody(g, b);
  return 1;
}

dxBody* odephys_geom_get_body(dxGeom* g) {
  if (!g || dGeomGetClass(g) == dPlaneClass) return nullptr;
  return dGeomGetBody(g);
}

void odephys_geom_destroy(dxGeom* g) {
  if (!g) return;
  ODE_DEFER_IN_PASS(, odephys_geom_destroy(g));
  yhandle_unregister(g);
  geomdata* d = gdata_of(g);
  // The link hangs on the geom's data, so it is freed while that data is still attached, and the
  // data goes before the geom.
  if (d) {
    geomlink_free(g);
    dGeomSetData(g, nullptr);
    free(d);
  }
  dGeomDestroy(g);
}

int32_t odephys_geom_set_offset_position(dxGeom* g, float x, float y, float z) {
  dxGeom* inner = g ? inner_of(g) : nullptr;
  if (!inner) {
    ODE_LOG(YLOG_ERROR, "(tried to set pos-transform for nontransformable geom.) ");
    return 0;
  }
  if (!pos_ok(x, y, z)) {
    ODE_REFUSE();
    return 0;
  }
  ODE_DEFER_IN_PASS(1, odephys_geom_set_offset_position(g, x, y, z));
  // The inner shape's pose is relative to the transform, so this offsets the shape from its body
  // without moving the body.
  dGeomSetPosition(inner, x, y, z);
  remark_transform(g);
  return 1;
}

int32_t odephys_geom_get_offset_position(dxGeom* g, float* x, float* y, float* z) {
  dxGeom* inner = g ? inner_of(g) : nullptr;
  if (!inner) {
    ODE_LOG(YLOG_ERROR, "(tried to get pos-transform for nontransformable geom.) ");
    return 0;
  }
  put3(dGeomGetPosition(inner), x, y, z);
  return 1;
}

int32_t odephys_geom_set_offset_rotation(dxGeom* g, float roll, float pitch, float heading) {
  dxGeom* inner = g ? inner_of(g) : nullptr;
  if (!inner) {
    ODE_LOG(YLOG_ERROR, "(tried to set rot-transform for nontransformable geom.) ");
    return 0;
  }
  if (!finite3(roll, pitch, heading)) {
    ODE_REFUSE();
    return 0;
  }
  ODE_DEFER_IN_PASS(1, odephys_geom_set_offset_rotation(g, roll, pitch, heading));
  dMatrix3 R;
  to_dmatrix(roll, pitch, heading, R);
  dGeomSetRotation(inner, R);
  remark_transform(g);
  return 1;
}

void odephys_geom_set_link(dxGeom* g, geomlink* link) {
  geomdata* d = g ? gdata_of(g) : nullptr;
  if (d) d->link = link;
}

geomlink* odephys_geom_get_link(dxGeom* g) {
  const geomdata* d = g ? gdata_of(g) : nullptr;
  return d ? d->link : nullptr;
}

int32_t odephys_geom_set_elasticity(dxGeom* g, float e) {
  geomdata* d = g ? gdata_of(g) : nullptr;
  if (!d) return 0;
  if (!(e > 0)) e = 0;  // also NaN
  if (e > 1) e = 1;
  // Scaled to a byte and truncated: 0.5 gives 127.5, stored as 127. It is not deferred, so a
  // change made by a handler already affects joints made later in the same pass.
  d->elasticity = static_cast<uint8_t>(e * 255.0f);
  return 1;
}

int32_t odephys_geom_set_friction(dxGeom* g, float f) {
  geomdata* d = g ? gdata_of(g) : nullptr;
  if (!d) return 0;
  if (!(f > 0)) f = 0;
  // Infinity becomes the largest float, which keeps the product in odephys_contact_surface finite.
  if (f > FLT_MAX) f = FLT_MAX;
  d->friction = f;
  return 1;
}

int32_t odephys_geom_set_infinite_friction(dxGeom* g, int32_t on) {
  geomdata* d = g ? gdata_of(g) : nullptr;
  if (!d) return 0;
  d->infinite_friction = on ? 1 : 0;
  return 1;
}

int32_t odephys_geom_get_surface(dxGeom* g, float* friction, int32_t* infinite, int32_t* elasticity) {
  const geomdata* d = g ? gdata_of(g) : nullptr;
  if (!d) return 0;
  *friction = d->friction;
  *infinite = d->infinite_friction;
  *elasticity = d->elasticity;
  return 1;
}

int32_t odephys_geom_set_collision_mode(dxGeom* g, int32_t mode) {
  if (!g) return 0;
  ODE_DEFER_IN_PASS(1, odephys_geom_set_collision_mode(g, mode));
  // The mode doubles as the geom's ODE category, which is where odephys_geom_get_collision_mode
  // reads it back.
  dGeomSetCategoryBits(g, static_cast<uint32_t>(mode));
  // ODE considers a pair when either geom's collide mask includes the other's category, so a mask
  // of 0 does not by itself hide a geom from others.
  unsigned long collide;
  switch (mode) {
    case P_GEOMC_SOLID: collide = 62; break;
    case P_GEOMC_BUBBLE:
    case P_GEOMC_MOTIONSENSOR:
    case P_GEOMC_SENSOR: collide = 30; break;
    case P_GEOMC_COSMETIC: collide = 2; break;
    case P_GEOMC_GHOST: collide = 0; break;
    default:
      ODE_LOG(YLOG_ERROR, "set a geom to undefined collision mode %d", mode);
      return 0;
  }
  dGeomSetCollideBits(g, collide);
  return 1;
}

int32_t odephys_geom_get_collision_mode(dxGeom* g) {
  return g ? static_cast<int32_t>(static_cast<uint32_t>(dGeomGetCategoryBits(g))) : 0;
}

// ---- Collision passes ----

namespace {

static_assert(RAND_MAX == 2147483647, "the one-body joint choice scales rand() by 1/(2^31 - 1)");

// Sizes the contact arrays and is also the limit passed to dCollide, so the two cannot drift
// apart.
constexpr int kMaxContacts = 9;
constexpr int32_t kMaxTwoBodyJoints = 299;

inline int32_t mode_of(dxGeom* g) {
  return static_cast<int32_t>(static_cast<uint32_t>(dGeomGetCategoryBits(g)));
}
inline bool is_sensor(int32_t m) { return m == P_GEOMC_SENSOR || m == P_GEOMC_MOTIONSENSOR; }
// Geoms without a body count as resting, just like those on a disabled body.
inline bool resting(dxBody* b) { return !b || !dBodyIsEnabled(b); }

// How a side reacts: 2 both push, 1 this side is pushed, 0 not pushed.
void reactions(int32_t m1, int32_t m2, int* r1, int* r2) {
  *r1 = *r2 = 0;
  if ((m1 == P_GEOMC_SOLID && m2 == P_GEOMC_SOLID) ||
      (m1 == P_GEOMC_BUBBLE && m2 == P_GEOMC_BUBBLE)) {
    *r1 = *r2 = 2;
  } else if (m2 == P_GEOMC_SOLID && (m1 == P_GEOMC_BUBBLE || m1 == P_GEOMC_COSMETIC)) {
    *r1 = 1;
  } else if (m1 == P_GEOMC_SOLID && (m2 == P_GEOMC_BUBBLE || m2 == P_GEOMC_COSMETIC)) {
    *r2 = 1;
  }
}

// The body a joint may hold: an enabled body of the pass's world, else none.
dxBody* joint_side(dxBody* b, const collidectx* c) {
  // Sleeping bodies get no joint, and neither do bodies of other worlds, as a joint must belong to
  // the same world as the bodies it holds.
  if (!b || !dBodyIsEnabled(b)) return nullptr;
  if (dBodyGetWorld(b) != c->sim) {
    ODE_LOG(YLOG_ERROR, "contact with a body of another world; no joint made");
    return nullptr;
  }
  return b;
}

// Turns one pair's contact points into joints: it sets the surface, wakes sleepers, then attaches
// the sides that the modes allow to be pushed.
void make_joints(collidectx* c, dContact* contacts, int n, dxGeom* o1, dxGeom* o2, dxBody* b1,
                 dxBody* b2, int32_t m1, int32_t m2) {
  int r1, r2;
  reactions(m1, m2, &r1, &r2);
  int32_t mode;
  double mu, bounce;
  odephys_contact_surface(o1, o2, &mode, &mu, &bounce);
  for (int i = 0; i < n; ++i) {
    dSurfaceParameters& s = contacts[i].surface;
    s.mode = mode;
    s.mu = mu;
    s.bounce = bounce;
    s.bounce_vel = 0.02;
  }
  // Waking comes before joint_side, which drops disabled bodies; a body enabled here still gets
  // its joints in this pass.
  if (r1 != 0 && b1 && !dBodyIsEnabled(b1)) {
    if (r1 == 2)
      body_wake_if_pushed(b1, b2);
    else if (r1 == 1)
      body_wake_on_contact(b1);
  }
  if (r2 != 0 && b2 && !dBodyIsEnabled(b2)) {
    if (r2 == 2)
      body_wake_if_pushed(b2, b1);
    else if (r2 == 1)
      body_wake_on_contact(b2);
  }
  dxBody* a1 = joint_side(b1, c);
  dxBody* a2 = joint_side(b2, c);
  if (!a1 && !a2) return;
  for (int i = 0; i < n; ++i) {
    dxBody* x = nullptr;
    dxBody* y = nullptr;
    if (r1 == 2 || r2 == 2) {
      x = a1;
      y = a2;
      // From the 300th two-body joint of a pass on, each is tied to only one of its bodies, chosen
      // at random. The other side then acts as fixed, which keeps large piles from forming one
      // huge coupled system.
      if (a1 && a2 && ++c->two_body > kMaxTwoBodyJoints) {
        if (rand() * (1.0 / 2147483647) > 0.5)
          y = nullptr;
        else
          x = nullptr;
      }
    } else if (r1 == 1 && r2 == 0) {
      // Only the pushed side is attached, so the other body feels nothing; when the pushed side
      // has no usable body there is nothing to join.
      if (!a1) continue;
      x = a1;
    } else if (r1 == 0 && r2 == 1) {
      if (!a2) continue;
      y = a2;
    } else {
      ODE_LOG(YLOG_ERROR, "unexpected reaction type pair %d, %d", r1, r2);
      continue;
    }
    dJointID j = dJointCreateContact(c->sim, g_contacts, &contacts[i]);
    dJointAttach(j, x, y);
  }
}

// ODE calls this for each pair that may touch. It settles separately whether the pair is reported
// and whether it gets joints, and calls the costly dCollide only if one of them still holds.
void near_callback(void* data, dGeomID o1, dGeomID o2) {
  if (dGeomIsSpace(o1) || dGeomIsSpace(o2)) {
    // A pair involving a space is opened up, and its contents come back through this same callback
    // with the same context.
    dSpaceCollide2(o2, o1, data, &near_callback);
    return;
  }
  collidectx* c = static_cast<collidectx*>(data);
  const int32_t m1 = mode_of(o1), m2 = mode_of(o2);
  dxBody* b1 = dGeomGetBody(o1);
  dxBody* b2 = dGeomGetBody(o2);
  bool report = true, joints = true;
  int32_t position_only = 0;
  if (b1 && b1 == b2) report = joints = false;
  if (m1 == P_GEOMC_COSMETIC || m2 == P_GEOMC_COSMETIC) report = false;
  if (is_sensor(m1) || is_sensor(m2)) joints = false;
  // Two resting sides need no joints, and are reported only if one has mode P_GEOMC_SENSOR; a
  // motion sensor stays silent for them.
  if (resting(b1) && resting(b2)) {
    joints = false;
    if (m1 != P_GEOMC_SENSOR && m2 != P_GEOMC_SENSOR) report = false;
  }
  if (odephys_geom_kind(o1) == ODEPHYS_GEOM_RAY || odephys_geom_kind(o2) == ODEPHYS_GEOM_RAY) {
    position_only = 1;
    joints = false;
  }
  // Bodies already held together by a joint other than a contact are left alone, so linked parts
  // do not push each other apart.
  if ((report || joints) && b1 && b2 && dAreConnectedExcluding(b1, b2, dJointTypeContact))
    report = joints = false;
  if (!report && !joints) return;
  dContact contacts[kMaxContacts];
  memset(contacts, 0, sizeof contacts);
  // The stride is sizeof(dContact) because each result is written into the geom part of a larger
  // record, whose surface part make_joints fills.
  const int n = dCollide(o1, o2, kMaxContacts, &contacts[0].geom, sizeof(dContact));
  if (n <= 0) return;
  // Joints are made before the handler runs, so what the handler changes does not affect this
  // pair's joints.
  if (joints) make_joints(c, contacts, n, o1, o2, b1, b2, m1, m2);
  if (!report || !c->handler) return;
  // These points live on the stack, so a handler must copy whatever it wants to keep.
  contactpoint points[kMaxContacts];
  for (int i = 0; i < n; ++i) {
    const dContactGeom& g = contacts[i].geom;
    points[i] = {static_cast<float>(g.pos[0]),    static_cast<float>(g.pos[1]),
                 static_cast<float>(g.pos[2]),    static_cast<float>(g.normal[0]),
                 static_cast<float>(g.normal[1]), static_cast<float>(g.normal[2]),
                 static_cast<float>(g.depth)};
  }
  contactreport r = {b1, b2, o1, o2, mode_of(o1), mode_of(o2), position_only, n, points};
  c->handler(&r);
}

int32_t run_pass(dxWorld* sim, dxGeom* a, dxGeom* b, physics_contact_handler_fn handler) {
  if (!sim || !a || !b || !g_init_count) {
    ODE_LOG(YLOG_ERROR, "odephys_collide: no world or space");
    return 0;
  }
  // The joint count starts at 0 for each pass, a nested one included, and the outer pass is
  // remembered so it can be restored.
  collidectx c = {handler, sim, 0, g_pass};
  g_pass = &c;
  ++g_depth;
  // The same space twice means testing its contents against each other; two different ones are
  // tested only across.
  if (a == b)
    dSpaceCollide(reinterpret_cast<dSpaceID>(a), &c, &near_callback);
  else
    dSpaceCollide2(a, b, &c, &near_callback);
  --g_depth;
  g_pass = c.outer;
  return 1;
}

}  // namespace

// Combines two geoms into one surface. Bounce is the mean of both elasticities: 255 against 0
// gives 0.5. A geom without data counts as frictionless and without bounce.
void odephys_contact_surface(dxGeom* g1, dxGeom* g2, int32_t* mode, double* mu, double* bounce) {
  const geomdata* d1 = gdata_of(g1);
  const geomdata* d2 = gdata_of(g2);
  const double e1 = d1 ? d1->elasticity : 0, e2 = d2 ? d2->elasticity : 0;
  *bounce = (e1 / 255.0 + e2 / 255.0) * 0.5;
  *mode = *bounce > 0 ? dContactBounce : 0;
  const bool i1 = d1 && d1->infinite_friction, i2 = d2 && d2->infinite_friction;
  const double f1 = d1 ? d1->friction : 0, f2 = d2 ? d2->friction : 0;
  // A frictionless side wins over an infinite one, giving 0; otherwise one infinite side is
  // enough. Two ordinary values are multiplied, so 0.5 and 0.8 give 0.4.
  if (i1 && i2)
    *mu = FLT_MAX;
  else if (i1)
    *mu = f2 == 0 ? 0 : FLT_MAX;
  else if (i2)
    *mu = f1 == 0 ? 0 : FLT_MAX;
  else
    *mu = f1 * f2;
}

int32_t odephys_collide(dxWorld* sim, dxSpace* a, dxSpace* b, physics_contact_handler_fn handler) {
  return run_pass(sim, reinterpret_cast<dxGeom*>(a), reinterpret_cast<dxGeom*>(b), handler);
}

int32_t odephys_collide_geom(dxWorld* sim, dxSpace* a, dxGeom* b,
                             physics_contact_handler_fn handler) {
  return run_pass(sim, reinterpret_cast<dxGeom*>(a), b, handler);
}

int32_t odephys_collision_depth() { return g_depth; }

// Walks from the innermost pass outwards, so an outer pass of another world is found even when the
// current one belongs to sim.
int32_t odephys_pass_of_other_world(dxWorld* sim) {
  for (const collidectx* c = g_pass; c; c = c->outer)
    if (c->sim != sim) return 1;
  return 0;
}

// Returns the number of calls run, which is 0 while a pass is still open. Callers should run it
// after the outermost pass, before relying on changes made in handlers.
int32_t odephys_run_deferred() {
  int32_t ran = 0;
  while (g_depth == 0 && !g_deferred.empty()) {
    std::vector<std::function<void()>> batch;
    // The queue is swapped out first, because a call may start a pass whose handlers queue more
    // work, and growing the vector being walked would break the loop. The new work runs in the
    // next round.
    batch.swap(g_deferred);
    for (auto& call : batch) {
      call();
      ++ran;
    }
  }
  return ran;
}

bodydata* odephys_simulation_bodies(dxWorld* sim) {
  const simrecord* rec = sim ? static_cast<simrecord*>(dWorldGetData(sim)) : nullptr;
  return rec ? rec->first : nullptr;
}
