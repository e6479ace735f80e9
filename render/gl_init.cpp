// Video start-up: library, entry points, mode search, driver analysis, extension probe and
// the GL defaults.
#include "gl_init.h"

#include <SDL.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_state.h"
#include "occlusion.h"
#include "ycore.h"
#include "yflags.h"
#include "ylog.h"
#include "ymaterial.h"
#include "ypayload.h"
#include "ytrigger.h"

// Brings up SDL video and a usable OpenGL context, then leaves GL in a known default state.
// gl_init_video starts SDL, loads the GL library and resolves the core entry points before handing
// over to gl_choose_mode, which tries sizes and stencil depths until one is acceptable. After each
// mode that can be set, scripts hear the driver strings and answer by setting bits in
// gl_driver_bugs, and those bits steer the search. The accepted mode ends in gl_init_state, which
// probes extensions, settles stencil use and sets the defaults. Results are kept in the globals
// below, and gl_init_reset puts them back.
uint32_t gl_driver_bugs = 0;
GLCaps gl_caps = {};
GLint gl_texture_units = 1;
GLenum gl_texenv_add_mode = GL_MODULATE;
GLenum gl_stencil_incr_op = GL_INCR;
GLenum gl_stencil_decr_op = GL_DECR;
int32_t gl_stencil_in_use = 1;
SDL_Surface* gl_screen = nullptr;
_SDL_Joystick* gl_joystick = nullptr;

namespace {

// Indexed by bit number, so the order must match the GL_DRIVER_ enum: entry 4 is
// GL_DRIVER_SOFTRENDER, whose value is 1 << 4 = 0x10. A new bit needs its name at the same
// position and a larger GL_DRIVER_BIT_COUNT.
const char* const kBugNames[GL_DRIVER_BIT_COUNT] = {
    "GL_DRIVER_NULL_PIXEL_CRASH",
    "GL_DRIVER_UNBINDS_TEXTURE_ON_SWAP_WITHOUT_TEXENABLE",
    "GL_DRIVER_FIFO_CAUSES_BIG_LATENCY",
    "GL_DRIVER_GLX_INDIRECT",
    "GL_DRIVER_SOFTRENDER",
    "GL_DRIVER_BROKEN_STENCILS",
    "GL_DRIVER_SLOW_STENCILS",
    "GL_DRIVER_STRANGE_TEX_READBACK",
    "GL_DRIVER_TOO_LAX_HP_OCCLUSION",
    "GL_DRIVER_VERY_FILL_LIMITED",
    "GL_DRIVER_TRICKSHADOWS_SLOW_OR_BAD",
    "GL_DRIVER_SLOW_ANISO",
    "GL_DRIVER_SLOW_SGISMIPMAP",
    "GL_DRIVER_SLOW_BLENDSUBTRACT",
    "GL_DRIVER_BROKEN_PROXY_TEXTURE",
    "GL_DRIVER_BROKEN_VARRAYS",
    "GL_DRIVER_BROKEN_REINIT",
    "GL_DRIVER_BROKEN_REMODE",
    "GL_DRIVER_BROKEN_FULLSCREEN",
    "GL_DRIVER_BROKEN_WINDOWED",
};

// Remembered from the last gl_resolve_core, so that a probe called with a null resolver fetches
// extension functions from the same source as the core ones.
GLResolver resolver_g = gl_default_resolver;

// The "GLst" payload.
struct GLDriverStrings {
  // The four texts are never null when the payload is built: gl_driver_analysis replaces a missing
  // driver string with an empty one.
  const char* vendor_string;
  const char* renderer_string;
  const char* version_string;
  const char* extensions_string;
};

// Describes GLDriverStrings by name and offset, ended by YPAYLOAD_END. A field added to the struct
// needs its own row here to be part of the payload.
const YPayloadField kDriverStringFields[] = {
    {"vendor_string", YPT_TEXT, offsetof(GLDriverStrings, vendor_string), nullptr, 0,
     YPC_NONE, 0},
    {"renderer_string", YPT_TEXT, offsetof(GLDriverStrings, renderer_string), nullptr, 0,
     YPC_NONE, 0},
    {"version_string", YPT_TEXT, offsetof(GLDriverStrings, version_string), nullptr, 0,
     YPC_NONE, 0},
    {"extensions_string", YPT_TEXT, offsetof(GLDriverStrings, extensions_string), nullptr, 0,
     YPC_NONE, 0},
    YPAYLOAD_END,
};

// A driver string, or null when there is none.
const char* gl_string(GLenum name) {
  // The entry point is null until gl_resolve_core has run, and again after gl_init_reset. The
  // check lets mode attempts and probes run then and see no string.
  if (!yglGetString) return nullptr;
  return reinterpret_cast<const char*>(yglGetString(name));
}

const char* or_null_text(const char* s) { return s ? s : "(null)"; }
const char* or_empty(const char* s) { return s ? s : ""; }

// A whole space-separated token of an extension list.
bool has_token(const char* list, const char* name) {
  // The search steps on by this length, so the name must not be empty.
  const size_t n = strlen(name);
  for (const char* p = list; (p = strstr(p, name)) != nullptr; p += n) {
    // A hit counts only with the list start or a space before it and a space or the end after it.
    // In "GL_X_foo2 GL_X_foo", looking for "GL_X_foo" rejects the first hit because '2' follows,
    // then accepts the second.
    if ((p == list || p[-1] == ' ') && (p[n] == '\0' || p[n] == ' ')) return true;
  }
  return false;
}

// One mode attempt after the size check; the window-system call is `set`.
template <class SetMode>
int attempt_mode(int32_t width, int32_t height, int opengl, SetMode set) {
  // Stays null if `set` fails without giving a reason; the log line then ends in an empty text.
  const char* error = nullptr;
  // A non-positive size is refused before `set` is called, so the window system never sees it.
  if (width <= 0 || height <= 0) {
    error = "Invalid width or height";
  } else if (set(&error)) {
    // The renderer name can be read only now, because glGetString needs the context that the
    // successful mode set has just created.
    if (opengl)
      ycore_set_graphics_names("opengl", or_empty(gl_string(GL_RENDERER)));
    else
      ycore_set_graphics_names("none", "none");
    return 1;
  }
  YLOG("gl", YLOG_ALWAYS, "gl_init", "TrySDLMode: Unable to set video mode: %s",
       or_empty(error));
  return 0;
}

int sdl_open_mode(int32_t width, int32_t height, int opengl, int32_t windowed,
                  const char** error) {
  Uint32 flags = SDL_ANYFORMAT;
  if (opengl) flags |= SDL_OPENGL;
  if (!windowed) flags |= SDL_FULLSCREEN;
  // A depth of 0 asks SDL 1.2 for the current display depth, and SDL_ANYFORMAT accepts whatever
  // pixel format results. SDL owns the returned surface, so it must not be freed here.
  SDL_Surface* surface = SDL_SetVideoMode(width, height, 0, flags);
  if (!surface) {
    *error = SDL_GetError();
    return 0;
  }
  // Replaced on success only; a refused mode leaves the previous pointer in place.
  gl_screen = surface;
  return 1;
}

int sdl_set_mode(void*, int32_t width, int32_t height, int32_t stencil_bits, int32_t windowed,
                 const char** error) {
  // SDL applies GL attributes when the context is created, so both must be set before
  // SDL_SetVideoMode. A refused attribute is logged and the mode is tried anyway; the stencil
  // depth really obtained is read back afterwards.
  gl_set_attribute(SDL_GL_DOUBLEBUFFER, 1);
  gl_set_attribute(SDL_GL_STENCIL_SIZE, stencil_bits);
  return sdl_open_mode(width, height, 1, windowed, error);
}

int sdl_stencil_depth(void*, int32_t* depth) {
  int value = 0;
  // The result is handed on unchanged, since read_stencil takes a negative one as "cannot be
  // read".
  const int result = gl_get_attribute(SDL_GL_STENCIL_SIZE, &value);
  *depth = value;
  return result;
}

void sdl_surface_size(void*, int32_t* width, int32_t* height) {
  *width = gl_screen ? gl_screen->w : 0;
  *height = gl_screen ? gl_screen->h : 0;
}

void sdl_set_caption(void*, const char* title, const char* icon) { gl_set_caption(title, icon); }

void sdl_hide_cursor(void*) { SDL_ShowCursor(SDL_DISABLE); }

int32_t read_stencil(const GLVideoBackend* backend) {
  int32_t depth = 0;
  // An unreadable depth counts as no stencil buffer, so the search then treats the mode as one
  // without stencils.
  if (backend->stencil_depth(backend->ctx, &depth) < 0) return 0;
  return depth;
}

// One candidate of the mode search: a window size and the stencil bits to request, where 0 asks
// for none.
struct ModeRow {
  int32_t width, height, stencil;
};

}  // namespace

const GLVideoBackend gl_sdl_backend = {
    nullptr, sdl_set_mode, sdl_stencil_depth, sdl_surface_size, sdl_set_caption, sdl_hide_cursor,
};

// Compares whole names, case included, and ORs the bit in, so several declarations add up and
// repeating one changes nothing. It is meant to be called while "GLst" fires, because
// gl_choose_mode clears the word before that and copies it right after.
int gl_declare_bug(const char* name) {
  if (!name) return 0;
  for (int bit = 0; bit < GL_DRIVER_BIT_COUNT; ++bit) {
    if (strcmp(name, kBugNames[bit]) == 0) {
      gl_driver_bugs |= 1u << bit;
      return 1;
    }
  }
  return 0;
}

const char* gl_driver_bug_name(int bit) {
  return bit >= 0 && bit < GL_DRIVER_BIT_COUNT ? kBugNames[bit] : nullptr;
}

// SDL 1.2 crashes in SDL_GL_GetProcAddress while video is down.
void* gl_default_resolver(const char* name) {
  // The null returned here makes gl_resolve_core log the first function as missing and fail,
  // instead of the process going down.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  return SDL_GL_GetProcAddress(name);
}

GLResolver gl_current_resolver() { return resolver_g; }

int gl_set_attribute(int attr, int value) {
  const int result = SDL_GL_SetAttribute(static_cast<SDL_GLattr>(attr), value);
  if (result < 0)
    YLOG("gl", YLOG_ALWAYS, "gl_init", "SDL_GL_SetAttribute of 0x%x to %d failed: %s",
         static_cast<unsigned>(attr), value, SDL_GetError());
  return result;
}

int gl_get_attribute(int attr, int* value) {
  const int result = SDL_GL_GetAttribute(static_cast<SDL_GLattr>(attr), value);
  if (result < 0)
    YLOG("gl", YLOG_ALWAYS, "gl_init", "SDL_GL_GetAttribute of 0x%x failed: %s",
         static_cast<unsigned>(attr), SDL_GetError());
  return result;
}

namespace {

// At most kCaptionBytes bytes of the text, cut before a UTF-8 character that would not fit
// whole: the window system ends the process on a title of some megabytes.
std::string caption_text(const char* text) {
  // Reads at most one byte past the limit, enough to tell "fits" from "too long" without walking a
  // huge text. When n exceeds the limit, text[kCaptionBytes] is therefore a real byte of the text.
  size_t n = strnlen(text, kCaptionBytes + 1);
  if (n > kCaptionBytes) {
    // With 4095 ASCII bytes followed by a two-byte character, text[4096] is a continuation byte,
    // so n drops to 4095, where the lead byte stops the loop. The result is 4095 bytes and the
    // split character is left out whole.
    n = kCaptionBytes;
    // Back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(text, n);
}

}  // namespace

void gl_set_caption(const char* title, const char* icon) {
  const std::string t = title ? caption_text(title) : std::string();
  const std::string i = icon ? caption_text(icon) : t;
  // The strings are locals that live until the call returns. With only a title, both captions get
  // the title; with only an icon text, the title is passed as null; with neither, both are null.
  SDL_WM_SetCaption(title ? t.c_str() : nullptr, icon || title ? i.c_str() : nullptr);
}

void gl_resize_hook(const SDL_ResizeEvent* event) { (void)event; }

int gl_resolve_core(GLResolver resolver) {
  // Stored before anything is looked up, so it stays the current resolver even when resolution
  // fails.
  resolver_g = resolver ? resolver : gl_default_resolver;
#define YGL_RESOLVE(ret, name, params)                                                   \
  {                                                                                      \
    void* p = resolver_g("gl" #name);                                                    \
    if (!p) {                                                                            \
      YLOG("gl", YLOG_ALWAYS, "gl_init", "Core GL function %s was NULL", "gl" #name);    \
      return 0;                                                                          \
    }                                                                                    \
    ygl##name = reinterpret_cast<YGLPROC_##name>(p);                                     \
  }
  // The macro's return leaves this whole function at the first missing name. Pointers set before
  // that one keep their new values, so after a 0 the table is only partly filled and must not be
  // used.
  YGL_CORE_FUNCS(YGL_RESOLVE)
#undef YGL_RESOLVE
  return 1;
}

int gl_load_library() {
  const char* library = yengine_flags.gl_library;
  const char* shown = library ? library : "[sysdefault]";
  YLOG("gl", YLOG_ALWAYS, "gl_init", "About to SDL_GL_LoadLibrary(\"%s\")", shown);
  // A null name makes SDL pick the system's default library. This has to come before the first
  // mode set, as SDL would otherwise load a library of its own choosing.
  if (SDL_GL_LoadLibrary(library) < 0) {
    YLOG("gl", YLOG_ALWAYS, "gl_init", "Failed to SDL_GL_LoadLibrary(\"%s\"): %s", shown,
         SDL_GetError());
    return 0;
  }
  YLOG("gl", YLOG_ALWAYS, "gl_init", "Succeeded: SDL_GL_LoadLibrary(\"%s\")", shown);
  // Core pointers are resolved once here and reused for every mode the search tries;
  // gl_choose_mode does not look them up again.
  return gl_resolve_core(gl_default_resolver);
}

int TrySDLMode(int32_t width, int32_t height, int opengl) {
  return attempt_mode(width, height, opengl, [&](const char** error) {
    // Unlike the search's backend, this sets no GL attributes, so whatever was requested earlier
    // still applies.
    return sdl_open_mode(width, height, opengl, yengine_flags.windowed, error);
  });
}

void gl_driver_analysis() {
  const char* vendor = gl_string(GL_VENDOR);
  const char* renderer = gl_string(GL_RENDERER);
  const char* version = gl_string(GL_VERSION);
  const char* extensions = gl_string(GL_EXTENSIONS);
  YLOG("gl", YLOG_ALWAYS, "gl_init", "GL_VENDOR: %s", or_null_text(vendor));
  YLOG("gl", YLOG_ALWAYS, "gl_init", "GL_RENDERER: %s", or_null_text(renderer));
  YLOG("gl", YLOG_ALWAYS, "gl_init", "GL_VERSION_STRING: %s", or_null_text(version));
  YLOG("gl", YLOG_ALWAYS, "gl_init", "GL_EXTENSIONS_STRING: %s", or_null_text(extensions));

  // The strings and the payload are on the stack, so they are valid only while the trigger runs.
  GLDriverStrings strings = {or_empty(vendor), or_empty(renderer), or_empty(version),
                             or_empty(extensions)};
  YPayload payload = {&strings, kDriverStringFields};
  // Scripts answer by declaring bits during this call. Without an application trigger none are
  // added, and the word stays as the caller left it.
  if (YTrigger* app = ycore_app_trigger()) trigger_fire(app, "GLst", &payload);

  YLOG("gl", YLOG_ALWAYS, "gl_init", "Returned from GLst");
  for (int bit = 0; bit < GL_DRIVER_BIT_COUNT; ++bit)
    if (gl_driver_bugs & (1u << bit)) YLOG("gl", YLOG_ALWAYS, "gl_init", " %s", kBugNames[bit]);
}

int gl_has_extension(const char* name) {
  // A substring test: "GL_ARB_occlusion_query" is also found when just "GL_ARB_occlusion_query2"
  // is listed. A null name or a missing extension string gives 0.
  const char* extensions = gl_string(GL_EXTENSIONS);
  return extensions && name && strstr(extensions, name) != nullptr;
}

// Starts by clearing every extension pointer and capability, so a repeated probe on a new context
// keeps nothing from the previous one. An extension pointer may be called only after checking its
// capability. Needs the core entry points and a current context, because it calls glGetString and
// may call glGetIntegerv.
void gl_probe_extensions(GLResolver resolver) {
  GLResolver resolve = resolver ? resolver : resolver_g;
  const char* extensions = or_empty(gl_string(GL_EXTENSIONS));
  auto has = [extensions](const char* name) { return strstr(extensions, name) != nullptr; };

#define YGL_CLEAR_EXT(type, name) ygl##name = nullptr;
  YGL_EXT_FUNCS(YGL_CLEAR_EXT)
#undef YGL_CLEAR_EXT
#define YGL_FETCH(name) (ygl##name = reinterpret_cast<decltype(ygl##name)>(resolve("gl" #name)))
  gl_caps = GLCaps{};
  gl_texture_units = 1;
  gl_texenv_add_mode = GL_MODULATE;
  gl_stencil_incr_op = GL_INCR;
  gl_stencil_decr_op = GL_DECR;

  if (has("GL_ARB_multitexture")) {
    yglGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &gl_texture_units);
    // With a single unit the functions are not fetched and the capability stays 0, even though the
    // extension is listed.
    if (gl_texture_units > 1) {
      YGL_FETCH(ActiveTextureARB);
      YGL_FETCH(ClientActiveTextureARB);
      YGL_FETCH(MultiTexCoord2fvARB);
      YGL_FETCH(MultiTexCoord2fARB);
      // All four functions are required; if one is missing, callers must stay on a single unit.
      gl_caps.multitexture = yglActiveTextureARB && yglClientActiveTextureARB &&
                             yglMultiTexCoord2fvARB && yglMultiTexCoord2fARB;
    }
  }
  if (has("GL_EXT_multi_draw_arrays")) gl_caps.multidrawarrays = YGL_FETCH(MultiDrawElementsEXT) != nullptr;
  if (has("GL_EXT_compiled_vertex_array")) {
    YGL_FETCH(LockArraysEXT);
    YGL_FETCH(UnlockArraysEXT);
    gl_caps.cva = yglLockArraysEXT && yglUnlockArraysEXT;
  }
  if (has("GL_NV_fence")) {
    YGL_FETCH(GenFencesNV);
    YGL_FETCH(TestFenceNV);
    YGL_FETCH(FinishFenceNV);
    YGL_FETCH(SetFenceNV);
    gl_caps.nvfence = yglGenFencesNV && yglTestFenceNV && yglSetFenceNV;
  }
  gl_caps.lodbias = has("GL_EXT_texture_lod_bias");
  gl_caps.hpotest = has("GL_HP_occlusion_test");
  gl_caps.aniso = has("GL_EXT_texture_filter_anisotropic");
  gl_caps.sgismipmap = has("GL_SGIS_generate_mipmap");
  gl_caps.nvdepthclamp = has("GL_NV_depth_clamp");
  // Either spelling of the extension will do. Without both, the add mode stays GL_MODULATE, so
  // code can pass gl_texenv_add_mode without testing first.
  if (has("GL_EXT_texture_env_add") || has("GL_ARB_texture_env_add")) {
    gl_caps.texenvadd = 1;
    gl_texenv_add_mode = GL_ADD;
  }
  if (has("GL_EXT_stencil_wrap")) {
    gl_stencil_incr_op = GL_INCR_WRAP_EXT;
    gl_stencil_decr_op = GL_DECR_WRAP_EXT;
  }
  // Derived from the chosen operation, so the flag and the two stencil operations cannot disagree.
  gl_caps.stencilwrap = gl_stencil_incr_op == GL_INCR_WRAP_EXT;
  if (has("GL_ARB_imaging")) gl_caps.imaging = YGL_FETCH(BlendEquation) != nullptr;
  // Looked up whatever the extension list says, first under the core name and then under the EXT
  // one. The capability depends only on whether a pointer came back.
  yglDrawRangeElements = reinterpret_cast<PFNGLDRAWRANGEELEMENTSPROC>(resolve("glDrawRangeElements"));
  if (!yglDrawRangeElements)
    yglDrawRangeElements =
        reinterpret_cast<PFNGLDRAWRANGEELEMENTSPROC>(resolve("glDrawRangeElementsEXT"));
  gl_caps.dre = yglDrawRangeElements != nullptr;
  if (has("GL_ARB_vertex_buffer_object")) {
    YGL_FETCH(GenBuffersARB);
    YGL_FETCH(DeleteBuffersARB);
    YGL_FETCH(BindBufferARB);
    YGL_FETCH(BufferDataARB);
    gl_caps.vbo = yglGenBuffersARB && yglDeleteBuffersARB && yglBindBufferARB && yglBufferDataARB;
  }
  // The stage count goes to the verbose log only; no capability is stored for it.
  if (has("GL_NV_register_combiners")) {
    GLint stages = 0;
    yglGetIntegerv(GL_MAX_GENERAL_COMBINERS_NV, &stages);
    YLOG("gl", YLOG_VERBOSE, "gl_init", "[%d NVCOMB STAGES]\t", stages);
  }
  // Not part of the logged set: the occlusion test falls back to it without HP's test. A whole
  // token, so "GL_ARB_occlusion_query2" alone does not count.
  gl_caps.arb_occlusion_query = has_token(extensions, "GL_ARB_occlusion_query");
  if (gl_caps.arb_occlusion_query) {
    YGL_FETCH(GenQueriesARB);
    YGL_FETCH(BeginQueryARB);
    YGL_FETCH(EndQueryARB);
    YGL_FETCH(GetQueryivARB);
    YGL_FETCH(GetQueryObjectuivARB);
  }
#undef YGL_FETCH

  YLOG("gl", YLOG_ALWAYS, "gl_init", "--> MAYBE-USABLE EXTENSIONS:");
  if (gl_caps.multitexture)
    YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[multitexturing(%d)]", gl_texture_units);
  if (gl_caps.multidrawarrays) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[multidrawarrays]");
  if (gl_caps.cva) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[cva]");
  if (gl_caps.texenvadd) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[texenvadd]");
  if (gl_caps.imaging) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[imaging]");
  if (gl_caps.lodbias) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[lodbias]");
  if (gl_caps.hpotest) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[hpotest]");
  if (gl_caps.nvfence) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[nvfence]");
  if (gl_caps.nvdepthclamp) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[nvdepthclamp]");
  if (gl_caps.sgismipmap) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[sgismipmap]");
  if (gl_caps.aniso) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[aniso]");
  if (gl_caps.vbo) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[vbo]");
  if (gl_caps.dre) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[dre]");
  if (gl_caps.stencilwrap) YLOG("gl", YLOG_ALWAYS, "gl_init", "\t[stencilwrap]");
  // Comes last, when the capabilities and the query entry points are settled.
  occlusion_select_path();
}

void gl_init_state(int32_t width, int32_t height) {
  gl_probe_extensions(nullptr);
  // This is where GL_DRIVER_BROKEN_STENCILS takes effect, as the mode search does not test it. The
  // slow bit can also still be set here: with GL_DRIVER_BROKEN_REMODE the search keeps its first
  // mode even if that has slow stencils.
  if (gl_driver_bugs & (GL_DRIVER_BROKEN_STENCILS | GL_DRIVER_SLOW_STENCILS))
    gl_stencil_in_use = 0;
  // Slot for the material table: after the probe and the stencil decision, before the defaults.
  material_init();

  yglViewport(0, 0, width, height);
  yglClearDepth(1.0);
  if (gl_stencil_in_use) yglClearStencil(1);

  // The state cache assumes these values at the start. Changing a default here without changing
  // the cache would let it skip GL calls that are needed.
  yglDepthFunc(GL_LEQUAL);
  yglEnable(GL_DEPTH_TEST);
  if (gl_caps.nvdepthclamp) yglEnable(GL_DEPTH_CLAMP_NV);

  yglDepthMask(GL_TRUE);
  yglEnable(GL_TEXTURE_2D);
  yglShadeModel(GL_SMOOTH);
  yglEnable(GL_BLEND);
  yglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Only presets the comparison, since the test itself is turned off on the next line. Once
  // enabled, it keeps fragments with alpha above 0.5.
  yglAlphaFunc(GL_GREATER, 0.5f);
  yglDisable(GL_ALPHA_TEST);

  // Without multitexture the entry point behind this call may be null, and the only texture unit
  // is already the active one.
  if (gl_caps.multitexture) yClientActiveTexture(0);

  yglEnableClientState(GL_COLOR_ARRAY);
  yglEnableClientState(GL_VERTEX_ARRAY);
  yEnableTexCoordArrays(1);
  yglMatrixMode(GL_MODELVIEW);
}

// Tries each size with an 8-bit stencil and then without, starting from the wanted size. With a
// width of 0, rows 0 and 1 fail the size check and 800x600 is the first real attempt. Rows can
// repeat: a wanted 640x480 fills rows 0 and 1 as well as 4 and 5.
int gl_choose_mode(const GLVideoBackend* backend, int32_t width, int32_t height) {
  const ModeRow rows[6] = {
      {width, height, 8}, {width, height, 0}, {800, 600, 8},
      {800, 600, 0},      {640, 480, 8},      {640, 480, 0},
  };
  // At most one forced switch each way, so a driver judged broken both ways cannot loop.
  bool forced_windowed = false, forced_fullscreen = false;
  int accepted = -1;
  int i = 0;
  while (i < 6) {
    const ModeRow& row = rows[i];
    YLOG("gl", YLOG_ALWAYS, "gl_init", "Trying video mode %dx%d, stencil=%d ...", row.width,
         row.height, row.stencil);
    const int set = attempt_mode(row.width, row.height, 1, [&](const char** error) {
      return backend->set_mode(backend->ctx, row.width, row.height, row.stencil,
                               yengine_flags.windowed, error);
    });
    if (!set) {
      YLOG("gl", YLOG_ALWAYS, "gl_init", "Couldn't set that mode.");
      ++i;
      continue;
    }
    // Overwritten by each mode that is set. The loop ends directly after the accepted one, so the
    // final values belong to that row.
    ywindow_width = row.width;
    ywindow_height = row.height;
    const int32_t depth = read_stencil(backend);
    YLOG("gl", YLOG_ALWAYS, "gl_init", "That mode was successfully set (with %d-bit stencil).",
         depth);
    backend->set_caption(backend->ctx, "", "");
    YLOG("gl", YLOG_ALWAYS, "gl_init", "Performing driver analysis...");
    // Cleared for each mode, so bits declared for a rejected one do not carry over. A software
    // renderer at one size may be an accelerated one at another.
    gl_driver_bugs = 0;
    gl_driver_analysis();
    const uint32_t bugs = gl_driver_bugs;

    const bool broken_fullscreen = bugs & GL_DRIVER_BROKEN_FULLSCREEN;
    const bool broken_windowed = bugs & GL_DRIVER_BROKEN_WINDOWED;
    // Switches only when exactly one of the two is broken; if both are, the other kind of window
    // would be no better.
    if (broken_fullscreen != broken_windowed) {
      if (broken_fullscreen && !yengine_flags.windowed) {
        if (!forced_windowed) {
          YLOG("gl", YLOG_ALWAYS, "gl_init",
               "This GL driver is BROKEN in fullscreen mode; forcing windowed mode.");
          forced_windowed = true;
          yengine_flags.windowed = 1;
          // Starts again from the wanted size, since rows that failed in fullscreen may work in a
          // window. The changed flag is read by the next attempt.
          i = 0;
          continue;
        }
        YLOG("gl", YLOG_ALWAYS, "gl_init", "Ignoring a further forced switch to windowed mode.");
      } else if (broken_windowed && yengine_flags.windowed) {
        if (!forced_fullscreen) {
          YLOG("gl", YLOG_ALWAYS, "gl_init",
               "This GL driver is BROKEN in windowed mode; forcing fullscreen mode.");
          forced_fullscreen = true;
          yengine_flags.windowed = 0;
          i = 0;
          continue;
        }
        YLOG("gl", YLOG_ALWAYS, "gl_init",
             "Ignoring a further forced switch to fullscreen mode.");
      }
    }

    // Row 5 has nothing after it, so it is accepted even if slow or software-rendered.
    // GL_DRIVER_BROKEN_REMODE accepts the current row at once, because trying another would mean
    // setting the mode again.
    if (i == 5 || (bugs & GL_DRIVER_BROKEN_REMODE)) {
      YLOG("gl", YLOG_ALWAYS, "gl_init", "Using our last-ditch video mode.  May be unpleasant.");
      accepted = i;
      break;
    }
    // Both are needed: stencil bits that the driver supplies unasked, in a row requesting 0, are
    // not used.
    if (depth > 0 && row.stencil > 0) {
      gl_stencil_in_use = 1;
      YLOG("gl", YLOG_ALWAYS, "gl_init", "Got stencil buffer of %d bits.", depth);
      if (bugs & GL_DRIVER_SLOW_STENCILS) {
        YLOG("gl", YLOG_ALWAYS, "gl_init", "But, stencils are slow.  Trying another mode.");
        // Goes from, say, 800x600 with 8 bits to 800x600 with 0. There the slow bit no longer
        // matters, because the stencil branch is skipped.
        ++i;
        continue;
      }
    } else {
      gl_stencil_in_use = 0;
    }
    if (bugs & GL_DRIVER_SOFTRENDER) {
      YLOG("gl", YLOG_ALWAYS, "gl_init",
           "This is a slow, software-rendered mode.  Trying another mode.");
      ++i;
      continue;
    }
    accepted = i;
    break;
  }
  if (accepted < 0) {
    YLOG("gl", YLOG_ALWAYS, "gl_init", "Could not set any desirable video mode.");
    return 0;
  }

  const ModeRow& row = rows[accepted];
  const int32_t depth = read_stencil(backend);
  // Decided again because a last-ditch acceptance leaves the loop before the stencil test. It must
  // precede gl_init_state, which reads this value and may still clear it.
  gl_stencil_in_use = depth > 0 && row.stencil > 0;
  int32_t surface_w = 0, surface_h = 0;
  backend->surface_size(backend->ctx, &surface_w, &surface_h);
  YLOG("gl", YLOG_ALWAYS, "gl_init",
       "Finally decided upon mode %dx%d, stencil=%d bits (wanted %dx%dxs%d) (surf=%dx%d)",
       ywindow_width, ywindow_height, depth, row.width, row.height, row.stencil, surface_w,
       surface_h);
  // Replaces the empty caption used during the search; a missing text leaves it empty.
  const char* product = or_empty(ycore_info_string(19));
  backend->set_caption(backend->ctx, product, product);
  backend->hide_cursor(backend->ctx);
  gl_init_state(ywindow_width, ywindow_height);
  return 1;
}

int gl_init_video() {
  gl_driver_bugs = 0;
  const int32_t width = yengine_flags.width;
  const int32_t height = yengine_flags.height;

  SDL_version compiled;
  SDL_VERSION(&compiled);
  const SDL_version* linked = SDL_Linked_Version();
  YLOG("gl", YLOG_ALWAYS, "gl_init", "Compiled against SDL %d.%d.%d", compiled.major,
       compiled.minor, compiled.patch);
  YLOG("gl", YLOG_ALWAYS, "gl_init", " Running against SDL %d.%d.%d", linked->major,
       linked->minor, linked->patch);
  YLOG("gl", YLOG_ALWAYS, "gl_init", "Wanting display: %dx%d %s.", width, height,
       yengine_flags.windowed ? "windowed" : "fullscreen");

  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) < 0) {
    YLOG("gl", YLOG_ERROR, "gl_init", "SDL_Init failed: %s", or_null_text(SDL_GetError()));
    return 0;
  }
  // Keeps SDL_Quit from being registered again if start-up runs a second time. It is reached only
  // after SDL_Init has succeeded.
  static bool quit_registered = false;
  if (!quit_registered) {
    quit_registered = true;
    atexit(SDL_Quit);
  }

  YLOG("gl", YLOG_ALWAYS, "gl_init", "About to do first window caption set.");
  gl_set_caption("", "");

  YLOG("gl", YLOG_ALWAYS, "gl_init", "About to probe for joysticks.");
  const int joysticks = SDL_NumJoysticks();
  YLOG("gl", YLOG_ALWAYS, "gl_init", "%i joystick(s) were found.", joysticks);
  if (joysticks > 0) {
    YLOG("gl", YLOG_ALWAYS, "gl_init", "USING JOYSTICK%d: %s", 0,
         or_null_text(SDL_JoystickName(0)));
    SDL_JoystickEventState(SDL_ENABLE);
    // Only the first joystick is opened; the pointer is null if that fails.
    gl_joystick = SDL_JoystickOpen(0);
    SDL_PumpEvents();
    // Input calibrates the joystick's rest position on this event.
    SDL_Event event;
    // Zeroed first, so union members not assigned below hold no stack garbage. SDL copies the
    // event into its queue, which is why a local is enough.
    memset(&event, 0, sizeof event);
    event.type = SDL_USEREVENT;
    event.user.code = 0;
    event.user.data1 = nullptr;
    event.user.data2 = nullptr;
    SDL_PushEvent(&event);
  }

  YLOG("gl", YLOG_ALWAYS, "gl_init", "Loading OpenGL library...");
  // Must follow SDL_Init, since the default resolver returns null while video is down, and must
  // precede the mode search, which calls through the resolved pointers.
  if (!gl_load_library()) return 0;
  return gl_choose_mode(&gl_sdl_backend, width, height);
}

// Makes no SDL call: the window, the joystick and the loaded library stay as they are, and only
// the pointers to them are dropped. After this, GL functions must not be called until
// gl_resolve_core has succeeded again.
void gl_init_reset() {
#define YGL_CLEAR_CORE(ret, name, params) ygl##name = nullptr;
  YGL_CORE_FUNCS(YGL_CLEAR_CORE)
#undef YGL_CLEAR_CORE
#define YGL_CLEAR_EXT(type, name) ygl##name = nullptr;
  YGL_EXT_FUNCS(YGL_CLEAR_EXT)
#undef YGL_CLEAR_EXT
  resolver_g = gl_default_resolver;
  gl_driver_bugs = 0;
  gl_caps = GLCaps{};
  gl_texture_units = 1;
  gl_texenv_add_mode = GL_MODULATE;
  gl_stencil_incr_op = GL_INCR;
  gl_stencil_decr_op = GL_DECR;
  gl_stencil_in_use = 1;
  gl_screen = nullptr;
  gl_joystick = nullptr;
  occlusion_reset_for_tests();
}
