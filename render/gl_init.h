// Video start-up: window and GL context through SDL 1.2, the GL entry-point tables, the mode
// search with the "GLst" driver analysis, the extension probe and the GL default state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ygl.h"

struct SDL_Surface;
struct SDL_ResizeEvent;
struct _SDL_Joystick;

// Driver workaround bits, set by scripts during "GLst" (gl_declare_bug).
enum : uint32_t {
  GL_DRIVER_NULL_PIXEL_CRASH = 0x1,
  GL_DRIVER_UNBINDS_TEXTURE_ON_SWAP_WITHOUT_TEXENABLE = 0x2,
  GL_DRIVER_FIFO_CAUSES_BIG_LATENCY = 0x4,
  GL_DRIVER_GLX_INDIRECT = 0x8,
  GL_DRIVER_SOFTRENDER = 0x10,
  GL_DRIVER_BROKEN_STENCILS = 0x20,
  GL_DRIVER_SLOW_STENCILS = 0x40,
  GL_DRIVER_STRANGE_TEX_READBACK = 0x80,
  GL_DRIVER_TOO_LAX_HP_OCCLUSION = 0x100,
  GL_DRIVER_VERY_FILL_LIMITED = 0x200,  // post-processing draws no glow and no noise; exposure stays
  GL_DRIVER_TRICKSHADOWS_SLOW_OR_BAD = 0x400,
  GL_DRIVER_SLOW_ANISO = 0x800,
  GL_DRIVER_SLOW_SGISMIPMAP = 0x1000,
  GL_DRIVER_SLOW_BLENDSUBTRACT = 0x2000,
  GL_DRIVER_BROKEN_PROXY_TEXTURE = 0x4000,
  GL_DRIVER_BROKEN_VARRAYS = 0x8000,
  GL_DRIVER_BROKEN_REINIT = 0x10000,
  GL_DRIVER_BROKEN_REMODE = 0x20000,
  GL_DRIVER_BROKEN_FULLSCREEN = 0x40000,
  GL_DRIVER_BROKEN_WINDOWED = 0x80000,
};
constexpr int GL_DRIVER_BIT_COUNT = 20;

// The workaround word: cleared before every "GLst"; what the last "GLst" declared stays.
extern uint32_t gl_driver_bugs;
// Sets the bit of a GL_DRIVER_ name; 0 (and nothing set) for an unknown name.
int gl_declare_bug(const char* name);
// The GL_DRIVER_ name of bit 0..19, or null.
const char* gl_driver_bug_name(int bit);

// Capabilities found by the extension probe (1 when usable).
struct GLCaps {
  int32_t multitexture;
  int32_t multidrawarrays;
  int32_t cva;
  int32_t nvfence;
  int32_t lodbias;
  int32_t hpotest;
  int32_t aniso;
  int32_t sgismipmap;
  int32_t nvdepthclamp;
  int32_t texenvadd;
  int32_t stencilwrap;
  int32_t imaging;
  int32_t dre;
  int32_t vbo;
  int32_t arb_occlusion_query;  // GL_ARB_occlusion_query listed (not logged by the probe)
};
extern GLCaps gl_caps;
extern GLint gl_texture_units;          // 1 unless multitexturing reports more
extern GLenum gl_texenv_add_mode;       // GL_ADD with a texture-env-add extension, else GL_MODULATE
extern GLenum gl_stencil_incr_op;       // GL_INCR, or GL_INCR_WRAP_EXT with stencil wrap
extern GLenum gl_stencil_decr_op;       // GL_DECR, or GL_DECR_WRAP_EXT with stencil wrap
extern int32_t gl_stencil_in_use;       // 1 at start; decided by the mode search and gl_init_state

extern SDL_Surface* gl_screen;          // the surface of the last mode set
extern _SDL_Joystick* gl_joystick;      // joystick 0 when one exists

// Looks a GL entry point up by name. The default, SDL_GL_GetProcAddress, may only be used
// after SDL_Init has succeeded.
typedef void* (*GLResolver)(const char* name);
void* gl_default_resolver(const char* name);
// The resolver used by the last gl_resolve_core (the default until then).
GLResolver gl_current_resolver();

// The whole start-up; 1 on success, 0 on failure.
int gl_init_video();
// SDL_GL_LoadLibrary of the `gl_library` flag (or the system default) and the core entry points.
int gl_load_library();
// Resolves the 66 core entry points in order; the first null fails (1 all found, 0 not).
int gl_resolve_core(GLResolver resolver);
// One SDL_SetVideoMode attempt with the `windowed` flag; 1 set, 0 failed.
int TrySDLMode(int32_t width, int32_t height, int opengl);
// Logs the driver strings, fires "GLst" on the application source, logs the declared bits.
void gl_driver_analysis();
// The extension probe over glGetString(GL_EXTENSIONS) with the resolver (null: current).
void gl_probe_extensions(GLResolver resolver);
// 1 when the name is a substring of the GL_EXTENSIONS string.
int gl_has_extension(const char* name);
// Stencil decision, extension probe and the GL defaults the state cache starts from.
void gl_init_state(int32_t width, int32_t height);

int gl_set_attribute(int attr, int value);
int gl_get_attribute(int attr, int* value);
// Window and icon caption; the icon title falls back to the title when null. Each is cut to
// kCaptionBytes bytes at a UTF-8 character boundary.
constexpr size_t kCaptionBytes = 4096;
void gl_set_caption(const char* title, const char* icon);
// SDL_VIDEORESIZE from the event pump: the mode and the viewport stay as they are.
void gl_resize_hook(const SDL_ResizeEvent* event);

// What the mode search needs from the window system.
struct GLVideoBackend {
  void* ctx;
  // Requests double buffering and the stencil bits, then sets the mode; 1 set, 0 refused
  // with *error the reason.
  int (*set_mode)(void* ctx, int32_t width, int32_t height, int32_t stencil_bits,
                  int32_t windowed, const char** error);
  // The stencil depth of the current mode; negative when it cannot be read.
  int (*stencil_depth)(void* ctx, int32_t* depth);
  void (*surface_size)(void* ctx, int32_t* width, int32_t* height);
  void (*set_caption)(void* ctx, const char* title, const char* icon);
  void (*hide_cursor)(void* ctx);
};
// SDL 1.2's backend.
extern const GLVideoBackend gl_sdl_backend;

// The mode search over the six rows built from W and H, then the final acceptance (which
// runs gl_init_state). 1 when a mode was accepted, 0 when none could be set.
int gl_choose_mode(const GLVideoBackend* backend, int32_t width, int32_t height);

// Back to the initial values: entry points, capabilities, workaround word, stencil, screen.
void gl_init_reset();
