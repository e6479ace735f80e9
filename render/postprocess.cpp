// Post-processing: quads just in front of the eye through its clip polygon, with the depth
// test off. The blur is the copy's hardware-generated mip chain sampled with a LOD bias.
#include "postprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "eye.h"
#include "gl_draw.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_tex_tools.h"
#include "gl_view.h"
#include "ycore.h"
#include "yeye.h"
#include "yorientation.h"

static_assert(RAND_MAX == 2147483647, "the random scales assume a 31-bit rand()");

namespace {

YPostState initial_state() {
  YPostState s{};
  s.cursor = 1;
  s.e = 1;
  s.g = 1;
  // A start of 0.1 s stands for 10 frames a second, a rate at which the glow strength is still 0.
  s.smoothed = 0.1f;
  return s;
}

YPostState g_state = initial_state();

constexpr float kCursorFov = 1.3439035f;  // 77 degrees
constexpr float kNoiseR = 15.0f / 255, kNoiseG = 10.0f / 255, kNoiseB = 19.0f / 255;

// Fills every bit below the top one and adds 1: 600 gives 1023, then 1024. Subtracting 1 first
// keeps 512 at 512. For 0 the unsigned value wraps round and the result is 0, which
// postprocess_size has to handle.
uint32_t next_power_of_two(int32_t n) {
  uint32_t v = static_cast<uint32_t>(n) - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

// A point of E's frame in world coordinates.
void eye_point(YEye* e, float x, float y, float z) {
  float wx, wy, wz;
  orientation_to_world(&e->o, &wx, &wy, &wz, x, y, z);
  yglVertex3f(wx + e->o.x, wy + e->o.y, wz + e->o.z);
}

// The fan through E's clip polygon at distance d.
void clip_fan(YEye* e, float d) {
  const YViewVolume& v = e->view;
  yglBegin(GL_TRIANGLE_FAN);
  // The clip polygon is stored for distance 1, so scaling by d places the same outline at depth d.
  for (int32_t i = 0; i < v.plane_count; ++i) eye_point(e, v.clip_x[i] * d, v.clip_y[i] * d, -d);
  yglEnd();
}

void set_lod_bias(float bias) {
  for (int32_t unit = 0; unit < 2; ++unit) {
    yActiveTexture(unit);
    yglTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, bias);
  }
}

bool glow_possible() {
  const uint32_t off =
      GL_DRIVER_STRANGE_TEX_READBACK | GL_DRIVER_VERY_FILL_LIMITED | GL_DRIVER_SLOW_SGISMIPMAP;
  return !(gl_driver_bugs & off) && gl_caps.multitexture && gl_caps.sgismipmap && gl_caps.lodbias;
}

// Adds last frame's copy twice, with slightly different wandering offsets, then captures the
// current frame. The first call has no copy yet and only captures.
void draw_glow(YEye* e, const YPostSize& sz, int32_t w, int32_t h, float dt) {
  YPostState& st = g_state;
  const int32_t level = postprocess_glow_level(h, st.g);
  const float f = postprocess_glow_strength(1.0f / st.smoothed);
  if (st.copy_present && f > 0.001f) {
    yEnableTextureUnits(3);
    yBindTexture(0, st.copy.gl_name);
    yBindTexture(1, st.copy.gl_name);
    set_lod_bias(static_cast<float>(level));
    yTexEnvMode(0, 1);
    yTexEnvMode(1, 1);
    yBlendMode(3);
    yglColor3f(f, f, f);
    // With a 31-bit rand() the factors give up to 5 and up to 7 radians a second, so the two
    // offsets turn at uneven, unrelated speeds.
    st.a1 += dt * static_cast<float>(rand()) * 2.3283064e-9f;
    st.a2 += dt * static_cast<float>(rand()) * 3.259629e-9f;
    // One texel of the chosen mip level spans 2^level texels of the full copy, so the offsets grow
    // with the blur. At level 3 and pw = 1024, 0.23 * 8 / 1024 is about 0.0018 of the texture.
    const float s = ldexpf(1.0f, level);
    const float pw = static_cast<float>(sz.pw), ph = static_cast<float>(sz.ph);
    const float u0 = 0.23f * s / pw * cosf(st.a2) + sz.base_u;
    const float v0 = -0.23f * s / pw * sinf(st.a2) + sz.base_v;
    const float x1 = -0.08f * s / pw, y1 = -0.03f * s / ph;
    const float c1 = cosf(st.a1), s1 = sinf(st.a1);
    const float u1 = x1 * c1 + y1 * s1 + sz.base_u;
    const float v1 = -x1 * s1 + y1 * c1 + sz.base_v;
    // Turns pixels into eye units at distance 1.004. The quad spans pw by ph pixels from the
    // window's corner, not just the window, because texture coordinates 0 to 1 cover the whole
    // power-of-two copy.
    const float scale = e->tangent / static_cast<float>(h) * 1.004f;
    static const float kCorners[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
    yglBegin(GL_TRIANGLE_FAN);
    for (const auto& c : kCorners) {
      yglTexCoord2f(c[0] + u0, c[1] + v0);
      yglMultiTexCoord2fARB(GL_TEXTURE1_ARB, c[0] + u1, c[1] + v1);
      eye_point(e, (2 * c[0] * pw - static_cast<float>(w)) * scale,
                (2 * c[1] * ph - static_cast<float>(h)) * scale, -1.004f);
    }
    yglEnd();
    // The bias is texture unit state, so without this later textures would be drawn blurred too.
    set_lod_bias(e->lod_bias);
  }
  // The copy for the next frame's glow, taken before exposure and noise.
  if (!st.copy.gl_name) st.copy = yCreateTexture(0, 1, 1, 0, 3, 0, static_cast<int32_t>(sz.pw),
                                                 static_cast<int32_t>(sz.ph));
  yBindTexture(0, st.copy.gl_name);
  const int32_t cw = std::min<int32_t>(w, static_cast<int32_t>(sz.pw));
  const int32_t ch = std::min<int32_t>(h, static_cast<int32_t>(sz.ph));
  yglCopyTexSubImage2D(GL_TEXTURE_2D, 0, sz.copy_x, sz.copy_y, 0, 0, cw, ch);
  st.copy_present = 1;
}

void draw_exposure(YEye* e) {
  yEnableTextureUnits(0);
  float colour[POSTPROCESS_MAX_DOUBLINGS + 1];
  bool multiply = false;
  const int passes = postprocess_exposure_passes(g_state.e, colour, &multiply);
  yBlendMode(5);
  for (int i = 0; i < passes; ++i) {
    // 255 is a marker for a full doubling; the other colours are at most 1.
    if (colour[i] == 255.0f)
      yglColor3ub(255, 255, 255);
    else
      yglColor3f(colour[i], colour[i], colour[i]);
    clip_fan(e, 1.005f);
  }
  // The passes above can only brighten, so a factor below 1 needs this separate darkening pass.
  if (multiply) {
    yBlendMode(6);
    yglColor3f(g_state.e, g_state.e, g_state.e);
    clip_fan(e, 1.005f);
  }
}

void draw_noise(YEye* e, int32_t w, int32_t h, float t) {
  YPostState& st = g_state;
  // The offset is a random 0 to 1 and the angle a random full turn, drawn anew each frame so the
  // grain does not stand still.
  const float ox = static_cast<float>(rand()) * 4.656613e-10f;
  const float oy = static_cast<float>(rand()) * 4.656613e-10f;
  const float theta = static_cast<float>(rand()) * 2.9258338e-9f;
  if (!st.noise_ready) {
    texref_init(&st.noise_ref);
    texref_set_name(&st.noise_ref, TEXTURE_NOISE_NAME);
    st.noise_ready = 1;
  }
  texref_bind(&st.noise_ref, 0);
  yTexEnvMode(0, 1);
  yEnableTextureUnits(1);
  yBlendMode(4);
  yglColor3f(t * kNoiseR, t * kNoiseG, t * kNoiseB);
  const float ct = cosf(theta), sn = sinf(theta);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float screen[4][2] = {{0, 0}, {fw, 0}, {fw, fh}, {0, fh}};
  const YViewVolume& v = e->view;
  constexpr float d = 10.005f;
  yglBegin(GL_TRIANGLE_FAN);
  for (int32_t i = 0; i < v.plane_count && i < 4; ++i) {
    // The factor is 10 / 1024, one repeat of the noise every 102.4 pixels whatever the window
    // size. Corners are paired with the clip polygon by index, so both must list them in the same
    // order.
    const float x = screen[i][0] * 0.009765625f, y = screen[i][1] * 0.009765625f;
    yglTexCoord2f(x * ct + y * sn + ox, -x * sn + y * ct + oy);
    eye_point(e, v.clip_x[i] * d, v.clip_y[i] * d, -d);
  }
  yglEnd();
}

// Draws the arrow with its own eye and projection. It must come after the other passes, because it
// replaces the projection they need.
void draw_cursor(int32_t w, int32_t h) {
  static YEye cursor_eye;
  static YOrientation identity;
  eye_init(&cursor_eye);
  eye_set_fov(&cursor_eye, kCursorFov);
  const float t = cursor_eye.tangent;
  yglMatrixMode(GL_PROJECTION);
  yglLoadIdentity();
  view_forget_modelview();
  view_perspective_matrix(cursor_eye.fov, 1.0f, 0.4f, 100.0f);
  // Moves the origin to a corner of the view at distance 0.5, where the half extent is 0.5 t. With
  // w = 801, pointer x 400 becomes 400 t / 800 - 0.5 t = 0, the centre.
  yglTranslatef(-0.5f * t, -0.5f * t, -0.5f);
  // A one-pixel side divides by 1, as the eye's unprojection does.
  yglScaled(t / std::max(w - 1, 1), t / std::max(h - 1, 1), 1.0);
  yglMatrixMode(GL_MODELVIEW);
  orientation_init(&identity);
  view_load_modelview(&cursor_eye, &identity);
  yBlendMode(11);
  yTexEnvMode(0, 5);
  yEnableTextureUnits(0);
  const float px = ypointer_x, py = ypointer_y;
  yglBegin(GL_TRIANGLE_FAN);
  yglColor4f(1, 1, 1, 1);
  yglVertex2f(px, py);
  yglColor4f(0, 0, 0.3f, 0.75f);
  yglVertex2f(px + 30, py - 15);
  yglVertex2f(px + 15, py - 15);
  yglVertex2f(px + 15, py - 30);
  yglColor4f(1, 1, 1, 1);
  yglVertex2f(px, py);
  yglEnd();
}

}  // namespace

YPostSize postprocess_size(int32_t width, int32_t height) {
  YPostSize s;
  s.pw = next_power_of_two(width);
  s.ph = next_power_of_two(height);
  const int64_t cw = std::min<int64_t>(width, s.pw), ch = std::min<int64_t>(height, s.ph);
  s.copy_x = static_cast<int32_t>(s.pw - cw);
  s.copy_y = static_cast<int32_t>(s.ph - ch);
  // No mode yet (a side of 0) gives 0 for the side.
  s.base_u = s.pw ? static_cast<float>(s.copy_x) / static_cast<float>(s.pw) : 0.0f;
  s.base_v = s.ph ? static_cast<float>(s.copy_y) / static_cast<float>(s.ph) : 0.0f;
  return s;
}

int32_t postprocess_glow_level(int32_t height, float g) {
  // A height of 768 with g = 1 gives 0.55 * ln(153.6), about 2.77, so level 3. A height of 0 gives
  // minus infinity, which the clamp turns into -16.
  float level = rintf(0.55f * g * logf(0.2f * static_cast<float>(height)));
  // A NaN, infinite or huge size would make the conversion undefined.
  if (std::isnan(level)) return 0;
  level = std::min(16.0f, std::max(-16.0f, level));
  return static_cast<int32_t>(level);
}

// q is frames per second. The glow fades in between 10 and 40, so slow frames are spared the work:
// 25 gives 15 / 30 * 0.52 = 0.26.
float postprocess_glow_strength(float q) {
  if (q <= 10) return 0;
  if (q < 40) return (q - 10) / 30 * 0.52f;
  return 0.52f;
}

float postprocess_noise_strength(float q) {
  // Written as a negation so that NaN gives 0 as well. Between 7 and 15 the strength rises evenly:
  // 11 gives 0.5.
  if (!(q > 7)) return 0;
  if (q >= 15) return 1;
  return 1 - (15 - q) / 8;
}

// Splits the factor k into passes of at most a doubling, such that the product of 1 + colour is k,
// counting the 255 marker as 1. For e = 3, k is 6 and the colours are 255, 255, 0.5: 2 * 2 * 1.5 =
// 6. For e <= 1 there is one pass of colour 1, and below 1 multiply asks for the darkening pass.
int postprocess_exposure_passes(float e, float colour[POSTPROCESS_MAX_DOUBLINGS + 1],
                                bool* multiply) {
  float k = e > 1 ? 2 * e : 2;
  int n = 0;
  for (;;) {
    if (k <= 2) {
      colour[n++] = k - 1;
      break;
    }
    // Bounded: an infinite or huge factor has saturated every channel by now.
    if (n == POSTPROCESS_MAX_DOUBLINGS) {
      colour[n++] = std::min(k - 1, 1.0f);
      break;
    }
    colour[n++] = 255.0f;
    k *= 0.5f;
  }
  *multiply = e < 1;
  return n;
}

void postprocess_init(YPostProcess* s) {
  s->flags = LAYERPP_CURSOR;
  s->exposure_r = s->exposure_g = s->exposure_b = 1;
  s->tint_r = kNoiseR;
  s->tint_g = kNoiseG;
  s->tint_b = kNoiseB;
  s->glow_size = 1;
  // The switches and factors are process-wide, so initialising one object resets them for all. The
  // smoothed frame time and the textures are kept.
  g_state.glow = g_state.exposure = g_state.noise = 0;
  g_state.cursor = 1;
  g_state.e = 1;
  g_state.g = 1;
}

// The flags are copied to the shared state that drawing reads, so the last call wins, whichever
// object it was made on.
void postprocess_set_flags(YPostProcess* s, int32_t flags) {
  s->flags = flags;
  g_state.glow = (flags & LAYERPP_GLOW) != 0;
  g_state.exposure = (flags & LAYERPP_EXPOSURE) != 0;
  g_state.noise = (flags & LAYERPP_NOISE) != 0;
  g_state.cursor = (flags & LAYERPP_CURSOR) != 0;
}

void postprocess_set_exposure(YPostProcess* s, float r, float g, float b) {
  s->exposure_r = r;
  s->exposure_g = g;
  s->exposure_b = b;
  // Only the red factor reaches the shared state; the other two stay in the object.
  g_state.e = r;
}

void postprocess_set_glowsize(YPostProcess* s, float size) {
  s->glow_size = size;
  g_state.g = size;
}

int32_t postprocess_draw(YEye* e, YPostProcess* s, float dt) {
  (void)s;  // drawing reads the process-wide state only
  YPostState& st = g_state;
  // A running average that gives the new frame a quarter of the weight: 0.1 followed by dt = 0.02
  // gives 0.08. It is updated before the early returns, so it stays current while nothing is
  // drawn.
  st.smoothed = (3 * st.smoothed + dt) / 4;
  const int32_t w = ywindow_width, h = ywindow_height;
  const YPostSize sz = postprocess_size(w, h);
  // Noise or exposure opens the pass; glow and cursor are drawn only along with one of them.
  if (!st.noise && !st.exposure) return 1;
  if (w <= 0 || h <= 0) return 1;  // no video mode: nothing to work on

  yCullFace(0);
  yDepthMask(0);
  yDepthTest(0);
  // Sets the eye's projection, and the identity pose below leaves vertices in world coordinates,
  // which is what eye_point produces.
  draw_setup_perspective(e);
  static YOrientation identity;
  orientation_init(&identity);
  view_load_modelview(e, &identity);

  const float q = 1.0f / st.smoothed;
  if (st.glow && glow_possible()) draw_glow(e, sz, w, h, dt);
  if (st.exposure) draw_exposure(e);
  const float t = postprocess_noise_strength(q);
  if (st.noise && !(gl_driver_bugs & GL_DRIVER_VERY_FILL_LIMITED) && t > 0) draw_noise(e, w, h, t);
  if (st.cursor) draw_cursor(w, h);
  yDepthTest(1);
  return 1;
}

YPostState* postprocess_state() { return &g_state; }

void postprocess_release() {
  // The flags are cleared with the textures, so the next draw creates them again and the glow does
  // not sample a copy that is gone.
  if (g_state.noise_ready) {
    texref_release(&g_state.noise_ref);
    g_state.noise_ready = 0;
  }
  if (g_state.copy.gl_name) {
    yDeleteTexture(g_state.copy.gl_name);
    g_state.copy = YTexture{};
    g_state.copy_present = 0;
  }
}

// Forgets any textures still held without deleting them; that is the task of postprocess_release.
void postprocess_reset_for_tests() { g_state = initial_state(); }
