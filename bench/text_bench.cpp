// Text against bare FreeType doing the same work: filling glyph pages, reading a face through
// the archive stream, building warm string graphs (100 and 1000 characters) and measuring.
#include <SDL.h>
#include <physfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "../render/gl_tex_tools.h"
#include "../tests/support/engine_window.h"
#include "bench_ratio.h"
#include "gl_state.h"
#include "graphnode.h"
#include "private_x.h"
#include "ymaterial.h"
#include "ytext.h"
#include "ytexture.h"
#include "ytrimesh.h"

namespace {

// A target is the yolt time over the base time, so 1.3 lets the engine take up to 30 percent
// longer than bare FreeType. The key is the benchmark name without its _base or _yolt ending. The
// macro names its static variable after __LINE__, so two targets cannot share a line.
YOLT_BENCH_TARGET("glyph_fill", 1.3);
YOLT_BENCH_TARGET("font_stream", 1.15);
YOLT_BENCH_TARGET("string_graph_100", 2.0);
YOLT_BENCH_TARGET("measure_100", 1.2);
YOLT_BENCH_TARGET("string_graph_1000", 0.2);  // at least 5 times faster than rendering

constexpr const char* kSans = "fonts/DejaVuSans.ttf";
constexpr const char* kSans24 = "fonts/DejaVuSans.ttf#p24";

// Codes 32 to 126, the 95 characters from space to tilde.
std::string printable() {
  std::string s;
  for (int c = 32; c < 127; ++c) s.push_back(static_cast<char>(c));
  return s;
}

std::string mixed_line(size_t n) {
  // The phrase is 63 characters long and holds pairs such as AV and To that fonts often kern. For
  // n = 100 two copies (126) are cut to 100, for n = 1000 sixteen copies (1008) are cut to 1000.
  const std::string words = "AVery Wavy Tower: the quick brown fox jumps over 13 lazy dogs! ";
  std::string s;
  while (s.size() < n) s += words;
  s.resize(n);
  return s;
}

struct Setup {
  bool ok = false;
  // FT_New_Memory_Face does not copy the font, so these bytes must stay unchanged for as long as a
  // face made from them is open.
  std::string sans_bytes;
  FT_Library lib = nullptr;
  std::string deflated_dir;
};

// The window, the archives, the texture cache and the text system, once.
Setup& setup(benchmark::State& state) {
  static Setup s;
  static bool done = false;
  // Runs ahead of the done check and of the window: SDL must find DISPLAY and SDL_VIDEODRIVER
  // already set, and without a server each benchmark's own state has to be marked as skipped.
  if (!yolt_bench::use_private_x(state)) return s;
  if (done) return s;
  // Set before the work starts, so a failed set-up is not tried again; ok then stays false and
  // ready() skips the later benchmarks too.
  done = true;
  // FreeType reads this variable when a library is initialised, so it has to go before
  // FT_Init_FreeType below.
  unsetenv("FREETYPE_PROPERTIES");
  if (!ytest::open_engine_window(64, 48)) return s;
  if (!PHYSFS_isInit()) PHYSFS_init(nullptr);
  if (!PHYSFS_mount(YOLT_PROGRAM_DIR "/resource/font.pak", nullptr, 1)) return s;
  material_init();
  texture_init(8000000);
  if (!ytext_init()) return s;
  PHYSFS_File* f = PHYSFS_openRead(kSans);
  if (!f) return s;
  s.sans_bytes.resize(static_cast<size_t>(PHYSFS_fileLength(f)));
  PHYSFS_readBytes(f, &s.sans_bytes[0], s.sans_bytes.size());
  PHYSFS_close(f);
  FT_Init_FreeType(&s.lib);
  // The same font in a deflated member, for the figure without a target.
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/yolt-textbench-XXXXXX";
  // mkdtemp writes the final name into templ itself. A failure here or in zip does not clear ok,
  // because only font_stream_deflated opens a path below "deflated".
  if (mkdtemp(&templ[0])) {
    s.deflated_dir = templ;
    FILE* out = fopen((templ + "/DejaVuSans.ttf").c_str(), "wb");
    fwrite(s.sans_bytes.data(), 1, s.sans_bytes.size(), out);
    fclose(out);
    const std::string cmd = "cd '" + templ + "' && zip -q -9 deflated.pak DejaVuSans.ttf";
    if (system(cmd.c_str()) == 0)
      PHYSFS_mount((templ + "/deflated.pak").c_str(), "deflated", 1);
  }
  s.ok = true;
  return s;
}

// Call this first in a benchmark and return on false. After a success, calling setup() again just
// hands back the same Setup.
bool ready(benchmark::State& state) {
  if (!setup(state).ok) {
    state.SkipWithError("no text set-up");
    return false;
  }
  return true;
}

// ---- B1: every printable glyph rendered and packed into fresh pages ----

void upload_la(const FT_Bitmap& bm, int x, int y, std::vector<unsigned char>& buf) {
  // GL by default expects each row to start on a multiple of 4 bytes. A glyph 5 pixels wide has 10
  // bytes per row, padded to 12; one 6 wide has exactly 12.
  const size_t stride = (static_cast<size_t>(bm.width) * 2 + 3) & ~size_t(3);
  buf.assign(stride * bm.rows, 0);
  for (unsigned r = 0; r < bm.rows; ++r)
    for (unsigned c = 0; c < bm.width; ++c) {
      // Luminance is always white and the coverage goes into alpha. The source is stepped by
      // bm.pitch, since FreeType's row length may differ from the width.
      buf[r * stride + 2 * c] = 255;
      buf[r * stride + 2 * c + 1] = bm.buffer[r * bm.pitch + c];
    }
  yglTexSubImage2D(GL_TEXTURE_2D, 0, x, y, static_cast<GLsizei>(bm.width),
                   static_cast<GLsizei>(bm.rows), GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, buf.data());
}

void glyph_fill_base(benchmark::State& state) {
  if (!ready(state)) return;
  Setup& s = setup(state);
  const std::string text = printable();
  // One strip is 256 by 16 texels of two bytes. Only the luminance bytes are set, so the sixteen
  // uploads below clear the page to white with zero alpha.
  std::vector<unsigned char> strip(256 * 16 * 2), buf;
  for (size_t i = 0; i < strip.size(); i += 2) strip[i] = 255;
  for (auto _ : state) {
    FT_Face face;
    FT_New_Memory_Face(s.lib, reinterpret_cast<const FT_Byte*>(s.sans_bytes.data()),
                       static_cast<FT_Long>(s.sans_bytes.size()), 0, &face);
    // Sizes are in 1/64 point: 24 points at 96 dpi are 24 * 96 / 72 = 32 pixels per em.
    FT_Set_Char_Size(face, 24 * 64, 24 * 64, 96, 96);
    GLuint name = 0;
    yglGenTextures(1, &name);
    yActiveTexture(0);
    yBindTexture(0, name);
    yglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                  nullptr);
    for (int row = 0; row < 256; row += 16)
      yglTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, 256, 16, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                       strip.data());
    int x = 1, y = 1, shelf = 0;
    for (unsigned char c : text) {
      FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      const FT_Bitmap& bm = face->glyph->bitmap;
      // Glyphs are packed in shelves with a one-texel gap. At x = 236 a bitmap 20 wide would need
      // 257, so it moves to x = 1 on a new shelf, below the tallest bitmap of the old one.
      if (x + static_cast<int>(bm.width) + 1 > 256) x = 1, y += shelf, shelf = 0;
      if (bm.width && bm.rows) upload_la(bm, x, y, buf);
      x += static_cast<int>(bm.width) + 1;
      if (static_cast<int>(bm.rows) + 1 > shelf) shelf = static_cast<int>(bm.rows) + 1;
    }
    yDeleteTexture(name);
    FT_Done_Face(face);
  }
  // Waits outside the timed loop, so queued GL work does not run on into the next benchmark.
  yglFinish();
}

void glyph_fill_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string text = printable();
  // The font is set up and released within each iteration, as the baseline opens and closes its
  // face. The text is measured but never drawn.
  for (auto _ : state) {
    YFont font;
    ytext_font_init(&font);
    ytext_font_set_name(&font, kSans24);
    int mask = YHC_LOADED;
    YFontFace* f = ytext_face_fetch(ytext_face_cache(), font.entry, &mask);
    YTextStyle st;
    ytext_style_parse(nullptr, &st);
    float size[2];
    ytext_measure(f, text.data(), text.size(), &st, size);
    benchmark::DoNotOptimize(size[0]);
    ytext_font_release(&font);
  }
  yglFinish();
}

// ---- B2: a face read through the archive stream against one in memory ----

void render_all(FT_Face face) {
  // Both sides of the stream comparison share this function, so they differ only in where FreeType
  // gets the font's bytes.
  FT_Set_Char_Size(face, 24 * 64, 24 * 64, 96, 96);
  for (int c = 32; c < 127; ++c) {
    FT_Load_Glyph(face, FT_Get_Char_Index(face, static_cast<FT_ULong>(c)), FT_LOAD_DEFAULT);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
  }
}

void font_stream_base(benchmark::State& state) {
  if (!ready(state)) return;
  Setup& s = setup(state);
  for (auto _ : state) {
    FT_Face face;
    FT_New_Memory_Face(s.lib, reinterpret_cast<const FT_Byte*>(s.sans_bytes.data()),
                       static_cast<FT_Long>(s.sans_bytes.size()), 0, &face);
    render_all(face);
    FT_Done_Face(face);
  }
}

void stream_face(benchmark::State& state, const char* path) {
  if (!ready(state)) return;
  for (auto _ : state) {
    FT_Face face;
    FT_Stream stream;
    if (ftsystem_open_face(ytext_library(), path, &face, &stream) != 0) {
      state.SkipWithError("no face");
      return;
    }
    render_all(face);
    // The face goes first because closing it still uses the stream. FreeType does not free a
    // stream supplied by the caller, so that is done here.
    FT_Done_Face(face);
    free(stream);
  }
}

void font_stream_yolt(benchmark::State& state) { stream_face(state, kSans); }
// A figure without a target: the same through a deflated member.
void font_stream_deflated(benchmark::State& state) {
  stream_face(state, "deflated/DejaVuSans.ttf");
}

// ---- B3 and the 1000-character case: warm string graphs ----

YFont& warm_font() {
  // Held for the rest of the program and never released here, so later benchmarks find its glyphs
  // ready. Call it only after ready() has succeeded.
  static YFont font;
  static bool done = false;
  if (!done) {
    done = true;
    ytext_font_init(&font);
    ytext_font_set_name(&font, kSans24);
    float size[2];
    std::string all;
    // All 256 byte values, zero included, which works because the length is passed along. No graph
    // is asked for.
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    YStringGraph(&font, all.data(), all.size(), nullptr, size, nullptr);
  }
  return font;
}

YFontFace* warm_face() {
  int mask = YHC_LOADED;
  return ytext_face_fetch(ytext_face_cache(), warm_font().entry, &mask);
}

void string_graph_base_n(benchmark::State& state, size_t n) {
  if (!ready(state)) return;
  YFontFace* f = warm_face();
  const YGlyph* glyphs[256];
  // Looked up before timing starts, so the loop pays only for an array index. Characters without a
  // glyph stay null and are skipped.
  for (int c = 0; c < 256; ++c) glyphs[c] = ytext_glyph_lookup(f, static_cast<unsigned char>(c));
  const std::string line = mixed_line(n);
  std::vector<float> out;
  // Six vertices of 13 floats per character, 7800 floats for 100 characters. clear() keeps the
  // capacity, so the timed loop does not allocate for them.
  out.reserve(line.size() * 6 * 13);
  for (auto _ : state) {
    out.clear();
    float pen = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      const YGlyph* g = glyphs[c];
      if (!g) continue;
      float dx = 0;
      if (i > 0) {
        FT_Vector d;
        FT_Get_Kerning(f->face, FT_Get_Char_Index(f->face, static_cast<unsigned char>(line[i - 1])),
                       FT_Get_Char_Index(f->face, c), FT_KERNING_DEFAULT, &d);
        // Kerning comes in 1/64 pixel: -64 moves the glyph one pixel left.
        dx = static_cast<float>(d.x) / 64.0f;
      }
      for (int v = 0; v < 6; ++v) {
        // The vertices take corners 0, 1, 2 and 1, 3, 2, two triangles making one quad. Bit 0 of a
        // corner picks the right edge, bit 1 the lower one.
        const int corner = (v == 0) ? 0 : (v == 1 || v == 3) ? 1 : (v == 4) ? 3 : 2;
        const float vx[13] = {pen + ((corner & 1) ? g->width : 0) + g->left + dx,
                              ((corner & 2) ? -g->rows : 0) + g->top, 0, 1, 1, 1,
                              g->s[corner], g->t[corner], 0, 0, 0, 0, 1};
        out.insert(out.end(), vx, vx + 13);
      }
      pen += g->advance;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void string_graph_yolt_n(benchmark::State& state, size_t n) {
  if (!ready(state)) return;
  YFont& font = warm_font();
  const std::string line = mixed_line(n);
  for (auto _ : state) {
    float size[2];
    graphnode* g = nullptr;
    YStringGraph(&font, line.data(), line.size(), nullptr, size, &g);
    // Dropping the graph is part of the timed work, and keeps graphs from piling up over the
    // iterations.
    graphnodeUnref(g);
    graphnodeDestroyPending();
  }
}

void string_graph_100_base(benchmark::State& state) { string_graph_base_n(state, 100); }
void string_graph_100_yolt(benchmark::State& state) { string_graph_yolt_n(state, 100); }

// Against rendering the same 1000 characters with bare FreeType: the point of the cache.
void string_graph_1000_base(benchmark::State& state) {
  if (!ready(state)) return;
  Setup& s = setup(state);
  // Unlike in glyph_fill_base, the face is opened once, outside the timing. Repeated characters
  // are rendered anew each time, and nothing is laid out or uploaded.
  FT_Face face;
  FT_New_Memory_Face(s.lib, reinterpret_cast<const FT_Byte*>(s.sans_bytes.data()),
                     static_cast<FT_Long>(s.sans_bytes.size()), 0, &face);
  FT_Set_Char_Size(face, 24 * 64, 24 * 64, 96, 96);
  const std::string line = mixed_line(1000);
  for (auto _ : state) {
    for (unsigned char c : line) {
      FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    }
    benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
  }
  FT_Done_Face(face);
}
void string_graph_1000_yolt(benchmark::State& state) { string_graph_yolt_n(state, 1000); }

// ---- B4: warm measuring ----

void measure_100_base(benchmark::State& state) {
  if (!ready(state)) return;
  YFontFace* f = warm_face();
  std::unordered_map<std::string, const YGlyph*> map;
  for (int c = 0; c < 256; ++c) {
    char key[3];
    ytext_glyph_key(static_cast<unsigned char>(c), key);
    map[key] = ytext_glyph_lookup(f, static_cast<unsigned char>(c));
  }
  const std::string line = mixed_line(100);
  for (auto _ : state) {
    float pen = 0;
    for (unsigned char c : line) {
      char key[3];
      ytext_glyph_key(c, key);
      // The map holds the key of every byte value, so find always succeeds. Its value may still be
      // null, hence the check below. Each lookup also builds a std::string from key.
      const YGlyph* g = map.find(key)->second;
      if (g) pen = pen + g->advance + 0.0f;
    }
    benchmark::DoNotOptimize(pen);
  }
}

void measure_100_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  YFontFace* f = warm_face();
  const std::string line = mixed_line(100);
  // Parsed once before the loop, so only the measuring is timed.
  YTextStyle st;
  ytext_style_parse(nullptr, &st);
  for (auto _ : state) {
    float size[2];
    ytext_measure(f, line.data(), line.size(), &st, size);
    benchmark::DoNotOptimize(size[0]);
  }
}

}  // namespace

// Benchmarks run in the order registered. glyph_fill_yolt comes before those that call warm_font,
// which from then on holds the same kSans24 font.
BENCHMARK(glyph_fill_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(glyph_fill_yolt)->Unit(benchmark::kMicrosecond);
BENCHMARK(font_stream_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(font_stream_yolt)->Unit(benchmark::kMicrosecond);
// Runs exactly three iterations. Its name ends in neither _base nor _yolt, so it forms no pair.
BENCHMARK(font_stream_deflated)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(string_graph_100_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(string_graph_100_yolt)->Unit(benchmark::kMicrosecond);
BENCHMARK(string_graph_1000_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(string_graph_1000_yolt)->Unit(benchmark::kMicrosecond);
BENCHMARK(measure_100_base);
BENCHMARK(measure_100_yolt);
