// Cached GL state setters.
#include "gl_state.h"

#include <cassert>
#include <cstdlib>

#include "gl_init.h"

// Filters redundant GL calls: a setter compares its argument with one file-wide cache and returns
// when they match, otherwise it normally stores the value and then calls GL. Setters for a single
// texture unit switch the active unit only on a miss, so after a hit a different unit may still be
// active. Blend modes also drive the blend equation, and two environment modes also set
// environment greys. Nothing here queries GL, so a direct GL call that changes the same state
// leaves the cache out of step and later requests may be skipped wrongly.
static_assert(RAND_MAX == 2147483647, "the environment grey assumes a 31-bit rand()");

namespace {

// Positional, so the order must follow the fields of GLStateCache. Blend mode and equation 0 match
// no real request, so the first one reaches GL; the masks and depth test start at 1, so a first
// request for 1 makes no call.
constexpr GLStateCache kInitial = {
    0,                                   // active unit
    1,                                   // unit 0 textured
    0,                                   // no coordinate arrays
    0,                                   // client unit
    0,                                   // blend mode
    0,                                   // blend equation
    {0, 0, 0, 0},                        // environment modes
    {GL_STATE_NO_ENV_COLOR, GL_STATE_NO_ENV_COLOR, GL_STATE_NO_ENV_COLOR,
     GL_STATE_NO_ENV_COLOR},             // environment colours
    {0, 0, 0, 0},                        // bound textures
    1,                                   // colour mask
    1,                                   // depth mask
    0,                                   // alpha test
    1,                                   // depth test
    0,                                   // cull mode
    0,                                   // cull enabled
    GL_BACK,                             // cull face
};

GLStateCache cache = kInitial;

// 0.025 / 2147483647: a grey in [0, 0.025].
constexpr double kGreyScale = 1.1641532188114493e-11;

void set_enabled(GLenum cap, int on) {
  if (on)
    yglEnable(cap);
  else
    yglDisable(cap);
}

// Rewrites the mode and all five RGB combiner parameters, so the result doesn't depend on which
// combine mode ran before. The alpha combiner is left as it is. Acts on the active unit, which the
// caller must select first.
void combine(GLenum combine_rgb, GLenum source0, GLenum operand0, GLenum source1,
             GLenum operand1) {
  yglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_COMBINE_ARB));
  yglTexEnvf(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, static_cast<GLfloat>(combine_rgb));
  yglTexEnvf(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, static_cast<GLfloat>(source0));
  yglTexEnvf(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, static_cast<GLfloat>(operand0));
  yglTexEnvf(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, static_cast<GLfloat>(source1));
  yglTexEnvf(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, static_cast<GLfloat>(operand1));
}

// Can leave unit 1 active, whatever unit the caller had selected, so it must come after the
// caller's own calls for its unit.
void random_env_colors() {
  yTexEnvColor(0, static_cast<float>(rand() * kGreyScale));
  yTexEnvColor(1, static_cast<float>(rand() * kGreyScale));
}

}  // namespace

// Takes units 0 to 4, one more than the per-unit caches hold, because the enable masks cover five
// units.
void yActiveTexture(int32_t unit) {
  assert(unit >= 0 && unit < GL_STATE_MASK_UNITS);
  if (unit == cache.active_unit) return;
  cache.active_unit = unit;
  // Only reached off unit 0, which needs the multitexturing entry points.
  assert(yglActiveTextureARB);
  yglActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

void yEnableTextureUnits(int32_t mask) {
  if (mask == cache.texture_mask) return;
  // The XOR leaves a bit set only where a unit must change. Going from mask 1 to 6 gives 7: unit 0
  // is disabled, units 1 and 2 are enabled, and unit 2 stays active afterwards.
  const int32_t changed = mask ^ cache.texture_mask;
  cache.texture_mask = mask;
  for (int32_t unit = 0; unit < GL_STATE_MASK_UNITS; ++unit) {
    if (!(changed & (1 << unit))) continue;
    yActiveTexture(unit);
    set_enabled(GL_TEXTURE_2D, mask & (1 << unit));
  }
}

void yEnableTexCoordArrays(int32_t mask) {
  if (mask == cache.coord_mask) return;
  const int32_t changed = mask ^ cache.coord_mask;
  cache.coord_mask = mask;
  for (int32_t unit = 0; unit < GL_STATE_MASK_UNITS; ++unit) {
    if (!(changed & (1 << unit))) continue;
    // The coordinate array enable belongs to the client unit, which GL keeps apart from the active
    // unit used for GL_TEXTURE_2D.
    yClientActiveTexture(unit);
    if (mask & (1 << unit))
      yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    else
      yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
}

void yClientActiveTexture(int32_t unit) {
  assert(unit >= 0 && unit < GL_STATE_MASK_UNITS);
  if (unit == cache.client_unit) return;
  cache.client_unit = unit;
  assert(yglClientActiveTextureARB);
  yglClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

void yBlendEquation(int32_t equation) {
  // Returns before the cache is touched, so blend_equation keeps recording only what GL was really
  // given.
  if (!gl_caps.imaging) return;
  if (equation == cache.blend_equation) return;
  cache.blend_equation = equation;
  yglBlendEquation(equation == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD);
}

void yBlendMode(int32_t mode) {
  if (mode == cache.blend_mode) return;
  cache.blend_mode = mode;
  // The factors and equation of the earlier mode stay in GL. Since the stored mode has changed,
  // asking for that earlier mode again sends it once more.
  if (mode < 1 || mode > 16) return;
  // Read at each call: scripts may declare the bit after start-up.
  const bool subtract =
      mode == 4 && gl_caps.imaging && !(gl_driver_bugs & GL_DRIVER_SLOW_BLENDSUBTRACT);
  // Sent on each change to a valid mode, so leaving mode 4 for another one brings the equation
  // back to add.
  yBlendEquation(subtract ? 2 : 1);
  yglBlendFunc(gl_blend_table[mode].src, gl_blend_table[mode].dst);
}

void yTexEnvMode(int32_t unit, int32_t mode) {
  assert(unit >= 0 && unit < GL_STATE_UNITS);
  if (cache.env_mode[unit] == mode) return;
  yActiveTexture(unit);
  // Stored before the switch, so a mode outside 1 to 9 is remembered too but changes no
  // environment setting in GL.
  cache.env_mode[unit] = mode;
  switch (mode) {
    case 1:
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      break;
    case 2:
      combine(GL_DOT3_RGB_EXT, GL_TEXTURE, GL_SRC_COLOR, GL_PRIMARY_COLOR_ARB, GL_SRC_COLOR);
      break;
    case 3:
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
      break;
    case 4:
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
      break;
    case 5:
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
      break;
    case 6:
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
      break;
    case 7:
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(gl_texenv_add_mode));
      break;
    case 8:
      // The dot product works on colours offset by one half, so inverting the primary colour flips
      // its sign: (1 - c) - 0.5 equals -(c - 0.5). The result is the negated product of mode 2.
      combine(GL_DOT3_RGB_EXT, GL_PRIMARY_COLOR_ARB, GL_ONE_MINUS_SRC_COLOR, GL_TEXTURE,
              GL_SRC_COLOR);
      random_env_colors();
      break;
    case 9:
      // Texture times one minus the previous unit's result: 0.8 over a previous 0.25 gives 0.8 *
      // 0.75 = 0.6.
      combine(GL_MODULATE, GL_TEXTURE, GL_SRC_COLOR, GL_PREVIOUS_ARB, GL_ONE_MINUS_SRC_COLOR);
      random_env_colors();
      break;
    default:
      break;
  }
}

void yTexEnvColor(int32_t unit, float grey) {
  assert(unit >= 0 && unit < GL_STATE_UNITS);
  if (cache.env_color[unit] == grey) return;
  yActiveTexture(unit);
  cache.env_color[unit] = grey;
  const GLfloat color[4] = {grey, grey, grey, 1.0f};
  yglTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
}

void yBindTexture(int32_t unit, GLuint name) {
  assert(unit >= 0 && unit < GL_STATE_UNITS);
  // A hit returns without selecting the unit. Code that goes on to set texture parameters or
  // upload must call yActiveTexture itself.
  if (cache.bound[unit] == name) return;
  yActiveTexture(unit);
  cache.bound[unit] = name;
  yglBindTexture(GL_TEXTURE_2D, name);
}

// GL may hand a deleted name out again. If a unit still remembered it, binding the new texture
// would look redundant and be skipped. Zero matches GL, which reverts bindings of a deleted
// texture to 0.
void yForgetTexture(GLuint name) {
  for (GLuint& bound : cache.bound)
    if (bound == name) bound = 0;
}

void yColorMask(int32_t on) {
  if (on == cache.color_mask) return;
  cache.color_mask = on;
  const GLboolean b = on ? GL_TRUE : GL_FALSE;
  // Alpha writes are off in both cases; only red, green and blue follow the argument.
  yglColorMask(b, b, b, GL_FALSE);
}

void yDepthMask(int32_t on) {
  if (on == cache.depth_mask) return;
  cache.depth_mask = on;
  yglDepthMask(on ? GL_TRUE : GL_FALSE);
}

void yAlphaTest(int32_t on) {
  if (on == cache.alpha_test) return;
  cache.alpha_test = on;
  set_enabled(GL_ALPHA_TEST, on);
}

void yDepthTest(int32_t on) {
  if (on == cache.depth_test) return;
  cache.depth_test = on;
  set_enabled(GL_DEPTH_TEST, on);
}

// Enable and face are cached separately, so modes 2, 0, 2 set GL_FRONT once and then only disable
// and enable. Switching from 1 to 2 changes just the face. Other values are stored and leave GL
// alone.
void yCullFace(int32_t mode) {
  if (mode == cache.cull_mode) return;
  cache.cull_mode = mode;
  if (mode == 1 || mode == 2) {
    if (!cache.cull_enabled) {
      cache.cull_enabled = 1;
      yglEnable(GL_CULL_FACE);
    }
    const GLenum face = mode == 1 ? GL_BACK : GL_FRONT;
    if (cache.cull_face != face) {
      cache.cull_face = face;
      yglCullFace(face);
    }
  } else if (mode == 0) {
    if (cache.cull_enabled) {
      cache.cull_enabled = 0;
      yglDisable(GL_CULL_FACE);
    }
  }
}

// Points at the live cache, so the values seen through it change with later setter calls.
const GLStateCache* gl_state_cache() { return &cache; }

// Makes no GL calls. GL itself must be back in the matching state, or the next setters skip calls
// that are needed.
void gl_state_reset() { cache = kInitial; }
