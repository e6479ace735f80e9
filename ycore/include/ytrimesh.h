// The triangle-mesh record held by TRIMESH leaves (data only here). It embeds a vertex buffer
// and texture references, so it is copied field by field (vbuf_copy, materialset_copy),
// never by memcpy.
#pragma once
#include <cstdint>

#include "ymaterial.h"
#include "yvbuf.h"

// Three vertices of 13 floats: position, colour, first and second texture pairs, normal.
struct trimeshtri {
  float v[3][13];
};

// For which eye, position and orientation derived lighting was computed. Forward z and up z
// are kept too: a heading h and pi - h share their sines, so x and y alone miss such a flip.
struct lightcache {
  float x, y, z;
  float fx, fy;
  float ux, uy;
  int32_t eye_stamp;  // the eye's position change count
  float fz, uz;
};

struct trimesh {
  trimeshtri* tris;  // owned; none when empty
  int32_t tri_count;
  YMaterialSet set;
  int32_t two_sided;
  float* box;  // owned: centre x, y, z, then half extents; none without a box
  YVertexBuffer vbuf;
  uint32_t light_stamp;
  uint8_t light_count;
  lightcache lights;
  // Lit meshes without a box gather their lights with this one: the vertices' bounds as centre
  // and half extents, worked out at the first need (0 not yet, 1 ready, -1 no vertices).
  float gather_box[6];
  int32_t gather_box_state;
};
