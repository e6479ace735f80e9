// Faces in a named cache, glyphs rendered once per face and packed on shelves into glyph
// pages, and the font handles that hold references to cache entries.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include "../render/gl_tex_tools.h"
#include "yflags.h"
#include "yhandles.h"
#include "ytext.h"
#include "ytexture.h"

namespace {

// Turns names such as "fonts/DejaVuSans.ttf#p24s" into FreeType faces held in one shared cache,
// and character codes into glyphs drawn once and packed into texture pages. ytext_init must come
// before any name is set. A font handle then holds a counted cache entry, which ytext_face_fetch
// resolves to a face, with ytext_face_load as the cache's loader. ytext_glyph_lookup asks the
// face's own map first, and on a miss renders, converts to coverage, places and uploads the glyph.
// A face owns its glyphs and one reference to each page texture, so a texture can outlive the face
// if something else holds it.
constexpr int32_t FACE_BUDGET = 102400;
// Flat charge per face, whatever its pages take: 184 faces come to 102304, and one more passes
// FACE_BUDGET.
constexpr int32_t FACE_COST = 556;
constexpr int32_t PAGE_WIDTH = 256;
constexpr size_t PATH_LIMIT = 100;

FT_Memory g_memory = nullptr;
FT_Library g_library = nullptr;
YHashCache g_faces;
bool g_faces_live = false;

// Stands for every character without a usable glyph. It is recognised by its address, so it must
// never be freed or written to, although missing() casts the const away to store it in the glyph
// map.
const YGlyph g_missing = {};

YGlyph* missing() { return const_cast<YGlyph*>(&g_missing); }

struct FaceOptions {
  float sizepix;
  int32_t smooth;
};

const YFlagDef kFaceFlags[] = {
    {'p', YFLAG_FLOAT, static_cast<int32_t>(offsetof(FaceOptions, sizepix)), "sizepix"},
    {'s', YFLAG_BOOL, static_cast<int32_t>(offsetof(FaceOptions, smooth)), "smooth"},
    {0, YFLAG_END, 0, nullptr},
};

// FT_Done_Face still closes the stream, so the stream's memory is freed after it.
void close_face(FT_Face face, FT_Stream stream) {
  FT_Done_Face(face);
  free(stream);
}

// Appends an empty page and returns 0 on failure, leaving page_count as it was. Growing may move
// the pages array, so a YGlyphPage reference taken earlier is no longer valid after this call.
int add_page(YFontFace* f, int32_t height) {
  if (f->page_count == f->page_capacity) {
    const int32_t cap = f->page_capacity + f->page_step;
    void* grown = realloc(f->pages, sizeof(YGlyphPage) * static_cast<size_t>(cap));
    if (!grown) return 0;
    f->pages = static_cast<YGlyphPage*>(grown);
    f->page_capacity = cap;
  }
  YTexture* tex = texture_new();
  if (!tex) return 0;
  const int smooth = f->smooth ? 1 : 0;
  *tex = yCreateTexture(0, smooth, smooth, 1, 0, smooth ? 3 : 0, PAGE_WIDTH, height);
  // Set after the assignment above, which overwrites the whole struct. This one reference is the
  // face's, dropped in ytext_face_free.
  tex->refcount = 1;
  tex->loaded = 0;
  YGlyphPage& p = f->pages[f->page_count++];
  p.width = PAGE_WIDTH;
  p.height = height;
  p.texture = tex;
  // Column 0 and row 0 stay empty, so the first glyph lands at (1, 1).
  p.remaining = PAGE_WIDTH - 1;
  p.shelf_top = 1;
  p.shelf_height = 0;
  static unsigned char strip[PAGE_WIDTH * 16 * 2];
  // The static strip starts zeroed and is filled once, with pairs of 255 and coverage 0. Empty
  // texels thus differ from glyph texels only in coverage, and filtering across a glyph's edge
  // does not darken its colour.
  if (strip[0] != 255)
    for (size_t i = 0; i < sizeof(strip); i += 2) strip[i] = 255;
  // Relies on the height being a multiple of 16, which holds for the powers of two from 32 to 256
  // used here.
  for (int32_t row = 0; row < height; row += 16)
    yUploadTexture(tex, 1, 1, 0, 0, row, PAGE_WIDTH, 16, strip);
  return 1;
}

}  // namespace

// ---- library and cache ----

int ytext_init() {
  g_memory = ftsystem_new_memory();
  if (!g_memory) return 0;
  if (FT_New_Library(g_memory, &g_library) != 0) {
    g_library = nullptr;
    ftsystem_done_memory(g_memory);
    g_memory = nullptr;
    return 0;
  }
  // A library made by FT_New_Library has no modules, so without this call no font format could be
  // opened.
  FT_Add_Default_Modules(g_library);
  FT_Set_Default_Properties(g_library);
  hashcache_init(&g_faces, FACE_BUDGET, 1, ytext_face_cost, nullptr, ytext_face_free, nullptr,
                 ytext_face_load);
  g_faces_live = true;
  return 1;
}

// Tears down in reverse order: freeing faces needs the library, and the library needs its memory
// object. Font handles must be released before this, since releasing them uses the cache.
int ytext_shutdown() {
  if (g_faces_live) hashcache_destroy(&g_faces);
  g_faces_live = false;
  FT_Error err = 0;
  if (g_library) err = FT_Done_Library(g_library);
  g_library = nullptr;
  ftsystem_done_memory(g_memory);
  g_memory = nullptr;
  return err == 0 ? 1 : 0;
}

YHashCache* ytext_face_cache() { return &g_faces; }
FT_Library ytext_library() { return g_library; }

// ---- fonts ----

void ytext_font_init(YFont* font) { font->entry = nullptr; }

void ytext_font_set_name(YFont* font, const char* name) {
  const std::string copy(name ? name : "");  // the name may be the held entry's own
  ytext_font_release(font);
  if (!name || !g_faces_live) return;
  font->entry = hashcache_get(&g_faces, copy.c_str());
}

void ytext_font_copy(YFont* font, const YFont* other) {
  YHashCacheEntry* e = other ? other->entry : nullptr;
  // The new reference is taken before the old one is dropped, so copying a font onto itself cannot
  // lose the last reference.
  if (e) hashcache_addref(&g_faces, e);
  ytext_font_release(font);
  font->entry = e;
}

void ytext_font_release(YFont* font) {
  if (font->entry) hashcache_release(&g_faces, font->entry);
  font->entry = nullptr;
}

YFont* ytext_font_new() {
  YFont* font = static_cast<YFont*>(malloc(sizeof(YFont)));
  if (!font) return nullptr;
  ytext_font_init(font);
  yhandle_register(font, YHANDLE_FONT);
  return font;
}

void ytext_font_delete(YFont* font) {
  if (!font) return;
  ytext_font_release(font);
  yhandle_unregister(font);
  free(font);
}

// ---- faces ----

YFontFace* ytext_face_fetch(YHashCache* cache, YHashCacheEntry* entry, int* mask) {
  return static_cast<YFontFace*>(hashcache_fetch(cache, entry, mask));
}

int32_t ytext_face_cost(void*) { return FACE_COST; }

void* ytext_face_load(const char* name) {
  if (!g_library || !name) return nullptr;
  FaceOptions opts = {8.0f, 0};
  std::string path;
  if (const char* hash = strchr(name, '#')) {
    flagparse_parse(hash + 1, kFaceFlags, &opts);
    path.assign(name, std::min(static_cast<size_t>(hash - name), PATH_LIMIT));
  } else {
    path = name;
  }
  // The 26.6 size must be a finite value inside FreeType's range.
  const double s64 = static_cast<double>(opts.sizepix) * 64.0;
  // Casting a double outside this range to an integer would be undefined. The limit is a size of
  // 33554432, which is 2^31 / 64.
  if (!std::isfinite(s64) || s64 >= 2147483648.0 || s64 <= -2147483648.0) return nullptr;

  FT_Face face = nullptr;
  FT_Stream stream = nullptr;
  if (ftsystem_open_face(g_library, path.c_str(), &face, &stream) != 0) return nullptr;
  if (!FT_IS_SCALABLE(face)) {
    close_face(face, stream);
    return nullptr;
  }
  const FT_F26Dot6 s = static_cast<FT_F26Dot6>(s64);
  // The size counts as points at 96 dpi: p24 gives 1536 units of 1/64, or 24 * 96 / 72 = 32 pixels
  // per em.
  if (FT_Set_Char_Size(face, s, s, 96, 96) != 0) {
    close_face(face, stream);
    return nullptr;
  }
  YFontFace* f = static_cast<YFontFace*>(calloc(1, sizeof(YFontFace)));
  if (!f) {
    close_face(face, stream);
    return nullptr;
  }
  f->face = face;
  f->stream = stream;
  f->smooth = opts.smooth ? 1 : 0;
  f->sizepix = opts.sizepix;
  f->line_height =
      static_cast<float>(FT_MulFix(face->height, face->size->metrics.y_scale)) / 64.0f;
  f->kerning = FT_HAS_KERNING(face) ? 1 : 0;
  strmap_init(&f->glyphs);
  // Must be above zero, or add_page would compute a capacity that never grows.
  f->page_step = 1;
  return f;
}

void ytext_face_free(void* p) {
  YFontFace* f = static_cast<YFontFace*>(p);
  if (!f) return;
  strmap_free_values(&f->glyphs, ytext_glyph_free);
  for (int32_t i = 0; i < f->page_count; ++i) texture_unref(f->pages[i].texture);
  free(f->pages);
  close_face(f->face, f->stream);
  free(f);
}

// ---- glyphs ----

const YGlyph* ytext_missing_glyph() { return &g_missing; }

void ytext_glyph_free(void* g) {
  if (g && g != &g_missing) free(g);
}

// Writes the code as base-64 digits, lowest first, each shifted to 32..95 so that no digit is a
// terminating zero. 'H' is 72, giving 8 and 1, so the key is "(!". Code 0 still yields one digit,
// and 255 needs two, so three bytes suffice.
void ytext_glyph_key(unsigned char code, char key[3]) {
  int n = 0;
  unsigned v = code;
  do {
    key[n++] = static_cast<char>(32 + (v & 63));
    v >>= 6;
  } while (v);
  key[n] = 0;
}

// Height of a face's first page: about a ninth of the squared size, rounded up to a power of two
// within 32..256. The float ninth lies slightly above 1/9, so size 24 needs 65 rather than 64 rows
// and gets 128.
int32_t ytext_page_height(float sizepix) {
  const double need = std::ceil(static_cast<double>(sizepix) * static_cast<double>(sizepix) *
                                static_cast<double>(1.0f / 9.0f));
  double h = 1.0;
  while (h < need && h < 256.0) h *= 2.0;
  if (h < 32.0) h = 32.0;
  if (h > 256.0) h = 256.0;
  return static_cast<int32_t>(h);
}

// Writes width * rows bytes, top row first without padding, and returns 0 for other pixel formats.
// With a negative pitch the bottom row is stored first, so rows are read in reverse.
int ytext_bitmap_coverage(const FT_Bitmap* bm, unsigned char* out) {
  const size_t w = bm->width, rows = bm->rows;
  const bool mono = bm->pixel_mode == FT_PIXEL_MODE_MONO;
  if (!mono && !(bm->pixel_mode == FT_PIXEL_MODE_GRAY && bm->num_grays == 256)) return 0;
  const ptrdiff_t pitch = bm->pitch < 0 ? -static_cast<ptrdiff_t>(bm->pitch) : bm->pitch;
  for (size_t r = 0; r < rows; ++r) {
    const size_t stored = bm->pitch < 0 ? rows - 1 - r : r;
    const unsigned char* src = bm->buffer + static_cast<ptrdiff_t>(stored) * pitch;
    unsigned char* dst = out + r * w;
    if (mono) {
      // The highest bit is the leftmost pixel: column 10 is bit 0x20 of byte 1.
      for (size_t c = 0; c < w; ++c) dst[c] = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
    } else {
      memcpy(dst, src, w);
    }
  }
  return 1;
}

// Fills shelves left to right on the last page only, keeping a spare column and row after each
// glyph. A 20 by 24 glyph on a fresh page takes x = 1 and leaves 234 columns, so the next starts
// at x = 22.
int ytext_atlas_place(YFontFace* f, YGlyph* g, float left, float top, int32_t w, int32_t h,
                      const unsigned char* coverage) {
  // Width may reach 255 and height 254. At width 255 remaining ends at -1, which sends the next
  // glyph to a new shelf.
  if (w < 0 || h < 0 || w + 1 > PAGE_WIDTH || h + 1 > PAGE_WIDTH - 1) return 0;
  if (f->page_count == 0 && !add_page(f, ytext_page_height(f->sizepix))) return 0;
  for (int round = 0; round < 2; ++round) {
    YGlyphPage& p = f->pages[f->page_count - 1];
    if (p.remaining < w + 1) {
      p.shelf_top += p.shelf_height;
      p.shelf_height = 0;
      p.remaining = p.width - 1;
    }
    if (p.height - p.shelf_top >= h + 1) {
      // The open shelf is the lowest one, so it can still grow for a taller glyph.
      if (p.shelf_height < h + 1) p.shelf_height = h + 1;
      const int32_t x = p.width - p.remaining, y = p.shelf_top;
      g->page = f->page_count - 1;
      g->x = x;
      g->y = y;
      g->width = w;
      g->rows = h;
      g->left = left;
      g->top = top;
      const float s0 = static_cast<float>(x) / p.width, s1 = static_cast<float>(x + w) / p.width;
      const float t0 = static_cast<float>(y) / p.height, t1 = static_cast<float>(y + h) / p.height;
      g->s[0] = s0, g->s[1] = s1, g->s[2] = s0, g->s[3] = s1;
      g->t[0] = t0, g->t[1] = t0, g->t[2] = t1, g->t[3] = t1;
      // Blank glyphs such as a space get a place but have nothing to upload.
      if (w > 0 && h > 0) {
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        std::vector<unsigned char> la(n * 2);
        for (size_t i = 0; i < n; ++i) {
          la[2 * i] = 255;
          la[2 * i + 1] = coverage[i];
        }
        yUploadTexture(p.texture, 1, 1, 0, x, y, w, h, la.data());
      }
      p.remaining -= w + 1;
      return 1;
    }
    // A new page is 256 high and takes any size accepted above, so a second round is enough.
    if (round == 1 || !add_page(f, PAGE_WIDTH)) return 0;
  }
  return 0;
}

YGlyph* ytext_glyph_load(YFontFace* f, unsigned char code) {
  FT_Face face = f->face;
  const FT_UInt index = FT_Get_Char_Index(face, code);
  if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return missing();
  FT_GlyphSlot slot = face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Too large to place: skip rendering (a bitmap is never smaller than the control box).
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    // The box is in 1/64 pixel, so the limit is 256 pixels.
    if (box.xMax - box.xMin >= PAGE_WIDTH * 64 || box.yMax - box.yMin >= PAGE_WIDTH * 64)
      return nullptr;
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return missing();
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.width + 1 > static_cast<unsigned>(PAGE_WIDTH) ||
      bm.rows + 1 > static_cast<unsigned>(PAGE_WIDTH - 1))
    return nullptr;
  std::vector<unsigned char> coverage(static_cast<size_t>(bm.width) * bm.rows);
  if (!ytext_bitmap_coverage(&bm, coverage.data())) return missing();
  YGlyph* g = static_cast<YGlyph*>(calloc(1, sizeof(YGlyph)));
  if (!g) return nullptr;
  // The advance is in 1/64 pixel, the linear one in 16.16 fixed point.
  g->advance = static_cast<float>(slot->advance.x) / 64.0f;
  g->linear_advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
  if (!ytext_atlas_place(f, g, static_cast<float>(slot->bitmap_left),
                         static_cast<float>(slot->bitmap_top), static_cast<int32_t>(bm.width),
                         static_cast<int32_t>(bm.rows), coverage.data())) {
    free(g);
    return nullptr;
  }
  return g;
}

// Returns null when there is nothing to draw. Failures are stored as the missing glyph, because a
// null from the map means the code was not tried yet. The result belongs to the face and dies with
// it.
const YGlyph* ytext_glyph_lookup(YFontFace* f, unsigned char code) {
  char key[3];
  ytext_glyph_key(code, key);
  YGlyph* g = static_cast<YGlyph*>(strmap_get(&f->glyphs, key));
  if (!g) {
    g = ytext_glyph_load(f, code);
    if (!g) g = missing();  // remembered, so it is not rendered again
    strmap_set(&f->glyphs, g, key);
  }
  return g == &g_missing ? nullptr : g;
}
