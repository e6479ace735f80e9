// A pose: position plus a rotation held both as angles (roll, pitch, head) and as forward/up
// vectors, each rebuilt from the other on demand.
//
// R = Ry(head) * Rx(pitch) * Rz(roll), right-handed, roll applied first. forward = R*(0,0,1)
// and up = R*(0,1,0). A camera looks along -forward.
#pragma once
#include <cstdint>

enum : uint32_t {
  YORIENT_ANGLES_STALE = 0x01,   // vectors rotated since the angles were derived
  YORIENT_VECTOR_MODE = 0x02,    // the vectors are the master copy
  YORIENT_VECTORS_STALE = 0x04,  // angles changed since the vectors were built
  YORIENT_ROLL_USED = 0x10,
  YORIENT_PITCH_USED = 0x20,
  YORIENT_HEAD_USED = 0x40,
  YORIENT_TRIG_STALE = 0x80,     // cached sines and cosines do not match the angles
};

struct YOrientation {
  float x, y, z;
  float fx, fy, fz;  // local +z in world axes
  float ux, uy, uz;  // local +y in world axes
  uint32_t flags;    // YORIENT_*
  float roll, pitch, head;
  float sin_roll, cos_roll, sin_pitch, cos_pitch, sin_head, cos_head;
};

void orientation_init(YOrientation* o);
void orientation_update_trig(YOrientation* o);
void orientation_update_vectors(YOrientation* o);
void orientation_update_angles(YOrientation* o);

// Rotations about the world z, x and y axes.
void orientation_roll(YOrientation* o, float a);
void orientation_pitch(YOrientation* o, float a);
void orientation_head(YOrientation* o, float a);
// Roll, then pitch, then head.
void orientation_rotate(YOrientation* o, float roll, float pitch, float head);
// The inverse of orientation_rotate: head(-head), pitch(-pitch), roll(-roll).
void orientation_unrotate(YOrientation* o, float roll, float pitch, float head);

// R*v and R^-1*v; the position is neither added nor subtracted. Both use the angles' cached
// sines and cosines (refreshed first when stale), never the vectors. The refresh is out of
// line and finishes the conversion itself, so nothing of a caller's loop lives across it.
void orientation_to_world_refresh(YOrientation* o, float* ox, float* oy, float* oz, float x,
                                  float y, float z);
void orientation_to_local_refresh(YOrientation* o, float* ox, float* oy, float* oz, float x,
                                  float y, float z);

inline void orientation_to_world(YOrientation* o, float* ox, float* oy, float* oz, float x,
                                 float y, float z) {
  if (__builtin_expect((o->flags & YORIENT_TRIG_STALE) != 0, 0)) {
    orientation_to_world_refresh(o, ox, oy, oz, x, y, z);
    return;
  }
  const float x1 = x * o->cos_roll - y * o->sin_roll;
  const float y1 = x * o->sin_roll + y * o->cos_roll;
  const float y2 = y1 * o->cos_pitch - z * o->sin_pitch;
  const float z2 = y1 * o->sin_pitch + z * o->cos_pitch;
  *ox = x1 * o->cos_head + z2 * o->sin_head;
  *oy = y2;
  *oz = z2 * o->cos_head - x1 * o->sin_head;
}
inline void orientation_to_local(YOrientation* o, float* ox, float* oy, float* oz, float x,
                                 float y, float z) {
  if (__builtin_expect((o->flags & YORIENT_TRIG_STALE) != 0, 0)) {
    orientation_to_local_refresh(o, ox, oy, oz, x, y, z);
    return;
  }
  const float x1 = x * o->cos_head - z * o->sin_head;
  const float z1 = x * o->sin_head + z * o->cos_head;
  const float y2 = y * o->cos_pitch + z1 * o->sin_pitch;
  *oz = z1 * o->cos_pitch - y * o->sin_pitch;
  *ox = x1 * o->cos_roll + y2 * o->sin_roll;
  *oy = y2 * o->cos_roll - x1 * o->sin_roll;
}

// The caller rule: rebuild vectors only when stale outside vector mode, derive angles only
// when stale in vector mode.
inline bool orientation_needs_vectors(const YOrientation* o) {
  return (o->flags & (YORIENT_VECTOR_MODE | YORIENT_VECTORS_STALE)) == YORIENT_VECTORS_STALE;
}
inline bool orientation_needs_angles(const YOrientation* o) {
  return (o->flags & (YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE)) ==
         (YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE);
}
