// Shadow drawing: one closed cone per listed caster, counted into the stencil buffer and
// darkened by one full-screen quad, or multiplied into the colour by a depth trick when there
// is no stencil.
#pragma once
#include <cstdint>

#include "shadow.h"
#include "yeye.h"

constexpr int32_t SHADOW_MAX_SEGMENTS = 100;

// One caster's cone: the apex P behind the sphere, the unit axis D from P towards the sphere,
// the segment count n and the rim points P + W(0) ... P + W(n), the last a copy of the first.
struct ShadowCone {
  float apex[3];
  float axis[3];
  int32_t segments;
  float rim[SHADOW_MAX_SEGMENTS + 1][3];
};

// The cone of a caster seen from `eye` (position) with the eye's half-fov tangent. Planes
// (none for none) skip a caster whose sphere and apex lie outside one of them. 0 when the
// caster is skipped: no radius, the light inside or on the sphere, outside the view, or
// anything non-finite.
int32_t shadow_cone(const YShadowCaster* c, const float eye[3], float tangent,
                    const YPlane* planes, int32_t plane_count, ShadowCone* out);
// A unit vector perpendicular to the unit vector d.
void shadow_perpendicular(const float d[3], float out[3]);

// Draws the shadows of the listed casters as seen through the eye, after its projection
// set-up. Leaves GL as the state cache believes it, with the depth function LEQUAL and the
// stencil test off.
void shadow_draw(YEye* e);
