// The process-wide shadow-caster list; it grows by 16 and keeps its room when cleared.
#include "shadow.h"

#include <cstdlib>

#include "ylog.h"

namespace {

// The list lives in one heap array that shadow_add_caster appends to and shadow_draw reads back
// through the accessors.
YShadowCaster* g_casters = nullptr;
int32_t g_count = 0;
int32_t g_room = 0;

}  // namespace

void shadow_add_caster(const float light[3], const float centre[3], float radius) {
  if (g_count == g_room) {
    // Kept apart from g_casters because a failed realloc leaves the old block valid, so the
    // casters already listed survive.
    void* grown = realloc(g_casters, sizeof(YShadowCaster) * static_cast<size_t>(g_room + 16));
    if (!grown) {
      static bool logged = false;
      if (!logged) YLOG("yolt", YLOG_ERROR, "shadow", "shadow_add_caster: out of memory; caster dropped");
      logged = true;
      return;
    }
    g_casters = static_cast<YShadowCaster*>(grown);
    g_room += 16;
  }
  g_casters[g_count++] = {light[0], light[1], light[2], centre[0], centre[1], centre[2], radius};
}

void shadow_clear_casters() { g_count = 0; }
int32_t shadow_caster_count() { return g_count; }
// Null until a first add succeeds; a later add may move the array.
const YShadowCaster* shadow_casters() { return g_casters; }
