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

// A world-space sphere against the volume's side planes, their corner edges and the eye's
// back half-space: BVOL_INSIDE, BVOL_CROSSING or BVOL_OUTSIDE. A NaN centre or radius crosses.
int32_t bvol_sphere_in_frustum(const YViewVolume* v, float x, float y, float z, float r);
// A BOUNDS node placed at `at` (whose trigonometry may be refreshed): hulls always cross; a
// sphere's offset is turned into world axes and added to the position.
int32_t bvol_bounds_test(const boundsnode* b, const YViewVolume* v, YOrientation* at);
// Reads a BVOL block into the record, releasing what it held first. 0, or -1 with the record
// holding what was read so far (free it with bvol_clear).
int32_t bvol_read(PHYSFS_File* f, bvol* v);
