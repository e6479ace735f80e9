// Point-light records and their setters.
#include "light.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ycore.h"

namespace {

// Keeps point-light records whose setters compare the new value with the stored one, write and
// stamp the current frame number only on a difference, and return 1 for a change and 0 for none.
// The range is derived from the power in store_power.
inline void stamp(lightstruct* l) { l->stamp = yframe_number; }

// Stores the power with its range; no stamp.
void store_power(lightstruct* l, float power) {
  l->power = power;
  // Power 1 gives range2 = 0.975 * 40 = 39 and a range of about 6.245. At 0.025 or below the range
  // is 0, which also keeps sqrtf off negative input.
  l->range2 = power > 0.025f ? (power - 0.025f) * 40.0f : 0.0f;
  l->range = sqrtf(l->range2);
}

}  // namespace

lightstruct* lightAlloc() { return static_cast<lightstruct*>(calloc(1, sizeof(lightstruct))); }

void light_set_defaults(lightstruct* l) {
  light_set_colour(l, 1.0f, 1.0f, 1.0f);
  if (l->power != 1.0f) store_power(l, 1.0f);
  if (l->position[0] != 0.0f || l->position[1] != 0.0f || l->position[2] != 0.0f)
    l->position[0] = l->position[1] = l->position[2] = 0.0f;
  const float pi2 = 9.869604f;
  l->last_world[0] = l->last_world[1] = l->last_world[2] = pi2;
  stamp(l);
}

void light_free(lightstruct* l) { free(l); }

void light_copy(lightstruct* dst, const lightstruct* src) { memcpy(dst, src, sizeof *dst); }

int32_t light_set_colour(lightstruct* l, float r, float g, float b) {
  float c[3] = {r, g, b};
  // The sum is tested, so (1, -1, 0) turns white just as black does.
  if (fabsf((r + g + b) * 0.33333334f) <= 0.0001f) {
    c[0] = c[1] = c[2] = 1.0f;
  } else if (r == g && g == b) {
    if (r >= 0.0f) c[0] = c[1] = c[2] = 1.0f;
  } else if (r >= 0.0f && g >= 0.0f && b >= 0.0f) {
    // (0.5, 0.25, 0) becomes (1, 0.5, 0).
    const float m = fmaxf(r, fmaxf(g, b));
    c[0] = r / m;
    c[1] = g / m;
    c[2] = b / m;
  }
  if (c[0] == l->colour[0] && c[1] == l->colour[1] && c[2] == l->colour[2]) return 0;
  memcpy(l->colour, c, sizeof c);
  stamp(l);
  return 1;
}

int32_t light_set_power(lightstruct* l, float power) {
  if (power == l->power) return 0;
  store_power(l, power);
  stamp(l);
  return 1;
}

int32_t light_set_position(lightstruct* l, float x, float y, float z) {
  if (x == l->position[0] && y == l->position[1] && z == l->position[2]) return 0;
  l->position[0] = x;
  l->position[1] = y;
  l->position[2] = z;
  stamp(l);
  return 1;
}

// Inverts store_power: distance 10 gives power 2.525, hence range2 100 and range 10.
int32_t light_set_effective_distance(lightstruct* l, float distance) {
  return light_set_power(l, (distance * distance + 1.0f) * 0.025f);
}
