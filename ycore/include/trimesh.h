// Triangle meshes: the record operations TRIMESH leaves forward to.
#pragma once
#include <cstdint>

struct trimesh;
struct YTexture;

trimesh* trimesh_alloc();  // zero-filled; trimesh_init makes it a mesh
void trimesh_init(trimesh* m);
void trimesh_copy(trimesh* dst, const trimesh* src);
void trimesh_free(trimesh* m);

int32_t trimesh_set_texname(trimesh* m, int32_t slot, const char* name);
// Slots outside the material's texture slots are refused with 0.
int32_t trimesh_set_texture(trimesh* m, int32_t slot, YTexture* tex);
// box6: minimum corner then maximum corner, or none to remove the box.
int32_t trimesh_set_oobb(trimesh* m, const float* box6);
int32_t trimesh_set_two_sided(trimesh* m, int32_t two_sided);
int32_t trimesh_calc_oobb(trimesh* m);
