// Shared set-up of the drawing tests: the recording fake GL table with chosen capabilities,
// a small real window under a private Xvfb, read-back helpers and a test drawable.
#pragma once
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine_window.h"
#include "eye.h"
#include "fakegl.h"
#include "gl_draw.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_tex_tools.h"
#include "gl_view.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "xvfb.h"
#include "ygraphwork.h"
#include "ycore.h"
#include "ylayer.h"
#include "ytrigger.h"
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

// A heap descriptor (reference count 1) holding a real 2 x 2 opaque white texture.
inline YTexture* white_texture() {
  YTexture* t = texture_new();
  *t = yCreateTexture(0, 0, 0, 1, 0, 0, 2, 2);
  t->refcount = 1;
  const unsigned char px[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                255, 255, 255, 255, 255, 255, 255, 255};
  yUploadTexture(t, 0, 1, 0, 0, 0, 2, 2, px);
  return t;
}

// Layer 0 enabled as a 3D layer of the eye over a blue clear, holding an empty NOP root;
// returns the root (the layer's reference).
inline graphnode* one_3d_layer(YEye* eye) {
  layer_set_kind(0, LAYER_3D);
  layer3d_set_eye(0, eye);
  layer3d_set_flags(0, 5);
  layer3d_set_clear_colour(0, 0, 0, 1);
  graphnode* root = makegraphNopNode();
  layer3d_set_graph(0, root);
  graphnodeUnref(root);
  layer_enable(0, 1);
  return root;
}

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

// Every cached value against what GL holds, plus what every effect must leave behind: the
// depth function LEQUAL and the stencil test off. The cache starts with the colour mask "on"
// while GL starts with alpha writable, so alpha is compared once the mask has been switched.
inline void expect_gl_matches_cache(bool alpha_switched = true) {
  auto get_int = [](GLenum pname) {
    GLint v = -1;
    glGetIntegerv(pname, &v);
    return v;
  };
  const GLStateCache* c = gl_state_cache();
  EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE_ARB), static_cast<GLint>(GL_TEXTURE0_ARB + c->active_unit));
  EXPECT_EQ(get_int(GL_CLIENT_ACTIVE_TEXTURE_ARB),
            static_cast<GLint>(GL_TEXTURE0_ARB + c->client_unit));
  for (int unit = 0; unit < GL_STATE_MASK_UNITS; ++unit) {
    SCOPED_TRACE(unit);
    yglActiveTextureARB(GL_TEXTURE0_ARB + unit);
    yglClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) ? 1 : 0, (c->texture_mask >> unit) & 1);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_COORD_ARRAY) ? 1 : 0, (c->coord_mask >> unit) & 1);
    if (unit < GL_STATE_UNITS) {
      EXPECT_EQ(get_int(GL_TEXTURE_BINDING_2D), static_cast<GLint>(c->bound[unit]));
    }
  }
  yglActiveTextureARB(GL_TEXTURE0_ARB + c->active_unit);
  yglClientActiveTextureARB(GL_TEXTURE0_ARB + c->client_unit);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mask[i] ? 1 : 0, c->color_mask) << "colour mask " << i;
  if (alpha_switched) {
    EXPECT_FALSE(mask[3]) << "alpha mask";
  }
  GLboolean depth_mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
  EXPECT_EQ(depth_mask ? 1 : 0, c->depth_mask);
  EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST) ? 1 : 0, c->alpha_test);
  EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) ? 1 : 0, c->depth_test);
  EXPECT_EQ(glIsEnabled(GL_CULL_FACE) ? 1 : 0, c->cull_enabled);
  EXPECT_EQ(get_int(GL_CULL_FACE_MODE), static_cast<GLint>(c->cull_face));
  if (c->cull_enabled) {
    EXPECT_EQ(c->cull_face, c->cull_mode == 2 ? GLenum(GL_FRONT) : GLenum(GL_BACK));
  }
  if (c->blend_mode >= 1 && c->blend_mode <= 16) {
    EXPECT_EQ(get_int(GL_BLEND_SRC), static_cast<GLint>(gl_blend_table[c->blend_mode].src));
    EXPECT_EQ(get_int(GL_BLEND_DST), static_cast<GLint>(gl_blend_table[c->blend_mode].dst));
  }
  EXPECT_EQ(get_int(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

// Forwarding wrappers over the core entry points: every call reaches Mesa and is counted, and
// every glVertex*/glColor* argument is checked to be finite. Installed for a scope.
namespace counting {
inline int calls = 0;
inline int non_finite = 0;
template <auto Slot>
inline std::remove_pointer_t<decltype(Slot)> saved = nullptr;
inline void check(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) ++non_finite;
}
template <auto Slot, typename R, typename... A>
R GLAPIENTRY forward(A... a) {
  ++calls;
  return saved<Slot>(a...);
}
template <auto Slot, typename R, typename... A>
void wrap(R(GLAPIENTRY* /*type*/)(A...)) {
  saved<Slot> = *Slot;
  *Slot = &forward<Slot, R, A...>;
}
template <auto Slot>
void unwrap() {
  *Slot = saved<Slot>;
}
struct Scope {
  Scope() {
    calls = 0;
    non_finite = 0;
#define DRAWTEST_WRAP(ret, name, params) wrap<&ygl##name>(ygl##name);
    YGL_CORE_FUNCS(DRAWTEST_WRAP)
#undef DRAWTEST_WRAP
    yglVertex3f = [](GLfloat x, GLfloat y, GLfloat z) {
      const float v[3] = {x, y, z};
      check(v, 3);
      forward<&yglVertex3f, void, GLfloat, GLfloat, GLfloat>(x, y, z);
    };
    yglVertex3fv = [](const GLfloat* v) {
      check(v, 3);
      forward<&yglVertex3fv, void, const GLfloat*>(v);
    };
    yglColor3f = [](GLfloat r, GLfloat g, GLfloat b) {
      const float v[3] = {r, g, b};
      check(v, 3);
      forward<&yglColor3f, void, GLfloat, GLfloat, GLfloat>(r, g, b);
    };
    yglColor3fv = [](const GLfloat* v) {
      check(v, 3);
      forward<&yglColor3fv, void, const GLfloat*>(v);
    };
    yglColor4fv = [](const GLfloat* v) {
      check(v, 4);
      forward<&yglColor4fv, void, const GLfloat*>(v);
    };
  }
  ~Scope() {
#define DRAWTEST_UNWRAP(ret, name, params) unwrap<&ygl##name>();
    YGL_CORE_FUNCS(DRAWTEST_UNWRAP)
#undef DRAWTEST_UNWRAP
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};
}  // namespace counting

// The stencil value at a pixel.
inline int stencil_at(int x, int y) {
  unsigned char v = 0;
  glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
  return v;
}

// A "GLst" listener that declares every video mode software rendered, so the mode search ends
// in its last-ditch mode. The core must be started.
struct SoftrenderListener {
  YListener listener;
  int count = 0;
  static void on_event(const char* name4, void*, void* user) {
    if (memcmp(name4, "GLst", 4) != 0) return;
    ++static_cast<SoftrenderListener*>(user)->count;
    gl_declare_bug("GL_DRIVER_SOFTRENDER");
  }
  SoftrenderListener() {
    listener_init(&listener);
    listener_set_callback(&listener, on_event);
    listener_set_userdata(&listener, this);
    trigger_add_listener(ycore_app_trigger(), "GLst", &listener);
  }
  ~SoftrenderListener() { listener_destroy(&listener); }
  SoftrenderListener(const SoftrenderListener&) = delete;
  SoftrenderListener& operator=(const SoftrenderListener&) = delete;
};

// Layer 0 as an enabled 3D layer through the eye over a new NOP root, which the layer holds.
inline graphnode* layer0_3d(YEye* eye, int32_t flags, float grey) {
  layers_init();
  eye_init(eye);
  layer_set_kind(0, LAYER_3D);
  layer3d_set_eye(0, eye);
  layer3d_set_flags(0, flags);
  layer3d_set_clear_colour(0, grey, grey, grey);
  graphnode* root = makegraphNopNode();
  layer3d_set_graph(0, root);
  graphnodeUnref(root);
  layer_enable(0, 1);
  return root;
}

// A white LIGHT of a power under a TRANSLATE below `parent`; returns the TRANSLATE.
inline graphnode* light_under(graphnode* parent, float x, float y, float z, float power) {
  graphnode* t = makegraphTranslateNode(x, y, z);
  lightstruct* l = lightAlloc();
  light_set_defaults(l);
  light_set_power(l, power);
  graphnode* leaf = makegraphLightLeaf(l);
  makegraphLinkChild(leaf, t);
  makegraphLinkChild(t, parent);
  graphnodeUnref(leaf);
  graphnodeUnref(t);
  return t;
}
// The light record under a TRANSLATE made by light_under.
inline lightstruct* light_of(graphnode* t) {
  return static_cast<lightleaf*>(t->children[0]->payload)->light;
}

}  // namespace drawtest
