// Fog volumes held by FOG leaves: a tetrahedron of four corners with corner colours and a
// density, drawn as one blended fan (the outline with alpha 0 around a centre whose opacity
// grows with the fog's thickness along the line of sight).
#pragma once
#include <cstdint>

#include "ytrimesh.h"

struct YEye;
struct YOrientation;

enum : uint32_t {
  FOG_LIT = 1,       // corner colours multiplied by the light at each corner
  FOG_ADDITIVE = 2,  // blend mode 10 instead of 11
};

struct fogplane {
  float px, py, pz;
  float nx, ny, nz;  // not normalised
};

struct fogvertex {
  float x, y, z;
  float r, g, b, a;
};

struct fogstruct {
  float corners[4][3];  // in the leaf's frame
  float colours[4][4];  // RGBA
  float density;
  uint32_t flags;  // FOG_*
  fogplane planes[4];  // face i: corners i, i+1, i+2; corner (i + 3) % 4 opposite
  fogvertex fan[6];    // in the leaf's frame
  int32_t fan_count;   // 0, 5 or 6
  lightcache lights;
  uint32_t light_stamp;     // frame number at the last lighting
  uint8_t light_counts[4];  // lights in range of each corner then, at most 255
};

// A volume over 12 corner floats: random colours with alpha 1, density 0.5, unlit, no fan,
// registered as a "fog" handle. None when a corner is not finite or memory runs out.
fogstruct* fog_new(const float* corners);
// Setters return 0 for a refused argument and leave the record alone; otherwise the next
// update rebuilds the fan.
int32_t fog_set_corners(fogstruct* f, const float* corners);
int32_t fog_set_colour(fogstruct* f, int32_t corner, float r, float g, float b, float a);
int32_t fog_set_density(fogstruct* f, float density);
int32_t fog_set_flags(fogstruct* f, uint32_t flags);

// Relights and rebuilds the fan when the eye, the pose or the lights near the corners changed;
// always writes the sort depth (squared distance from the eye to corner 0).
void fog_update(fogstruct* f, YEye* e, YOrientation* pose, int32_t mode, float* depth);
// The draw walk's leaf work: update, then queue one blended item.
void fog_leafwork(fogstruct* f, YEye* e, YOrientation* pose, int32_t mode);
// Draws the fan; the item executor has set the blended state and the leaf's modelview.
void fog_draw(fogstruct* f);
void fog_free(fogstruct* f);
