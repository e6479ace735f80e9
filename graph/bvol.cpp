// Bounding-volume records: the empty hull, hull storage and deep copies; sphere tests against
// a view volume; the BVOL block.
#include "bvol.h"

#include <cstdlib>
#include <cstring>

#include "bvol_ops.h"
#include "yfile.h"

bvol* bvol_new() {
  bvol* v = static_cast<bvol*>(malloc(sizeof(bvol)));
  if (v) bvol_init(v);
  return v;
}

void bvol_init(bvol* v) {
  memset(v, 0, sizeof *v);
  v->type = BVOL_HULL;
}

void bvol_clear(bvol* v) {
  if (!v) return;
  if (v->type == BVOL_HULL) {
    free(v->hull.entries);
    free(v->hull.raster);
  }
  bvol_init(v);
}

int32_t bvol_copy(bvol* dst, const bvol* src) {
  bvol_init(dst);
  if (src->type != BVOL_HULL) {
    *dst = *src;
    return 1;
  }
  bvolhull h = src->hull;
  h.entries = nullptr;
  h.raster = nullptr;
  if (src->hull.n && src->hull.entries) {
    const size_t count = static_cast<size_t>(src->hull.n) * BVOL_HULL_ENTRY_FLOATS;
    h.entries = static_cast<float*>(calloc(count, sizeof(float)));
    if (!h.entries) return 0;
    memcpy(h.entries, src->hull.entries, count * sizeof(float));
  } else {
    h.n = src->hull.entries ? src->hull.n : 0;
  }
  if (src->hull.raster && src->hull.w > 0 && src->hull.h > 0) {
    const size_t bytes = static_cast<size_t>(src->hull.w) * static_cast<size_t>(src->hull.h);
    h.raster = static_cast<uint8_t*>(calloc(bytes, 1));
    if (!h.raster) {
      free(h.entries);
      return 0;
    }
    memcpy(h.raster, src->hull.raster, bytes);
  }
  dst->type = BVOL_HULL;
  dst->hull = h;
  return 1;
}

namespace {

// The edge step for two adjacent planes a and b that both have the centre outside (w <= 0,
// with w = n.(P - S)). True when the sphere misses the wedge of the two half-spaces: the
// centre's foot point on each plane lies outside the other, so the nearest point of the wedge
// is on the corner edge, and that edge is at least r away.
inline bool edge_rejects(const YViewEdge& e, float wa, float wb, float x, float y, float z,
                         float r) {
  if (!(wb - wa * e.cosine < 0 && wa - wb * e.cosine < 0)) return false;
  if (!(e.dd >= 1e-12f)) return false;
  const float sx = x - e.px, sy = y - e.py, sz = z - e.pz;
  const float qx = sy * e.dz - sz * e.dy;
  const float qy = sz * e.dx - sx * e.dz;
  const float qz = sx * e.dy - sy * e.dx;
  return qx * qx + qy * qy + qz * qz >= r * r * e.dd;
}

// Edge k joins planes k and k+1; a volume without prepared edges works them out here.
inline bool edge_k_rejects(const YViewVolume* v, int32_t k, float w_next, float w_k, float x,
                           float y, float z, float r) {
  if (v->edge_count == v->plane_count)
    return edge_rejects(v->edges[k], w_next, w_k, x, y, z, r);
  const int32_t next = (k + 1) % v->plane_count;
  return edge_rejects(view_edge_make(v->world_planes[next], v->world_planes[k]), w_next, w_k, x,
                      y, z, r);
}

inline float plane_w(const YPlane& p, float x, float y, float z) {
  return p.nx * (p.px - x) + p.ny * (p.py - y) + p.nz * (p.pz - z);
}

// The eye's back half-space: the view looks along -forward, so a sphere at least r along
// +forward is behind the eye.
inline int32_t not_inside(const YViewVolume* v, float x, float y, float z, float r) {
  const float behind = v->world_fx * (v->world_x - x) + v->world_fy * (v->world_y - y) +
                       v->world_fz * (v->world_z - z);
  return behind <= -r ? BVOL_OUTSIDE : BVOL_CROSSING;
}

}  // namespace

// Every rule only ever answers "outside", so with no face rejecting, the corner edges between
// faces the centre is outside of can be tried in any order.
int32_t bvol_sphere_reaching4(const YViewVolume* v, const float w[4], float x, float y, float z,
                              float r) {
  const bool out0 = !(w[0] > 0), out1 = !(w[1] > 0), out2 = !(w[2] > 0), out3 = !(w[3] > 0);
  if ((out0 && out1 && edge_k_rejects(v, 0, w[1], w[0], x, y, z, r)) ||
      (out1 && out2 && edge_k_rejects(v, 1, w[2], w[1], x, y, z, r)) ||
      (out2 && out3 && edge_k_rejects(v, 2, w[3], w[2], x, y, z, r)) ||
      (out3 && out0 && edge_k_rejects(v, 3, w[0], w[3], x, y, z, r)))
    return BVOL_OUTSIDE;
  return not_inside(v, x, y, z, r);
}

// Every comparison is written so that a NaN centre or radius falls through to "crossing".
int32_t bvol_sphere_in_planes(const YViewVolume* v, float x, float y, float z, float r) {
  const int32_t count = v->plane_count;
  const YPlane* planes = v->world_planes;
  int32_t wholly_inside = 0;
  bool prev_out = false, first_out = false;
  float w_prev = 0, w_first = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float w = plane_w(planes[i], x, y, z);
    if (w > 0) {
      if (w >= r) ++wholly_inside;
      prev_out = false;
      continue;
    }
    if (w <= -r) return BVOL_OUTSIDE;
    if (i == 0) {
      first_out = true;
      w_first = w;
    }
    if (prev_out && edge_k_rejects(v, i - 1, w, w_prev, x, y, z, r)) return BVOL_OUTSIDE;
    prev_out = true;
    w_prev = w;
  }
  if (count > 1 && first_out && prev_out &&
      edge_k_rejects(v, count - 1, w_first, w_prev, x, y, z, r))
    return BVOL_OUTSIDE;
  if (wholly_inside == count) return BVOL_INSIDE;
  return not_inside(v, x, y, z, r);
}

int32_t bvol_bounds_test(const boundsnode* b, const YViewVolume* v, YOrientation* at) {
  if (b->vol.type != BVOL_SPHERE) return BVOL_CROSSING;
  const bvolsphere& s = b->vol.sphere;
  float x = at->x, y = at->y, z = at->z;
  if (s.x != 0 || s.y != 0 || s.z != 0) {
    float wx, wy, wz;
    orientation_to_world(at, &wx, &wy, &wz, s.x, s.y, s.z);
    x += wx;
    y += wy;
    z += wz;
  }
  return bvol_sphere_in_frustum(v, x, y, z, s.r);
}

namespace {

constexpr int kFileEntryFloats = 12;  // floats 0-8 and 12-14 of an entry

int32_t read_hull(PHYSFS_File* f, bvol* v) {
  v->type = BVOL_HULL;
  bvolhull& h = v->hull;
  uint32_t n;
  if (fileReadU32(f, &n) != 0) return -1;
  // The entries, w, h and the closing tag must all still be in the file.
  if (!count_fits(f, n, kFileEntryFloats * 4, 12)) return -1;
  if (n) {
    float* e = static_cast<float*>(calloc(static_cast<size_t>(n) * BVOL_HULL_ENTRY_FLOATS,
                                          sizeof(float)));
    if (!e) return -1;
    h.entries = e;
    h.n = n;
    for (uint32_t i = 0; i < n; ++i) {
      float* entry = e + static_cast<size_t>(i) * BVOL_HULL_ENTRY_FLOATS;
      for (int k = 0; k < 9; ++k)
        if (fileReadFloat(f, &entry[k]) != 0) return -1;
      for (int k = 12; k < 15; ++k)
        if (fileReadFloat(f, &entry[k]) != 0) return -1;
    }
  }
  int32_t w, ht;
  if (fileReadS32(f, &w) < 0 || fileReadS32(f, &ht) < 0) return -1;
  if (w < 0 || ht < 0) return -1;
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(ht);
  if (bytes > UINT32_MAX || !count_fits(f, static_cast<int64_t>(bytes), 1, 4)) return -1;
  if (bytes) {
    uint8_t* raster = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes)));
    if (!raster) return -1;
    h.raster = raster;
    h.w = w;
    h.h = ht;
    if (fileRead(f, raster, bytes) != static_cast<PHYSFS_sint64>(bytes)) return -1;
  } else {
    h.w = w;
    h.h = ht;
  }
  return 0;
}

}  // namespace

int32_t bvol_read(PHYSFS_File* f, bvol* v) {
  bvol_clear(v);
  if (fileExpectTag(f, "BVOL") != 0) return -1;
  char tag[4];
  if (fileReadTag(f, tag) != 0) return -1;
  if (memcmp(tag, "BVSP", 4) == 0) {
    v->type = BVOL_SPHERE;
    bvolsphere& s = v->sphere;
    if (fileReadFloat(f, &s.x) != 0 || fileReadFloat(f, &s.y) != 0 ||
        fileReadFloat(f, &s.z) != 0 || fileReadFloat(f, &s.r) != 0)
      return -1;
  } else if (memcmp(tag, "BVHU", 4) == 0) {
    if (read_hull(f, v) != 0) return -1;
  } else {
    return -1;
  }
  return fileExpectTag(f, "BVTE");
}
