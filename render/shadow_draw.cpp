// Shadow cones and their drawing. Every skip test is written so that a NaN skips.
#include "shadow_draw.h"

#include <cmath>

#include "gl_init.h"
#include "gl_state.h"
#include "gl_view.h"
#include "light.h"
#include "ygl.h"

static_assert(sizeof(YShadowCaster) == 28, "a caster is seven floats");

namespace {

constexpr float kShadowGrey = 0.65f;

inline float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline bool finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// sin and cos of pi / n for every segment count.
struct HalfTurn {
  float s, c;
};
const HalfTurn& half_turn(int32_t n) {
  static const auto table = [] {
    struct Table {
      HalfTurn t[SHADOW_MAX_SEGMENTS + 1];
    } out{};
    for (int32_t i = 1; i <= SHADOW_MAX_SEGMENTS; ++i) {
      const float a = 3.14159265358979f / static_cast<float>(i);
      out.t[i] = {std::sin(a), std::cos(a)};
    }
    return out;
  }();
  return table.t[n];
}

void draw_cone(const ShadowCone& c) {
  const int32_t n = c.segments;
  yglBegin(GL_TRIANGLE_FAN);
  yglVertex3fv(c.apex);
  for (int32_t j = 0; j <= n; ++j) yglVertex3fv(c.rim[j]);
  yglEnd();
  yglBegin(GL_POLYGON);
  for (int32_t j = n - 1; j >= 0; --j) yglVertex3fv(c.rim[j]);
  yglEnd();
}

}  // namespace

void shadow_perpendicular(const float d[3], float out[3]) {
  if (d[0] == 1.0f || d[0] == -1.0f || d[1] * d[1] + d[2] * d[2] < 1e-12f) {
    out[0] = d[2];
    out[1] = 0;
    out[2] = -d[0];
  } else {
    out[0] = 0;
    out[1] = -d[2];
    out[2] = d[1];
  }
  const float inv = 1.0f / std::sqrt(dot(out, out));
  out[0] *= inv;
  out[1] *= inv;
  out[2] *= inv;
}

int32_t shadow_cone(const YShadowCaster* c, const float eye[3], float tangent,
                    const YPlane* planes, int32_t plane_count, ShadowCone* out) {
  const float r = c->radius;
  if (!(r > 0)) return 0;
  const float sc[3] = {c->x, c->y, c->z};
  const float to_light[3] = {c->light_x - sc[0], c->light_y - sc[1], c->light_z - sc[2]};
  const float d = std::sqrt(dot(to_light, to_light));
  const float a = r + 0.4f * r * (d - r);
  // The cone must reach beyond the surface; this also refuses a light inside the sphere.
  if (!(a - r > 0.001f)) return 0;
  float* p = out->apex;
  const float reach_d = a / d;
  for (int i = 0; i < 3; ++i) p[i] = sc[i] - to_light[i] * reach_d;
  if (!finite3(p)) return 0;
  for (int32_t k = 0; k < plane_count; ++k) {
    const YPlane& pl = planes[k];
    const float n[3] = {pl.nx, pl.ny, pl.nz};
    const float qs[3] = {pl.px - sc[0], pl.py - sc[1], pl.pz - sc[2]};
    const float qp[3] = {pl.px - p[0], pl.py - p[1], pl.pz - p[2]};
    if (dot(n, qs) <= -r && dot(n, qp) <= 0) return 0;
  }
  const float ps[3] = {sc[0] - p[0], sc[1] - p[1], sc[2] - p[2]};
  const float len = std::sqrt(dot(ps, ps));
  float* dir = out->axis;
  const float inv_len = 1.0f / len;
  for (int i = 0; i < 3; ++i) dir[i] = ps[i] * inv_len;
  if (!finite3(dir)) return 0;

  // Segments from the eye's distance to the axis line.
  const float ep[3] = {eye[0] - p[0], eye[1] - p[1], eye[2] - p[2]};
  const float along = dot(ep, dir) / dot(dir, dir);
  const float off[3] = {p[0] - eye[0] + along * dir[0], p[1] - eye[1] + along * dir[1],
                        p[2] - eye[2] + along * dir[2]};
  const float h = std::sqrt(dot(off, off));
  float segs = 44.0f * std::sqrt(r / (h * tangent + 0.0001f));
  if (!(segs >= 4.0f)) segs = 4.0f;
  if (segs > SHADOW_MAX_SEGMENTS) segs = SHADOW_MAX_SEGMENTS;
  const int32_t n = static_cast<int32_t>(segs);
  out->segments = n;

  // The first rim offset: D turned by the half-angle beta about an axis perpendicular to it,
  // cut where it touches the sphere. With the axis perpendicular to D, q D q* reduces to
  // D cos(beta) + (axis x D) sin(beta), and (Sc - P).g / (g.g) to |Sc - P| cos(beta).
  const float y = r * inv_len;
  const float sin_b = y, cos_b = std::sqrt(1.0f - y * y);  // beta = atan2(y, sqrt(1 - y^2))
  float perp[3];
  shadow_perpendicular(dir, perp);
  const float side[3] = {perp[1] * dir[2] - perp[2] * dir[1], perp[2] * dir[0] - perp[0] * dir[2],
                         perp[0] * dir[1] - perp[1] * dir[0]};
  const float reach = len * cos_b;
  float w[3];
  for (int i = 0; i < 3; ++i) w[i] = (dir[i] * cos_b + side[i] * sin_b) * reach;
  if (!finite3(w)) return 0;

  // The rest of the rim: one quaternion turning by 2 pi / n about D, right-handed, applied
  // as its rotation matrix.
  const HalfTurn& t = half_turn(n);
  const float qx = dir[0] * t.s, qy = dir[1] * t.s, qz = dir[2] * t.s, qw = t.c;
  const float m[9] = {1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * qw), 2 * (qx * qz + qy * qw),
                      2 * (qx * qy + qz * qw), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qx * qw),
                      2 * (qx * qz - qy * qw), 2 * (qy * qz + qx * qw), 1 - 2 * (qx * qx + qy * qy)};
  for (int32_t j = 0; j < n; ++j) {
    out->rim[j][0] = p[0] + w[0];
    out->rim[j][1] = p[1] + w[1];
    out->rim[j][2] = p[2] + w[2];
    const float x = w[0], y2 = w[1], z = w[2];
    w[0] = m[0] * x + m[1] * y2 + m[2] * z;
    w[1] = m[3] * x + m[4] * y2 + m[5] * z;
    w[2] = m[6] * x + m[7] * y2 + m[8] * z;
  }
  out->rim[n][0] = out->rim[0][0];
  out->rim[n][1] = out->rim[0][1];
  out->rim[n][2] = out->rim[0][2];
  return 1;
}

void shadow_draw(YEye* e) {
  float colour[3] = {kShadowGrey, kShadowGrey, kShadowGrey};
  const float bright = 1.0f / kShadowGrey - 1.0f;
  float factors[3] = {bright, bright, bright};
  const int32_t count = shadow_caster_count();
  if (count <= 0) return;
  const bool stencil = gl_stencil_in_use != 0;
  if (!stencil && (gl_driver_bugs & GL_DRIVER_TRICKSHADOWS_SLOW_OR_BAD)) return;
  const YShadowCaster* casters = shadow_casters();
  const float eye[3] = {e->o.x, e->o.y, e->o.z};
  const YViewVolume& v = e->view;
  const int32_t planes = v.plane_count < 4 ? v.plane_count : 4;
  bool set_up = false;
  ShadowCone cone;
  for (int32_t i = 0; i < count; ++i) {
    if (!shadow_cone(&casters[i], eye, e->tangent, v.world_planes, planes, &cone)) continue;
    if (!stencil) {
      int32_t seen = 0;
      light_sample_normal(cone.apex, cone.axis, &colour[0], &colour[1], &colour[2], &seen);
      if (colour[0] > 0.96f && colour[1] > 0.96f && colour[2] > 0.96f) continue;
      for (int k = 0; k < 3; ++k) {
        float c = colour[k];
        if (!(c <= 0.96f)) c = 0.96f;
        if (c < 0.49f) c = 0.49f;
        colour[k] = c;
        factors[k] = 1.0f / c - 1.0f;
      }
    }
    if (!set_up) {
      set_up = true;
      YOrientation pose;
      orientation_init(&pose);
      yEnableTextureUnits(0);
      yDepthMask(0);
      view_load_modelview(e, &pose);
      if (stencil) {
        yColorMask(0);
        yglEnable(GL_STENCIL_TEST);
        yglStencilFunc(GL_ALWAYS, 1, ~0u);
      } else {
        yglDepthFunc(GL_GREATER);
      }
    }
    if (stencil) {
      yglStencilOp(GL_KEEP, gl_stencil_incr_op, GL_KEEP);
      yCullFace(1);
      draw_cone(cone);
      yglStencilOp(GL_KEEP, gl_stencil_decr_op, GL_KEEP);
      yCullFace(2);
      draw_cone(cone);
    } else {
      yglColor3fv(factors);
      yBlendMode(5);
      yCullFace(2);
      draw_cone(cone);
      yglColor3fv(colour);
      yBlendMode(6);
      yCullFace(1);
      draw_cone(cone);
    }
  }
  if (!set_up) return;
  if (!stencil) {
    yglDepthFunc(GL_LEQUAL);
    return;
  }
  yColorMask(1);
  yglStencilFunc(GL_NOTEQUAL, 1, ~0u);
  yglColor3f(kShadowGrey, kShadowGrey, kShadowGrey);
  yBlendMode(6);
  yDepthMask(0);
  yDepthTest(0);
  // Just in front of the eye through its clip polygon; clockwise on screen, so it survives
  // the front-face culling the second pass left.
  yglBegin(GL_QUADS);
  for (int32_t k = 0; k < 4; ++k) {
    float wx, wy, wz;
    orientation_to_world(&e->o, &wx, &wy, &wz, 1.005f * v.clip_x[k], 1.005f * v.clip_y[k],
                         -1.005f);
    yglVertex3f(wx + eye[0], wy + eye[1], wz + eye[2]);
  }
  yglEnd();
  yglDisable(GL_STENCIL_TEST);
  yDepthTest(1);
}
