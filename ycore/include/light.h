// Point lights: the record held by LIGHT leaves and its setters. Setters return 1 when they
// changed something, and stamp the light with the frame number.
#pragma once
#include <cstdint>

struct lightstruct {
  uint32_t stamp;      // frame number of the last change
  float range;         // sqrt(range2)
  float range2;        // (power - 0.025) * 40 when power > 0.025, else 0
  float power;
  float colour[3];     // r, g, b; largest component 1
  float position[3];   // relative to the enclosing placement
  float last_world[3]; // where the light was last collected
};

lightstruct* lightAlloc();  // zero-filled; none when out of memory
void light_set_defaults(lightstruct* l);
void light_free(lightstruct* l);
void light_copy(lightstruct* dst, const lightstruct* src);

int32_t light_set_colour(lightstruct* l, float r, float g, float b);
int32_t light_set_power(lightstruct* l, float power);
int32_t light_set_position(lightstruct* l, float x, float y, float z);
int32_t light_set_effective_distance(lightstruct* l, float distance);
