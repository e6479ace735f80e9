// Post-processing and the occlusion test on a private Xvfb with llvmpipe:
// - the flags-15 frame at 640 x 480 in its steady state against hand-written GL issuing the
//   same fans and copy without the state cache, and the exposure cap (e = 1e30 against e = 3);
// - one occlusion test on the query path (hidden: six batches; in view: one) against bare GL
//   with the same sequence, plus one query around all twelve triangles for information;
// - the payoff: a layer with a wall and one expensive BOUNDS node over 20 drawables of 20k
//   vertices, against the same scene with the expensive flag cleared.
#include <SDL.h>
#include <physfs.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/engine_window.h"
#include "bench_ratio.h"
#include "bvol.h"
#include "eye.h"
#include "gl_draw.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_tex_tools.h"
#include "gl_view.h"
#include "graphnode.h"
#include "makegraph.h"
#include "occlusion.h"
#include "postprocess.h"
#include "private_x.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "ylayer.h"
#include "ymaterial.h"
#include "ytexture.h"
#include "yvbuf.h"

namespace {

// Times whole post-processing frames, single occlusion tests and a layer that can skip hidden
// drawables, all in one real GL window. The benchmarks call window first, which opens the window
// and mounts the test image once, and they share g_eye. Engine paths go through cached state,
// while the bare baselines call GL directly and therefore end with gl_state_reset and
// view_forget_modelview. Warm-up work is drained with yglFinish before timing, and each timed
// iteration ends with another, so the rendering itself is measured and not just the issuing of
// commands.
constexpr int W = 640, H = 480;
constexpr int kFrames = 10;

// The window, the texture cache and a mounted folder holding a 64 x 64 noise image.
bool window(benchmark::State& state) {
  // Set only at the very end, so later benchmarks skip the setup once all of it has succeeded.
  static bool open = false;
  if (!yolt_bench::use_private_x(state)) return false;
  if (open) return true;
  // Limits llvmpipe's worker threads. The driver reads this when it starts, so it must be set
  // before the window is opened.
  setenv("LP_NUM_THREADS", "2", 1);
  if (!ytest::open_engine_window(W, H)) {
    state.SkipWithError("no GL window");
    return false;
  }
  material_init();
  draw_reset_for_tests();
  // A writable array, since mkdtemp replaces the X characters in place; dir points into it.
  char tmpl[] = "/tmp/yolt-pp-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir || (!PHYSFS_isInit() && !PHYSFS_init(nullptr))) return false;
  const std::string folder = std::string(dir) + "/textures/core";
  const std::string mk = "mkdir -p " + folder;
  if (system(mk.c_str()) != 0) return false;
  // A verbatim SGI: the 512-byte header, then the planes.
  std::string sgi(512, '\0');
  const unsigned char head[] = {0x01, 0xda, 0, 1, 0, 3, 0, 64, 0, 64, 0, 3};
  memcpy(&sgi[0], head, sizeof head);
  // A repeatable byte pattern, 12,288 bytes for the three planes. BareFrame::make fills its noise
  // texture by the same formula.
  for (int i = 0; i < 64 * 64 * 3; ++i) sgi += static_cast<char>((i * 7919) & 0xff);
  FILE* f = fopen((folder + "/noise.sgi").c_str(), "wb");
  if (!f) return false;
  fwrite(sgi.data(), 1, sgi.size(), f);
  fclose(f);
  if (!PHYSFS_mount(dir, nullptr, 1)) return false;
  texture_init(8000000);
  layers_init();
  open = true;
  return true;
}

// Lives for the whole program, because layer 0 is handed its address in payoff.
YEye g_eye;

// ---- the post-processing frame ----

YPostProcess g_settings;

// Steady state: S at 1/60 (glow 0.52, noise 1), e = 1, a copy present.
void steady(int32_t flags, float e) {
  eye_init(&g_eye);
  postprocess_init(&g_settings);
  postprocess_set_flags(&g_settings, flags);
  postprocess_set_exposure(&g_settings, e, e, e);
  // Half a second of simulated frames, so the timed ones start with the screen copy made and the
  // settings in their steady state.
  for (int i = 0; i < 30; ++i) postprocess_draw(&g_eye, &g_settings, 1.0f / 60);
  yglFinish();
}

void pp_frames(benchmark::State& state, int32_t flags, float e) {
  if (!window(state)) return;
  steady(flags, e);
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) postprocess_draw(&g_eye, &g_settings, 1.0f / 60);
    yglFinish();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// Hand-written GL for the same frame: the points of the fans are worked out once.
struct BareFrame {
  GLuint copy = 0, noise = 0;
  float clip[4][3], noise_pts[4][3], glow[4][3];

  void make() {
    yglGenTextures(1, &copy);
    yglBindTexture(GL_TEXTURE_2D, copy);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Each copy into level 0 makes the driver rebuild the smaller levels, which the glow reads
    // through its LOD bias. That cost belongs to the frame.
    yglTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    // 1024 x 512 is the smallest power-of-two size that holds the 640 x 480 screen.
    yglTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1024, 512, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    std::vector<unsigned char> px(64 * 64 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 7919) & 0xff);
    yglGenTextures(1, &noise);
    yglBindTexture(GL_TEXTURE_2D, noise);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    yglTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    // t is half the height of a 45-degree view at distance 1, about 0.414, and a * t half its
    // width, about 0.552. They fit the projection that frame loads.
    const float t = tanf(static_cast<float>(M_PI) / 8), a = static_cast<float>(W) / H;
    const float cx[4] = {a * t, -a * t, -a * t, a * t}, cy[4] = {-t, -t, t, t};
    for (int i = 0; i < 4; ++i) {
      // Scaling x and y by the same factor as the depth keeps the corners on the screen's edges,
      // while 1.005 puts them just beyond the near plane at 1.
      clip[i][0] = cx[i] * 1.005f, clip[i][1] = cy[i] * 1.005f, clip[i][2] = -1.005f;
      noise_pts[i][0] = cx[i] * 10.005f, noise_pts[i][1] = cy[i] * 10.005f;
      noise_pts[i][2] = -10.005f;
    }
    const float uv[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      // Turns a texture corner into a window pixel and then a view position, so one texel covers
      // one pixel. u = 1 lands at pixel 1024, past the right edge at 640, and the excess is
      // clipped.
      glow[i][0] = (2 * uv[i][0] * 1024 - W) * t / H * 1.004f;
      glow[i][1] = (2 * uv[i][1] * 512 - H) * t / H * 1.004f;
      glow[i][2] = -1.004f;
    }
  }
  void fan(const float (*p)[3]) {
    yglBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < 4; ++i) yglVertex3fv(p[i]);
    yglEnd();
  }
  void frame() {
    // With culling, depth writes and the depth test off, each fan covers whatever is already
    // there, so the order of drawing alone decides the result.
    yglDisable(GL_CULL_FACE);
    yglDepthMask(GL_FALSE);
    yglDisable(GL_DEPTH_TEST);
    const float a = static_cast<float>(W) / H;
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    view_perspective_matrix(static_cast<float>(M_PI) / 4, a, 1, 1000);
    yglMatrixMode(GL_MODELVIEW);
    yglLoadIdentity();
    // Glow: two units, LOD-biased, modulated, added.
    for (GLenum unit : {GL_TEXTURE0_ARB, GL_TEXTURE1_ARB}) {
      yglActiveTextureARB(unit);
      yglEnable(GL_TEXTURE_2D);
      yglBindTexture(GL_TEXTURE_2D, copy);
      // At one texel per pixel a bias of 3 selects level 3, 128 x 64 texels, and that coarse level
      // gives the blur.
      yglTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, 3);
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    // Adds the glow to the screen. Both units modulate, so a pixel gains 0.52 x first sample x
    // second sample: 0.52 where both are white, but only 0.13 where both are half grey.
    yglBlendFunc(GL_ONE, GL_ONE);
    yglColor3f(0.52f, 0.52f, 0.52f);
    const float uv[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    yglBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < 4; ++i) {
      // The offsets are about (389, 31) texels here and (379, 36) for the second unit, either side
      // in x of (384, 32), where the screen copy starts. The two samples thus straddle the pixel
      // by about 5 texels.
      yglTexCoord2f(uv[i][0] + 0.38f, uv[i][1] + 0.06f);
      yglMultiTexCoord2fARB(GL_TEXTURE1_ARB, uv[i][0] + 0.37f, uv[i][1] + 0.07f);
      yglVertex3fv(glow[i]);
    }
    yglEnd();
    for (GLenum unit : {GL_TEXTURE1_ARB, GL_TEXTURE0_ARB}) {
      yglActiveTextureARB(unit);
      // The bias belongs to the texture unit, not to the texture, and would blur the noise pass if
      // left in place.
      yglTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, 0);
    }
    yglActiveTextureARB(GL_TEXTURE1_ARB);
    yglDisable(GL_TEXTURE_2D);
    yglActiveTextureARB(GL_TEXTURE0_ARB);
    yglBindTexture(GL_TEXTURE_2D, copy);
    // Puts the screen in the texture's upper right corner: 384 + 640 = 1024 and 32 + 480 = 512.
    // Taken after the glow but before exposure, noise and cursor, so only the glow feeds into the
    // next frame's copy.
    yglCopyTexSubImage2D(GL_TEXTURE_2D, 0, 384, 32, 0, 0, W, H);
    // Exposure.
    yglDisable(GL_TEXTURE_2D);
    // Result is source x screen + screen, so one white fan doubles the picture's brightness.
    yglBlendFunc(GL_DST_COLOR, GL_ONE);
    yglColor3f(1, 1, 1);
    fan(clip);
    // Noise.
    yglEnable(GL_TEXTURE_2D);
    yglBindTexture(GL_TEXTURE_2D, noise);
    // Result is source x (1 - screen) + screen, which cannot pass 1 and fades the noise on bright
    // pixels: 0.1 over 0.8 gives 0.82.
    yglBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
    yglColor3f(15 / 255.0f, 10 / 255.0f, 19 / 255.0f);
    yglBegin(GL_TRIANGLE_FAN);
    const float sc[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    for (int i = 0; i < 4; ++i) {
      // The image repeats every 102.4 pixels, 6.25 times across the screen and about 4.7 times up
      // it. This relies on GL's default repeat wrapping.
      yglTexCoord2f(sc[i][0] * 0.009765625f + 0.3f, sc[i][1] * 0.009765625f + 0.6f);
      yglVertex3fv(noise_pts[i]);
    }
    yglEnd();
    // Cursor.
    const float ct = tanf(1.3439035f / 2);
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    view_perspective_matrix(1.3439035f, 1, 0.4f, 100);
    // At distance 0.5 the view is ct wide and high. Moving to its lower left corner and scaling by
    // ct / (W - 1) and ct / (H - 1) lets the vertices below be given in pixels, with (639, 479) at
    // the opposite corner.
    yglTranslatef(-0.5f * ct, -0.5f * ct, -0.5f);
    yglScaled(ct / (W - 1), ct / (H - 1), 1);
    yglMatrixMode(GL_MODELVIEW);
    yglLoadIdentity();
    yglDisable(GL_TEXTURE_2D);
    yglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    yglBegin(GL_TRIANGLE_FAN);
    yglColor4f(1, 1, 1, 1);
    yglVertex2f(100, 100);
    yglColor4f(0, 0, 0.3f, 0.75f);
    yglVertex2f(130, 85);
    yglVertex2f(115, 85);
    yglVertex2f(115, 70);
    yglColor4f(1, 1, 1, 1);
    yglVertex2f(100, 100);
    yglEnd();
    yglEnable(GL_DEPTH_TEST);
  }
  void release() {
    yglDeleteTextures(1, &copy);
    yglDeleteTextures(1, &noise);
  }
};

void pp_frame_base(benchmark::State& state) {
  if (!window(state)) return;
  BareFrame bare;
  bare.make();
  // Lets the copy fill and the driver finish first-use work before timing.
  for (int i = 0; i < 5; ++i) bare.frame();
  yglFinish();
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) bare.frame();
    yglFinish();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  bare.release();
  // The direct calls above went round the engine's record of GL state and of the loaded modelview.
  // Both are dropped here so that the next engine benchmark does not skip a change it needs.
  gl_state_reset();
  view_forget_modelview();
}
void pp_frame_yolt(benchmark::State& state) { pp_frames(state, 15, 1); }
// The exposure cap: ten fans for a huge factor against three for e = 3.
void exposure_cap_base(benchmark::State& state) { pp_frames(state, LAYERPP_EXPOSURE, 3); }
// Reaching 1e30 by doubling alone would take about 100 passes, so this run shows what the cap
// holds the cost to.
void exposure_cap_yolt(benchmark::State& state) { pp_frames(state, LAYERPP_EXPOSURE, 1e30f); }

BENCHMARK(pp_frame_base)->Unit(benchmark::kMillisecond);
BENCHMARK(pp_frame_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("pp_frame", 1.1);
BENCHMARK(exposure_cap_base)->Unit(benchmark::kMillisecond);
BENCHMARK(exposure_cap_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("exposure_cap", 4.0);

// ---- one occlusion test ----

constexpr int kTests = 200;

// The depth buffer holds a full-screen wall at z = -5 when `wall` is set; the eye looks at a
// box of radius 1 at z = -10.
void occlusion_scene(bool wall) {
  eye_init(&g_eye);
  draw_setup_perspective(&g_eye);
  yDepthMask(1);  // the test leaves depth writes off, and a clear obeys the mask
  yglClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
  YOrientation pose;
  orientation_init(&pose);
  // Loads the view with an identity pose, so the coordinates used here and in bare_test are world
  // positions.
  view_load_modelview(&g_eye, &pose);
  if (wall) {
    yDepthTest(1);
    yDepthMask(1);
    yglBegin(GL_TRIANGLE_FAN);
    yglVertex3f(-10, -10, -5);
    yglVertex3f(10, -10, -5);
    yglVertex3f(10, 10, -5);
    yglVertex3f(-10, 10, -5);
    yglEnd();
  }
  yglFinish();
}

// Each row holds two triangles, one touching corner 7 and one touching corner 0; the twelve
// together close the box. Bits 4, 2 and 1 of an index choose the positive side in x, y and z, so
// corner 7 is (1, 1, -9). The first triangle lies on the face nearest the eye, which lets a box in
// view answer in the first batch.
const int kBatches[6][6] = {
    {7, 1, 5, 0, 6, 4}, {7, 5, 4, 0, 4, 5}, {7, 4, 6, 0, 5, 1},
    {7, 6, 2, 0, 1, 3}, {7, 2, 3, 0, 3, 2}, {7, 3, 1, 0, 2, 6},
};

// Bare GL: the same state changes, batches and reads; `single` puts one query around all.
int bare_test(GLuint q, bool single) {
  // Depth and colour writes are off so that the box is only counted: it neither shows nor hides
  // anything tested later.
  yglDepthMask(GL_FALSE);
  yglColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  float v[8][3];
  for (int i = 0; i < 8; ++i) {
    v[i][0] = (i & 4) ? 1.0f : -1.0f;
    v[i][1] = (i & 2) ? 1.0f : -1.0f;
    v[i][2] = -10 + ((i & 1) ? 1.0f : -1.0f);
  }
  GLuint n = 0;
  if (single) yglBeginQueryARB(GL_SAMPLES_PASSED_ARB, q);
  for (const auto& b : kBatches) {
    if (!single) yglBeginQueryARB(GL_SAMPLES_PASSED_ARB, q);
    yglBegin(GL_TRIANGLES);
    for (int c : b) yglVertex3fv(v[c]);
    yglEnd();
    if (single) continue;
    yglEndQueryARB(GL_SAMPLES_PASSED_ARB);
    // Waits until the batch has been rendered. A hidden box pays for this six times, while one in
    // view stops after the first batch that has samples.
    yglGetQueryObjectuivARB(q, GL_QUERY_RESULT_ARB, &n);
    if (n) break;
  }
  if (single) {
    yglEndQueryARB(GL_SAMPLES_PASSED_ARB);
    yglGetQueryObjectuivARB(q, GL_QUERY_RESULT_ARB, &n);
  }
  yglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  return n == 0;
}

void occ_bare(benchmark::State& state, bool wall, bool single) {
  if (!window(state)) return;
  // Without the query path the engine would answer by other means and the comparison would mean
  // nothing.
  if (occlusion_path != OCCLUSION_ARB) {
    state.SkipWithError("no occlusion-query path");
    return;
  }
  occlusion_scene(wall);
  // Set through the cached calls before the raw ones begin. With culling on, triangles facing away
  // add no samples.
  yCullFace(1);
  yAlphaTest(0);
  int hidden = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTests; ++i) hidden += bare_test(occlusion_query, single);
    yglFinish();
  }
  benchmark::DoNotOptimize(hidden);
  state.SetItemsProcessed(state.iterations() * kTests);
  gl_state_reset();
  view_forget_modelview();
}

void occ_yolt(benchmark::State& state, bool wall) {
  if (!window(state)) return;
  if (occlusion_path != OCCLUSION_ARB) {
    state.SkipWithError("no occlusion-query path");
    return;
  }
  occlusion_scene(wall);
  boundsnode b;
  // Stands alone, outside any graph, so all fields are zeroed and only those for the test are
  // filled in. The cast tells the compiler that clearing the struct bytewise is intended.
  memset(static_cast<void*>(&b), 0, sizeof b);
  b.vol.type = BVOL_SPHERE;
  // Centre and radius give the same box that bare_test builds by hand.
  b.vol.sphere = {0, 0, -10, 1};
  b.flags = BOUNDS_VISUAL | BOUNDS_EXPENSIVE;
  YOrientation pose;
  orientation_init(&pose);
  int hidden = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTests; ++i) hidden += occlusion_test_bounds(&g_eye, &pose, &b);
    yglFinish();
  }
  // Each test has to report hidden behind the wall and visible without it: 200 per iteration or
  // none. Any other total would mean the wrong path was timed.
  if (hidden != (wall ? static_cast<int>(state.iterations()) * kTests : 0))
    state.SkipWithError("unexpected result");
  state.SetItemsProcessed(state.iterations() * kTests);
}

void occ_hidden_base(benchmark::State& state) { occ_bare(state, true, false); }
void occ_hidden_yolt(benchmark::State& state) { occ_yolt(state, true); }
void occ_visible_base(benchmark::State& state) { occ_bare(state, false, false); }
void occ_visible_yolt(benchmark::State& state) { occ_yolt(state, false); }
// For information: what the per-batch reads cost a hidden box.
void occ_hidden_one_query(benchmark::State& state) { occ_bare(state, true, true); }

BENCHMARK(occ_hidden_base)->Unit(benchmark::kMillisecond);
BENCHMARK(occ_hidden_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("occ_hidden", 1.1);
BENCHMARK(occ_visible_base)->Unit(benchmark::kMillisecond);
BENCHMARK(occ_visible_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("occ_visible", 1.1);
BENCHMARK(occ_hidden_one_query)->Unit(benchmark::kMillisecond);

// ---- the payoff in a layer ----

constexpr int kDrawables = 20;
constexpr int kCols = 200, kRows = 100;  // 20k vertices each

struct Payoff {
  YVertexBuffer body, wall;
  graphnode* root = nullptr;
  graphnode* wall_leaf = nullptr;
  graphnode* wall_at = nullptr;
  boundsnode* bounds = nullptr;
};
// The leaf observer has no parameter for the scene, so draw_leaf finds its buffers here. Set it
// before the observer is installed.
Payoff* g_payoff = nullptr;

void grid(YVertexBuffer* b, int cols, int rows, float size, float z, float r, float g, float bl) {
  vbuf_clear(b);
  vbuf_init(b, VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 0);
  vbuf_layout_from_material(b, material_row(12));
  for (int j = 0; j + 1 < rows; ++j) {
    // Each pair of neighbouring rows is a strip of its own, so no triangles run from the end of
    // one row to the start of the next.
    vbuf_begin_primitive(b, 0);
    // Upper row first: the strip winds counter-clockwise seen from +z.
    for (int i = 0; i < cols; ++i)
      for (int k = 1; k >= 0; --k) {
        vbuf_set_colour(b, 0, r, g, bl);
        vbuf_set_texcoord0(b, 0, 0, 0);
        // Centres the sheet on the origin: with size 40 the wall runs from -20 to 20 in both
        // directions.
        vbuf_push_vertex(b, size * (i / (cols - 1.0f) - 0.5f),
                         size * ((j + k) / (rows - 1.0f) - 0.5f), z);
      }
  }
  vbuf_trim(b);
}

void draw_leaf(graphnode* leaf, YEye* e, graphworkstate* st, int32_t) {
  YOrientation at = st->placement;
  view_load_modelview(e, &at);
  yBlendMode(1);
  yDepthMask(1);
  yCullFace(1);
  yEnableTextureUnits(0);
  // Leaves other than the wall's all draw the same body buffer, so twenty drawables need only one
  // mesh in memory.
  vbuf_draw(leaf == g_payoff->wall_leaf ? &g_payoff->wall : &g_payoff->body, 0);
}

Payoff* payoff_scene() {
  static Payoff p;
  if (p.root) return &p;
  // 50 rows make 49 strips of 400 vertices, 19,600 in all, because inner rows are pushed twice.
  grid(&p.body, kCols, kRows / 2, 2, 0, 1, 0, 0);
  grid(&p.wall, 2, 2, 40, 0, 0, 0, 1);
  p.root = makegraphNopNode();
  p.wall_at = makegraphTranslateNode(0, 0, -5);
  p.wall_leaf = makegraphGeneratorLeaf(nullptr, nullptr);
  makegraphLinkChild(p.wall_leaf, p.wall_at);
  makegraphLinkChild(p.wall_at, p.root);
  bvol v;
  v.type = BVOL_SPHERE;
  // The sphere has to enclose what hangs below it. The body is a 2 x 2 sheet whose corners are
  // 1.414 from its centre, inside the 1.5 given here.
  v.sphere = {0, 0, -10, 1.5f};
  graphnode* b = makegraphBoundsNode(&v, BOUNDS_VISUAL | BOUNDS_EXPENSIVE);
  p.bounds = static_cast<boundsnode*>(b->payload);
  makegraphLinkChild(b, p.root);
  graphnode* t = makegraphTranslateNode(0, 0, -10);
  // The drawables hang below the bounds node, so one hidden result can skip all of them. The
  // sphere is placed in the root's space, since this translation applies only underneath it.
  makegraphLinkChild(t, b);
  for (int i = 0; i < kDrawables; ++i) {
    graphnode* leaf = makegraphGeneratorLeaf(nullptr, nullptr);
    makegraphLinkChild(leaf, t);
  }
  return &p;
}

void payoff(benchmark::State& state, bool hidden, bool expensive) {
  if (!window(state)) return;
  Payoff* p = payoff_scene();
  g_payoff = p;
  // At x = 0 the wall stands between the eye and the sphere. At 100 it spans 80 to 120, far to the
  // side at a depth of 5, and the drawables are in view.
  static_cast<translatenode*>(p->wall_at->payload)->x = hidden ? 0 : 100;
  // The scene is shared between runs, so the flag is written both ways every time instead of only
  // being switched on.
  p->bounds->flags = BOUNDS_VISUAL | (expensive ? BOUNDS_EXPENSIVE : 0);
  eye_init(&g_eye);
  layer_set_kind(0, LAYER_3D);
  layer3d_set_eye(0, &g_eye);
  layer3d_set_flags(0, LAYER3D_DEPTH_CLEAR | LAYER3D_COLOUR_CLEAR);
  layer3d_set_graph(0, p->root);
  graphwork_leaf_observer = draw_leaf;
  YLayer* l = layer_get(0);
  for (int i = 0; i < 3; ++i) layer3d_draw(l, 0.016f, 0.016f, nullptr);
  yglFinish();
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) layer3d_draw(l, 0.016f, 0.016f, nullptr);
    yglFinish();
  }
  // Removed again so that later graph walks do not draw this scene's buffers.
  graphwork_leaf_observer = nullptr;
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void payoff_hidden_base(benchmark::State& state) { payoff(state, true, false); }
void payoff_hidden_yolt(benchmark::State& state) { payoff(state, true, true); }
// With the wall aside nothing can be skipped, so this pair shows what the test costs when it gains
// nothing.
void payoff_aside_base(benchmark::State& state) { payoff(state, false, false); }
void payoff_aside_yolt(benchmark::State& state) { payoff(state, false, true); }

BENCHMARK(payoff_hidden_base)->Unit(benchmark::kMillisecond);
BENCHMARK(payoff_hidden_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("payoff_hidden", 0.2);
BENCHMARK(payoff_aside_base)->Unit(benchmark::kMillisecond);
BENCHMARK(payoff_aside_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("payoff_aside", 1.1);

}  // namespace
