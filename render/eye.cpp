// The camera record: pose, field of view, view-volume planes and change counters.
#include "eye.h"

#include <cmath>

#include "gl_view.h"
#include "ycore.h"

namespace {

constexpr float kDefaultFov = 0.7853982f;  // pi / 4
// Set, with YORIENT_ANGLES_STALE cleared, whenever the angles are written directly. The angles are
// then the source; a leftover stale bit would let eye_get_rot recompute over them.
constexpr uint32_t kEyeAngleFlags = YORIENT_TRIG_STALE | YORIENT_HEAD_USED | YORIENT_PITCH_USED |
                                    YORIENT_ROLL_USED | YORIENT_VECTORS_STALE;

void set_plane(YPlane* p, float px, float py, float pz, float nx, float ny, float nz) {
  p->px = px;
  p->py = py;
  p->pz = pz;
  p->nx = nx;
  p->ny = ny;
  p->nz = nz;
}

// Normalised pixel coordinate; a window one pixel across maps its pixel to the centre.
float pixel_fraction(float v, int32_t size) {
  // Dividing by size - 1 makes the last pixel exactly 1: in a window 641 wide, pixel 320 gives 0.5
  // and pixel 640 gives 1.
  if (size <= 1) return 0.5f;
  return v / static_cast<float>(size - 1);
}

}  // namespace

void eye_init(YEye* e) {
  orientation_init(&e->o);
  e->o.flags = (e->o.flags & ~YORIENT_ANGLES_STALE) | kEyeAngleFlags;
  eye_set_fov(e, kDefaultFov);
  // Six values a real pose is unlikely to hold, so the first eye_note_changes normally sees both a
  // turn and a move and takes each counter from 10 to 11.
  e->seen_pitch = 771.1f;
  e->seen_roll = 771.2f;
  e->seen_head = 771.3f;
  e->seen_x = 771.4f;
  e->seen_y = 771.5f;
  e->seen_z = 771.6f;
  e->pos_changes = 10;
  e->rot_changes = 10;
  e->pick = nullptr;
  e->lod_bias = 0;
  e->perspective = 1;
}

void eye_set_fov(YEye* e, float fov) {
  e->fov = fov;
  e->tangent = fov == 0 ? 0.0f : tanf(fov / 2);
}

void eye_set_pos(YEye* e, float x, float y, float z) {
  e->o.x = x;
  e->o.y = y;
  e->o.z = z;
}

void eye_set_rot(YEye* e, float roll, float pitch, float head) {
  e->o.roll = roll;
  e->o.pitch = pitch;
  e->o.head = head;
  e->o.flags = (e->o.flags & ~YORIENT_ANGLES_STALE) | kEyeAngleFlags;
}

void eye_get_pos(const YEye* e, float* x, float* y, float* z) {
  *x = e->o.x;
  *y = e->o.y;
  *z = e->o.z;
}

void eye_get_rot(YEye* e, float* roll, float* pitch, float* head) {
  if (orientation_needs_angles(&e->o)) orientation_update_angles(&e->o);
  *roll = e->o.roll;
  *pitch = e->o.pitch;
  *head = e->o.head;
}

void eye_get_fwd(YEye* e, float* x, float* y, float* z) {
  if (orientation_needs_vectors(&e->o)) orientation_update_vectors(&e->o);
  *x = e->o.fx;
  *y = e->o.fy;
  *z = e->o.fz;
}

void eye_get_up(YEye* e, float* x, float* y, float* z) {
  if (orientation_needs_vectors(&e->o)) orientation_update_vectors(&e->o);
  *x = e->o.ux;
  *y = e->o.uy;
  *z = e->o.uz;
}

// The planes go round as right, bottom, left, top, the order eye_ortho_planes also uses, with
// normals pointing out of a volume that lies towards negative z. Each passes through the eye: for
// plane 1, (0, s, c) dot (0, -c, s) is 0. Dividing by len makes the side normals unit length.
void eye_perspective_planes(YEye* e) {
  const float s = sinf(e->fov / 2);
  const float c = cosf(e->fov / 2);
  const float a = view_aspect();
  YPlane* p = e->view.eye_planes;
  const float side = c / a;
  const float len = sqrtf(side * side + s * s);
  set_plane(&p[0], -a * s, 0, c, side / len, 0, s / len);
  set_plane(&p[1], 0, s, c, 0, -c, s);
  set_plane(&p[2], a * s, 0, c, -side / len, 0, s / len);
  set_plane(&p[3], 0, -s, c, 0, c, s);
  e->view.plane_count = 4;
  eye_world_planes(e);
}

void eye_ortho_planes(YEye* e, float left, float right, float top, float bottom) {
  YPlane* p = e->view.eye_planes;
  set_plane(&p[0], right, 0, 0, 1, 0, 0);
  set_plane(&p[1], 0, bottom, 0, 0, -1, 0);
  set_plane(&p[2], left, 0, 0, -1, 0, 0);
  set_plane(&p[3], 0, top, 0, 0, 1, 0);
  e->view.plane_count = 4;
  eye_world_planes(e);
}

void eye_world_planes(YEye* e) {
  YViewVolume* v = &e->view;
  YOrientation* o = &e->o;
  const int32_t count = v->plane_count;
  // orientation_to_world only turns a vector, so plane points also need the eye position added;
  // normals are directions and must not be moved.
  for (int32_t i = 0; i < count; ++i) {
    const YPlane& p = v->eye_planes[i];
    YPlane& w = v->world_planes[i];
    orientation_to_world(o, &w.px, &w.py, &w.pz, p.px, p.py, p.pz);
    w.px += o->x;
    w.py += o->y;
    w.pz += o->z;
    orientation_to_world(o, &w.nx, &w.ny, &w.nz, p.nx, p.ny, p.nz);
  }
  if (orientation_needs_vectors(o)) orientation_update_vectors(o);
  v->world_x = o->x;
  v->world_y = o->y;
  v->world_z = o->z;
  v->world_fx = o->fx;
  v->world_fy = o->fy;
  v->world_fz = o->fz;
  view_volume_prepare_edges(v);
  // Where planes i and i+1 cross z = -1.
  for (int32_t i = 0; i < count; ++i) {
    const YPlane& pi = v->eye_planes[i];
    const YPlane& pj = v->eye_planes[(i + 1) % count];
    // Solves nx * x + ny * y = nz for both planes at once. With a fov of 90 degrees and an aspect
    // of 1, planes 0 and 1 meet at (1, -1), the bottom right corner.
    const float d = pj.nx * pi.ny - pi.nx * pj.ny;
    v->clip_x[i] = (pi.ny * pj.nz - pj.ny * pi.nz) / d;
    v->clip_y[i] = (pi.nz * pj.nx - pj.nz * pi.nx) / d;
  }
}

void view_volume_prepare_edges(YViewVolume* v) {
  const int32_t count = v->plane_count;
  // Edge k pairs plane k with the next one round, so of four planes edge 3 pairs plane 3 with
  // plane 0.
  for (int32_t k = 0; k < count; ++k)
    v->edges[k] = view_edge_make(v->world_planes[(k + 1) % count], v->world_planes[k]);
  v->edge_count = count;
}

// A NaN is unequal even to itself, so it counts as a change at every set-up. The counters are
// raised as unsigned because signed overflow would be undefined.
void eye_note_changes(YEye* e) {
  const YOrientation& o = e->o;
  if (o.pitch != e->seen_pitch || o.roll != e->seen_roll || o.head != e->seen_head)
    e->rot_changes = static_cast<int32_t>(static_cast<uint32_t>(e->rot_changes) + 1u);
  if (o.x != e->seen_x || o.y != e->seen_y || o.z != e->seen_z)
    e->pos_changes = static_cast<int32_t>(static_cast<uint32_t>(e->pos_changes) + 1u);
  e->seen_pitch = o.pitch;
  e->seen_roll = o.roll;
  e->seen_head = o.head;
  e->seen_x = o.x;
  e->seen_y = o.y;
  e->seen_z = o.z;
}

void eye_unproject_pixel(YEye* e, float* ox, float* oy, float* oz, float x, float y, float z) {
  // With a tangent of 1 and an aspect of 1.5, the rightmost pixel gives ex = 2 * 0.5 * 1.5 = 1.5.
  const float t2 = 2 * e->tangent;
  const float ex = t2 * (pixel_fraction(x, ywindow_width) - 0.5f) * view_aspect();
  const float ey = t2 * (pixel_fraction(y, ywindow_height) - 0.5f);
  float wx, wy, wz;
  orientation_to_world(&e->o, &wx, &wy, &wz, ex, ey, z);
  *ox = wx + e->o.x;
  *oy = wy + e->o.y;
  *oz = wz + e->o.z;
}
