// Shared set-up of the drawing tests: the recording fake GL table with chosen capabilities,
// a small real window under a private Xvfb, read-back helpers and a test drawable.
#pragma once
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "engine_window.h"
#include "eye.h"
#include "fakegl.h"
#include "gl_draw.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_tex_tools.h"
#include "gl_view.h"
#include "xvfb.h"
#include "ygraphwork.h"
#include "ycore.h"
#include "yflags.h"
#include "ymaterial.h"
#include "ytexture.h"
#include "ytrimesh.h"
#include "yvbuf.h"

namespace drawtest {

struct Caps {
  bool vbo = true;
  bool dre = true;
  bool multitexture = true;
  bool texenvadd = true;
};

// The recording fake as the GL table, the state cache fresh, the capabilities chosen and the
// material table built for them. The swap goes nowhere.
inline void install_fake(const Caps& caps = Caps()) {
  gl_init_reset();
  fakegl::install_core();
  for (const char* name :
       {"glActiveTextureARB", "glClientActiveTextureARB", "glMultiTexCoord2fvARB",
        "glMultiTexCoord2fARB", "glDrawRangeElements", "glGenBuffersARB", "glDeleteBuffersARB",
        "glBindBufferARB", "glBufferDataARB", "glBlendEquation", "glGenQueriesARB",
        "glBeginQueryARB", "glEndQueryARB", "glGetQueryivARB", "glGetQueryObjectuivARB"})
    fakegl::install_extension(name);
  gl_state_reset();
  gl_caps = GLCaps{};
  gl_caps.vbo = caps.vbo;
  gl_caps.dre = caps.dre;
  gl_caps.multitexture = caps.multitexture;
  gl_caps.texenvadd = caps.texenvadd;
  gl_texture_units = caps.multitexture ? 4 : 1;
  gl_driver_bugs = 0;
  gl_stencil_in_use = 1;
  material_build(caps.multitexture, caps.texenvadd);
  draw_reset_for_tests();
  draw_set_swap([] { fakegl::state().calls.push_back("swap"); });
  view_forget_modelview();
  fakegl::clear_calls();
}

inline int count_calls(const std::vector<std::string>& calls, const std::string& prefix) {
  int n = 0;
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

inline int index_of(const std::vector<std::string>& calls, const std::string& prefix,
                    int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
    if (calls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

// A real window of W x H under a private Xvfb, with the material table built for the probed
// capabilities.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ytest::Xvfb>("1024x768x24"); }
  static void TearDownTestSuite() { server_.reset(); }
  void TearDown() override {
    draw_set_swap(nullptr);
    SDL_Quit();
  }
  bool start(int32_t width = 64, int32_t height = 48) {
    if (!server_->ok()) return false;
    server_->use();
    if (!ytest::open_engine_window(width, height)) return false;
    ytest::pin_gl_driver();
    material_init();
    draw_reset_for_tests();
    view_forget_modelview();
    return true;
  }
  static std::unique_ptr<ytest::Xvfb> server_;
};
inline std::unique_ptr<ytest::Xvfb> Window::server_;

struct Rgb {
  int r, g, b;
};

inline Rgb pixel(int x, int y) {
  unsigned char px[4] = {0, 0, 0, 0};
  glReadBuffer(GL_BACK);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  return {px[0], px[1], px[2]};
}

inline std::vector<unsigned char> image(int w, int h) {
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

// glIsBufferARB of the current context (not among the engine's entry points).
inline bool is_buffer(GLuint name) {
  typedef GLboolean(GLAPIENTRY * IsBuffer)(GLuint);
  static IsBuffer fn = reinterpret_cast<IsBuffer>(SDL_GL_GetProcAddress("glIsBufferARB"));
  return fn && fn(name);
}

// Largest per-channel difference of two read-backs (RGB only).
inline int max_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > worst) worst = d;
  }
  return a.size() == b.size() ? worst : 255;
}

#define EXPECT_RGB_NEAR(px, R, G, B)  \
  do {                                \
    const drawtest::Rgb p_ = (px);    \
    EXPECT_NEAR(p_.r, (R), 2);        \
    EXPECT_NEAR(p_.g, (G), 2);        \
    EXPECT_NEAR(p_.b, (B), 2);        \
  } while (0)

// An eye at the origin, unrotated, with an orthographic projection over the window in pixels.
inline void ortho_eye(YEye* e, float w, float h) {
  eye_init(e);
  e->perspective = 0;
  draw_setup_ortho(e, 0, w, h, 0);
}

// A flat quad (two triangles in one strip) from (x0, y0) to (x1, y1) at depth z, one colour,
// coordinates 0..1, built through the vbuf API from material row 12 ("unlit": colour slot 3,
// unit-0 coordinates at 6).
struct Drawable {
  YVertexBuffer buf;
  YTexture tex{};
  bool textured = false;

  Drawable() { vbuf_clear(&buf); }
  ~Drawable() { vbuf_free(&buf); }
  Drawable(const Drawable&) = delete;
  Drawable& operator=(const Drawable&) = delete;

  void quad(float x0, float y0, float x1, float y1, float z, float r, float g, float b) {
    vbuf_init(&buf, VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 0);
    vbuf_layout_from_material(&buf, material_row(12));
    vbuf_begin_primitive(&buf, 0);
    vbuf_set_colour(&buf, 0, r, g, b);
    const float pts[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x0, y1, 0, 1}, {x1, y1, 1, 1}};
    for (const auto& p : pts) {
      vbuf_set_texcoord0(&buf, 0, p[2], p[3]);
      vbuf_push_vertex(&buf, p[0], p[1], z);
    }
    vbuf_trim(&buf);
  }

  // A 2 x 2 nearest-filtered RGB texture: red, green / blue, white.
  void texture() {
    static const unsigned char px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    tex = yCreateTexture(0, 0, 0, 0, 0, 0, 2, 2);
    yUploadTexture(&tex, 0, 0, 0, 0, 0, 2, 2, px);
    textured = true;
  }

  void draw(YEye* e, YOrientation* pose) {
    view_load_modelview(e, pose);
    yBlendMode(1);
    yDepthMask(1);
    if (textured) {
      yBindTexture(0, tex.gl_name);
      yEnableTextureUnits(1);
      yTexEnvMode(0, 1);
    } else {
      yEnableTextureUnits(0);
    }
    vbuf_draw(&buf, 0);
  }
};

// A 2 x 2 opaque white RGBA texture descriptor (reference count 1) for mesh texture slots.
inline YTexture* white_texture() {
  YTexture* t = texture_new();
  *t = yCreateTexture(0, 0, 0, 1, 0, 0, 2, 2);
  t->refcount = 1;
  const unsigned char px[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                255, 255, 255, 255, 255, 255, 255, 255};
  yUploadTexture(t, 0, 1, 0, 0, 0, 2, 2, px);
  return t;
}

// The leaf observer of the pixel tests: counts leaf dispatches and draws the current drawable
// (when one is set) at the walk placement.
inline Drawable*& leaf_drawable() {
  static Drawable* d = nullptr;
  return d;
}
inline int& leaf_visits() {
  static int n = 0;
  return n;
}
inline void draw_at_leaf(graphnode*, YEye* e, graphworkstate* st, int32_t) {
  ++leaf_visits();
  if (Drawable* d = leaf_drawable()) {
    YOrientation at = st->placement;
    d->draw(e, &at);
  }
}

// Counting wrappers on the real entry-point table, forwarding to the driver: result reads of
// the occlusion test, GL_TRIANGLE_FAN begins and glCopyTexSubImage2D calls. Installed after
// the window opens; the destructor puts the driver's pointers back.
struct GlCounts {
  int reads = 0;
  int fans = 0;
  int copies = 0;
};
class CountingGl {
 public:
  CountingGl() {
    counts() = GlCounts();
    begin_ = yglBegin;
    booleans_ = yglGetBooleanv;
    copy_ = yglCopyTexSubImage2D;
    query_ = yglGetQueryObjectuivARB;
    yglBegin = [](GLenum mode) {
      if (mode == GL_TRIANGLE_FAN) ++counts().fans;
      begin_(mode);
    };
    yglGetBooleanv = [](GLenum pname, GLboolean* p) {
      if (pname == GL_OCCLUSION_TEST_RESULT_HP) ++counts().reads;
      booleans_(pname, p);
    };
    yglCopyTexSubImage2D = [](GLenum t, GLint l, GLint xo, GLint yo, GLint x, GLint y, GLsizei w,
                              GLsizei h) {
      ++counts().copies;
      copy_(t, l, xo, yo, x, y, w, h);
    };
    if (query_)
      yglGetQueryObjectuivARB = [](GLuint q, GLenum pname, GLuint* p) {
        ++counts().reads;
        query_(q, pname, p);
      };
  }
  ~CountingGl() {
    yglBegin = begin_;
    yglGetBooleanv = booleans_;
    yglCopyTexSubImage2D = copy_;
    yglGetQueryObjectuivARB = query_;
  }
  CountingGl(const CountingGl&) = delete;
  CountingGl& operator=(const CountingGl&) = delete;
  static GlCounts& counts() {
    static GlCounts c;
    return c;
  }

 private:
  static inline YGLPROC_Begin begin_ = nullptr;
  static inline YGLPROC_GetBooleanv booleans_ = nullptr;
  static inline YGLPROC_CopyTexSubImage2D copy_ = nullptr;
  static inline PFNGLGETQUERYOBJECTUIVARBPROC query_ = nullptr;
};

// A mesh record filled by hand: a material kind, direct textures and a quad built through the
// vbuf API from the row's layout.
struct Mesh {
  trimesh m;
  explicit Mesh(int32_t kind) {
    memset(static_cast<void*>(&m), 0, sizeof m);
    materialset_init(&m.set);
    m.set.kind = static_cast<uint8_t>(kind);
    vbuf_clear(&m.vbuf);
  }
  ~Mesh() {
    vbuf_free(&m.vbuf);
    materialset_release(&m.set);
    free(m.box);
  }
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // Texture slot i as a direct descriptor with this GL name (no GL texture behind it).
  void name_texture(int slot, uint32_t gl_name) {
    YTexture* t = texture_new();
    t->gl_name = gl_name;
    texref_set_texture(&m.set.textures[slot], t);
    texture_unref(t);
  }
  // Texture slot i as a real 2 x 2 nearest-filtered texture of one colour.
  void real_texture(int slot, unsigned char r, unsigned char g, unsigned char b, unsigned char a,
                    bool alpha) {
    YTexture* t = texture_new();
    *t = yCreateTexture(0, 0, 0, alpha ? 1 : 0, 0, 0, 2, 2);
    t->refcount = 1;
    unsigned char px[16];
    for (int i = 0; i < 4; ++i) {
      const int n = alpha ? 4 : 3;
      px[i * n + 0] = r;
      px[i * n + 1] = g;
      px[i * n + 2] = b;
      if (alpha) px[i * n + 3] = a;
    }
    yUploadTexture(t, 0, alpha ? 1 : 0, 0, 0, 0, 2, 2, px);
    texref_set_texture(&m.set.textures[slot], t);
    texture_unref(t);
  }
  // One strip from (x0, y0) to (x1, y1) at depth z: counter-clockwise seen from +z, or
  // clockwise when `back` is set.
  void quad(float x0, float y0, float x1, float y1, float z, float r, float g, float b,
            bool back = false) {
    if (back) std::swap(x0, x1);
    vbuf_init(&m.vbuf, VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 0);
    vbuf_layout_from_material(&m.vbuf, material_row(m.set.kind));
    vbuf_begin_primitive(&m.vbuf, 0);
    const float pts[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x0, y1, 0, 1}, {x1, y1, 1, 1}};
    for (const auto& p : pts) {
      for (int l = 0; l < m.vbuf.layer_count; ++l) {
        vbuf_set_colour(&m.vbuf, l, r, g, b);
        vbuf_set_texcoord0(&m.vbuf, l, p[2], p[3]);
        vbuf_set_texcoord1(&m.vbuf, l, p[2], p[3]);
      }
      vbuf_push_vertex(&m.vbuf, p[0], p[1], z);
    }
    vbuf_trim(&m.vbuf);
  }
};

}  // namespace drawtest
