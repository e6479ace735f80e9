// Cached GL state setters: each remembers the value it last gave GL and calls GL only when
// asked for a different one. They start from the state gl_init_state leaves.
#pragma once
#include <cstdint>

#include "ygl.h"

// The source and destination factors of blend modes 1..16 (row 0 unused).
struct GLBlendRow {
  GLenum src, dst;
};
inline constexpr GLBlendRow gl_blend_table[17] = {
    {GL_ONE, GL_ZERO},
    {GL_ONE, GL_ZERO},
    {GL_SRC_COLOR, GL_ONE},
    {GL_ONE, GL_ONE},
    {GL_ONE_MINUS_DST_COLOR, GL_ONE},
    {GL_DST_COLOR, GL_ONE},
    {GL_DST_COLOR, GL_ZERO},
    {GL_DST_COLOR, GL_SRC_COLOR},
    {GL_ONE_MINUS_DST_COLOR, GL_ZERO},
    {GL_DST_COLOR, GL_SRC_ALPHA},
    {GL_SRC_ALPHA, GL_ONE},
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GL_DST_COLOR, GL_ONE},
    {GL_ZERO, GL_SRC_ALPHA},
    {GL_SRC_COLOR, GL_ONE},
    {GL_DST_COLOR, GL_ONE},
    {GL_ONE_MINUS_DST_COLOR, GL_ZERO},
};

constexpr int GL_STATE_UNITS = 4;       // per-unit caches
constexpr int GL_STATE_MASK_UNITS = 5;  // units covered by the enable masks

struct GLStateCache {
  int32_t active_unit;
  int32_t texture_mask;   // GL_TEXTURE_2D enabled, bit i = unit i
  int32_t coord_mask;     // GL_TEXTURE_COORD_ARRAY enabled, bit i = unit i
  int32_t client_unit;
  int32_t blend_mode;     // 0 none set yet
  int32_t blend_equation; // 0 none set yet, 1 add, 2 reverse subtract
  int32_t env_mode[GL_STATE_UNITS];
  float env_color[GL_STATE_UNITS];
  GLuint bound[GL_STATE_UNITS];
  int32_t color_mask;
  int32_t depth_mask;
  int32_t alpha_test;
  int32_t depth_test;
  int32_t cull_mode;      // 0 off, 1 back faces, 2 front faces
  int32_t cull_enabled;
  GLenum cull_face;
};

// The environment colour's start value: never a requested grey, so the first request sets.
constexpr float GL_STATE_NO_ENV_COLOR = -0.13333334f;

void yActiveTexture(int32_t unit);
void yEnableTextureUnits(int32_t mask);
void yEnableTexCoordArrays(int32_t mask);
void yClientActiveTexture(int32_t unit);
// 0 none, 1..16 the blend modes; anything else is stored and sets nothing.
void yBlendMode(int32_t mode);
// 1 add, 2 reverse subtract; only with the imaging capability.
void yBlendEquation(int32_t equation);
// 0 none, 1..9 the texture environment modes.
void yTexEnvMode(int32_t unit, int32_t mode);
void yTexEnvColor(int32_t unit, float grey);
// Texture creation and upload bind on unit 0: yBindTexture(0, name).
void yBindTexture(int32_t unit, GLuint name);
// Before a GL texture is deleted: every unit that holds the name forgets it (bound 0).
void yForgetTexture(GLuint name);
void yColorMask(int32_t on);
void yDepthMask(int32_t on);
void yAlphaTest(int32_t on);
void yDepthTest(int32_t on);
void yCullFace(int32_t mode);

// The cached values, for reading.
const GLStateCache* gl_state_cache();
// Back to the initial values (tests; production never resets the caches).
void gl_state_reset();
