// Camera operations: pose and field of view, the view-volume planes of a projection set-up,
// change counters and pixel unprojection.
#pragma once
#include <cstdint>

#include "yeye.h"

// Default state; the view volume is left as it is.
void eye_init(YEye* e);
// Stores the fov and tan(fov / 2) (0 for a fov of exactly 0).
void eye_set_fov(YEye* e, float fov);
void eye_set_pos(YEye* e, float x, float y, float z);
// Writes the angles; trigonometry and vectors become stale, all three angles in use.
void eye_set_rot(YEye* e, float roll, float pitch, float head);
void eye_get_pos(const YEye* e, float* x, float* y, float* z);
void eye_get_rot(YEye* e, float* roll, float* pitch, float* head);
void eye_get_fwd(YEye* e, float* x, float* y, float* z);
void eye_get_up(YEye* e, float* x, float* y, float* z);

// Four side planes from the fov and the window aspect, then eye_world_planes.
void eye_perspective_planes(YEye* e);
// Four side planes of the rectangle (left, right, top, bottom), then eye_world_planes.
void eye_ortho_planes(YEye* e, float left, float right, float top, float bottom);
// World planes, world position and forward, and the clip polygon from the eye-space planes.
void eye_world_planes(YEye* e);
// After a set-up: bumps the rotation and position counts when they differ from the values
// seen at the previous set-up, then remembers the current ones.
void eye_note_changes(YEye* e);
// The world point under window pixel (x, y) (0, 0 bottom left) at eye-space depth z.
void eye_unproject_pixel(YEye* e, float* ox, float* oy, float* oz, float x, float y, float z);
