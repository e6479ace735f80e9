// Bounding-volume tests against a view volume, and the BVOL block reader.
#pragma once
#include <cstdint>

#include "bvol.h"
#include "graphnode.h"
#include "yeye.h"
#include "yorientation.h"

struct PHYSFS_File;

enum : int32_t {
  BVOL_INSIDE = 0,
  BVOL_CROSSING = 1,
  BVOL_OUTSIDE = 2,
};

// Any plane count, the planes in order (the general form of bvol_sphere_in_frustum).
int32_t bvol_sphere_in_planes(const YViewVolume* v, float x, float y, float z, float r);
// Four planes, none rejecting on its own and not all holding the sphere: the corner edges and
// the eye's back half-space. w[i] = n.(P - S) of plane i.
int32_t bvol_sphere_reaching4(const YViewVolume* v, const float w[4], float x, float y, float z,
                              float r);

// A world-space sphere against the volume's side planes, their corner edges and the eye's
// back half-space: BVOL_INSIDE, BVOL_CROSSING or BVOL_OUTSIDE. A NaN centre or radius crosses.
// The four faces of the usual volume are tested inline; w > 0 means the centre is inside.
inline int32_t bvol_sphere_in_frustum(const YViewVolume* v, float x, float y, float z, float r) {
  if (v->plane_count != 4) return bvol_sphere_in_planes(v, x, y, z, r);
  float w[4];
  for (int i = 0; i < 4; ++i) {
    const YPlane& p = v->world_planes[i];
    w[i] = p.nx * (p.px - x) + p.ny * (p.py - y) + p.nz * (p.pz - z);
    if ((w[i] <= -r) & !(w[i] > 0)) return BVOL_OUTSIDE;
  }
  if ((w[0] >= r) & (w[0] > 0) & (w[1] >= r) & (w[1] > 0) & (w[2] >= r) & (w[2] > 0) &
      (w[3] >= r) & (w[3] > 0))
    return BVOL_INSIDE;
  return bvol_sphere_reaching4(v, w, x, y, z, r);
}
// A BOUNDS node placed at `at` (whose trigonometry may be refreshed): hulls always cross; a
// sphere's offset is turned into world axes and added to the position.
int32_t bvol_bounds_test(const boundsnode* b, const YViewVolume* v, YOrientation* at);
// Reads a BVOL block into the record, releasing what it held first. 0, or -1 with the record
// holding what was read so far (free it with bvol_clear).
int32_t bvol_read(PHYSFS_File* f, bvol* v);
