// The shadow casters of the layer being drawn: spheres collected by the physics walk, each with
// the position of the light it shadows. Valid until the layer's draw clears them.
#pragma once
#include <cstdint>

struct YShadowCaster {
  float light_x, light_y, light_z;
  float x, y, z;
  float radius;
};

void shadow_add_caster(const float light[3], const float centre[3], float radius);
void shadow_clear_casters();
int32_t shadow_caster_count();
const YShadowCaster* shadow_casters();
