// Faces, glyphs and glyph pages: page heights, character keys, coverage copies, shelf
// placement with its uploads, face loading by name, font handles and their references.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "texttest.h"
#include <algorithm>

#include "fakegl.h"
#include "ycache.h"
#include "yhandles.h"

namespace {

using texttest::Oracle;
using texttest::SANS;
using texttest::TextTest;

TEST(TextPure, FirstPageHeights) {
  const struct {
    float size;
    int32_t height;
  } rows[] = {{3, 32},  {6, 32},  {8, 32},  {12, 32}, {16, 32},  {17, 64}, {22, 64},
              {24, 128}, {32, 128}, {36, 256}, {48, 256}, {60, 256}, {1e6f, 256}, {0, 32}};
  for (const auto& r : rows) EXPECT_EQ(ytext_page_height(r.size), r.height) << r.size;
}

TEST(TextPure, CharacterKeys) {
  const struct {
    unsigned char code;
    const char* key;
  } rows[] = {{0, " "}, {1, "!"}, {63, "_"}, {64, " !"}, {65, "!!"}, {255, "_#"}};
  for (const auto& r : rows) {
    char key[3];
    ytext_glyph_key(r.code, key);
    EXPECT_STREQ(key, r.key) << int(r.code);
  }
  // Every code has its own non-empty key.
  std::vector<std::string> seen;
  for (int c = 0; c < 256; ++c) {
    char key[3];
    ytext_glyph_key(static_cast<unsigned char>(c), key);
    ASSERT_GT(strlen(key), 0u);
    for (const std::string& s : seen) ASSERT_NE(s, key);
    seen.push_back(key);
  }
}

TEST(TextPure, BitmapCoverageCopies) {
  // GRAY with padding: padding ignored.
  unsigned char gray[] = {1, 2, 3, 99, 4, 5, 6, 99};
  FT_Bitmap bm = {};
  bm.width = 3, bm.rows = 2, bm.pitch = 4, bm.buffer = gray;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY, bm.num_grays = 256;
  unsigned char out[64];
  ASSERT_TRUE(ytext_bitmap_coverage(&bm, out));
  EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
  // A negative pitch stores the bottom row first.
  bm.pitch = -4;
  ASSERT_TRUE(ytext_bitmap_coverage(&bm, out));
  EXPECT_EQ(std::vector<unsigned char>(out, out + 6), (std::vector<unsigned char>{4, 5, 6, 1, 2, 3}));
  // MONO 10 x 3, two bytes a row, most significant bit first; the exact buffer size shows any
  // over-read under the address sanitizer.
  std::vector<unsigned char> mono = {0xA0, 0x40, 0xFF, 0xC0, 0x00, 0x80};
  FT_Bitmap mb = {};
  mb.width = 10, mb.rows = 3, mb.pitch = 2, mb.buffer = mono.data();
  mb.pixel_mode = FT_PIXEL_MODE_MONO;
  ASSERT_TRUE(ytext_bitmap_coverage(&mb, out));
  const unsigned char want[30] = {255, 0, 255, 0, 0, 0, 0, 0, 0, 255,
                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                  0, 0, 0, 0, 0, 0, 0, 0, 255, 0};
  EXPECT_EQ(0, memcmp(out, want, 30));
  // Other pixel modes are refused.
  for (unsigned char mode : {FT_PIXEL_MODE_GRAY2, FT_PIXEL_MODE_GRAY4, FT_PIXEL_MODE_LCD,
                             FT_PIXEL_MODE_LCD_V, FT_PIXEL_MODE_BGRA}) {
    bm.pixel_mode = mode;
    EXPECT_FALSE(ytext_bitmap_coverage(&bm, out)) << int(mode);
  }
  bm.pixel_mode = FT_PIXEL_MODE_GRAY, bm.num_grays = 4;
  EXPECT_FALSE(ytext_bitmap_coverage(&bm, out));
}

// A face record made by hand (size 16: a 32-high first page), placed into over the fake GL.
class Placement : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    f_ = static_cast<YFontFace*>(calloc(1, sizeof(YFontFace)));
    f_->sizepix = 16;
    f_->page_step = 1;
    strmap_init(&f_->glyphs);
    texgl::state().subs.clear();
  }
  void TearDown() override {
    ytext_face_free(f_);
    TextTest::TearDown();
  }
  bool place(int32_t w, int32_t h, YGlyph* g) {
    std::vector<unsigned char> cov(static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0));
    for (size_t i = 0; i < cov.size(); ++i) cov[i] = static_cast<unsigned char>(i * 7 + 1);
    return ytext_atlas_place(f_, g, 0, 0, w, h, cov.data()) != 0;
  }
  YFontFace* f_ = nullptr;
};

TEST_F(Placement, ShelvesFillPagesLeftToRight) {
  YGlyph g = {};
  ASSERT_TRUE(place(10, 10, &g));
  EXPECT_EQ(f_->page_count, 1);
  EXPECT_EQ(f_->pages[0].height, 32);
  EXPECT_EQ(g.page, 0);
  EXPECT_EQ(g.x, 1);
  EXPECT_EQ(g.y, 1);
  EXPECT_FLOAT_EQ(g.s[0], 1 / 256.0f);
  EXPECT_FLOAT_EQ(g.s[3], 11 / 256.0f);
  EXPECT_FLOAT_EQ(g.t[0], 1 / 32.0f);
  EXPECT_FLOAT_EQ(g.t[3], 11 / 32.0f);
  EXPECT_EQ(g.s[0], g.s[2]);
  EXPECT_EQ(g.s[1], g.s[3]);
  EXPECT_EQ(g.t[0], g.t[1]);
  EXPECT_EQ(g.t[2], g.t[3]);

  // The page was cleared by 256 x 16 strips of (255, 0) at rows 0 and 16, then the glyph
  // went up at its place with (255, coverage) bytes.
  const auto& subs = texgl::state().subs;
  ASSERT_EQ(subs.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(subs[i].y, 16 * i);
    EXPECT_EQ(subs[i].width, 256);
    EXPECT_EQ(subs[i].height, 16);
    EXPECT_EQ(subs[i].bytes[0], 255);
    EXPECT_EQ(subs[i].bytes[1], 0);
  }
  EXPECT_EQ(subs[2].x, 1);
  EXPECT_EQ(subs[2].y, 1);
  EXPECT_EQ(subs[2].width, 10);
  EXPECT_EQ(subs[2].format, static_cast<GLenum>(GL_LUMINANCE_ALPHA));
  ASSERT_EQ(subs[2].bytes.size(), 200u);
  for (size_t i = 0; i < 100; ++i) {
    ASSERT_EQ(subs[2].bytes[2 * i], 255);
    ASSERT_EQ(subs[2].bytes[2 * i + 1], static_cast<unsigned char>(i * 7 + 1));
  }

  ASSERT_TRUE(place(10, 10, &g));
  EXPECT_EQ(g.x, 12);
  for (int n = 3; n <= 24; ++n) ASSERT_TRUE(place(10, 10, &g));
  EXPECT_EQ(g.x, 1);  // the 24th starts a new shelf at top 1 + 11
  EXPECT_EQ(g.y, 12);
  for (int n = 25; n <= 47; ++n) ASSERT_TRUE(place(10, 10, &g));
  EXPECT_EQ(g.page, 1);  // the third shelf (top 23) leaves 9 rows
  EXPECT_EQ(g.x, 1);
  EXPECT_EQ(g.y, 1);
  EXPECT_EQ(f_->pages[1].height, 256);
  EXPECT_FLOAT_EQ(g.t[3], 11 / 256.0f);
}

TEST_F(Placement, SizesAtAndPastTheLimits) {
  YGlyph g = {};
  // A tall first glyph leaves the first page empty.
  ASSERT_TRUE(place(10, 40, &g));
  EXPECT_EQ(f_->page_count, 2);
  EXPECT_EQ(g.page, 1);
  EXPECT_EQ(g.x, 1);
  ASSERT_TRUE(place(5, 5, &g));
  EXPECT_EQ(g.page, 1);
  EXPECT_EQ(g.x, 12);
  // Width 255 fits at x = 1 of a new shelf; the next glyph starts another shelf.
  ASSERT_TRUE(place(255, 10, &g));
  EXPECT_EQ(g.x, 1);
  EXPECT_EQ(g.y, 42);
  ASSERT_TRUE(place(3, 3, &g));
  EXPECT_EQ(g.x, 1);
  EXPECT_EQ(g.y, 53);
  // Too large in either direction: refused, no page added, and the call returns.
  const int32_t pages = f_->page_count;
  for (auto wh : {std::pair<int, int>{256, 1}, {1, 256}, {1, 255}}) {
    EXPECT_FALSE(place(wh.first, wh.second, &g)) << wh.first << "x" << wh.second;
    EXPECT_EQ(f_->page_count, pages);
  }
  // A space uses one column and uploads nothing.
  const size_t uploads = texgl::state().subs.size();
  const int32_t remaining = f_->pages[pages - 1].remaining;
  ASSERT_TRUE(place(0, 0, &g));
  EXPECT_EQ(texgl::state().subs.size(), uploads);
  EXPECT_EQ(f_->pages[pages - 1].remaining, remaining - 1);
}

TEST_F(Placement, AnOddWidthUploadIsRepacked) {
  YGlyph g = {};
  ASSERT_TRUE(place(17, 3, &g));
  const texgl::SubImage& s = texgl::state().subs.back();
  EXPECT_EQ(s.width, 17);
  ASSERT_EQ(s.bytes.size(), 17u * 3 * 2);
  for (size_t i = 0; i < 51; ++i) ASSERT_EQ(s.bytes[2 * i + 1], static_cast<unsigned char>(i * 7 + 1));
}

class Faces : public TextTest {};

TEST_F(Faces, NamesGiveFacesAsTheOptionsSay) {
  const std::string sans_bytes = texttest::vfs_bytes(SANS);
  Oracle o8(sans_bytes, 8);
  YFontFace* f = face(SANS);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sizepix, 8.0f);
  EXPECT_EQ(f->smooth, 0);
  EXPECT_EQ(f->kerning, 1);
  EXPECT_EQ(f->line_height, o8.line_height());
  EXPECT_EQ(f->page_count, 0);

  YFontFace* a = face(std::string(SANS) + "#p12");
  YFontFace* b = face(std::string(SANS) + "#p12s");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->smooth, 0);
  EXPECT_EQ(b->smooth, 1);
  YFontFace* c = face(std::string(SANS) + "#x p12");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sizepix, 12.0f);
  YFontFace* mono = face("fonts/DejaVuSansMono.ttf#p12");
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(mono->kerning, 0);

  // The path is cut to 100 characters before the options; without "#" it is not cut.
  const std::string longdir(100 - strlen("/f.ttf"), 'd');
  fixture_.write(longdir + "/f.ttf", sans_bytes);
  EXPECT_NE(face(longdir + "/f.ttf" + std::string(50, 'x') + "#p12"), nullptr);
  EXPECT_EQ(face(longdir + "/f.ttf" + std::string(50, 'x')), nullptr);

  // Sizes: FreeType's one-point clamp; beyond its range and non-finite sizes give no face.
  for (const char* opt : {"#p0", "#p-5", "#p", "#p-", "#p1.", "#Q!"})
    EXPECT_NE(face(std::string(SANS) + opt), nullptr) << opt;
  EXPECT_EQ(face(std::string(SANS) + "#p60000"), nullptr);
  EXPECT_EQ(face(std::string(SANS) + "#p" + std::string(45, '9')), nullptr);
  // Names that go nowhere, never outside the archive file system.
  for (const char* name : {"#p12", "..", "../fonts/DejaVuSans.ttf", "/etc/passwd",
                           "missing.ttf#p12"})
    EXPECT_EQ(face(name), nullptr) << name;
  // A leading "/" names the root of the archive file system.
  EXPECT_NE(face(std::string("/") + SANS), nullptr);
}

TEST_F(Faces, GlyphsMatchFreeTypeAndAreRenderedOnce) {
  const std::string bytes = texttest::vfs_bytes(SANS);
  Oracle o(bytes, 24);
  YFontFace* f = face(std::string(SANS) + "#p24");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->line_height, o.line_height());
  texgl::state().subs.clear();
  for (unsigned char c : std::string("AVHg ")) {
    const texttest::OracleGlyph want = o.glyph(c);
    const YGlyph* g = ytext_glyph_lookup(f, c);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_EQ(g->width, static_cast<int32_t>(want.width)) << c;
    EXPECT_EQ(g->rows, static_cast<int32_t>(want.rows)) << c;
    EXPECT_EQ(g->left, want.left);
    EXPECT_EQ(g->top, want.top);
    EXPECT_EQ(g->advance, want.advance);
    EXPECT_EQ(g->linear_advance, want.linear);
    EXPECT_EQ(ytext_glyph_lookup(f, c), g) << "rendered again";
    if (want.width == 0) continue;
    const texgl::SubImage& s = texgl::state().subs.back();
    ASSERT_EQ(s.width, static_cast<GLsizei>(want.width));
    for (size_t i = 0; i < want.bytes.size(); ++i)
      ASSERT_EQ(s.bytes[2 * i + 1], want.bytes[i]) << c << " byte " << i;
  }
  EXPECT_EQ(f->page_count, 1);
  EXPECT_EQ(f->pages[0].height, 128);
  // Codes without a glyph are remembered as missing.
  for (unsigned char c : {0, 10, 31, 127, 0x80, 0x9F}) {
    EXPECT_EQ(ytext_glyph_lookup(f, c), nullptr) << int(c);
    char key[3];
    ytext_glyph_key(c, key);
    EXPECT_EQ(strmap_get(&f->glyphs, key), ytext_missing_glyph());
  }
  for (int c = 0xA0; c <= 0xFF; ++c)
    EXPECT_NE(ytext_glyph_lookup(f, static_cast<unsigned char>(c)), nullptr) << c;
}

TEST_F(Faces, HugeSizesLeaveGlyphsOutWithoutHugeAllocations) {
  YFontFace* f = face(std::string(SANS) + "#p40000");
  ASSERT_NE(f, nullptr);
  ftsystem_reset_largest_allocation();
  for (unsigned char c : std::string("W@g")) {
    EXPECT_EQ(ytext_glyph_lookup(f, c), nullptr);
    char key[3];
    ytext_glyph_key(c, key);
    EXPECT_EQ(strmap_get(&f->glyphs, key), ytext_missing_glyph()) << "stored as missing";
  }
  EXPECT_EQ(f->page_count, 0);
  EXPECT_LT(ftsystem_largest_allocation(), size_t(4) << 20);
}

TEST_F(Faces, FontHandlesCountTheirReferences) {
  const std::string name = std::string(SANS) + "#p12";
  YFont a, b, none;
  ytext_font_init(&a);
  ytext_font_init(&b);
  ytext_font_init(&none);
  ytext_font_set_name(&a, name.c_str());
  ASSERT_NE(a.entry, nullptr);
  EXPECT_EQ(a.entry->refcount, 1);
  ytext_font_copy(&b, &a);
  ytext_font_copy(&b, &a);
  EXPECT_EQ(b.entry, a.entry);
  EXPECT_EQ(a.entry->refcount, 2);
  ytext_font_copy(&b, &b);  // onto itself keeps the face
  EXPECT_EQ(a.entry->refcount, 2);
  ytext_font_copy(&b, &none);  // from an unnamed font: none held
  EXPECT_EQ(b.entry, nullptr);
  EXPECT_EQ(a.entry->refcount, 1);

  // Setting the held name as the sole holder frees the face and loads it again.
  int mask = YHC_LOADED;
  YFontFace* f = ytext_face_fetch(ytext_face_cache(), a.entry, &mask);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(ytext_glyph_lookup(f, 'A'), nullptr);
  ytext_font_set_name(&a, a.entry->name);  // the name aliases the entry's own copy
  ASSERT_NE(a.entry, nullptr);
  mask = YHC_LOADED;
  f = ytext_face_fetch(ytext_face_cache(), a.entry, &mask);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->page_count, 0);

  // Eviction: the next fetch loads an empty face; the old page went with the old face.
  ASSERT_NE(ytext_glyph_lookup(f, 'A'), nullptr);
  YTexture* page = f->pages[0].texture;
  const GLuint gl_name = page->gl_name;
  EXPECT_NE(gl_name, 0u);
  texture_flush_cache();  // pages are not cache entries
  EXPECT_EQ(f->pages[0].texture->gl_name, gl_name);
  fakegl::clear_calls();
  cache_evict_amount(&ytext_face_cache()->loaded, 102400);
  EXPECT_NE(std::find(fakegl::state().calls.begin(), fakegl::state().calls.end(),
                      "glDeleteTextures(1, {" + std::to_string(gl_name) + "})"),
            fakegl::state().calls.end());
  mask = YHC_LOADED;
  f = ytext_face_fetch(ytext_face_cache(), a.entry, &mask);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->page_count, 0);

  ytext_font_release(&a);
  ytext_font_release(&a);  // twice: nothing held, nothing dropped
  EXPECT_EQ(a.entry, nullptr);

  // Failed loads are tried again: a font that appears later is found.
  ytext_font_set_name(&b, "later.ttf#p12");
  mask = YHC_LOADED;
  EXPECT_EQ(ytext_face_fetch(ytext_face_cache(), b.entry, &mask), nullptr);
  fixture_.write("later.ttf", texttest::vfs_bytes(SANS));
  mask = YHC_LOADED;
  EXPECT_NE(ytext_face_fetch(ytext_face_cache(), b.entry, &mask), nullptr);
  ytext_font_release(&b);
}

TEST_F(Faces, HeapFontsAreLiveHandles) {
  const int32_t before = yhandle_live_count(YHANDLE_FONT);
  YFont* f = ytext_font_new();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(yhandle_is(f, YHANDLE_FONT));
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_FONT), "font");
  ytext_font_set_name(f, SANS);
  ytext_font_delete(f);
  EXPECT_EQ(yhandle_live_count(YHANDLE_FONT), before);
  EXPECT_FALSE(yhandle_is(f, YHANDLE_FONT));
  ytext_font_delete(nullptr);
}

TEST_F(Faces, ShutdownWithAFaceLoadedFreesIt) {
  fixture_.write("held.ttf", texttest::vfs_bytes(SANS));
  YFont held;
  ytext_font_init(&held);
  ytext_font_set_name(&held, "held.ttf#p24");
  int mask = YHC_LOADED;
  YFontFace* f = ytext_face_fetch(ytext_face_cache(), held.entry, &mask);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(ytext_glyph_lookup(f, 'A'), nullptr);
  const GLuint page = f->pages[0].texture->gl_name;
  fakegl::clear_calls();
  EXPECT_FALSE(fixture_unmounts());
  ASSERT_TRUE(ytext_shutdown());
  const auto& calls = fakegl::state().calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "glDeleteTextures(1, {" + std::to_string(page) + "})"),
            calls.end());
  EXPECT_TRUE(fixture_unmounts()) << "the face's file was closed";
  ASSERT_TRUE(PHYSFS_mount(fixture_.path().c_str(), nullptr, 1));
  // An entry still held at shutdown is the holder's to free.
  free(held.entry->name);
  free(held.entry);
  ASSERT_TRUE(ytext_init());
}

}  // namespace
