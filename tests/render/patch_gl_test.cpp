// Patches on a real window through the layer pass: filled rectangles, colours and curved
// silhouettes against the biquadratic, a crack-free seam (and the crack a simple neighbour
// makes), facing, promotion of a steady mesh, eviction, groups and lighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drawtest.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "patch.h"
#include "patchgroup.h"
#include "ylayer.h"
#include "ygraphwork.h"
#include "ylogic.h"
#include "ytest_support.h"

namespace {

constexpr float kPi = 3.14159265f;

// Draws through the whole layer pass into a real window and reads the pixels back. A test calls
// begin first, hangs patches under root_ with add_patch, places the eye with eye_at, calls frame,
// and then compares drawtest::image or single pixels with what project predicts. The patches
// belong to their graph leaves, so tests keep only borrowed pointers.
class PatchPixels : public drawtest::Window {
 protected:
  // Kept out of SetUp so that each test can choose its window size and field of view. The result
  // must be asserted: on false nothing after the window start has run. The detail factor 220 and
  // the cache budget 10000 are the values patch_test.cpp uses too.
  bool begin(int32_t w = 64, int32_t h = 48, float fov = kPi / 4) {
    if (!start(w, h)) return false;
    w_ = w;
    h_ = h;
    texture_init(8000000);
    patch_cache_init(10000);
    patch_lod = 220;
    yframe_number = 1;
    layers_init();
    white_ = drawtest::white_texture();
    eye_init(&eye_);
    eye_set_fov(&eye_, fov);
    root_ = drawtest::one_3d_layer(&eye_);
    return true;
  }
  // Goes from users to what they use: the layers let go of the graph, pending nodes are destroyed,
  // and only then do the patch cache, the white texture and the texture system go. The window
  // comes last because the steps before it may still have GL objects to delete. patch_lod is a
  // global, so it is put back to 0 for the next test.
  void TearDown() override {
    layers_release();
    graphnodeDestroyPending();
    patch_cache_shutdown();
    if (white_) texture_unref(white_);
    texture_shutdown();
    patch_lod = 0;
    drawtest::Window::TearDown();
  }
  void textures(patchstruct* p) {
    for (YTextureRef& r : p->set.textures) texref_set_texture(&r, white_);
  }
  // F: point 3r + c at (c, r, 0), white, as a PATCH leaf under the root.
  patchstruct* add_patch(int32_t kind, graphnode** leaf_out = nullptr) {
    patchstruct* p = patch_alloc();
    patch_init(p);
    p->set.kind = static_cast<uint8_t>(kind);
    for (int k = 0; k < 9; ++k) {
      p->cv[k][0] = static_cast<float>(k % 3);
      p->cv[k][1] = static_cast<float>(k / 3);
    }
    textures(p);
    graphnode* leaf = makegraphPatchLeaf(p);
    makegraphLinkChild(leaf, root_);
    if (leaf_out) *leaf_out = leaf;
    // Drops the creator's reference. The link to root_ keeps the leaf alive, so both the returned
    // patch and leaf_out are borrowed and stay good only while the leaf hangs in the graph.
    graphnodeUnref(leaf);
    return p;
  }
  void frame() {
    layers_frame(0, 0);
    // Advances after the draw, so no two frames carry the same number.
    ++yframe_number;
  }
  void eye_at(float x, float y, float z) { eye_set_pos(&eye_, x, y, z); }
  // Window position of a world point seen by the unturned eye.
  void project(float x, float y, float z, float* px, float* py) const {
    // Depth along the view axis, which must be positive. At depth d the view is d * t high and d *
    // t * a wide on either side of its centre. With the eye at (1, 1, 3) in a 64 by 48 window,
    // point (1, 1, 0) gives 0 for both offsets and lands at (32, 24).
    const float d = eye_.o.z - z;
    const float t = eye_.tangent;
    const float a = static_cast<float>(w_) / static_cast<float>(h_);
    *px = ((x - eye_.o.x) / (d * t * a) + 1) * 0.5f * w_;
    *py = ((y - eye_.o.y) / (d * t) + 1) * 0.5f * h_;
  }
  // The background is pure blue. White has too much red and green to pass, and unlit black has too
  // little blue, so neither is mistaken for background.
  static bool is_clear(const unsigned char* px) { return px[0] < 8 && px[1] < 8 && px[2] > 247; }
  int32_t w_ = 0, h_ = 0;
  YTexture* white_ = nullptr;
  YEye eye_;
  graphnode* root_ = nullptr;
};

// The biquadratic of one float over the control grid.
float surface(const patchstruct* p, int f, float s, float t) {
  // Each row is reduced to a value at t, then the three values are blended at s by the same
  // formula. It passes through all three inputs: at t = 0.5 the weights of P0, P1 and P2 come to
  // 0, 1 and 0, and at t = 1 to 0, 0 and 1.
  float R[3];
  for (int r = 0; r < 3; ++r) {
    const float P0 = p->cv[3 * r][f], P1 = p->cv[3 * r + 1][f], P2 = p->cv[3 * r + 2][f];
    R[r] = P0 + t * (4 * P1 - 3 * P0 - P2) + t * t * (2 * P0 + 2 * P2 - 4 * P1);
  }
  return R[0] + s * (4 * R[1] - 3 * R[0] - R[2]) + s * s * (2 * R[0] + 2 * R[2] - 4 * R[1]);
}

// Compares the silhouette with the projected rectangle and the colours with the biquadratic of
// floats 3 to 5. The blue bytes run from 120 to 176, so no patch pixel can pass for background.
TEST_F(PatchPixels, FlatPatchFillsItsRectangleWithItsColours) {
  ASSERT_TRUE(begin()) << server_->error();
  patchstruct* p = add_patch(12);
  for (int k = 0; k < 9; ++k)
    patch_set_rgb(p, k, (160 + 8 * (k % 3)) / 255.0f, (100 + 20 * (k / 3)) / 255.0f,
                  (120 + (k * 7) % 60) / 255.0f);
  eye_at(1, 1, 3);
  frame();
  float x0, y0, x1, y1;
  project(0, 0, 0, &x0, &y0);
  project(2, 2, 0, &x1, &y1);
  const auto img = drawtest::image(w_, h_);
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      // Pixels within one pixel of the outline are neither inside nor outside, which leaves the
      // edge to the rasterizer's rounding.
      const bool inside = cx > x0 + 1 && cx < x1 - 1 && cy > y0 + 1 && cy < y1 - 1;
      const bool outside = cx < x0 - 1 || cx > x1 + 1 || cy < y0 - 1 || cy > y1 + 1;
      const bool clear = is_clear(&img[(y * w_ + x) * 4]);
      if (inside) { EXPECT_FALSE(clear) << x << "," << y; }
      if (outside) { EXPECT_TRUE(clear) << x << "," << y; }
    }
  // The pixel under point 4 shows its colour; those under interior mesh vertices the surface.
  for (int k = 1; k < 6; ++k)
    for (int l = 1; l < 6; ++l) {
      // At distance 3 each half edge has level 3, so the whole patch is split in six each way and
      // k / 6, l / 6 are true mesh vertices. Between vertices the colour is interpolated linearly
      // and need not match the surface. Here s runs up the patch (y = 2s) and t across it (x =
      // 2t).
      const float s = l / 6.0f, t = k / 6.0f;
      float px, py;
      project(2 * t, 2 * s, 0, &px, &py);
      const drawtest::Rgb got = drawtest::pixel(static_cast<int>(px), static_cast<int>(py));
      const float want[3] = {surface(p, 3, s, t), surface(p, 4, s, t), surface(p, 5, s, t)};
      EXPECT_NEAR(got.r, want[0] * 255, 2) << k << "," << l;
      EXPECT_NEAR(got.g, want[1] * 255, 2) << k << "," << l;
      EXPECT_NEAR(got.b, want[2] * 255, 2) << k << "," << l;
    }
  EXPECT_RGB_NEAR(drawtest::pixel(w_ / 2, h_ / 2), p->rgb[4][0], p->rgb[4][1], p->rgb[4][2]);
}

TEST_F(PatchPixels, CurvedSilhouetteFollowsTheBiquadratic) {
  ASSERT_TRUE(begin(320, 240)) << server_->error();
  patchstruct* p = add_patch(12);
  patch_set_xyz(p, 1, 1, -0.6f, 0);  // the bottom edge bulges down
  // A huge factor makes the mesh so fine that its chords can stand for the curve. The bottom edge
  // is y = -2.4t(1 - t). With ten segments to a half edge a chord strays from it by about 0.0015
  // units, far below a pixel.
  patch_lod = 1e6f;
  eye_at(1, 1, 5);
  frame();
  ASSERT_NE(p->data, nullptr);
  EXPECT_GE(p->data->levels[0], 10);
  const auto img = drawtest::image(w_, h_);
  for (int i = 1; i < 20; ++i) {
    const float t = i / 20.0f;
    float px, py;
    project(surface(p, 0, 0, t), surface(p, 1, 0, t), 0, &px, &py);
    const int x = static_cast<int>(px);
    // Rows are scanned from the bottom of the window, so the first pixel that is not background is
    // the silhouette. A column with none keeps -1 and misses the expected row.
    int lowest = -1;
    for (int y = 0; y < h_; ++y)
      if (!is_clear(&img[(y * w_ + x) * 4])) {
        lowest = y;
        break;
      }
    // The curve at this column's centre, not at the sample's.
    const float cx = x + 0.5f;
    // x is 2t on this edge, so it only grows and bisection is valid. Forty halvings go past float
    // precision.
    float lo = 0, hi = 1;  // bisect t for the column centre (x grows with t)
    for (int it = 0; it < 40; ++it) {
      const float m = (lo + hi) / 2;
      float mx, my;
      project(surface(p, 0, 0, m), 0, 0, &mx, &my);
      (mx < cx ? lo : hi) = m;
    }
    float cxp, cy;
    project(surface(p, 0, 0, lo), surface(p, 1, 0, lo), 0, &cxp, &cy);
    // The first row whose centre lies above the curve, give or take one.
    const int expect = static_cast<int>(std::ceil(cy - 0.5f));
    EXPECT_LE(std::abs(lowest - expect), 1) << "t " << t << " curve " << cy;
  }
}

TEST_F(PatchPixels, SharedCurvedEdgeHasNoCrack) {
  ASSERT_TRUE(begin(320, 240, kPi / 2)) << server_->error();
  patchstruct* a = add_patch(12);
  patchstruct* b = add_patch(12);
  // Both patches lie in the plane z = -x and meet at x = 2.
  for (int k = 0; k < 9; ++k) {
    const float c = static_cast<float>(k % 3), r = static_cast<float>(k / 3);
    patch_set_xyz(a, k, c, r, -c);
    patch_set_xyz(b, k, 2 + c, r, -2 - c);
  }
  // Moves the middle of the seam from x = 2 to 1.5 in both patches and stays in the plane z = -x.
  // The seam becomes curved while the joint outline remains a flat quadrilateral, so a background
  // pixel inside it can only be a crack.
  patch_set_xyz(a, 5, 1.5f, 1, -1.5f);
  patch_set_xyz(b, 3, 1.5f, 1, -1.5f);
  eye_at(1, 1, 3);
  frame();
  ASSERT_TRUE(a->data && b->data);
  // The two halves of the seam have level 3 in both patches, though other edges have 2 and 1. The
  // match therefore comes from the shared edge, not from one level used everywhere.
  EXPECT_EQ(a->data->levels[5], 3);
  EXPECT_EQ(a->data->levels[10], 3);
  EXPECT_EQ(b->data->levels[1], 3);
  EXPECT_EQ(b->data->levels[7], 3);
  EXPECT_EQ(a->data->levels[1], 2);
  EXPECT_EQ(b->data->levels[5], 1);

  // Pixels well inside the outline of the two (a flat quadrilateral seen in perspective).
  auto corner = [&](float x, float y, float z) {
    float px, py;
    project(x, y, z, &px, &py);
    return std::vector<float>{px, py};
  };
  const std::vector<std::vector<float>> quad = {corner(0, 0, 0), corner(4, 0, -4),
                                                corner(4, 2, -4), corner(0, 2, 0)};
  // The corners run counterclockwise on screen, so side is the signed distance in pixels from an
  // edge, positive towards the interior. A pixel counts only if it clears all four edges by the
  // margin.
  auto inside_by = [&](float x, float y, float margin) {
    for (int i = 0; i < 4; ++i) {
      const auto& p0 = quad[i];
      const auto& p1 = quad[(i + 1) % 4];
      const float ex = p1[0] - p0[0], ey = p1[1] - p0[1];
      const float side = (ex * (y - p0[1]) - ey * (x - p0[0])) / std::sqrt(ex * ex + ey * ey);
      if (side < margin) return false;
    }
    return true;
  };
  auto holes = [&] {
    const auto img = drawtest::image(w_, h_);
    int n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (inside_by(x + 0.5f, y + 0.5f, 1.5f) && is_clear(&img[(y * w_ + x) * 4])) ++n;
    return n;
  };
  EXPECT_EQ(holes(), 0);

  // A simple neighbour draws its seam as chords: the crack shows.
  patch_set_simple(b, 1);
  frame();
  EXPECT_GT(holes(), 20);
}

TEST_F(PatchPixels, OneSidedFromBehindThenTwoSided) {
  ASSERT_TRUE(begin()) << server_->error();
  patchstruct* p = add_patch(12);
  // Half a turn makes the eye look along +z, at the back of the patch. project assumes an unturned
  // eye, so this test reads only the centre pixel.
  eye_set_rot(&eye_, 0, 0, kPi);
  eye_at(1, 1, -3);
  frame();
  const auto img = drawtest::image(w_, h_);
  for (size_t i = 0; i < img.size(); i += 4) ASSERT_TRUE(is_clear(&img[i])) << i / 4;
  patch_set_two_sided(p, 1);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(w_ / 2, h_ / 2), 255, 255, 255);
}

// A mesh that does not change starts in client arrays and moves to buffer objects on its ninth
// frame. The pixels have to be identical before and after the move, hence the tolerance of 0.
TEST_F(PatchPixels, SteadyPatchIsPromotedAndDrawsTheSame) {
  ASSERT_TRUE(begin()) << server_->error();
  patchstruct* p = add_patch(12);
  eye_at(1, 1, 1.3f);
  std::vector<unsigned char> first;
  std::vector<int32_t> kinds;
  for (int i = 0; i < 12; ++i) {
    frame();
    const auto img = drawtest::image(w_, h_);
    if (i == 0) first = img;
    EXPECT_EQ(drawtest::max_difference(img, first), 0) << "frame " << i;
    kinds.push_back(p->data->vbuf[4].kind);
  }
  // Level 4 on each half edge gives 8 segments a side, and 9 * 9 = 81 vertices.
  EXPECT_EQ(p->data->vertex_count[4], 81);
  EXPECT_EQ(kinds[7], VBUF_CLIENT);
  EXPECT_EQ(kinds[8], VBUF_BUFFERS);
  EXPECT_EQ(kinds[11], VBUF_BUFFERS);

  // The light-vector channel changes every frame: client arrays for good.
  patch_set_two_sided(p, 0);
  p->set.kind = 5;
  patch_set_simple(p, 1);
  patch_set_simple(p, 0);  // drops the entry, built again for the new row
  for (int i = 0; i < 12; ++i) frame();
  EXPECT_EQ(p->data->vbuf[4].kind, VBUF_CLIENT);
}

// The patches overlap in x, but both are white in one plane, so the picture does not depend on
// which is drawn last.
TEST_F(PatchPixels, EvictionBetweenFramesRebuildsTheSamePixels) {
  ASSERT_TRUE(begin()) << server_->error();
  add_patch(12);
  patchstruct* q = add_patch(12);
  for (auto& v : q->cv) v[0] -= 0.5f;
  eye_at(1, 1, 3);
  frame();
  const auto before = drawtest::image(w_, h_);
  for (int i = 0; i < 100; ++i) {
    const int32_t made = patch_cache_created();
    // Asking for the full usage back empties the cache. The next frame must then create exactly
    // two entries, one for each patch, and draw the same picture.
    patch_cache_evict(patch_cache_usage());
    EXPECT_EQ(patch_cache_usage(), 0);
    frame();
    EXPECT_EQ(patch_cache_created(), made + 2);
    ASSERT_EQ(drawtest::max_difference(drawtest::image(w_, h_), before), 0) << i;
  }
}

TEST_F(PatchPixels, GroupDrawsOnlyItsVisiblePatches) {
  ASSERT_TRUE(begin()) << server_->error();
  patchgroup* g = patchgroup_alloc();
  memset(g, 0, sizeof *g);
  g->count = 2;
  g->patches = static_cast<patchstruct*>(calloc(2, sizeof(patchstruct)));
  g->flags = static_cast<uint8_t*>(calloc(2, 1));
  for (int i = 0; i < 2; ++i) {
    patchstruct* p = &g->patches[i];
    patch_init(p);
    p->set.kind = 12;
    for (int k = 0; k < 9; ++k) {
      // The second patch stands 50 units to the right, outside the view. It must get no visibility
      // flag and no cache entry.
      p->cv[k][0] = static_cast<float>(k % 3) + (i ? 50.0f : 0.0f);
      p->cv[k][1] = static_cast<float>(k / 3);
    }
    textures(p);
  }
  patchgroupleaf* leaf = newPatchgroupLeaf();
  leaf->group = g;
  graphnode* n = graphnodeNew();
  n->type = GRAPH_PATCHGROUP;
  n->payload = leaf;
  makegraphLinkChild(n, root_);
  graphnodeUnref(n);
  eye_at(1, 1, 3);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(w_ / 2, h_ / 2), 255, 255, 255);
  EXPECT_EQ(g->flags[0] & 1, 1);
  EXPECT_EQ(g->flags[1], 0);
  EXPECT_EQ(g->patches[1].data, nullptr);
}

TEST_F(PatchPixels, LitPatchBrightensTowardsItsLight) {
  ASSERT_TRUE(begin()) << server_->error();
  add_patch(0);
  eye_at(1, 1, 3);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(w_ / 2, h_ / 2), 0, 0, 0);  // no light: black
  graphnode* t = makegraphTranslateNode(1, 1, 2);
  lightstruct* l = lightAlloc();
  light_set_defaults(l);
  graphnode* light = makegraphLightLeaf(l);
  makegraphLinkChild(light, t);
  makegraphLinkChild(t, root_);
  graphnodeUnref(light);
  graphnodeUnref(t);
  frame();
  // The light is 2 units in front of the centre point and gives 0.2 there, which is 51 of 255. The
  // pixel near the corner is farther from the light and slanted to it, so it must be clearly
  // darker.
  EXPECT_RGB_NEAR(drawtest::pixel(w_ / 2, h_ / 2), 51, 51, 51);
  float cx, cy;
  project(0.2f, 0.2f, 0, &cx, &cy);
  EXPECT_LT(drawtest::pixel(static_cast<int>(cx), static_cast<int>(cy)).r, 51 - 10);
}

TEST_F(PatchPixels, ManyPatchesFlushThePoolsAndBadMasksAreReported) {
  ASSERT_TRUE(begin()) << server_->error();
  std::vector<patchstruct*> ps;
  for (int i = 0; i < 2000; ++i) {
    patchstruct* p = add_patch(12);
    for (auto& v : p->cv) {
      // Each patch shrinks to 0.02 by 0.05 and takes its cell in a grid of 50 columns and 40 rows.
      // Together they tile x from 0 to 1 and y from 0 to 2 without gaps.
      v[0] = v[0] * 0.01f + 0.02f * (i % 50);
      v[1] = v[1] * 0.025f + 0.05f * (i / 50);
    }
    ps.push_back(p);
  }
  eye_at(0.5f, 1, 3);
  frame();
  for (patchstruct* p : ps) ASSERT_NE(p->data, nullptr);
  EXPECT_RGB_NEAR(drawtest::pixel(w_ / 2, h_ / 2), 255, 255, 255);

  // The executor draws what need_draw names and reports any other value, every time.
  ytest::LogCapture log;
  graphworkstate st{};
  orientation_init(&st.placement);
  st.eye = &eye_;
  st.cull = 0;
  // A good mask is 16 for the whole patch or some of the bits 1, 2, 4 and 8 for quadrants. 17
  // mixes both, 32 names no slot and 0 draws nothing.
  for (int bad : {17, 32, 0}) {
    patch_leafwork(ps[0], &eye_, &st, 0);
    // Overwritten after the leaf work has queued the patch and before the flush, because the
    // executor reads the mask from the entry when it draws.
    ps[0]->data->need_draw = static_cast<uint8_t>(bad);
    draw_flush(&eye_, 1);
  }
  EXPECT_EQ(log.count("Bad need_draw mask 17"), 1);
  EXPECT_EQ(log.count("Bad need_draw mask 32"), 1);
  EXPECT_EQ(log.count("Bad need_draw mask 0"), 1);
}

}  // namespace
