// Shadow cones (pure geometry) and shadows on a real window: the stencil path, the depth trick,
// the GL state they leave behind and the frames that must issue no GL call at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "drawtest.h"
#include "eye.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "../physics/physicstest.h"
#include "shadow.h"
#include "shadow_draw.h"
#include "trimesh.h"
#include "ycore.h"
#include "ylayer.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float dist3(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(dot3(d, d));
}

// An eye at the origin with the default fov and the side planes of a 64 x 48 window.
YEye view_eye() {
  YEye e;
  eye_init(&e);
  ywindow_width = 64;
  ywindow_height = 48;
  eye_perspective_planes(&e);
  return e;
}

int32_t cone_of(const YShadowCaster& c, const YEye* e, ShadowCone* out) {
  const float at[3] = {e->o.x, e->o.y, e->o.z};
  return shadow_cone(&c, at, e->tangent, e->view.world_planes, e->view.plane_count, out);
}

TEST(ShadowCone, RimTouchesTheSphereAndTurnsAboutTheAxis) {
  YEye e = view_eye();
  const YShadowCaster c = {0, 0, -20, 11, 0, -20, 1};
  ShadowCone cone;
  ASSERT_EQ(cone_of(c, &e, &cone), 1);
  EXPECT_FLOAT_EQ(cone.apex[0], 16);
  EXPECT_FLOAT_EQ(cone.apex[1], 0);
  EXPECT_FLOAT_EQ(cone.apex[2], -20);
  EXPECT_EQ(cone.axis[0], -1.0f);
  EXPECT_EQ(cone.axis[1], 0.0f);
  EXPECT_EQ(cone.axis[2], 0.0f);
  const int n = cone.segments;
  EXPECT_EQ(n, 15);
  const float centre[3] = {11, 0, -20};
  const float beta = 0.20135793f;
  for (int j = 0; j <= n; ++j) {
    SCOPED_TRACE(j);
    const float* q = cone.rim[j];
    EXPECT_NEAR(dist3(q, centre), 1.0f, 1e-5f);
    const float w[3] = {q[0] - cone.apex[0], q[1] - cone.apex[1], q[2] - cone.apex[2]};
    EXPECT_NEAR(dot3(w, cone.axis), 4.8f, 1e-5f);  // the rim plane
    EXPECT_NEAR(std::acos(dot3(w, cone.axis) / std::sqrt(dot3(w, w))), beta, 1e-4f);
  }
  EXPECT_EQ(memcmp(cone.rim[n], cone.rim[0], sizeof cone.rim[0]), 0);
  // Neighbours 2 pi / n apart, turning right-handed about D around the rim centre.
  const float rc[3] = {cone.apex[0] - 4.8f, 0, -20};
  for (int j = 0; j < n; ++j) {
    SCOPED_TRACE(j);
    const float a[3] = {cone.rim[j][0] - rc[0], cone.rim[j][1] - rc[1], cone.rim[j][2] - rc[2]};
    const float b[3] = {cone.rim[j + 1][0] - rc[0], cone.rim[j + 1][1] - rc[1],
                        cone.rim[j + 1][2] - rc[2]};
    const float x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]};
    EXPECT_GT(dot3(x, cone.axis), 0);
    EXPECT_NEAR(std::acos(dot3(a, b) / std::sqrt(dot3(a, a) * dot3(b, b))),
                2 * 3.14159265f / static_cast<float>(n), 1e-4f);
  }
}

TEST(ShadowCone, SkipsWhatCastsNothing) {
  YEye e = view_eye();
  struct Row {
    const char* what;
    YShadowCaster c;
    int drawn;
  } rows[] = {
      {"light 0.5 from the centre", {0, 0, -9.5f, 0, 0, -10, 1}, 0},
      {"light on the surface", {0, 0, -9, 0, 0, -10, 1}, 0},
      {"light at the centre", {0, 0, -10, 0, 0, -10, 1}, 0},
      {"radius 0", {0, 0, -20, 0, 0, -10, 0}, 0},
      {"radius -1", {0, 0, -20, 0, 0, -10, -1}, 0},
      {"radius NaN", {0, 0, -20, 0, 0, -10, kNaN}, 0},
      {"radius infinite", {0, 0, -20, 0, 0, -10, kInf}, 0},
      {"radius 10, light 1 from the centre", {0, 0, -11, 0, 0, -10, 10}, 0},
      {"NaN centre", {0, 0, -20, kNaN, 0, -10, 1}, 0},
      {"infinite light", {0, 0, -kInf, 0, 0, -10, 1}, 0},
      {"sphere and apex outside the left plane", {-8, 0, -20, -8, 0, -10, 1}, 0},
      {"sphere outside, apex inside", {-30, 0, -10, -8, 0, -10, 1}, 1},
      {"light 900 away", {0, 0, 890, 0, 0, -10, 1}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ShadowCone cone;
    ASSERT_EQ(cone_of(r.c, &e, &cone), r.drawn);
    if (!r.drawn) continue;
    for (int j = 0; j <= cone.segments; ++j)
      for (float v : cone.rim[j]) EXPECT_TRUE(std::isfinite(v));
  }
  ShadowCone cone;
  ASSERT_EQ(cone_of({-30, 0, -10, -8, 0, -10, 1}, &e, &cone), 1);
  EXPECT_NEAR(cone.apex[0], 1.4f, 1e-5f);
}

TEST(ShadowCone, SegmentsFollowTheApparentSize) {
  YEye e = view_eye();
  struct Row {
    float h, r;
    int n;
  } rows[] = {{0, 1, 100}, {1, 1, 68}, {10, 1, 21}, {100, 1, 6}, {300, 1, 4}, {1000, 1, 4},
              {10, 100, 100}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.h);
    // The axis runs along z at distance h from the eye.
    const YShadowCaster c = {r.h, 0, -10 - 10 * r.r, r.h, 0, -10, r.r};
    ShadowCone cone;
    const float at[3] = {0, 0, 0};
    ASSERT_EQ(shadow_cone(&c, at, e.tangent, nullptr, 0, &cone), 1);
    EXPECT_EQ(cone.segments, r.n);
  }
  // A fov of 0 gives the most segments to any cone.
  ShadowCone cone;
  const float at[3] = {0, 0, 0};
  const YShadowCaster far = {300, 0, -20, 300, 0, -10, 1};
  ASSERT_EQ(shadow_cone(&far, at, 0.0f, nullptr, 0, &cone), 1);
  EXPECT_EQ(cone.segments, 100);
}

TEST(ShadowCone, PerpendicularAxisIsAFiniteUnitVector) {
  const float rows[][3] = {{0.99999994f, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 1},
                           {0.6f, 0.8f, 0},     {0, -1, 0}, {-0.99999994f, 0, 0}};
  for (const auto& d : rows) {
    SCOPED_TRACE(d[0]);
    float p[3];
    shadow_perpendicular(d, p);
    for (float v : p) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(dot3(p, p), 1.0f, 1e-6f);
    EXPECT_NEAR(dot3(p, d), 0.0f, 1e-6f);
  }
}

// ---- Shadows on a real window ----

void corner(float* v, float x, float y, float z, float c, float s, float t) {
  const float a[13] = {x, y, z, c, c, c, s, t, s, t, 0, 0, 1};
  memcpy(v, a, sizeof a);
}

// The wall fixture: a grey wall at z = -6.2, a darker front quad over the left half at z = -3,
// and a white light behind the eye; one sphere caster at (0, 0, -5) with its light there.
class ShadowWall : public drawtest::Window {
 protected:
  bool begin(int32_t flags = 7) {
    if (!start(64, 48)) return false;
    texture_init(8000000);
    white_ = drawtest::white_texture();
    root_ = drawtest::layer0_3d(&eye_, flags, 0);
    return true;
  }
  void TearDown() override {
    shadow_clear_casters();
    layers_release();
    graphnodeDestroyPending();
    if (white_) texture_unref(white_);
    texture_shutdown();
    drawtest::Window::TearDown();
  }
  void scene(bool front = true, float wall_z = -6.2f) {
    add_quad(12, -4, -4, 4, 4, wall_z, 100 / 255.0f);
    if (front) add_quad(12, -2, -2, 0, 2, -3, 77 / 255.0f);
    light_ = drawtest::light_of(drawtest::light_under(root_, 0, 0, 10, 374.05f));
  }
  // A counter-clockwise quad of a material kind and grey level.
  void add_quad(int32_t kind, float x0, float y0, float x1, float y1, float z, float c) {
    trimesh* m = trimesh_alloc();
    trimesh_init(m);
    m->set.kind = static_cast<uint8_t>(kind);
    m->tri_count = 2;
    m->tris = static_cast<trimeshtri*>(calloc(2, sizeof(trimeshtri)));
    corner(m->tris[0].v[0], x0, y0, z, c, 0, 0);
    corner(m->tris[0].v[1], x1, y0, z, c, 1, 0);
    corner(m->tris[0].v[2], x1, y1, z, c, 1, 1);
    corner(m->tris[1].v[0], x0, y0, z, c, 0, 0);
    corner(m->tris[1].v[1], x1, y1, z, c, 1, 1);
    corner(m->tris[1].v[2], x0, y1, z, c, 0, 1);
    trimesh_calc_oobb(m);
    trimesh_set_texture(m, 0, white_);
    graphnode* leaf = makegraphTrimeshLeaf(m);
    makegraphLinkChild(leaf, root_);
    graphnodeUnref(leaf);
  }
  // Casters go in before the frame; the layer empties the list after its opaque queue.
  static void caster(float x, float y = 0, float z = -5, float r = 1) {
    const float light[3] = {0, 0, 10};
    const float centre[3] = {x, y, z};
    shadow_add_caster(light, centre, r);
  }
  // A BOUNDS sphere of radius 1.0989011 (1 after the walk's 0.91) under a TRANSLATE, or under
  // `parent` when given.
  void add_bounds(float x, float y, float z, uint32_t flags, graphnode* parent = nullptr) {
    bvol v{};
    v.type = BVOL_SPHERE;
    v.sphere = {0, 0, 0, 1.0989011f};
    graphnode* b = makegraphBoundsNode(&v, flags);
    if (parent) {
      makegraphLinkChild(b, parent);
    } else {
      graphnode* t = makegraphTranslateNode(x, y, z);
      makegraphLinkChild(b, t);
      makegraphLinkChild(t, root_);
      graphnodeUnref(t);
    }
    graphnodeUnref(b);
  }
  void frame() {
    ++yframe_number;
    layers_frame(0, 0);
  }
  // A depth-trick frame: no stencil, as after a mode without one.
  static void no_stencil() { gl_stencil_in_use = 0; }

  YTexture* white_ = nullptr;
  YEye eye_;
  graphnode* root_ = nullptr;
  lightstruct* light_ = nullptr;
};

#define EXPECT_GREY(x, y, v) EXPECT_RGB_NEAR(drawtest::pixel(x, y), v, v, v)

TEST_F(ShadowWall, StencilPathDarkensTheWallOnce) {
  ASSERT_TRUE(begin()) << server_->error();
  scene();
  struct Row {
    const char* what;
    bool plain_ops;
  } rows[] = {{"wrapping operations", false}, {"plain INCR and DECR", true}};
  const GLenum incr = gl_stencil_incr_op, decr = gl_stencil_decr_op;
  EXPECT_EQ(incr, static_cast<GLenum>(GL_INCR_WRAP_EXT));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    gl_stencil_incr_op = r.plain_ops ? GL_INCR : incr;
    gl_stencil_decr_op = r.plain_ops ? GL_DECR : decr;
    caster(0);
    frame();
    EXPECT_GREY(36, 24, 65);
    EXPECT_GREY(44, 24, 100);
    EXPECT_GREY(28, 24, 77);  // the front quad lies before the cone
    EXPECT_GREY(56, 8, 100);
    EXPECT_GREY(8, 8, 77);
    EXPECT_EQ(drawtest::stencil_at(36, 24), 2);
    EXPECT_EQ(drawtest::stencil_at(44, 24), 1);
    EXPECT_EQ(drawtest::stencil_at(28, 24), 1);
    EXPECT_EQ(shadow_caster_count(), 0);
    drawtest::expect_gl_matches_cache();
  }
  gl_stencil_incr_op = incr;
  gl_stencil_decr_op = decr;
  // On row 24 the disc covers x = 24 ... 39.
  caster(0);
  frame();
  for (int x = 32; x < 64; ++x) EXPECT_NEAR(drawtest::pixel(x, 24).r, x <= 39 ? 65 : 100, 2) << x;
}

// Depth-fail counting with the depth clamp: an eye inside the cone still sees the shadow.
TEST_F(ShadowWall, StencilPathWithTheEyeInsideTheCone) {
  ASSERT_TRUE(begin()) << server_->error();
  scene(false, -9);
  eye_set_pos(&eye_, 0, 0, -7);  // between the sphere and the apex
  caster(0);
  frame();
  EXPECT_GREY(32, 24, 65);
  EXPECT_GREY(2, 2, 100);
  drawtest::expect_gl_matches_cache();
}

TEST_F(ShadowWall, StencilPathDarkensOverlapsOnce) {
  ASSERT_TRUE(begin()) << server_->error();
  scene();
  caster(-0.3f);
  caster(0.3f);
  frame();
  EXPECT_GREY(32, 24, 65);  // inside both discs, darkened once
  EXPECT_GREY(40, 24, 65);
  EXPECT_EQ(drawtest::stencil_at(32, 24), 3);
  drawtest::expect_gl_matches_cache();
}

TEST_F(ShadowWall, DepthTrickMultipliesBySampledLight) {
  ASSERT_TRUE(begin()) << server_->error();
  scene(true);
  // The light of the scene is the last child; its record is replaced per row.
  struct Row {
    const char* what;
    float power, r, g, b;
    uint32_t bugs;
    drawtest::Rgb shadow;
  } rows[] = {
      {"white", 374.05f, 1, 1, 1, 0, {80, 80, 80}},
      {"coloured", 374.05f, 2, 1, 0, 0, {80, 49, 49}},
      {"dim, clamped", 140.27f, 1, 1, 1, 0, {49, 49, 49}},
      {"bright, skipped", 453.53f, 1, 1, 1, 0, {100, 100, 100}},
      {"trick shadows declared bad", 374.05f, 1, 1, 1, GL_DRIVER_TRICKSHADOWS_SLOW_OR_BAD,
       {100, 100, 100}},
  };
  lightstruct* l = light_;
  no_stencil();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    light_set_power(l, r.power);
    light_set_colour(l, r.r, r.g, r.b);
    gl_driver_bugs = r.bugs;
    caster(0);
    frame();
    EXPECT_RGB_NEAR(drawtest::pixel(36, 24), r.shadow.r, r.shadow.g, r.shadow.b);
    EXPECT_GREY(28, 24, 77);  // both passes cancel in front of the cone
    EXPECT_GREY(44, 24, 100);
    drawtest::expect_gl_matches_cache(false);
  }
  gl_driver_bugs = 0;
  light_set_power(l, 374.05f);
  light_set_colour(l, 1, 1, 1);
  caster(-0.3f);
  caster(0.3f);
  frame();
  EXPECT_GREY(32, 24, 64);  // multiplied once per cone
  EXPECT_GREY(40, 24, 80);
}

// A blended pass drawn after the shadows still shows, whether they drew or skipped.
TEST_F(ShadowWall, BlendedItemsAfterTheShadowsStillShow) {
  ASSERT_TRUE(begin()) << server_->error();
  scene(true);
  add_quad(19, 0.3f, -1, 3, 1, -4, 0.2f);  // additive, right half
  lightstruct* l = light_;
  for (float power : {374.05f, 453.53f}) {
    for (int stencil : {1, 0}) {
      SCOPED_TRACE(power);
      SCOPED_TRACE(stencil);
      gl_stencil_in_use = stencil;
      light_set_power(l, power);
      caster(0);
      frame();
      EXPECT_GREY(44, 24, 151);
      drawtest::expect_gl_matches_cache(stencil == 1);
    }
  }
}

// Frames whose shadows draw nothing issue no GL call for them.
TEST_F(ShadowWall, NothingToDrawCallsNoGl) {
  ASSERT_TRUE(begin()) << server_->error();
  scene(true);
  struct Row {
    const char* what;
    int stencil;
    uint32_t bugs;
    YShadowCaster c;
  } rows[] = {
      {"empty list", 1, 0, {0, 0, 0, 0, 0, 0, 0}},
      {"trick shadows declared bad", 0, GL_DRIVER_TRICKSHADOWS_SLOW_OR_BAD, {0, 0, 10, 0, 0, -5, 1}},
      {"light inside", 1, 0, {0, 0, -5.5f, 0, 0, -5, 1}},
      {"off the view", 1, 0, {40, 0, 10, 40, 0, -5, 1}},
      {"bright light", 0, 0, {0, 0, 10, 0, 0, -5, 1}},
  };
  ++yframe_number;
  layers_frame(0, 0);  // sets the eye's planes
  YEye* e = &eye_;
  light_set_power(light_, 453.53f);
  light_collect_graph(e, root_);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    gl_stencil_in_use = r.stencil;
    gl_driver_bugs = r.bugs;
    shadow_clear_casters();
    if (r.c.radius > 0) {
      const float light[3] = {r.c.light_x, r.c.light_y, r.c.light_z};
      const float centre[3] = {r.c.x, r.c.y, r.c.z};
      shadow_add_caster(light, centre, r.c.radius);
    }
    drawtest::counting::Scope counted;
    shadow_draw(e);
    EXPECT_EQ(drawtest::counting::calls, 0);
  }
  light_free_octree();
  gl_driver_bugs = 0;
  shadow_clear_casters();
}

// Without the shadow flag the stencil keeps what was written before the frame.
TEST_F(ShadowWall, WithoutTheShadowFlagNothingDarkens) {
  ASSERT_TRUE(begin(5)) << server_->error();
  scene(true);
  glClearStencil(7);
  glClear(GL_STENCIL_BUFFER_BIT);
  glClearStencil(1);
  caster(0);
  frame();
  EXPECT_GREY(36, 24, 100);
  EXPECT_EQ(drawtest::stencil_at(36, 24), 7);
  EXPECT_EQ(shadow_caster_count(), 0);
}

// Degenerate and hard casters: every vertex finite, the frame completes, the list's room is
// kept for the next frame.
TEST_F(ShadowWall, HostileCastersDrawFiniteVerticesOnBothPaths) {
  ASSERT_TRUE(begin()) << server_->error();
  scene(true);
  for (int stencil : {1, 0}) {
    SCOPED_TRACE(stencil);
    gl_stencil_in_use = stencil;
    const float bad[] = {0, -1, kNaN, kInf};
    for (float r : bad) {
      const float light[3] = {0, 0, 10}, centre[3] = {0, 0, -5};
      shadow_add_caster(light, centre, r);
    }
    const float lights[][3] = {{0, 0, -5}, {0, 0, -5.5f}, {0, 0, -4}, {kNaN, 0, 0}, {0, kInf, 0},
                               {0, 0, 895}, {-20, 0, -5}, {20, 0, -5}};
    for (const auto& lp : lights) {
      const float centre[3] = {0, 0, -5};
      shadow_add_caster(lp, centre, 1);
    }
    const float near_far[3] = {0, 0, 500}, big[3] = {0, 0, -200};
    shadow_add_caster(near_far, big, 150);  // a cone crossing the near and far planes
    for (int i = 0; i < 10000; ++i) caster(static_cast<float>(i % 7) - 3, 0, -40, 0.5f);
    drawtest::counting::Scope counted;
    frame();
    EXPECT_EQ(drawtest::counting::non_finite, 0);
    EXPECT_EQ(shadow_caster_count(), 0);
    drawtest::expect_gl_matches_cache(true);
  }
}

// The physics walk collects the casters: BOUNDS spheres with the shadow flag, their light from
// the lights around them.
TEST_F(ShadowWall, WalkedSpheresCastShadows) {
  ASSERT_TRUE(begin()) << server_->error();
  scene();
  add_bounds(0, 0, -5, BOUNDS_SHADOW);
  frame();
  EXPECT_GREY(36, 24, 65);
  EXPECT_GREY(44, 24, 100);
  EXPECT_EQ(drawtest::stencil_at(36, 24), 2);
  EXPECT_EQ(shadow_caster_count(), 0);
  drawtest::expect_gl_matches_cache();
  // The depth trick samples the walk's light octree.
  gl_stencil_in_use = 0;
  frame();
  EXPECT_GREY(36, 24, 80);
  EXPECT_GREY(28, 24, 77);
}

TEST_F(ShadowWall, WalkedSpheresCastNothingWithoutBothFlags) {
  struct Row {
    const char* what;
    int32_t layer_flags;
    uint32_t bounds_flags;
  } rows[] = {{"sphere without the shadow flag", 7, BOUNDS_VISUAL},
              {"layer without the shadow flag", 5, BOUNDS_SHADOW}};
  ASSERT_TRUE(begin()) << server_->error();
  scene();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    graphnode* t = makegraphTranslateNode(0, 0, -5);
    makegraphLinkChild(t, root_);
    graphnodeUnref(t);
    add_bounds(0, 0, 0, r.bounds_flags, t);
    layer3d_set_flags(0, r.layer_flags);
    glClearStencil(7);
    glClear(GL_STENCIL_BUFFER_BIT);
    glClearStencil(1);
    frame();
    EXPECT_GREY(36, 24, 100);
    if (r.layer_flags == 5) {
      EXPECT_EQ(drawtest::stencil_at(36, 24), 7);
    }
    EXPECT_EQ(shadow_caster_count(), 0);
    makegraphUnlinkChild(t, root_);
    graphnodeDestroyPending();
  }
}

// A 2D layer draws no shadows and empties the walk's list all the same.
TEST_F(ShadowWall, TwoDimensionalLayersDrawNoShadows) {
  ASSERT_TRUE(begin()) << server_->error();
  scene();
  add_bounds(0, 0, -5, BOUNDS_SHADOW);
  graphnodeAddRef(root_);
  layer_set_kind(0, LAYER_2D);
  layer2d_set_graph(0, root_);
  graphnodeUnref(root_);
  layer2d_set_flags(0, 7);
  frame();
  EXPECT_EQ(shadow_caster_count(), 0);
  EXPECT_NE(drawtest::stencil_at(36, 24), 2);
}

// A sphere under a PHYSICS node in a physics world: the walk places it from the body.
TEST_F(ShadowWall, SphereUnderAPhysicsBodyDarkensTheWall) {
  ASSERT_TRUE(begin()) << server_->error();
  ASSERT_EQ(physics_init(), 1);
  scene();
  physicsworld* w = physicsworld_new(root_);
  physicsworld_pauseunpause(w, 1, 1);
  layer3d_set_world(0, w);
  graphnode* body = makegraphPhysicsNode();
  makegraphLinkChild(body, root_);
  graphnodeUnref(body);
  ASSERT_EQ(physicsnode_mobilize(body, w->simulation), 1);
  ASSERT_EQ(physicsnode_teleport(body, 0, 0, -5), 1);
  add_bounds(0, 0, 0, BOUNDS_SHADOW, body);
  frame();
  EXPECT_GREY(36, 24, 65);
  EXPECT_GREY(44, 24, 100);
  layer3d_set_world(0, nullptr);
  layers_release();
  graphnodeDestroyPending();
  physicstest::physicsworld_destroy(w);
  physics_shutdown();
}

// The last-ditch video mode through the real start-up: every mode is declared software
// rendered, the 640 x 480 mode without stencil is kept, and the depth trick draws the shadow.
TEST_F(ShadowWall, LastDitchModeDrawsTheDepthTrick) {
  ASSERT_TRUE(start(64, 48)) << server_->error();  // the core, and a first ordinary window
  SDL_Quit();
  drawtest::SoftrenderListener soft;
  ytest::LogCapture log;
  ASSERT_TRUE(begin());
  EXPECT_EQ(soft.count, 6);
  EXPECT_EQ(log.count("Finally decided upon mode 640x480, stencil=8 bits (wanted 640x480xs0) "
                      "(surf=640x480)"),
            1);
  EXPECT_EQ(gl_stencil_in_use, 0);
  GLint clear_value = -1;
  glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &clear_value);
  EXPECT_EQ(clear_value, 0);
  // Mesa keeps the first mode's drawable size until a swap after the mode changes.
  SDL_GL_SwapBuffers();
  scene();
  caster(0);
  frame();
  EXPECT_GREY(360, 240, 80);
  EXPECT_GREY(280, 240, 77);
  EXPECT_GREY(440, 240, 100);
  drawtest::expect_gl_matches_cache(false);
}

}  // namespace
