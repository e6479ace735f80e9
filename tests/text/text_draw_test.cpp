// Drawn text on a real window (Mesa under a private Xvfb): strings through the 2D layer pass in
// each material choice, read back against bare FreeType's bitmaps, inside the measured box and
// on the baseline; text released before the frame, and a promoted mesh drawing the same.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../render/drawtest.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "texttest.h"
#include "trimesh.h"
#include "yhandles.h"
#include "ylayer.h"
#include "ytrimesh.h"

namespace {

using texttest::Oracle;
using texttest::SANS;

constexpr int W = 256, H = 96;
constexpr int32_t LAYER = 0;

// An RGB image, bottom row first as glReadPixels returns it. An expected image may mark pixels
// that can also stay black: coverage exactly at the alpha test's threshold, which Mesa compares
// in 8 bits (128 against 127.5 rounded up).
struct Image {
  std::vector<int> px = std::vector<int>(static_cast<size_t>(W) * H * 3, 0);
  std::vector<char> either = std::vector<char>(static_cast<size_t>(W) * H, 0);
  int* at(int x, int y) { return &px[(static_cast<size_t>(y) * W + x) * 3]; }
  const int* at(int x, int y) const { return &px[(static_cast<size_t>(y) * W + x) * 3]; }
  bool inked(int x, int y) const {
    const int* p = at(x, y);
    return (p[0] > 0 || p[1] > 0 || p[2] > 0) && !either[static_cast<size_t>(y) * W + x];
  }
};

Image read_back() {
  const std::vector<unsigned char> raw = drawtest::image(W, H);
  Image out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) out.at(x, y)[c] = raw[(static_cast<size_t>(y) * W + x) * 4 + c];
  return out;
}

// How a coverage byte shows over black: blended (colour times coverage) or alpha-tested
// (the full colour where the coverage passes 0.5).
struct Ink {
  float r, g, b;
  bool sharp;
  // Writes the pixel; true when it may also stay black.
  bool apply(unsigned char cov, int* out) const {
    const float k[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
      out[c] = sharp ? (cov >= 128 ? static_cast<int>(std::lround(k[c] * 255)) : 0)
                     : static_cast<int>(std::lround(k[c] * cov));
    return sharp && cov == 128;
  }
};

struct Placed {
  int x0, x1;      // columns of the glyph's quad, the last one excluded
  int bottom, top;  // its lowest row and the row above its highest
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= bottom && y < top; }
};

// What the text should look like, placed as the engine places it: pen by whole-pixel advances,
// default kerning, the offset divided by the scale and everything multiplied by it.
Image expected(const Oracle& o, const std::string& text, int scale, int x, int y, const Ink& ink,
               std::vector<Placed>* quads) {
  Image img;
  const bool kern = FT_HAS_KERNING(o.face());
  float pen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    const texttest::OracleGlyph g = o.glyph(ch);
    const float k =
        kern && i > 0 ? o.kerning(static_cast<unsigned char>(text[i - 1]), ch, FT_KERNING_DEFAULT)
                      : 0;
    const int qx = static_cast<int>(scale * (x / scale + pen + g.left + k));
    const int qy = scale * (y / scale + g.top);
    quads->push_back({qx, qx + scale * static_cast<int>(g.width),
                      qy - scale * static_cast<int>(g.rows), qy});
    for (unsigned r = 0; r < g.rows; ++r)
      for (unsigned c = 0; c < g.width; ++c) {
        const unsigned char cov = g.bytes[r * g.width + c];
        if (!cov) continue;  // leaves what is under it
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int px = qx + scale * static_cast<int>(c) + dx;
            const int py = qy - scale * static_cast<int>(r + 1) + dy;
            if (px >= 0 && px < W && py >= 0 && py < H)
              img.either[static_cast<size_t>(py) * W + px] = ink.apply(cov, img.at(px, py));
          }
      }
    pen += g.advance;
  }
  return img;
}

// Pixels differing by more than 1 in any channel, with the first few named.
int differences(const Image& got, const Image& want, std::string* where) {
  int n = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int *a = got.at(x, y), *b = want.at(x, y);
      if (std::abs(a[0] - b[0]) <= 1 && std::abs(a[1] - b[1]) <= 1 && std::abs(a[2] - b[2]) <= 1)
        continue;
      if (want.either[static_cast<size_t>(y) * W + x] && !got.inked(x, y)) continue;
      if (++n <= 5)
        *where += " (" + std::to_string(x) + "," + std::to_string(y) + ") got " +
                  std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) +
                  " want " + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
                  std::to_string(b[2]);
    }
  return n;
}

// Where filtering may spread coverage within a glyph: nothing outside the glyphs' quads, every
// pixel in the ink's colour, and each quad's total ink within 10% of the bitmap's.
int filtered_differences(const Image& got, const Image& want, const std::vector<Placed>& quads,
                         const Ink& ink, std::string* where) {
  int n = 0;
  const float top = std::max(ink.r, std::max(ink.g, ink.b));
  std::vector<double> sum_got(quads.size(), 0), sum_want(quads.size(), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int *a = got.at(x, y), *b = want.at(x, y);
      const int peak = std::max(a[0], std::max(a[1], a[2]));
      bool ok = !got.inked(x, y);
      for (size_t q = 0; q < quads.size(); ++q)
        if (quads[q].holds(x, y)) {
          sum_got[q] += peak;
          sum_want[q] += std::max(b[0], std::max(b[1], b[2]));
          ok = true;
        }
      const float k[3] = {ink.r, ink.g, ink.b};
      for (int c = 0; c < 3; ++c) ok = ok && std::abs(a[c] - k[c] / top * peak) <= 1.0f;
      if (!ok && ++n <= 5) *where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  for (size_t q = 0; q < quads.size(); ++q)
    if (std::fabs(sum_got[q] - sum_want[q]) > 0.1 * sum_want[q]) {
      ++n;
      *where += " quad " + std::to_string(q) + " ink " + std::to_string(sum_got[q]) + " want " +
                std::to_string(sum_want[q]);
    }
  return n;
}

// Inked rows and columns, inclusive; empty when nothing is inked.
struct Bounds {
  int x0 = W, x1 = -1, y0 = H, y1 = -1;
  bool empty() const { return x1 < 0; }
};

Bounds ink_bounds(const Image& img, int from_x = 0, int to_x = W) {
  Bounds b;
  for (int y = 0; y < H; ++y)
    for (int x = from_x; x < to_x; ++x)
      if (img.inked(x, y)) {
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
  return b;
}

class TextPixels : public drawtest::Window {
 protected:
  void SetUp() override {
    unsetenv("FREETYPE_PROPERTIES");
    ASSERT_TRUE(archives_.ok());  // the archive file system started
    ASSERT_TRUE(start(W, H)) << server_->error();
    ASSERT_TRUE(PHYSFS_mount(texttest::font_pak(), nullptr, 1));
    texture_init(8000000);
    ASSERT_TRUE(ytext_init());
    layers_init();
    ASSERT_TRUE(layer_set_kind(LAYER, LAYER_2D));
    layer2d_set_flags(LAYER, LAYER2D_DEPTH_CLEAR | LAYER2D_COLOUR_CLEAR | LAYER2D_ORTHO |
                                 LAYER2D_WHOLE_WINDOW);
    layer2d_set_clear_colour(LAYER, 0, 0, 0);
    root_ = makegraphNopNode();
    layer2d_set_graph(LAYER, root_);
    graphnodeUnref(root_);
    layer_enable(LAYER, 1);
    bytes_ = texttest::vfs_bytes(SANS);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      layers_release();
      graphnodeDestroyPending();
      ytext_shutdown();
      texture_shutdown();
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      PHYSFS_unmount(texttest::font_pak());
    }
    drawtest::Window::TearDown();
  }
  void frame() {
    ++yframe_number;
    layers_frame(0, 0);
  }
  YFontFace* face_of(YFont* font) {
    int mask = YHC_LOADED;
    return ytext_face_fetch(ytext_face_cache(), font->entry, &mask);
  }
  // A red light far in front of the text, strong enough to saturate it evenly.
  graphnode* add_red_light() {
    lightstruct* l = lightAlloc();
    light_set_defaults(l);
    light_set_colour(l, 1, 0, 0);
    light_set_position(l, W / 2.0f, H / 2.0f, 1000);
    light_set_power(l, 2.0e6f);
    graphnode* leaf = makegraphLightLeaf(l);
    makegraphLinkChild(leaf, root_);
    graphnodeUnref(leaf);
    return leaf;
  }

  ytest::MountedDir archives_;
  std::string bytes_;
  graphnode* root_ = nullptr;
  bool started_ = false;
};

TEST_F(TextPixels, StringsLandInTheirBoxInTheirColourOnTheBaseline) {
  struct Row {
    const char* opts;  // face options
    const char* style;
    int scale, x, y;   // as the style gives them
    bool light;
    Ink ink;
    bool exact = true;  // else filtered: smooth pages are anisotropic, which Mesa's sampler
                        // spreads over neighbouring texels even at one texel per pixel
  } rows[] = {
      {"#p24", "X10Y20", 1, 10, 20, false, {1, 1, 1, false}},                       // alphaemit
      {"#p24", "R1G0B0X10Y20", 1, 10, 20, false, {1, 0, 0, false}},                 // unlitalphatex
      {"#p24", "R0.25G0.5B1X37Y41", 1, 37, 41, false, {0.25f, 0.5f, 1, false}},
      {"#p24", "hX10Y20", 1, 10, 20, false, {0.5f, 0.5f, 0.5f, false}},
      {"#p24", "eX10Y20", 1, 10, 20, false, {1, 1, 1, true}},                       // holeemit
      {"#p24", "eR0B0X10Y20", 1, 10, 20, false, {0, 1, 0, true}},                   // unlitholetex
      {"#p24", "lX10Y20", 1, 10, 20, true, {1, 0, 0, false}},                       // alphatex
      {"#p24", "elX10Y20", 1, 10, 20, true, {1, 0, 0, true}},                       // holetex
      {"#p24", "lX10Y20", 1, 10, 20, false, {0, 0, 0, false}},                      // lit, no light
      {"#p24", "S2X10Y20", 2, 10, 20, false, {1, 1, 1, false}},
      {"#p24s", "X10Y20", 1, 10, 20, false, {1, 1, 1, false}, false},               // smooth
  };
  Oracle o(bytes_, 24);
  ASSERT_TRUE(o.ok());
  const std::string text = "Hg";
  const texttest::OracleGlyph gH = o.glyph('H'), gg = o.glyph('g');
  ASSERT_GT(gg.rows, static_cast<unsigned>(gg.top));  // a descender
  const int32_t nodes_before = yhandle_live_count(YHANDLE_GRAPHNODE);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.opts) + " " + r.style + (r.light ? " lit" : ""));
    YFont font;
    ytext_font_init(&font);
    ytext_font_set_name(&font, (std::string(SANS) + r.opts).c_str());
    YFontFace* f = face_of(&font);
    ASSERT_NE(f, nullptr);
    const float ascender = static_cast<float>(f->face->size->metrics.ascender) / 64.0f;
    const float descender = static_cast<float>(f->face->size->metrics.descender) / 64.0f;
    float built[2], measured[2];
    graphnode* g = nullptr;
    ASSERT_TRUE(YStringGraph(&font, text.data(), text.size(), r.style, built, &g));
    ASSERT_TRUE(YStringGraph(&font, text.data(), text.size(), r.style, measured, nullptr));
    EXPECT_EQ(built[0], measured[0]);
    EXPECT_EQ(built[1], measured[1]);
    f = face_of(&font);
    ASSERT_EQ(f->page_count, 1);
    const GLuint page = f->pages[0].texture->gl_name;
    ytext_font_release(&font);  // the face goes; the text keeps its page
    makegraphLinkChild(g, root_);
    graphnode* light = r.light ? add_red_light() : nullptr;
    frame();
    const Image got = read_back();

    std::vector<Placed> quads;
    const Image want = expected(o, text, r.scale, r.x, r.y, r.ink, &quads);
    std::string where;
    const int wrong = r.exact ? differences(got, want, &where)
                              : filtered_differences(got, want, quads, r.ink, &where);
    EXPECT_EQ(wrong, 0) << where;

    // Inside the measured box, the face's ascender over its descender.
    const Bounds b = ink_bounds(got);
    if (r.ink.r + r.ink.g + r.ink.b == 0) {
      EXPECT_TRUE(b.empty());
    } else {
      ASSERT_FALSE(b.empty());
      EXPECT_GE(b.x0, r.x);
      EXPECT_LT(b.x1, r.x + measured[0]);
      EXPECT_GE(b.y0, r.y + r.scale * descender);
      EXPECT_LT(b.y1, r.y + r.scale * ascender);
      EXPECT_EQ(measured[0], r.scale * (gH.advance + gg.advance));
      // "H" stands on the baseline; "g" reaches below it, by its own depth.
      const Bounds bh = ink_bounds(got, quads[0].x0, quads[0].x1);
      const Bounds bg = ink_bounds(got, quads[1].x0, quads[1].x1);
      EXPECT_EQ(bh.y0, r.y);
      EXPECT_EQ(quads[0].bottom, r.y);
      EXPECT_LT(bg.y0, r.y);
      EXPECT_GE(bg.y0, quads[1].bottom);
      if (r.exact) {
        EXPECT_EQ(ink_bounds(want, quads[1].x0, quads[1].x1).y0, bg.y0);
      }
    }

    if (light) makegraphUnlinkChild(light, root_);
    makegraphUnlinkChild(g, root_);
    graphnodeUnref(g);
    graphnodeDestroyPending();
    EXPECT_FALSE(glIsTexture(page));
    EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), nodes_before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// Text whose root is let go before the frame draws nothing, and nothing of it stays behind.
TEST_F(TextPixels, TextReleasedBeforeTheFrameDrawsNothing) {
  enum How { UNLINKED, LAYER_ROOT_REPLACED };
  for (How how : {UNLINKED, LAYER_ROOT_REPLACED}) {
    SCOPED_TRACE(how);
    const int32_t nodes_before = yhandle_live_count(YHANDLE_GRAPHNODE);
    YFont font;
    ytext_font_init(&font);
    ytext_font_set_name(&font, (std::string(SANS) + "#p24").c_str());
    float size[2];
    graphnode* g = nullptr;
    ASSERT_TRUE(YStringGraph(&font, "Hg", 2, "X10Y20", size, &g));
    YFontFace* f = face_of(&font);
    YTexture* page = f->pages[0].texture;
    const int32_t page_refs = page->refcount;
    EXPECT_GT(page_refs, 1);  // the face's and the mesh's
    const GLuint name = page->gl_name;
    if (how == UNLINKED) {
      makegraphLinkChild(g, root_);
      graphnodeUnref(g);
      makegraphUnlinkChild(g, root_);
    } else {
      layer2d_set_graph(LAYER, g);
      graphnodeUnref(g);
      graphnode* empty = makegraphNopNode();
      layer2d_set_graph(LAYER, empty);
      graphnodeUnref(empty);
    }
    frame();  // its pass ends with the pending destruction
    EXPECT_TRUE(ink_bounds(read_back()).empty());
    EXPECT_EQ(page->refcount, 1);  // the face's alone
    EXPECT_TRUE(glIsTexture(name));
    ytext_font_release(&font);
    EXPECT_FALSE(glIsTexture(name));
    if (how == LAYER_ROOT_REPLACED) {
      layer2d_set_graph(LAYER, root_ = makegraphNopNode());
      graphnodeUnref(root_);
    }
    graphnodeDestroyPending();
    EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), nodes_before);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Fourteen characters on one page: after enough steady draws the mesh moves to buffer
// objects, and the frame reads back the same.
TEST_F(TextPixels, PromotedTextDrawsTheSame) {
  Oracle o(bytes_, 12);
  ASSERT_TRUE(o.ok());
  const std::string text = "HgHgHgHgHgHgHg";
  YFont font;
  ytext_font_init(&font);
  ytext_font_set_name(&font, (std::string(SANS) + "#p12").c_str());
  float size[2];
  graphnode* g = nullptr;
  ASSERT_TRUE(YStringGraph(&font, text.data(), text.size(), "R0B0X4Y30", size, &g));
  ytext_font_release(&font);
  makegraphLinkChild(g, root_);
  graphnodeUnref(g);
  ASSERT_EQ(g->child_count, 1);
  trimesh* m = static_cast<trimeshleaf*>(g->children[0]->payload)->mesh;
  ASSERT_EQ(m->tri_count, 28);

  std::vector<Placed> quads;
  const Image want = expected(o, text, 1, 4, 30, {0, 1, 0, false}, &quads);
  frame();
  ASSERT_EQ(m->vbuf.kind, VBUF_CLIENT);
  const Image first = read_back();
  std::string where;
  EXPECT_EQ(differences(first, want, &where), 0) << where;
  for (int i = 0; i < 12 && m->vbuf.kind != VBUF_BUFFERS; ++i) frame();
  ASSERT_EQ(m->vbuf.kind, VBUF_BUFFERS);
  EXPECT_TRUE(drawtest::is_buffer(m->vbuf.bufs[0]));
  frame();
  const Image promoted = read_back();
  EXPECT_EQ(promoted.px, first.px);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
