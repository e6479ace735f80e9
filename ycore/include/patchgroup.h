// Patch groups held by PATCHGROUP leaves: an array of patches drawn as one leaf.
#pragma once
#include <cstdint>

#include "patch.h"

// Per-patch flag bits.
enum : uint8_t {
  PATCHGROUP_DRAWN = 1,
  PATCHGROUP_TESTED = 2,  // own change test made since the patch last became visible
  PATCHGROUP_EYE = 4,     // what that test found changed
  PATCHGROUP_POSITION = 8,
  PATCHGROUP_ORIENTATION = 16,
};

struct patchgroup {
  patchstruct* patches;
  int32_t count;
  // Reserved shared-point fields: nothing fills them; they stay zero.
  int32_t shared_points_on;
  int32_t shared_second;
  int32_t shared_count;
  int32_t* shared_index;
  int32_t shared_word;
  float* shared_points;
  lightcache lights;
  uint8_t* flags;  // count bytes
};

// Uninitialised; callers zero it.
patchgroup* patchgroup_alloc();
// Releases every patch, then frees the arrays and the record; none arrays are fine.
void patchgroup_free(patchgroup* g);

void patchgroup_leafwork(patchgroup* g, YEye* e, graphworkstate* st, int32_t cull);
void patchgroup_update(patchgroup* g, YEye* e, graphworkstate* st, int32_t cull);
