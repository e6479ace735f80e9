// Triangle-mesh records. Allocation, initialisation, the texture setter and freeing work;
// the other operations are not available yet: each logs once and does nothing.
#include "trimesh.h"

#include <cstdlib>

#include "ylog.h"
#include "ytrimesh.h"

#define TRIMESH_UNREACHABLE(fn) \
  YLOG("yolt", YLOG_UNREACHABLE, "trimesh", "%s: mesh records are not available", fn)

trimesh* trimesh_alloc() { return static_cast<trimesh*>(calloc(1, sizeof(trimesh))); }

void trimesh_init(trimesh* m) {
  m->tris = nullptr;
  m->tri_count = 0;
  materialset_init(&m->set);
  m->two_sided = 0;
  m->box = nullptr;
  vbuf_clear(&m->vbuf);
  m->light_stamp = 0;
  m->light_count = 0;
  m->lights = lightcache{43210.0f, 43210.0f, 43210.0f, 43210.0f, 43210.0f, 43210.0f, 43210.0f, -1};
}

int32_t trimesh_set_texture(trimesh* m, int32_t slot, YTexture* tex) {
  if (!material_slot_valid(m->set.kind, slot)) return 0;
  texref_set_texture(&m->set.textures[slot], tex);
  return 1;
}

void trimesh_copy(trimesh*, const trimesh*) { TRIMESH_UNREACHABLE("trimesh_copy"); }

void trimesh_free(trimesh* m) {
  if (!m) return;
  free(m->tris);
  materialset_release(&m->set);
  vbuf_free(&m->vbuf);
  free(m->box);
  free(m);
}
int32_t trimesh_set_texname(trimesh*, int32_t, const char*) {
  TRIMESH_UNREACHABLE("trimesh_set_texname");
  return 0;
}
int32_t trimesh_set_oobb(trimesh*, const float*) {
  TRIMESH_UNREACHABLE("trimesh_set_oobb");
  return 0;
}
int32_t trimesh_set_two_sided(trimesh*, int32_t) {
  TRIMESH_UNREACHABLE("trimesh_set_two_sided");
  return 0;
}
int32_t trimesh_calc_oobb(trimesh*) {
  TRIMESH_UNREACHABLE("trimesh_calc_oobb");
  return 0;
}
