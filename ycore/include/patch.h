// Curved 3x3 patches: the record operations PATCH leaves forward to.
#pragma once
#include <cstdint>

// Incomplete here, so includers can hold only pointers and need not know the layout.
struct patchstruct;

patchstruct* patch_alloc();
void patch_copy(patchstruct* dst, const patchstruct* src);
// A PATCH leaf owns its patch: once handed to makegraphPatchLeaf, it must not also be freed by the
// caller.
void patch_free(patchstruct* p);

// The setters' results matter beyond the call: graphnodePatchSetXyz and its siblings return them
// and clear the node's unchanged flag when they are nonzero.
int32_t patch_set_xyz(patchstruct* p, int32_t point, float x, float y, float z);
int32_t patch_set_xyz_n(patchstruct* p, int32_t first, int32_t n, const float* xyz);
int32_t patch_set_rgb(patchstruct* p, int32_t point, float r, float g, float b);
int32_t patch_set_rgb_n(patchstruct* p, int32_t first, int32_t n, const float* rgb);
int32_t patch_set_cnorm(patchstruct* p, int32_t point, float x, float y, float z);
int32_t patch_set_cnorm_n(patchstruct* p, int32_t first, int32_t n, const float* xyz);
int32_t patch_set_st(patchstruct* p, int32_t texture, int32_t point, float s, float t);
int32_t patch_set_st_n(patchstruct* p, int32_t texture, int32_t first, int32_t n,
                       const float* st);
int32_t patch_set_texname(patchstruct* p, int32_t slot, const char* name);

// The caller supplies the storage: three floats for out3, two for out2.
int32_t patch_get_xyz(const patchstruct* p, int32_t point, float* out3);
int32_t patch_get_rgb(const patchstruct* p, int32_t point, float* out3);
int32_t patch_get_cnorm(const patchstruct* p, int32_t point, float* out3);
int32_t patch_get_st(const patchstruct* p, int32_t texture, int32_t point, float* out2);
int32_t patch_get_texname(const patchstruct* p, int32_t slot, const char** out);
