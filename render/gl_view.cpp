// Poses (angles and vectors kept lazily in step), the modelview cache and the projection.
#include "gl_view.h"

#include <algorithm>
#include <cmath>

#include "ycore.h"
#include "ygl.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;
constexpr double kTwoPi = kPi * 2;
constexpr double kThreeHalfPi = kPi * 1.5;
// Below this length a vector's projection gives no usable direction.
constexpr double kTiny = 0.001;

// Poses and draw items convert with two spellings of 180/pi.
constexpr double kPoseDegrees = 360.0 * 0.15915494309189535;
constexpr double kItemDegrees = 57.29577951308232;

ViewPoseKey g_cache;  // zero: nothing loaded

float pose_degrees(float radians) { return static_cast<float>(radians * kPoseDegrees); }

// (|v| / L) clamped to [0, 1] as an asin, the way the three derivation steps read it.
double asin_of_ratio(double v, double len) {
  if (len <= kTiny) return kHalfPi;
  const double r = std::fabs(v) / len;
  if (r >= 1) return kHalfPi;
  return std::asin(r);
}

void rotate_pair(float* a, float* b, float s, float c) {
  const float a1 = *a * c - *b * s;
  const float b1 = *a * s + *b * c;
  *a = a1;
  *b = b1;
}

// Forward (0, 0, 1) and up (0, 1, 0).
void reset_vectors(YOrientation* o) {
  o->fx = 0;
  o->fy = 0;
  o->fz = 1;
  o->ux = 0;
  o->uy = 1;
  o->uz = 0;
}

// One world axis of the turns: the flags that rule out adding to the angle, the angle and its
// "used" flag, and the components (a, b) of each vector that turn like (x, y) about z.
struct TurnAxis {
  uint32_t blocking;
  float YOrientation::*angle;
  uint32_t used;
  float YOrientation::*fa;
  float YOrientation::*fb;
  float YOrientation::*ua;
  float YOrientation::*ub;
};

constexpr TurnAxis kRollAxis = {
    YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE | YORIENT_PITCH_USED | YORIENT_HEAD_USED,
    &YOrientation::roll, YORIENT_ROLL_USED,
    &YOrientation::fx, &YOrientation::fy, &YOrientation::ux, &YOrientation::uy};
constexpr TurnAxis kPitchAxis = {
    YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE | YORIENT_HEAD_USED,
    &YOrientation::pitch, YORIENT_PITCH_USED,
    &YOrientation::fy, &YOrientation::fz, &YOrientation::uy, &YOrientation::uz};
// Ry(a): (z, x) turns like (x, y) under Rz(a).
constexpr TurnAxis kHeadAxis = {
    YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE,
    &YOrientation::head, YORIENT_HEAD_USED,
    &YOrientation::fz, &YOrientation::fx, &YOrientation::uz, &YOrientation::ux};

void rotate_vectors(YOrientation* o, const TurnAxis& t, float s, float c) {
  rotate_pair(&(o->*t.fa), &(o->*t.fb), s, c);
  rotate_pair(&(o->*t.ua), &(o->*t.ub), s, c);
}

// The eye's inverse rotation; roll only when not 0, pitch and head always.
void load_eye_rotation(const YEye* e) {
  yglLoadIdentity();
  if (e->o.roll != 0) yglRotatef(-pose_degrees(e->o.roll), 0, 0, 1);
  yglRotatef(-pose_degrees(e->o.pitch), 1, 0, 0);
  yglRotatef(-pose_degrees(e->o.head), 0, 1, 0);
}

}  // namespace

void orientation_init(YOrientation* o) {
  o->x = o->y = o->z = 0;
  reset_vectors(o);
  o->flags = 0;
  o->roll = o->pitch = o->head = 0;
  o->sin_roll = o->sin_pitch = o->sin_head = 0;
  o->cos_roll = o->cos_pitch = o->cos_head = 1;
}

void orientation_update_trig(YOrientation* o) {
  if (o->flags & YORIENT_VECTOR_MODE) {
    if (o->flags & YORIENT_ANGLES_STALE) orientation_update_angles(o);
    o->sin_roll = sinf(o->roll);
    o->cos_roll = cosf(o->roll);
    o->sin_pitch = sinf(o->pitch);
    o->cos_pitch = cosf(o->pitch);
    o->sin_head = sinf(o->head);
    o->cos_head = cosf(o->head);
  } else {
    const auto trig = [](float a, float* s, float* c) {
      if (a == 0) {
        *s = 0;
        *c = 1;
      } else {
        *s = sinf(a);
        *c = cosf(a);
      }
    };
    trig(o->roll, &o->sin_roll, &o->cos_roll);
    trig(o->pitch, &o->sin_pitch, &o->cos_pitch);
    trig(o->head, &o->sin_head, &o->cos_head);
  }
  o->flags &= ~YORIENT_TRIG_STALE;
}

void orientation_to_world_refresh(YOrientation* o, float* ox, float* oy, float* oz, float x,
                                  float y, float z) {
  orientation_update_trig(o);
  orientation_to_world(o, ox, oy, oz, x, y, z);
}

void orientation_to_local_refresh(YOrientation* o, float* ox, float* oy, float* oz, float x,
                                  float y, float z) {
  orientation_update_trig(o);
  orientation_to_local(o, ox, oy, oz, x, y, z);
}

void orientation_update_vectors(YOrientation* o) {
  if (o->flags & YORIENT_TRIG_STALE) orientation_update_trig(o);
  reset_vectors(o);
  if ((o->flags & YORIENT_ROLL_USED) && o->roll != 0) {
    o->ux = -o->sin_roll;
    o->uy = o->cos_roll;
  }
  if ((o->flags & YORIENT_PITCH_USED) && o->pitch != 0)
    rotate_vectors(o, kPitchAxis, o->sin_pitch, o->cos_pitch);
  if ((o->flags & YORIENT_HEAD_USED) && o->head != 0)
    rotate_vectors(o, kHeadAxis, o->sin_head, o->cos_head);
  o->flags &= ~YORIENT_VECTORS_STALE;
}

// Computed in double and stored as float. The sines and cosines of the two frame rotations
// are read off the vector components, which equal those of the derived angles.
void orientation_update_angles(YOrientation* o) {
  if (orientation_needs_vectors(o)) orientation_update_vectors(o);
  const double fx = o->fx, fy = o->fy;
  double fz = o->fz, ux = o->ux, uy = o->uy, uz = o->uz;

  double head = 0;
  const double lh = std::sqrt(fx * fx + fz * fz);
  if (lh > kTiny) {
    const double r = std::min(std::fabs(fz) / lh, 1.0);
    const double a = std::atan2(r, std::sqrt(1 - r * r));
    if (fx < 0)
      head = fz <= 0 ? kThreeHalfPi - a : kThreeHalfPi + a;
    else
      head = fz <= 0 ? kHalfPi + a : kHalfPi - a;
    // Ry(-head), with sin head = fx / L and cos head = fz / L.
    const double sh = fx / lh, ch = fz / lh;
    const double fz1 = fx * sh + fz * ch;
    const double ux1 = ux * ch - uz * sh;
    const double uz1 = ux * sh + uz * ch;
    fz = fz1;
    ux = ux1;
    uz = uz1;
  }

  const double lp = std::sqrt(fy * fy + fz * fz);
  const double ap = asin_of_ratio(fz, lp);
  const double pitch = fy <= 0 ? kHalfPi - ap : ap + kThreeHalfPi;
  double sp, cp;
  if (lp > kTiny) {
    // The pitch step reads |fz|, so its cosine is never negative.
    sp = -fy / lp;
    cp = std::fabs(fz) / lp;
  } else {
    sp = std::sin(pitch);
    cp = std::cos(pitch);
  }
  const double uy1 = uy * cp + uz * sp;

  const double lr = std::sqrt(uy1 * uy1 + ux * ux);
  const double ar = asin_of_ratio(ux, lr);
  double roll;
  if (uy1 > 0)
    roll = ux >= 0 ? -ar : ar - kTwoPi;
  else
    roll = ux >= 0 ? ar - kPi : -(ar + kPi);

  o->head = static_cast<float>(head);
  o->pitch = static_cast<float>(pitch);
  o->roll = static_cast<float>(roll);
  o->flags &= ~YORIENT_ANGLES_STALE;
}

namespace {

// A rotation that is no longer one added angle: turn the vectors about the world axis.
void vector_rotation(YOrientation* o) {
  if (orientation_needs_vectors(o)) orientation_update_vectors(o);
  o->flags |= YORIENT_TRIG_STALE | YORIENT_VECTOR_MODE | YORIENT_ANGLES_STALE;
}

void cheap_rotation(YOrientation* o, float* angle, float a, uint32_t used) {
  *angle += a;
  o->flags |= YORIENT_TRIG_STALE | YORIENT_VECTORS_STALE | used;
}

// Adds to the angle while nothing rules it out, else turns the vectors.
void turn(YOrientation* o, float a, const TurnAxis& t) {
  if (!(o->flags & t.blocking)) {
    cheap_rotation(o, &(o->*t.angle), a, t.used);
    return;
  }
  vector_rotation(o);
  rotate_vectors(o, t, sinf(a), cosf(a));
}

}  // namespace

void orientation_roll(YOrientation* o, float a) { turn(o, a, kRollAxis); }
void orientation_pitch(YOrientation* o, float a) { turn(o, a, kPitchAxis); }
void orientation_head(YOrientation* o, float a) { turn(o, a, kHeadAxis); }

void orientation_rotate(YOrientation* o, float roll, float pitch, float head) {
  orientation_roll(o, roll);
  orientation_pitch(o, pitch);
  orientation_head(o, head);
}

void orientation_unrotate(YOrientation* o, float roll, float pitch, float head) {
  orientation_head(o, -head);
  orientation_pitch(o, -pitch);
  orientation_roll(o, -roll);
}

void view_load_modelview(const YEye* e, YOrientation* o) {
  if (orientation_needs_vectors(o)) orientation_update_vectors(o);
  const ViewPoseKey key = {o->fx, o->fy, o->fz, o->ux, o->uy, o->uz, o->x, o->y, o->z};
  if (view_pose_key_equal(key, g_cache)) return;
  if (orientation_needs_angles(o)) orientation_update_angles(o);

  load_eye_rotation(e);
  yglTranslatef(o->x - e->o.x, o->y - e->o.y, o->z - e->o.z);
  if (o->head != 0) yglRotatef(pose_degrees(o->head), 0, 1, 0);
  if (o->pitch != 0) yglRotatef(pose_degrees(o->pitch), 1, 0, 0);
  if (o->roll != 0) yglRotatef(pose_degrees(o->roll), 0, 0, 1);
  g_cache = key;
}

ViewPoseKey view_item_key(const YItemPose* it) {
  return {static_cast<float>(it->fx), static_cast<float>(it->fy), static_cast<float>(it->fz),
          static_cast<float>(it->ux), static_cast<float>(it->uy), static_cast<float>(it->uz),
          static_cast<float>(it->x),  static_cast<float>(it->y),  static_cast<float>(it->z)};
}

void view_load_item_modelview(const YEye* e, const YItemPose* it) {
  load_eye_rotation(e);
  yglTranslatef(static_cast<float>(it->x - e->o.x), static_cast<float>(it->y - e->o.y),
                static_cast<float>(it->z - e->o.z));
  if (it->head != 0) yglRotatef(static_cast<float>(it->head * kItemDegrees), 0, 1, 0);
  if (it->pitch != 0) yglRotatef(static_cast<float>(it->pitch * kItemDegrees), 1, 0, 0);
  if (it->roll != 0) yglRotatef(static_cast<float>(it->roll * kItemDegrees), 0, 0, 1);
  g_cache = view_item_key(it);
}

void view_forget_modelview() { g_cache = ViewPoseKey{}; }

const ViewPoseKey& view_cached_pose() { return g_cache; }

void view_perspective_matrix(float fov, float aspect, float znear, float zfar) {
  const float c = cosf(fov / 2) / sinf(fov / 2);
  GLfloat m[16] = {};
  m[0] = c / aspect;
  m[5] = c;
  m[10] = (znear + zfar) / (znear - zfar);
  m[11] = -1;
  m[14] = 2 * zfar * znear / (znear - zfar);
  yglLoadMatrixf(m);
}

float view_aspect() {
  if (ywindow_width <= 0 || ywindow_height <= 0) return 1;
  return static_cast<float>(ywindow_width) / static_cast<float>(ywindow_height);
}
