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

// The corner edge where world planes k and k+1 (cyclically) meet, prepared for the sphere
// test: a point on both planes, the direction d = n[k+1] x n[k], |d|^2 and n[k].n[k+1].
struct YViewEdge {
  float px, py, pz;
  float dx, dy, dz;
  float dd;
  float cosine;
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
  // Valid when edge_count == plane_count. Whoever rewrites world_planes calls
  // view_volume_prepare_edges again (or sets edge_count to -1).
  YViewEdge edges[YEYE_MAX_PLANES];
  int32_t edge_count;
};

// The edge of planes a and b: d = na x nb and a point on both, Pa + (nb.(Pb - Pa) / |d|^2)
// (d x na). Parallel planes give |d|^2 = 0, an edge that never rejects.
inline YViewEdge view_edge_make(const YPlane& a, const YPlane& b) {
  YViewEdge e;
  e.dx = a.ny * b.nz - a.nz * b.ny;
  e.dy = a.nz * b.nx - a.nx * b.nz;
  e.dz = a.nx * b.ny - a.ny * b.nx;
  e.dd = e.dx * e.dx + e.dy * e.dy + e.dz * e.dz;
  e.cosine = a.nx * b.nx + a.ny * b.ny + a.nz * b.nz;
  e.px = a.px;
  e.py = a.py;
  e.pz = a.pz;
  if (e.dd >= 1e-12f) {
    const float t = (b.nx * (b.px - a.px) + b.ny * (b.py - a.py) + b.nz * (b.pz - a.pz)) / e.dd;
    e.px += t * (e.dy * a.nz - e.dz * a.ny);
    e.py += t * (e.dz * a.nx - e.dx * a.nz);
    e.pz += t * (e.dx * a.ny - e.dy * a.nx);
  }
  return e;
}

// Fills the corner edges from the world planes (the projection set-ups do this; a volume built
// by hand without it is tested with edges worked out on the fly).
void view_volume_prepare_edges(YViewVolume* v);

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
