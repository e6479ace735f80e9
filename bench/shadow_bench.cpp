// Shadows and fog: the cone geometry against a per-point sine/cosine rim; 50 shadow casters on
// llvmpipe (stencil path and depth trick) against a bare loop drawing the same cones with the
// same state sequence; steady fog leaves against queueing precomputed items; fog rebuilds
// against the four light samples they need. The window cases run on a private Xvfb.
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../tests/support/engine_window.h"
#include "bench_ratio.h"
#include "eye.h"
#include "fog.h"
#include "gl_draw.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_view.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "null_gl.h"
#include "private_x.h"
#include "shadow.h"
#include "shadow_draw.h"
#include "ycore.h"
#include "ygl.h"

namespace {

// ---- Cone geometry ----

struct ConeInput {
  YShadowCaster c;
  float eye[3];
};

// The fixed seed gives both cone cases the same 1000 inputs on a given library. Each sphere sits
// at (0, 0, -10), and since 0.6² + 0.8² = 1, the light is exactly d from its centre.
std::vector<ConeInput> cone_inputs() {
  std::mt19937 rng(4126);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<ConeInput> in(1000);
  for (ConeInput& i : in) {
    const float r = 0.3f + 2.7f * u(rng);
    // A radius near 3 can exceed a small random distance, so the floor is 1.5r: r = 2.8 with a
    // draw of 2.5 gives d = 4.2.
    const float d = std::fmax(2 + 38 * u(rng), 1.5f * r);  // the light outside the sphere
    const float h = 1 + 299 * u(rng);
    i.c = {d * 0.6f, d * 0.8f, -10, 0, 0, -10, r};
    // The eye is 1 to 300 units from the sphere along z, which spreads the segment count over a
    // wide range.
    i.eye[0] = 0;
    i.eye[1] = 0;
    i.eye[2] = -10 + h;
  }
  return in;
}

// Both cone functions get this same value. It scales the eye's distance in the segment count, so
// cases with different values would build different numbers of rim points.
const float kTangent = 0.41421357f;

// The same apex, axis, half-angle and segments, then each rim point from an orthonormal basis
// with a sine and cosine per point.
int32_t cone_by_trig(const ConeInput& in, float* out) {
  const YShadowCaster& c = in.c;
  const float r = c.radius;
  const float l[3] = {c.light_x - c.x, c.light_y - c.y, c.light_z - c.z};
  const float d = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  // a is the distance from the sphere's centre to the apex, on the side away from the light. With
  // r = 1 and d = 3 it is 1 + 0.4 * 2 = 1.8.
  const float a = r + 0.4f * r * (d - r);
  // A light on or inside the sphere gives a - r <= 0 and yields no cone. Returning here also keeps
  // d = 0 from the division below, and the negated test catches NaN. Past this point the apex is
  // outside the sphere, so r / len stays below 1.
  if (!(a - r > 0.001f)) return 0;
  float p[3], ax[3];
  for (int k = 0; k < 3; ++k) p[k] = (&c.x)[k] - l[k] / d * a;
  float len = 0;
  for (int k = 0; k < 3; ++k) len += ((&c.x)[k] - p[k]) * ((&c.x)[k] - p[k]);
  len = std::sqrt(len);
  // The axis runs from the apex back through the centre, towards the light.
  for (int k = 0; k < 3; ++k) ax[k] = ((&c.x)[k] - p[k]) / len;
  const float ep[3] = {in.eye[0] - p[0], in.eye[1] - p[1], in.eye[2] - p[2]};
  const float along = ep[0] * ax[0] + ep[1] * ax[1] + ep[2] * ax[2];
  const float off[3] = {-ep[0] + along * ax[0], -ep[1] + along * ax[1], -ep[2] + along * ax[2]};
  // h is the eye's distance from the cone's axis line, not from the apex: the part of the
  // apex-to-eye vector along the axis has been removed.
  const float h = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
  // The count falls with the square root of distance: r = 1 and h = 100 give 44 * sqrt(1 / 41.42),
  // about 6.8, cut to 6 segments. The small constant keeps an eye on the axis (h = 0) from
  // dividing by zero; that case ends at the cap of 100.
  float segs = 44.0f * std::sqrt(r / (h * kTangent + 0.0001f));
  segs = segs < 4 ? 4 : (segs > 100 ? 100 : segs);
  const int32_t n = static_cast<int32_t>(segs);
  // The cone touches the sphere, so r / len is the sine of its half-angle.
  const float y = r / len;
  const float beta = std::atan2(y, std::sqrt(1 - y * y));
  float uu[3];
  shadow_perpendicular(ax, uu);
  const float v[3] = {ax[1] * uu[2] - ax[2] * uu[1], ax[2] * uu[0] - ax[0] * uu[2],
                      ax[0] * uu[1] - ax[1] * uu[0]};
  const float slant = len * std::cos(beta);
  // The rim is the circle where the cone meets the sphere. For r = 1 and len = 1.8 the slant is
  // sqrt(1.8² - 1) = 1.497, which puts the rim 1.244 along the axis with radius 0.831.
  const float along_rim = slant * std::cos(beta), radius = slant * std::sin(beta);
  for (int32_t j = 0; j < n; ++j) {
    const float t = 6.2831853f * static_cast<float>(j) / static_cast<float>(n);
    const float cs = std::cos(t) * radius, sn = std::sin(t) * radius;
    for (int k = 0; k < 3; ++k) out[j * 3 + k] = p[k] + along_rim * ax[k] + cs * uu[k] + sn * v[k];
  }
  // The first point is repeated to close the rim, so out needs room for n + 1 points although n is
  // returned.
  for (int k = 0; k < 3; ++k) out[n * 3 + k] = out[k];
  return n;
}

void cone_base(benchmark::State& state) {
  const std::vector<ConeInput> in = cone_inputs();
  float rim[(SHADOW_MAX_SEGMENTS + 1) * 3];
  int64_t points = 0;
  for (auto _ : state) {
    for (const ConeInput& i : in) {
      points += cone_by_trig(i, rim);
      benchmark::DoNotOptimize(rim);
    }
  }
  // kIsRate divides by the elapsed seconds, so points / 1e6 comes out as points per microsecond.
  // This figure stays comparable even if the two cases produce different numbers of points.
  state.counters["rim_points_per_us"] =
      benchmark::Counter(static_cast<double>(points) / 1e6, benchmark::Counter::kIsRate);
}

void cone_yolt(benchmark::State& state) {
  const std::vector<ConeInput> in = cone_inputs();
  ShadowCone cone;
  int64_t points = 0;
  for (auto _ : state) {
    for (const ConeInput& i : in) {
      // No view planes are passed, unlike in shadows_base, so the timing covers the geometry
      // alone.
      if (shadow_cone(&i.c, i.eye, kTangent, nullptr, 0, &cone)) points += cone.segments;
      benchmark::DoNotOptimize(cone);
    }
  }
  state.counters["rim_points_per_us"] =
      benchmark::Counter(static_cast<double>(points) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(cone_base);
BENCHMARK(cone_yolt);
YOLT_BENCH_TARGET("cone", 0.8);

// ---- 50 casters on llvmpipe ----

// A fresh window for every case, so each starts from the same driver state.
bool window(benchmark::State& state, int32_t w, int32_t h) {
  // Kept between calls so that the next case can shut down the previous window first. A failed
  // open leaves it false, and the following call then skips SDL_Quit.
  static bool open = false;
  if (!yolt_bench::use_private_x(state)) return false;
  if (open) SDL_Quit();
  open = ytest::open_engine_window(w, h) != 0;
  if (!open) state.SkipWithError("no GL window");
  return open;
}

// The wall scene: an eye at the origin, a grey wall at z = -6.2 drawn once, a white light
// behind the eye collected into the octree, and 50 casters in front of the wall.
struct Wall {
  YEye eye;
  graphnode* light = nullptr;
  std::vector<YShadowCaster> casters;
  explicit Wall(int32_t stencil) {
    gl_stencil_in_use = stencil;
    // 1 is the neutral stencil count: the darkening quad in shadows_base draws only where the
    // value differs from it. It must be set before draw_clear.
    if (stencil) yglClearStencil(1);
    eye_init(&eye);
    draw_clear(1, 1, 1, 0, 0, 0);
    draw_setup_perspective(&eye);
    YOrientation o;
    orientation_init(&o);
    view_load_modelview(&eye, &o);
    yEnableTextureUnits(0);
    yBlendMode(1);
    yCullFace(0);
    yglColor3f(100 / 255.0f, 100 / 255.0f, 100 / 255.0f);
    yglBegin(GL_QUADS);
    yglVertex3f(-4, -4, -6.2f);
    yglVertex3f(4, -4, -6.2f);
    yglVertex3f(4, 4, -6.2f);
    yglVertex3f(-4, 4, -6.2f);
    yglEnd();
    lightstruct* l = lightAlloc();
    light_set_defaults(l);
    light_set_power(l, 220);  // samples about 0.75 at the apexes: every cone is drawn
    light = makegraphLightLeaf(l);
    YOrientation at;
    orientation_init(&at);
    // Puts the light at z = 10, the same point that the casters below name as their light.
    at.z = 10;
    light_collect_begin();
    light_collect(&eye, &at, light);
    light_build_octree();
    // Ten columns by five rows: i = 37 is column 7, row 3, at x = 1.39, y = 0.8.
    for (int i = 0; i < 50; ++i) {
      const float x = -2.5f + 5.0f * static_cast<float>(i % 10) / 9.0f;
      const float y = -1.6f + 3.2f * static_cast<float>(i / 10) / 4.0f;
      casters.push_back({0, 0, 10, x, y, -5, 0.3f});
    }
  }
  ~Wall() {
    light_free_octree();
    graphnodeUnref(light);
    graphnodeDestroyPending();
    shadow_clear_casters();
  }
  // Clears before adding, so a repeated call leaves 50 casters rather than 100.
  void refill() const {
    shadow_clear_casters();
    for (const YShadowCaster& c : casters) {
      const float lp[3] = {c.light_x, c.light_y, c.light_z}, sc[3] = {c.x, c.y, c.z};
      shadow_add_caster(lp, sc, c.radius);
    }
  }
};

// What the bare loop needs for one caster, worked out before timing starts. The two colour arrays
// are read only by the depth trick.
struct Prepared {
  ShadowCone cone;
  float factors[3], colour[3];
};

void draw_prepared(const ShadowCone& c) {
  yglBegin(GL_TRIANGLE_FAN);
  yglVertex3fv(c.apex);
  // The fan runs to rim[segments], the closing copy of rim[0]. The cap below omits that copy
  // because GL_POLYGON closes itself, and goes backwards so that its winding agrees with the sides
  // when faces are culled.
  for (int32_t j = 0; j <= c.segments; ++j) yglVertex3fv(c.rim[j]);
  yglEnd();
  yglBegin(GL_POLYGON);
  for (int32_t j = c.segments - 1; j >= 0; --j) yglVertex3fv(c.rim[j]);
  yglEnd();
}

// GL back to what the cache believes, after a bare loop changed it behind the cache's back.
void resync(const GLStateCache* c) {
  const GLboolean m = c->color_mask ? GL_TRUE : GL_FALSE;
  yglColorMask(m, m, m, GL_FALSE);
  yglDepthMask(c->depth_mask ? GL_TRUE : GL_FALSE);
  if (c->cull_enabled)
    yglEnable(GL_CULL_FACE);
  else
    yglDisable(GL_CULL_FACE);
  yglCullFace(c->cull_face);
  // Any other mode is not looked up in the table, and the blend function stays as the bare loop
  // left it.
  if (c->blend_mode >= 1 && c->blend_mode <= 16)
    yglBlendFunc(gl_blend_table[c->blend_mode].src, gl_blend_table[c->blend_mode].dst);
  if (c->depth_test)
    yglEnable(GL_DEPTH_TEST);
  else
    yglDisable(GL_DEPTH_TEST);
}

void shadows_base(benchmark::State& state, int32_t stencil) {
  const int32_t w = static_cast<int32_t>(state.range(0));
  if (!window(state, w, w * 3 / 4)) return;
  Wall wall(stencil);
  std::vector<Prepared> cones;
  const float at[3] = {0, 0, 0};
  for (const YShadowCaster& c : wall.casters) {
    Prepared p;
    if (!shadow_cone(&c, at, wall.eye.tangent, wall.eye.view.world_planes, 4, &p.cone)) continue;
    int32_t n = 0;
    light_sample_normal(p.cone.apex, p.cone.axis, &p.colour[0], &p.colour[1], &p.colour[2], &n);
    for (int k = 0; k < 3; ++k) {
      p.colour[k] = std::fmin(std::fmax(p.colour[k], 0.49f), 0.96f);
      // Blending with (DST_COLOR, ONE) gives dst * (1 + factor) = dst / colour, which the second
      // draw's multiplication by colour undoes: at 0.5, 0.4 goes to 0.8 and back. The floor of
      // 0.49 keeps the grey wall from saturating in between: 0.392 / 0.49 = 0.8.
      p.factors[k] = 1 / p.colour[k] - 1;
    }
    cones.push_back(p);
  }
  const YViewVolume& v = wall.eye.view;
  float quad[4][3];
  // All three coordinates are scaled by 1.005, so each corner stays on the ray through (clip_x,
  // clip_y, -1) and the quad still fills the view.
  for (int k = 0; k < 4; ++k)
    orientation_to_world(&wall.eye.o, &quad[k][0], &quad[k][1], &quad[k][2], 1.005f * v.clip_x[k],
                         1.005f * v.clip_y[k], -1.005f);
  YOrientation pose;
  orientation_init(&pose);
  auto pass = [&] {
    // Makes the load below do its work on every pass; shadows_yolt does the same, so both pay for
    // it.
    view_forget_modelview();
    yglDisable(GL_TEXTURE_2D);
    yglDepthMask(GL_FALSE);
    view_load_modelview(&wall.eye, &pose);
    yglEnable(GL_CULL_FACE);
    if (stencil) {
      yglColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      yglEnable(GL_STENCIL_TEST);
      yglStencilFunc(GL_ALWAYS, 1, ~0u);
      for (const Prepared& p : cones) {
        // Counting happens where the depth test fails. A pixel that fails for both sets of faces
        // goes up and down again; one that fails for a single set keeps a changed count and is
        // darkened.
        yglStencilOp(GL_KEEP, gl_stencil_incr_op, GL_KEEP);
        yglCullFace(GL_BACK);
        draw_prepared(p.cone);
        yglStencilOp(GL_KEEP, gl_stencil_decr_op, GL_KEEP);
        yglCullFace(GL_FRONT);
        draw_prepared(p.cone);
      }
      yglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
      yglStencilFunc(GL_NOTEQUAL, 1, ~0u);
      yglColor3f(0.65f, 0.65f, 0.65f);
      yglBlendFunc(GL_DST_COLOR, GL_ZERO);
      yglDisable(GL_DEPTH_TEST);
      yglBegin(GL_QUADS);
      for (const auto& q : quad) yglVertex3f(q[0], q[1], q[2]);
      yglEnd();
      yglDisable(GL_STENCIL_TEST);
      yglEnable(GL_DEPTH_TEST);
    } else {
      // Faces draw only where they lie behind the scene. Where both draws pass they cancel out;
      // where only the second passes, the pixel is left multiplied by the light colour.
      yglDepthFunc(GL_GREATER);
      for (const Prepared& p : cones) {
        yglColor3fv(p.factors);
        yglBlendFunc(GL_DST_COLOR, GL_ONE);
        yglCullFace(GL_FRONT);
        draw_prepared(p.cone);
        yglColor3fv(p.colour);
        yglBlendFunc(GL_DST_COLOR, GL_ZERO);
        yglCullFace(GL_BACK);
        draw_prepared(p.cone);
      }
      // resync does not touch the depth function, so the pass has to put it back itself.
      yglDepthFunc(GL_LEQUAL);
    }
    // Waits for the rasteriser, so that the time includes the drawing and not just the submission
    // of commands.
    yglFinish();
  };
  for (int i = 0; i < 50; ++i) pass();  // llvmpipe compiles its shader variants
  for (auto _ : state) pass();
  // The pass turned texturing off directly, and resync does not cover that switch.
  if (gl_state_cache()->texture_mask & 1) yglEnable(GL_TEXTURE_2D);
  resync(gl_state_cache());
}

void shadows_yolt(benchmark::State& state, int32_t stencil) {
  const int32_t w = static_cast<int32_t>(state.range(0));
  if (!window(state, w, w * 3 / 4)) return;
  Wall wall(stencil);
  wall.refill();  // shadow_draw leaves the list alone; the layer empties it
  auto pass = [&] {
    view_forget_modelview();
    shadow_draw(&wall.eye);
    yglFinish();
  };
  for (int i = 0; i < 50; ++i) pass();  // llvmpipe compiles its shader variants
  for (auto _ : state) pass();
}

void shadow_stencil_base(benchmark::State& s) { shadows_base(s, 1); }
void shadow_stencil_yolt(benchmark::State& s) { shadows_yolt(s, 1); }
void shadow_trick_base(benchmark::State& s) { shadows_base(s, 0); }
void shadow_trick_yolt(benchmark::State& s) { shadows_yolt(s, 0); }
BENCHMARK(shadow_stencil_base)->Arg(64)->Arg(640)->Unit(benchmark::kMicrosecond);
BENCHMARK(shadow_stencil_yolt)->Arg(64)->Arg(640)->Unit(benchmark::kMicrosecond);
BENCHMARK(shadow_trick_base)->Arg(64)->Arg(640)->Unit(benchmark::kMicrosecond);
BENCHMARK(shadow_trick_yolt)->Arg(64)->Arg(640)->Unit(benchmark::kMicrosecond);
// Google Benchmark appends the Arg to the case name, so each window width has a target of its own.
YOLT_BENCH_TARGET("shadow_stencil/64", 1.2);
YOLT_BENCH_TARGET("shadow_stencil/640", 1.2);
YOLT_BENCH_TARGET("shadow_trick/64", 1.2);
YOLT_BENCH_TARGET("shadow_trick/640", 1.2);

// ---- Fog leaves on the counting null GL table ----

const float kCorners[12] = {-1, -1, 0, 1, -1, 0, 0, 1, 0, 0, 0, -1};

struct FogScene {
  YEye eye;
  std::vector<fogstruct*> fogs;
  std::vector<YOrientation> poses;
  std::vector<graphnode*> lights;
  explicit FogScene(bool lit) {
    install_null_gl();
    draw_reset_for_tests();
    eye_init(&eye);
    // With no planes to test against, the scattered fogs cannot be culled by the view.
    eye.view.plane_count = 0;
    std::mt19937 rng(4127);
    std::uniform_real_distribution<float> u(-30, 30);
    YOrientation at;
    orientation_init(&at);
    light_collect_begin();
    for (int i = 0; i < 64; ++i) {
      lightstruct* l = lightAlloc();
      light_set_defaults(l);
      light_set_power(l, 2);
      light_set_position(l, u(rng), u(rng), u(rng) - 40);
      lights.push_back(makegraphLightLeaf(l));
      light_collect(&eye, &at, lights.back());
    }
    light_build_octree();
    ++yframe_number;  // the lights' stamps now lie before every fog's first lighting
    for (int i = 0; i < 1000; ++i) {
      fogstruct* f = fog_new(kCorners);
      fog_set_flags(f, lit ? uint32_t{FOG_LIT} : 0u);
      fogs.push_back(f);
      YOrientation o;
      orientation_init(&o);
      o.x = u(rng);
      o.y = u(rng);
      o.z = u(rng) - 40;
      poses.push_back(o);
    }
    // The first update of each fog is done here, outside the timed loops.
    for (size_t i = 0; i < fogs.size(); ++i) {
      float depth;
      fog_update(fogs[i], &eye, &poses[i], 1, &depth);
    }
  }
  ~FogScene() {
    // The draw queue is emptied before the fogs it may refer to are freed; likewise the octree
    // goes before its lights.
    draw_reset_for_tests();
    for (fogstruct* f : fogs) fog_free(f);
    light_free_octree();
    for (graphnode* l : lights) graphnodeUnref(l);
    graphnodeDestroyPending();
  }
};

void fog_steady_base(benchmark::State& state) {
  FogScene s(state.range(0) != 0);
  std::vector<float> depths;
  // Depths are taken once up front, leaving only queueing and flushing in the timed loop. Flushing
  // each round keeps the queue at 1000 items.
  for (size_t i = 0; i < s.fogs.size(); ++i) {
    float d;
    fog_update(s.fogs[i], &s.eye, &s.poses[i], 1, &d);
    depths.push_back(d);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < s.fogs.size(); ++i) draw_queue_fog(s.fogs[i], &s.eye, &s.poses[i], depths[i]);
    draw_flush(&s.eye, 1);
  }
}

void fog_steady_yolt(benchmark::State& state) {
  FogScene s(state.range(0) != 0);
  for (auto _ : state) {
    for (size_t i = 0; i < s.fogs.size(); ++i) fog_leafwork(s.fogs[i], &s.eye, &s.poses[i], 1);
    draw_flush(&s.eye, 1);
  }
}
BENCHMARK(fog_steady_base)->Arg(0)->Arg(1);
BENCHMARK(fog_steady_yolt)->Arg(0)->Arg(1);
YOLT_BENCH_TARGET("fog_steady/0", 1.3);
YOLT_BENCH_TARGET("fog_steady/1", 3.0);

void fog_rebuild_base(benchmark::State& state) {
  FogScene s(true);
  std::vector<float> corners;
  for (size_t i = 0; i < s.fogs.size(); ++i)
    for (int c = 0; c < 4; ++c) {
      float w[3];
      orientation_to_world(&s.poses[i], &w[0], &w[1], &w[2], kCorners[c * 3], kCorners[c * 3 + 1],
                           kCorners[c * 3 + 2]);
      // orientation_to_world only rotates, so the position is added here: corner (0, 0, -1) of an
      // unrotated fog at (5, 2, -40) becomes (5, 2, -41). The list holds 4000 points in all.
      corners.push_back(w[0] + s.poses[i].x);
      corners.push_back(w[1] + s.poses[i].y);
      corners.push_back(w[2] + s.poses[i].z);
    }
  for (auto _ : state) {
    for (size_t i = 0; i < corners.size(); i += 3) {
      float r, g, b;
      int32_t n;
      light_sample(&corners[i], &r, &g, &b, &n);
      benchmark::DoNotOptimize(r + g + b);
    }
  }
}

void fog_rebuild_yolt(benchmark::State& state) {
  FogScene s(true);
  for (auto _ : state) {
    // The eye does not really move. Raising its change count makes each fog's stored result out of
    // date, which forces the rebuild that fog_steady_yolt avoids.
    ++s.eye.pos_changes;
    for (size_t i = 0; i < s.fogs.size(); ++i) {
      float d;
      fog_update(s.fogs[i], &s.eye, &s.poses[i], 1, &d);
      benchmark::DoNotOptimize(d);
    }
  }
}
BENCHMARK(fog_rebuild_base);
BENCHMARK(fog_rebuild_yolt);
YOLT_BENCH_TARGET("fog_rebuild", 2.0);

}  // namespace
