// Triangle meshes: the record operations TRIMESH leaves forward to, the per-frame preparation
// of their vertex buffers (lighting, reflection coordinates) and the lightcache.
#pragma once
#include <cstdint>

struct graphworkstate;
struct lightcache;
struct trimesh;
struct YEye;
struct YOrientation;
struct YTexture;

// Change-mask parts of the lightcache.
enum : int32_t {
  LIGHTCACHE_POSITION = 1,
  LIGHTCACHE_ORIENTATION = 2,
  LIGHTCACHE_EYE = 4,
};

void lightcache_init(lightcache* c);
// Keeps in *mask only the requested parts that differ (vectors of the pose brought up to date
// first). A float differs only when it compares unequal: NaN equals anything.
void lightcache_test(const lightcache* c, const YEye* e, YOrientation* o, int32_t* mask);
// 1 at the first requested part that differs (eye, position, orientation).
int32_t lightcache_changed(const lightcache* c, const YEye* e, YOrientation* o, int32_t mask);
void lightcache_update(lightcache* c, const YEye* e, YOrientation* o, int32_t mask);

trimesh* trimesh_alloc();  // zero-filled; trimesh_init or trimesh_copy makes it a mesh
void trimesh_init(trimesh* m);
void trimesh_copy(trimesh* dst, const trimesh* src);
void trimesh_free(trimesh* m);

// Slots outside the material's texture slots are refused with 0.
int32_t trimesh_set_texname(trimesh* m, int32_t slot, const char* name);
int32_t trimesh_set_texture(trimesh* m, int32_t slot, YTexture* tex);
// box6: minimum corner then maximum corner, or none to remove the box.
int32_t trimesh_set_oobb(trimesh* m, const float* box6);
int32_t trimesh_set_two_sided(trimesh* m, int32_t two_sided);
int32_t trimesh_calc_oobb(trimesh* m);
// box: centre then half extents, stored as minimum and maximum corner; 1 when changed.
int32_t oobb_set_from_bounds(float* box, const float* min3, const float* max3);
// World bounds of a local box (centre, half extents) under the pose: min then max corner.
void trimesh_world_box(const float* box, YOrientation* o, float* out6);

// Builds the vertex buffer on first use, then relights and rewrites reflection coordinates as
// the lights, the pose and the eye change. Returns 1.
int32_t trimesh_prepare(trimesh* m, YEye* e, YOrientation* o);
// The draw walk's leaf work: prepare, then queue.
void trimesh_leafwork(trimesh* m, YEye* e, graphworkstate* state, int32_t cull);
