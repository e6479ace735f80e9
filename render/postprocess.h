// The post-processing layer's effects on the image the earlier layers left: a glow from two
// blurred, wandering copies of the previous frame, an exposure factor, a film-grain noise and
// a drawn mouse cursor. The settings live in each layer; drawing uses one process-wide state,
// so whatever was set last on any post-processing layer holds for all of them.
#pragma once
#include <cstdint>

#include "ylayer.h"
#include "ytexture.h"

struct YEye;

// Defaults in the settings and the process-wide switches, e and g (the smoothed frame time,
// the angles, the copy and the noise reference keep their values).
void postprocess_init(YPostProcess* s);
void postprocess_set_flags(YPostProcess* s, int32_t flags);
// Stores all three; the exposure factor becomes r.
void postprocess_set_exposure(YPostProcess* s, float r, float g, float b);
void postprocess_set_glowsize(YPostProcess* s, float size);
// Draws the effects before eye E (dt the raw frame time in seconds); returns 1.
int32_t postprocess_draw(YEye* e, YPostProcess* s, float dt);

// The process-wide state.
struct YPostState {
  int32_t glow, exposure, noise, cursor;  // the switches
  float e;                                // exposure factor
  float g;                                // glow size
  float smoothed;                         // smoothed frame time S, seconds
  YTexture copy;                          // the screen copy (gl_name 0 until made)
  int32_t copy_present;
  YTextureRef noise_ref;
  int32_t noise_ready;
  float a1, a2;                           // glow angles, radians
};
YPostState* postprocess_state();
// Releases the noise reference and deletes the copy texture (at shutdown, while the texture
// cache and the GL context still run).
void postprocess_release();
// Back to the start of a run (S 0.1, no copy, no noise reference, angles 0) without releasing
// anything: the GL context of a previous test may be gone.
void postprocess_reset_for_tests();

// Pure parts of the drawing.
struct YPostSize {
  uint32_t pw, ph;          // the copy texture, powers of two
  int32_t copy_x, copy_y;   // texel offset of the copied region
  float base_u, base_v;     // that offset over the texture size
};
YPostSize postprocess_size(int32_t width, int32_t height);
// L = rintf(0.55 g ln(0.2 H)) clamped to [-16, 16]; a NaN gives 0.
int32_t postprocess_glow_level(int32_t height, float g);
// Glow strength from the frame rate q = 1/S.
float postprocess_glow_strength(float q);
// Noise strength from q; 0 when no noise is drawn (q <= 7).
float postprocess_noise_strength(float q);
// The exposure passes: colour[i] of each doubling pass (255: a factor of 2 as bytes; otherwise
// the last pass's k - 1), at most 9 doublings and one last pass; *multiply when a final
// multiply by e follows. Returns the pass count (without the multiply).
constexpr int POSTPROCESS_MAX_DOUBLINGS = 9;
int postprocess_exposure_passes(float e, float colour[POSTPROCESS_MAX_DOUBLINGS + 1],
                                bool* multiply);
