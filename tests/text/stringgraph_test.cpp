// Text to graph nodes and measuring: the style table and its materials, the built meshes
// against bare FreeType's bitmaps, advances and kerning, leaves per glyph page, and failures.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "makegraph.h"
#include "texttest.h"
#include "trimesh.h"
#include "yhandles.h"
#include "ytrimesh.h"

namespace {

using texttest::Oracle;
using texttest::SANS;
using texttest::TextTest;

struct StyleRow {
  const char* style;
  const char* material;
  float r, g, b;
  float scale, x, y, z;
  int32_t kern, coloured;
};

TEST(TextStyle, OptionsAndMaterials) {
  material_build(1, 1);
  // Row numbers are looked up by material name, so the table below does not depend on the order in
  // which the materials are built.
  std::map<std::string, int32_t> rows;
  material_foreach_name(
      [](const char* name, int32_t row, void* data) {
        if (name) (*static_cast<std::map<std::string, int32_t>*>(data))[name] = row;
      },
      &rows);
  // The expected x and y are the written offsets over the scale: S2X10Y4 gives 5 and 2, which
  // scaling by 2 brings back to 10 and 4. Z3S2 keeps z at 3. An explicit colour of 1, as in eR1,
  // still counts as uncoloured, and S without a number leaves the scale at 1.
  const StyleRow table[] = {
      {"", "alphaemit", 1, 1, 1, 1, 0, 0, 0, 1, 0},
      {"R0.5", "unlitalphatex", 0.5f, 1, 1, 1, 0, 0, 0, 1, 1},
      {"l", "alphatex", 1, 1, 1, 1, 0, 0, 0, 1, 1},
      {"e", "holeemit", 1, 1, 1, 1, 0, 0, 0, 1, 0},
      {"h", "unlitalphatex", 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 1, 1},
      {"el", "holetex", 1, 1, 1, 1, 0, 0, 0, 1, 1},
      {"eC", "unlitholetex", 1, 1, 1, 1, 0, 0, 0, 1, 1},
      {"eR1", "holeemit", 1, 1, 1, 1, 0, 0, 0, 1, 0},
      {"S2X10Y4", "alphaemit", 1, 1, 1, 2, 5, 2, 0, 1, 0},
      {"Z3S2", "alphaemit", 1, 1, 1, 2, 0, 0, 3, 1, 0},
      {"!k", "alphaemit", 1, 1, 1, 1, 0, 0, 0, 0, 0},
      {"u b", "alphaemit", 1, 1, 1, 1, 0, 0, 0, 1, 0},
      {"Q S2", "alphaemit", 1, 1, 1, 2, 0, 0, 0, 1, 0},
      {"S", "alphaemit", 1, 1, 1, 1, 0, 0, 0, 1, 0},
      {"R.5", "alphaemit", 1, 1, 1, 1, 0, 0, 0, 1, 0},  // the parser wants a leading digit
      {"!", "alphaemit", 1, 1, 1, 1, 0, 0, 0, 1, 0},
  };
  for (const StyleRow& r : table) {
    SCOPED_TRACE(r.style);
    YTextStyle st;
    ytext_style_parse(r.style, &st);
    const int32_t kind = ytext_style_material(&st);
    // Checked first because operator[] would insert an unknown name with row 0 and compare against
    // that.
    ASSERT_TRUE(rows.count(r.material));
    EXPECT_EQ(kind, rows[r.material]);
    EXPECT_EQ(st.red, r.r);
    EXPECT_EQ(st.green, r.g);
    EXPECT_EQ(st.blue, r.b);
    EXPECT_EQ(st.scale, r.scale);
    EXPECT_EQ(st.x, r.x);
    EXPECT_EQ(st.y, r.y);
    EXPECT_EQ(st.z, r.z);
    EXPECT_EQ(st.kern, r.kern);
    EXPECT_EQ(st.coloured, r.coloured);
  }
  YTextStyle a, b;
  ytext_style_parse(nullptr, &a);
  ytext_style_parse("", &b);
  // The comparison spans the whole struct, so the parser has to give the same bytes for a null
  // style as for an empty one, even in fields the table does not list.
  EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
  ytext_style_parse("u b", &b);
  EXPECT_EQ(ytext_style_material(&a), ytext_style_material(&b));
}

// One TRIMESH leaf's mesh.
const trimesh* mesh_of(const graphnode* leaf) {
  // Null for any other node type, so a caller that asserts a non-null mesh has checked the leaf's
  // type too.
  if (leaf->type != GRAPH_TRIMESH) return nullptr;
  return static_cast<const trimeshleaf*>(leaf->payload)->mesh;
}

class Text : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    bytes_ = texttest::vfs_bytes(SANS);
    ytext_font_init(&font_);
    ytext_font_set_name(&font_, (std::string(SANS) + "#p24").c_str());
  }
  void TearDown() override {
    // The font lets go of its face before the base fixture tears down what the face came from.
    ytext_font_release(&font_);
    TextTest::TearDown();
  }
  // Builds and measures; the two widths must agree exactly.
  graphnode* build(const std::string& text, const char* style, float* size) {
    graphnode* g = nullptr;
    // The length is passed separately, so a text may contain zero bytes. The second call has no
    // place for a graph and only measures; its -1 start values show up if it returns without
    // writing. The caller owns the returned reference and has to unref it.
    EXPECT_TRUE(YStringGraph(&font_, text.data(), text.size(), style, size, &g));
    float measured[2] = {-1, -1};
    EXPECT_TRUE(YStringGraph(&font_, text.data(), text.size(), style, measured, nullptr));
    EXPECT_EQ(measured[0], size[0]) << text << " / " << style;
    EXPECT_EQ(measured[1], size[1]);
    return g;
  }
  // Looks the face up through the font's present entry, so after ytext_font_set_name it must be
  // called again to get the new face.
  YFontFace* current() {
    int mask = YHC_LOADED;
    return ytext_face_fetch(ytext_face_cache(), font_.entry, &mask);
  }
  std::string bytes_;
  YFont font_;
};

TEST_F(Text, MeshesFollowFreeTypesGlyphsAndKerning) {
  Oracle o(bytes_, 24);
  ASSERT_TRUE(o.ok());
  const auto A = o.glyph('A'), V = o.glyph('V'), H = o.glyph('H');
  const float kern_def = o.kerning('A', 'V', FT_KERNING_DEFAULT);
  const float kern_unf = o.kerning('A', 'V', FT_KERNING_UNFITTED);
  // Without a real kerning value for this pair, the rows with and without "!k" would expect the
  // same positions and prove nothing.
  ASSERT_NE(kern_def, 0.0f);
  EXPECT_EQ(o.kerning('V', 'H', FT_KERNING_DEFAULT), 0.0f);
  const float lh = o.line_height();
  struct Row {
    const char* style;
    float v_tl_x;  // V's top-left x
    float h_tl_x;  // H's top-left x
    float width, height;
    // Kerning moves the V alone: it enters neither H's position nor the width. "s" switches to
    // linear advances and unfitted kerning and leaves the height unrounded. "c1" adds 1 after each
    // character, so V moves by 1, H by 2 and the width grows by 3. X shifts the quads but not the
    // width, "r3" adds 3 to the height only, and z is not multiplied by the scale.
    float scale, z;
  } rows[] = {
      {"", A.advance + V.left + kern_def, A.advance + V.advance + H.left,
       A.advance + V.advance + H.advance, std::ceil(lh), 1, 0},
      {"!k", A.advance + V.left, A.advance + V.advance + H.left, A.advance + V.advance + H.advance,
       std::ceil(lh), 1, 0},
      {"s", A.linear + V.left + kern_unf, A.linear + V.linear + H.left,
       A.linear + V.linear + H.linear, lh, 1, 0},
      {"S2X10", 2 * (5 + A.advance + V.left + kern_def), 2 * (5 + A.advance + V.advance + H.left),
       2 * (A.advance + V.advance + H.advance), std::ceil(2 * lh), 2, 0},
      {"c1", A.advance + 1 + V.left + kern_def, A.advance + V.advance + 2 + H.left,
       A.advance + V.advance + H.advance + 3, std::ceil(lh), 1, 0},
      {"Z3S2", 2 * (A.advance + V.left + kern_def), 2 * (A.advance + V.advance + H.left),
       2 * (A.advance + V.advance + H.advance), std::ceil(2 * lh), 2, 3},
      {"r3", A.advance + V.left + kern_def, A.advance + V.advance + H.left,
       A.advance + V.advance + H.advance, std::ceil(3 + lh), 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.style);
    float size[2];
    graphnode* g = build("AVH", r.style, size);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, static_cast<uint32_t>(GRAPH_NOP));
    EXPECT_EQ(size[0], r.width);
    EXPECT_EQ(size[1], r.height);
    ASSERT_EQ(g->child_count, 1);
    const trimesh* m = mesh_of(g->children[0]);
    ASSERT_NE(m, nullptr);
    // Two triangles for each of the three glyphs, so A starts at triangle 0, V at 2 and H at 4.
    ASSERT_EQ(m->tri_count, 6);
    EXPECT_EQ(m->two_sided, 1);
    const YFontFace* f = current();
    EXPECT_EQ(m->set.textures[0].direct, f->pages[0].texture);
    const float* vtl = m->tris[2].v[0];  // V's first triangle, top-left corner
    const float* htl = m->tris[4].v[0];
    // The condition picks out "S2X10", the one row with an offset, where A starts at 2 * (5 +
    // A.left). An empty style fails on its terminator before index 2 is read.
    EXPECT_FLOAT_EQ(m->tris[0].v[0][0], r.scale * (r.style[0] == 'S' && r.style[2] == 'X' ? 5 : 0) +
                                             r.scale * A.left);
    EXPECT_FLOAT_EQ(vtl[0], r.v_tl_x);
    EXPECT_FLOAT_EQ(htl[0], r.h_tl_x);
    EXPECT_FLOAT_EQ(htl[1], r.scale * H.top);
    for (int t = 0; t < 6; ++t)
      for (int k = 0; k < 3; ++k) {
        const float* v = m->tris[t].v[k];
        ASSERT_EQ(v[2], r.z);
        ASSERT_EQ(v[3], 1.0f);  // colour
        ASSERT_EQ(v[8], 0.0f);  // second pair
        ASSERT_EQ(v[9], 0.0f);
        ASSERT_EQ(v[10], 0.0f);  // normal (0, 0, 1)
        ASSERT_EQ(v[11], 0.0f);
        ASSERT_EQ(v[12], 1.0f);
      }
    graphnodeUnref(g);
  }
}

TEST_F(Text, QuadsCarryTheGlyphsCornersAndColours) {
  float size[2];
  graphnode* g = build("Hg", "R0.25G0.5B0.75X7Y9", size);
  ASSERT_NE(g, nullptr);
  const trimesh* m = mesh_of(g->children[0]);
  ASSERT_NE(m, nullptr);
  YFontFace* f = current();
  // The expected kind comes from a style with red alone: the material depends on the text being
  // coloured, not on which colours are set. The style is static so that the returned pointer
  // outlives the lambda.
  EXPECT_EQ(m->set.kind, ytext_style_material([] {
              static YTextStyle s;
              ytext_style_parse("R0.25", &s);
              return &s;
            }()));
  const unsigned char text[] = {'H', 'g'};
  float pen = 0;
  for (int c = 0; c < 2; ++c) {
    const YGlyph* gl = ytext_glyph_lookup(f, text[c]);
    ASSERT_NE(gl, nullptr);
    // Corners TL, TR, BL, BR and the two triangles (TL, TR, BL), (TR, BR, BL).
    const int corners[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (int t = 0; t < 2; ++t)
      for (int k = 0; k < 3; ++k) {
        const int corner = corners[t][k];
        const float* v = m->tris[2 * c + t].v[k];
        // Bit 0 of the corner number means right and bit 1 means bottom, so corner 3 is bottom
        // right. With y pointing up, the bottom edge is the top minus the rows. The scale is 1
        // here, so 7 and 9 are added as written.
        const float cx = pen + ((corner & 1) ? gl->width : 0) + 7 + gl->left;
        const float cy = ((corner & 2) ? -gl->rows : 0) + 9 + gl->top;
        EXPECT_FLOAT_EQ(v[0], cx);
        EXPECT_FLOAT_EQ(v[1], cy);
        EXPECT_EQ(v[3], 0.25f);
        EXPECT_EQ(v[4], 0.5f);
        EXPECT_EQ(v[5], 0.75f);
        EXPECT_EQ(v[6], gl->s[corner]);
        EXPECT_EQ(v[7], gl->t[corner]);
      }
    pen += gl->advance;
  }
  graphnodeUnref(g);
}

TEST_F(Text, MissingCharactersTakeNoSpaceAndEmptyTextsGiveEmptyGroups) {
  Oracle o(bytes_, 24);
  const float lh = std::ceil(o.line_height());
  float size[2];
  graphnode* g = build(std::string("A\nH"), nullptr, size);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(size[0], o.glyph('A').advance + o.glyph('H').advance);
  EXPECT_EQ(mesh_of(g->children[0])->tri_count, 4);
  graphnodeUnref(g);
  // The last text needs its explicit length, or it would end at its first zero byte and repeat the
  // empty case. All three still report one line's height.
  for (const std::string& text : {std::string(), std::string("\x80\x81"), std::string("\0\0", 2)}) {
    g = build(text, nullptr, size);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->child_count, 0);
    EXPECT_EQ(size[0], 0.0f);
    EXPECT_EQ(size[1], lh);
    graphnodeUnref(g);
  }
  // Every byte value in one text; "S0" gives nothing visible and no crash.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // build compares the built and measured sizes with EXPECT_EQ, which a NaN fails even against
  // itself, so a scale of 0 must still give ordinary numbers.
  for (const char* style : {"", "S0", "S-", "s"}) {
    g = build(all, style, size);
    ASSERT_NE(g, nullptr);
    EXPECT_GE(g->child_count, 1);
    graphnodeUnref(g);
  }
}

TEST_F(Text, OneLeafPerPageInPageOrder) {
  ytext_font_set_name(&font_, (std::string(SANS) + "#p8").c_str());
  YFontFace* f = current();
  ASSERT_NE(f, nullptr);
  // Fill page 0 until some printable character lands on page 1.
  int first0 = -1, first1 = -1;
  // Looking a character up also places its glyph on a page, so the loop stops at the first one
  // that lands on page 1. The next loop carries on with the high bytes if the printable range does
  // not fill page 0.
  for (int c = 33; c < 127 && first1 < 0; ++c) {
    const YGlyph* gl = ytext_glyph_lookup(f, static_cast<unsigned char>(c));
    if (!gl) continue;
    if (gl->page == 0 && first0 < 0) first0 = c;
    if (gl->page == 1) first1 = c;
  }
  for (int c = 127; c < 256 && first1 < 0; ++c) {
    const YGlyph* gl = ytext_glyph_lookup(f, static_cast<unsigned char>(c));
    if (gl && gl->page == 1) first1 = c;
  }
  ASSERT_GE(first0, 0);
  ASSERT_GE(first1, 0);
  EXPECT_EQ(f->pages[0].height, 32);
  // The second text starts with the character from page 1, yet its leaves must still come out as
  // page 0, then page 1.
  for (const std::string& text : {std::string{char(first0), char(first1)},
                                  std::string{char(first1), char(first0)}}) {
    float size[2];
    graphnode* g = build(text, nullptr, size);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->child_count, 2);
    for (int i = 0; i < 2; ++i) {
      const trimesh* m = mesh_of(g->children[i]);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->tri_count, 2);
      EXPECT_EQ(m->set.textures[0].direct, f->pages[i].texture) << "page order";
      // The group is the leaf's only holder, so dropping the group is enough to release it.
      EXPECT_EQ(graphnodeRefCount(g->children[i]), 1);
    }
    graphnodeUnref(g);
  }
}

TEST_F(Text, TextOutlivesItsFace) {
  float size[2];
  graphnode* g = build("Hg", nullptr, size);
  ASSERT_NE(g, nullptr);
  YFontFace* f = current();
  YTexture* page = f->pages[0].texture;
  EXPECT_EQ(page->refcount, 2);  // the face's and the mesh's
  const GLuint name = page->gl_name;
  // TearDown releases the same font again, so a second release has to be harmless. The page
  // pointer stays usable below only because the mesh still holds a reference.
  ytext_font_release(&font_);  // the face goes; the mesh keeps the page
  EXPECT_EQ(page->refcount, 1);
  EXPECT_EQ(mesh_of(g->children[0])->set.textures[0].direct->gl_name, name);
  // Clears the log so that the count below covers only what freeing the text does; the exact call
  // must appear once.
  fakegl::clear_calls();
  graphnodeUnref(g);
  graphnodeDestroyPending();
  EXPECT_EQ(std::count(fakegl::state().calls.begin(), fakegl::state().calls.end(),
                       "glDeleteTextures(1, {" + std::to_string(name) + "})"),
            1);
}

TEST_F(Text, FailuresBuildNothing) {
  const int32_t nodes = yhandle_live_count(YHANDLE_GRAPHNODE);
  // Values no real measurement gives, so that the checks at the end can tell that a failed call
  // left size alone.
  float size[2] = {-7, -7};
  graphnode* g = nullptr;
  YFont unnamed;
  ytext_font_init(&unnamed);
  EXPECT_EQ(YStringGraph(&unnamed, "A", 1, nullptr, size, &g), 0);
  EXPECT_EQ(YStringGraph(&unnamed, "A", 1, nullptr, size, nullptr), 0);
  EXPECT_EQ(YStringGraph(nullptr, "A", 1, nullptr, size, &g), 0);
  const std::string good = bytes_;
  const std::pair<const char*, std::string> bad[] = {
      {"missing.ttf", ""}, {"empty.ttf", ""}, {"random.ttf", std::string(5000, '\x5a')},
      {"cut.ttf", good.substr(0, 300000)}};
  for (const auto& b : bad) {
    // The missing and the empty file carry the same empty string, so the name decides which one is
    // written.
    if (strcmp(b.first, "missing.ttf") != 0) fixture_.write(b.first, b.second);
    YFont f;
    ytext_font_init(&f);
    ytext_font_set_name(&f, b.first);
    EXPECT_EQ(YStringGraph(&f, "A", 1, nullptr, size, &g), 0) << b.first;
    EXPECT_EQ(YStringGraph(&f, "A", 1, nullptr, size, nullptr), 0) << b.first;
    ytext_font_release(&f);
  }
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(size[0], -7.0f);
  EXPECT_EQ(size[1], -7.0f);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), nodes);
  EXPECT_TRUE(fixture_unmounts());
  ASSERT_TRUE(PHYSFS_mount(fixture_.path().c_str(), nullptr, 1));
}

TEST_F(Text, ALongTextBuildsOneMeshPerPage) {
  std::string text;
  // Cycles through the 95 codes from 32 to 126 until the text is 1048576 bytes long; i = 95 starts
  // again at the space.
  for (size_t i = 0; text.size() < (1u << 20); ++i) text.push_back(static_cast<char>(32 + i % 95));
  float size[2];
  graphnode* g = nullptr;
  ASSERT_TRUE(YStringGraph(&font_, text.data(), text.size(), "", size, &g));
  size_t tris = 0;
  for (int i = 0; i < g->child_count; ++i) tris += static_cast<size_t>(mesh_of(g->children[i])->tri_count);
  size_t spaces_and_glyphs = 0;
  YFontFace* f = current();
  // Counts the characters that have a glyph record. A space counts as well, since it too gets two
  // triangles although nothing of it shows.
  for (unsigned char c : text) spaces_and_glyphs += ytext_glyph_lookup(f, c) ? 1 : 0;
  EXPECT_EQ(tris, 2 * spaces_and_glyphs);
  graphnodeUnref(g);
}

}  // namespace
