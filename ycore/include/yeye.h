// The camera record and the view volume it derives for one layer draw.
#pragma once
#include <cstdint>

#include "yorientation.h"

struct YPickState;

constexpr int YEYE_MAX_PLANES = 12;

// A side plane of the view volume: a point on it and the normal pointing out of the volume.
// A point X is inside when n.(X - P) < 0 for every plane.
struct YPlane {
  float px, py, pz;
  float nx, ny, nz;
};

// Everything a projection set-up derives from the eye. Planes run in the cyclic order right,
// bottom, left, top; consecutive planes (and the last with the first) meet at a corner edge.
struct YViewVolume {
  YPlane eye_planes[YEYE_MAX_PLANES];
  YPlane world_planes[YEYE_MAX_PLANES];
  float world_x, world_y, world_z;     // eye position
  float world_fx, world_fy, world_fz;  // eye forward (the view looks along its negative)
  float clip_x[YEYE_MAX_PLANES];       // view rectangle at unit distance, eye space
  float clip_y[YEYE_MAX_PLANES];
  int32_t plane_count;                 // planes and clip polygon vertices
};

// Value-initialised on construction so a stack eye never holds an indeterminate plane count;
// eye_init leaves the view volume alone.
struct YEye {
  YOrientation o{};  // always in angle mode; its position is the eye position
  float seen_pitch = 0, seen_roll = 0, seen_head = 0;  // at the previous set-up
  float seen_x = 0, seen_y = 0, seen_z = 0;
  float fov = 0;      // vertical, radians
  float tangent = 0;  // tan(fov / 2)
  YPickState* pick = nullptr;
  float lod_bias = 0;
  int32_t perspective = 0;  // 1 perspective, 0 orthographic (depth along the axis)
  YViewVolume view{};
  int32_t pos_changes = 0;
  int32_t rot_changes = 0;
};
