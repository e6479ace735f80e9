// Triangle-mesh records. Not available yet: nothing can make a mesh, so none of these is
// reached. Each logs once and does nothing; the allocator returns none.
#include "trimesh.h"

#include "ylog.h"

#define TRIMESH_UNREACHABLE(fn) \
  YLOG("yolt", YLOG_UNREACHABLE, "trimesh", "%s: mesh records are not available", fn)

trimesh* trimesh_alloc() {
  TRIMESH_UNREACHABLE("trimesh_alloc");
  return nullptr;
}
void trimesh_copy(trimesh*, const trimesh*) { TRIMESH_UNREACHABLE("trimesh_copy"); }
void trimesh_free(trimesh*) { TRIMESH_UNREACHABLE("trimesh_free"); }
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
