// Patch group records.
#include "patchgroup.h"

#include <cstdlib>

// The record is uninitialised until patchgroup_read clears it, and patchgroup_free needs its
// fields set.
patchgroup* patchgroup_alloc() { return static_cast<patchgroup*>(malloc(sizeof(patchgroup))); }

void patchgroup_free(patchgroup* g) {
  if (!g) return;
  // Each patch is released while the array holding it still exists.
  if (g->patches)
    for (int32_t i = 0; i < g->count; ++i) patch_release(&g->patches[i]);
  free(g->patches);
  free(g->shared_index);
  free(g->shared_points);
  free(g->flags);
  free(g);
}
