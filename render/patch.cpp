// Patch records. Not available yet: nothing can make a patch, so none of these is reached.
// Each logs once and does nothing; the allocator returns none.
#include "patch.h"

#include "ylog.h"

// Gives each patch entry point a body that logs its own name through one shared macro. No argument
// is read or written, and functions with a result return null or 0. The macro leaves out the final
// semicolon, so each use reads as a statement.
#define PATCH_UNREACHABLE(fn) \
  YLOG("yolt", YLOG_UNREACHABLE, "patch", "%s: patch records are not available", fn)

// The null result has to be checked before use; there is no record behind it.
patchstruct* patch_alloc() {
  PATCH_UNREACHABLE("patch_alloc");
  return nullptr;
}
// dst is left exactly as it was.
void patch_copy(patchstruct*, const patchstruct*) { PATCH_UNREACHABLE("patch_copy"); }
void patch_free(patchstruct*) { PATCH_UNREACHABLE("patch_free"); }

// The setters take unnamed parameters because they look at none of them, so an index out of range
// gets the same 0 as a good one.
int32_t patch_set_xyz(patchstruct*, int32_t, float, float, float) {
  PATCH_UNREACHABLE("patch_set_xyz");
  return 0;
}
int32_t patch_set_xyz_n(patchstruct*, int32_t, int32_t, const float*) {
  PATCH_UNREACHABLE("patch_set_xyz_n");
  return 0;
}
int32_t patch_set_rgb(patchstruct*, int32_t, float, float, float) {
  PATCH_UNREACHABLE("patch_set_rgb");
  return 0;
}
int32_t patch_set_rgb_n(patchstruct*, int32_t, int32_t, const float*) {
  PATCH_UNREACHABLE("patch_set_rgb_n");
  return 0;
}
int32_t patch_set_cnorm(patchstruct*, int32_t, float, float, float) {
  PATCH_UNREACHABLE("patch_set_cnorm");
  return 0;
}
int32_t patch_set_cnorm_n(patchstruct*, int32_t, int32_t, const float*) {
  PATCH_UNREACHABLE("patch_set_cnorm_n");
  return 0;
}
int32_t patch_set_st(patchstruct*, int32_t, int32_t, float, float) {
  PATCH_UNREACHABLE("patch_set_st");
  return 0;
}
int32_t patch_set_st_n(patchstruct*, int32_t, int32_t, int32_t, const float*) {
  PATCH_UNREACHABLE("patch_set_st_n");
  return 0;
}
int32_t patch_set_texname(patchstruct*, int32_t, const char*) {
  PATCH_UNREACHABLE("patch_set_texname");
  return 0;
}
// The getters leave the output array untouched: after a 0 the caller's floats hold whatever they
// held before.
int32_t patch_get_xyz(const patchstruct*, int32_t, float*) {
  PATCH_UNREACHABLE("patch_get_xyz");
  return 0;
}
int32_t patch_get_rgb(const patchstruct*, int32_t, float*) {
  PATCH_UNREACHABLE("patch_get_rgb");
  return 0;
}
int32_t patch_get_cnorm(const patchstruct*, int32_t, float*) {
  PATCH_UNREACHABLE("patch_get_cnorm");
  return 0;
}
int32_t patch_get_st(const patchstruct*, int32_t, int32_t, float*) {
  PATCH_UNREACHABLE("patch_get_st");
  return 0;
}
// The caller's pointer isn't set either, so initialise it before the call.
int32_t patch_get_texname(const patchstruct*, int32_t, const char**) {
  PATCH_UNREACHABLE("patch_get_texname");
  return 0;
}
