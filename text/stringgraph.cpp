// Lines of text as graph nodes: one two-sided triangle mesh per glyph page under a NOP group,
// two triangles per character, with the material and placement of a style string.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "graphnode.h"
#include "makegraph.h"
#include "trimesh.h"
#include "yflags.h"
#include "ytext.h"
#include "ytrimesh.h"

// Three vertices of 13 floats each, the layout that write_vertex fills by index.
static_assert(sizeof(trimeshtri) == 156, "39 floats");

namespace {

#define STYLE_FIELD(key, type, field) \
  { key, type, static_cast<int32_t>(offsetof(YTextStyle, field)), #field }

// Keys are case-sensitive: 's' is subpixel but 'S' is scale, 'r' is row spacing but 'R' is red.
// Each type must match its field, which is reached by byte offset.
const YFlagDef kStyleFlags[] = {
    STYLE_FIELD('u', YFLAG_BOOL, underline),    STYLE_FIELD('e', YFLAG_BOOL, sharpedge),
    STYLE_FIELD('s', YFLAG_BOOL, subpixel),     STYLE_FIELD('k', YFLAG_BOOL, kern),
    STYLE_FIELD('l', YFLAG_BOOL, lit),          STYLE_FIELD('C', YFLAG_BOOL, coloured),
    STYLE_FIELD('b', YFLAG_BOOL, bounded),      STYLE_FIELD('h', YFLAG_BOOL, halfbright),
    STYLE_FIELD('R', YFLAG_FLOAT, red),         STYLE_FIELD('G', YFLAG_FLOAT, green),
    STYLE_FIELD('B', YFLAG_FLOAT, blue),        STYLE_FIELD('S', YFLAG_FLOAT, scale),
    STYLE_FIELD('c', YFLAG_FLOAT, charspacing), STYLE_FIELD('r', YFLAG_FLOAT, rowspacing),
    STYLE_FIELD('X', YFLAG_FLOAT, x),           STYLE_FIELD('Y', YFLAG_FLOAT, y),
    STYLE_FIELD('Z', YFLAG_FLOAT, z),           {0, YFLAG_END, 0, nullptr},
};

#undef STYLE_FIELD

// Material rows by (sharpedge, coloured, lit).
constexpr int32_t MAT_HOLETEX = 8, MAT_UNLITHOLETEX = 18, MAT_HOLEEMIT = 16;
constexpr int32_t MAT_ALPHATEX = 6, MAT_UNLITALPHATEX = 17, MAT_ALPHAEMIT = 15;

// The one pen step of building and measuring.
inline float pen_step(float pen, const YGlyph* g, const YTextStyle& st) {
  pen += st.subpixel ? g->linear_advance : g->advance;
  return pen + st.charspacing;
}

// Gives the size of one line, with the pen still unscaled. At scale 1.5, a pen of 30 and a line
// height of 13 give a width of 45 and a height of 19.5, rounded up to 20 unless subpixel is set.
void write_size(const YFontFace* f, const YTextStyle& st, float pen, float* size) {
  size[0] = st.scale * pen;
  const float h = st.scale * (st.rowspacing + f->line_height);
  size[1] = st.subpixel ? h : std::ceil(h);
}

// Vertex layout: position, colour, first pair, second pair, normal.
void write_vertex(float* v, float x, float y, float s, float t, const YTextStyle& st) {
  v[0] = x, v[1] = y, v[2] = st.z;
  v[3] = st.red, v[4] = st.green, v[5] = st.blue;
  v[6] = s, v[7] = t;
  v[8] = 0, v[9] = 0;
  v[10] = 0, v[11] = 0, v[12] = 1;
}

// Adds two triangles without a bounds check, so the caller must have sized tris for them. Kerning
// shifts this quad only and never enters the pen, which keeps built and measured widths equal.
void append_quad(trimesh* m, const YGlyph* g, float pen, float kern_dx, const YTextStyle& st) {
  const float w = static_cast<float>(g->width), h = static_cast<float>(g->rows);
  const float cx[4] = {pen, pen + w, pen, pen + w};  // TL, TR, BL, BR
  const float cy[4] = {0, 0, -h, -h};
  // The triangles share the TR-BL diagonal and both wind clockwise seen from +z; the mesh is
  // marked two-sided.
  const int order[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (const auto& tri : order) {
    trimeshtri& out = m->tris[m->tri_count++];
    for (int k = 0; k < 3; ++k) {
      const int c = tri[k];
      float x = cx[c] + st.x + g->left + kern_dx;
      float y = cy[c] + st.y + g->top;
      // Scaling comes after the offset, which ytext_style_parse has already divided by the scale:
      // X 10 at scale 2 is stored as 5 and lands at 10 again. z is not scaled.
      if (st.scale != 1.0f) x *= st.scale, y *= st.scale;
      write_vertex(out.v[k], x, y, g->s[c], g->t[c], st);
    }
  }
}

void free_meshes(std::vector<trimesh*>& meshes) {
  for (trimesh*& m : meshes) {
    if (m) trimesh_free(m);
    m = nullptr;
  }
}

}  // namespace

void ytext_style_parse(const char* text, YTextStyle* st) {
  *st = YTextStyle{};
  st->kern = 1;
  st->red = st->green = st->blue = st->scale = 1.0f;
  if (text) flagparse_parse(text, kStyleFlags, st);
  // Must run before the coloured test below: halving white gives 0.5, which then selects a
  // coloured material.
  if (st->halfbright) st->red *= 0.5f, st->green *= 0.5f, st->blue *= 0.5f;
  if (st->red != 1.0f || st->green != 1.0f || st->blue != 1.0f || st->lit) st->coloured = 1;
  st->x /= st->scale;
  st->y /= st->scale;
}

// The uncoloured branches need no lit check, because parsing turns coloured on for any lit style.
int32_t ytext_style_material(const YTextStyle* st) {
  if (st->sharpedge) {
    if (st->coloured) return st->lit ? MAT_HOLETEX : MAT_UNLITHOLETEX;
    return MAT_HOLEEMIT;
  }
  if (st->coloured) return st->lit ? MAT_ALPHATEX : MAT_UNLITALPHATEX;
  return MAT_ALPHAEMIT;
}

// Takes one glyph per byte, with no multi-byte decoding. A byte without a glyph adds no width.
int ytext_measure(YFontFace* f, const char* text, size_t len, const YTextStyle* st,
                  float* size) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  float pen = 0;
  for (size_t i = 0; i < len; ++i)
    if (const YGlyph* g = ytext_glyph_lookup(f, bytes[i])) pen = pen_step(pen, g, *st);
  write_size(f, *st, pen, size);
  return 1;
}

// On failure returns 0 with size unwritten and none of its leaves left in the group, whose
// reference stays with the caller.
int ytext_build_graph(YFontFace* f, const char* text, size_t len, const YTextStyle* st,
                      graphnode* group, float* size) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  // First pass: every glyph loaded, characters counted per page.
  std::unique_ptr<const YGlyph*[]> glyphs(new (std::nothrow) const YGlyph*[len ? len : 1]);
  if (!glyphs) return 0;
  // All lookups come before page_count is read, so the counts cover any page that loading a glyph
  // added.
  for (size_t i = 0; i < len; ++i) glyphs[i] = ytext_glyph_lookup(f, bytes[i]);
  std::vector<size_t> counts(static_cast<size_t>(f->page_count), 0);
  for (size_t i = 0; i < len; ++i)
    if (glyphs[i]) ++counts[static_cast<size_t>(glyphs[i]->page)];
  // Two triangles per character must fit a signed 32-bit count.
  for (size_t c : counts)
    if (c > static_cast<size_t>(INT32_MAX / 2)) return 0;

  const int32_t kind = ytext_style_material(st);
  std::vector<trimesh*> meshes(counts.size(), nullptr);
  const FT_Kerning_Mode mode = st->subpixel ? FT_KERNING_UNFITTED : FT_KERNING_DEFAULT;
  float pen = 0;
  for (size_t i = 0; i < len; ++i) {
    const YGlyph* g = glyphs[i];
    if (!g) continue;
    trimesh*& m = meshes[static_cast<size_t>(g->page)];
    // A page gets its mesh at its first character, so unused pages stay null and produce no leaf.
    if (!m) {
      m = trimesh_alloc();
      if (!m) return free_meshes(meshes), 0;
      trimesh_init(m);
      m->two_sided = 1;
      m->set.kind = static_cast<uint8_t>(kind);
      trimesh_set_texture(m, 0, f->pages[g->page].texture);
      // Exactly two triangles for each counted character; the fill loop must skip the same null
      // glyphs as the counting loop, or append_quad would run past the end.
      m->tris = static_cast<trimeshtri*>(
          malloc(counts[static_cast<size_t>(g->page)] * 2 * sizeof(trimeshtri)));
      if (!m->tris) return free_meshes(meshes), 0;
    }
    float kern_dx = 0;
    // The pair uses the preceding byte even when that byte had no glyph.
    if (st->kern && i > 0 && f->kerning) {
      FT_Vector delta = {0, 0};
      FT_Get_Kerning(f->face, FT_Get_Char_Index(f->face, bytes[i - 1]),
                     FT_Get_Char_Index(f->face, bytes[i]), mode, &delta);
      // FreeType returns kerning in 1/64 pixel for both modes, so -96 becomes -1.5.
      if (delta.x != 0) kern_dx = static_cast<float>(delta.x) / 64.0f;
    }
    append_quad(m, g, pen, kern_dx, *st);
    pen = pen_step(pen, g, *st);
  }
  for (trimesh*& m : meshes) {
    if (!m) continue;
    graphnode* leaf = makegraphTrimeshLeaf(m);
    if (!leaf) {
      // Meshes already handed to a leaf are null in the list, so this frees only the rest;
      // unlinking releases the others with their leaves.
      free_meshes(meshes);
      makegraphUnlinkAllChildren(group);
      return 0;
    }
    m = nullptr;  // the leaf owns it
    makegraphLinkChildUnchecked(leaf, group);
    // The link holds its own reference, so dropping the creation reference leaves the group as
    // sole owner.
    graphnodeUnref(leaf);
  }
  write_size(f, *st, pen, size);
  return 1;
}

// A null node asks for the size only and builds no meshes. On success the caller owns the group's
// one reference; on failure neither size nor node is written.
int YStringGraph(YFont* font, const char* text, size_t len, const char* style, float* size,
                 graphnode** node) {
  if (!font || !font->entry) return 0;
  int mask = YHC_LOADED;
  YFontFace* f = ytext_face_fetch(ytext_face_cache(), font->entry, &mask);
  if (!f) return 0;
  YTextStyle st;
  ytext_style_parse(style, &st);
  float out[2];
  if (node) {
    graphnode* group = makegraphNopNode();
    if (!group) return 0;
    if (!ytext_build_graph(f, text, len, &st, group, out)) {
      graphnodeUnref(group);
      return 0;
    }
    *node = group;
  } else {
    ytext_measure(f, text, len, &st, out);
  }
  size[0] = out[0];
  size[1] = out[1];
  return 1;
}
