// Text: TrueType faces read from the archive file system, glyphs rendered once per face and
// packed into 256-pixel-wide glyph pages, and lines of text turned into graph nodes (one
// TRIMESH leaf per page under a NOP group) or only measured.
#pragma once
#include <cstddef>
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "yhashcache.h"
#include "ystrmap.h"

struct YTexture;
struct graphnode;

// ---- the font file layer: FreeType's memory and streams over the archive file system ----

// A memory record whose functions are malloc, free and realloc; none when out of memory.
FT_Memory ftsystem_new_memory();
void ftsystem_done_memory(FT_Memory memory);
// Opens the path through the archive file system with the 8192-byte buffer. 0 on success,
// 40 for no record, 1 for a file that cannot be opened or whose length is unknown.
int ftsystem_stream_open(FT_Stream stream, const char* path);
// Seeks to the offset, then reads. A count of 0 returns 0 when the seek succeeded, 1 when it
// failed; otherwise the bytes read (0 when the seek or the read failed).
unsigned long ftsystem_stream_io(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                                 unsigned long count) noexcept;
void ftsystem_stream_close(FT_Stream stream) noexcept;
// A zeroed stream record with a copy of the path in the same block (free with free()).
FT_Stream ftsystem_stream_new(const char* path);
// Opens face 0 of the path through a new stream record. On success *stream holds the record,
// to be freed after FT_Done_Face. On failure nothing stays open or allocated.
FT_Error ftsystem_open_face(FT_Library lib, const char* path, FT_Face* face, FT_Stream* stream);

// Test seams: the n-th allocation from now fails (0 off), and the largest single allocation
// asked of the memory record since the last reset.
void ftsystem_fail_allocation(int32_t n);
size_t ftsystem_largest_allocation();
void ftsystem_reset_largest_allocation();

// ---- faces, glyphs and pages ----

struct YGlyph {
  int32_t page;
  int32_t x, y;  // top-left pixel in the page
  float s[4];    // top-left, top-right, bottom-left, bottom-right
  float t[4];
  int32_t width, rows;
  float left, top;
  float advance;
  float linear_advance;
};

struct YGlyphPage {
  int32_t width;  // always 256
  int32_t height;
  YTexture* texture;  // one reference held
  int32_t remaining;
  int32_t shelf_top;
  int32_t shelf_height;
};

struct YFontFace {
  FT_Face face;
  int32_t kerning;
  int32_t smooth;
  float line_height;
  YStrMap glyphs;  // character key -> YGlyph
  float sizepix;
  int32_t page_count;
  int32_t page_capacity;
  YGlyphPage* pages;
  int32_t page_step;
  FT_Stream stream;  // owned, freed after the face
};

// A counted reference to one face-cache entry, or none.
struct YFont {
  YHashCacheEntry* entry;
};

// Starts FreeType and the face cache; 0 when FreeType cannot start.
int ytext_init();
// Frees every loaded face, then FreeType; 1 when FreeType reported no error.
int ytext_shutdown();
YHashCache* ytext_face_cache();
FT_Library ytext_library();

void ytext_font_init(YFont* font);
void ytext_font_set_name(YFont* font, const char* name);
void ytext_font_copy(YFont* font, const YFont* other);
void ytext_font_release(YFont* font);
// Heap fonts for the script side, registered as live "font" handles while they exist.
YFont* ytext_font_new();
void ytext_font_delete(YFont* font);  // releases, unregisters and frees; none is ignored

YFontFace* ytext_face_fetch(YHashCache* cache, YHashCacheEntry* entry, int* mask);
void* ytext_face_load(const char* name);
void ytext_face_free(void* face);
int32_t ytext_face_cost(void* face);

// The glyph, the missing-glyph sentinel, or none when it cannot be placed.
YGlyph* ytext_glyph_load(YFontFace* face, unsigned char code);
void ytext_glyph_free(void* glyph);
const YGlyph* ytext_missing_glyph();
// The glyph-map key of a code: one or two characters and a terminating zero.
void ytext_glyph_key(unsigned char code, char key[3]);
// The glyph of a code, rendered and stored on first use; none for a code without one.
const YGlyph* ytext_glyph_lookup(YFontFace* face, unsigned char code);

// Height of a face's first page.
int32_t ytext_page_height(float sizepix);
// Coverage bytes (w x rows, tightly packed, top row first) of an 8-bit grey or 1-bit bitmap;
// 0 for any other pixel mode. out holds width x rows bytes.
int ytext_bitmap_coverage(const FT_Bitmap* bitmap, unsigned char* out);
// Places a w x h coverage image on the face's pages; 0 when it cannot be placed.
int ytext_atlas_place(YFontFace* face, YGlyph* glyph, float left, float top, int32_t w,
                      int32_t h, const unsigned char* coverage);

// ---- styles, building and measuring ----

struct YTextStyle {
  int32_t underline;
  int32_t sharpedge;
  int32_t subpixel;
  int32_t kern;
  int32_t lit;
  int32_t coloured;
  int32_t bounded;
  int32_t halfbright;
  float red, green, blue;
  float scale;
  float charspacing;
  float rowspacing;
  float x, y, z;
};

// Defaults, the style string (none allowed), then the derived rules.
void ytext_style_parse(const char* text, YTextStyle* style);
// The material row of a style.
int32_t ytext_style_material(const YTextStyle* style);

// size: width then height. Both return 1, or 0 when out of memory (nothing left built).
int ytext_build_graph(YFontFace* face, const char* text, size_t len, const YTextStyle* style,
                      graphnode* group, float* size);
int ytext_measure(YFontFace* face, const char* text, size_t len, const YTextStyle* style,
                  float* size);

// With a node out: a NOP group holding the text, handed out with its creation reference;
// without: the size only. 0 when the font holds no entry or no face loads (nothing written).
int YStringGraph(YFont* font, const char* text, size_t len, const char* style, float* size,
                 graphnode** node);
