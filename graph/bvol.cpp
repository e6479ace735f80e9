// Bounding-volume records: the empty hull, hull storage and deep copies.
#include "bvol.h"

#include <cstdlib>
#include <cstring>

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
