// Shared set-up of the text tests: the built font archive mounted, a fixture folder for damaged
// fonts, the text system started over the recording fake GL, and a bare-FreeType oracle that
// makes the same calls on the same bytes as the engine.
#pragma once
#include <gtest/gtest.h>
#include <physfs.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "fakegl.h"
#include "gl_init.h"
#include "gl_state.h"
#include "graphnode.h"
#include "imagewriters.h"
#include "texgl.h"
#include "ycore.h"
#include "ymaterial.h"
#include "ytext.h"
#include "ytexture.h"

namespace texttest {

inline const char* font_pak() { return YOLT_PROGRAM_DIR "/resource/font.pak"; }
constexpr const char* SANS = "fonts/DejaVuSans.ttf";

// Every byte of an archive file.
inline std::string vfs_bytes(const char* path) {
  std::string out;
  PHYSFS_File* f = PHYSFS_openRead(path);
  if (!f) return out;
  out.resize(static_cast<size_t>(PHYSFS_fileLength(f)));
  PHYSFS_readBytes(f, &out[0], out.size());
  PHYSFS_close(f);
  return out;
}

struct OracleGlyph {
  unsigned width = 0, rows = 0;
  int left = 0, top = 0;
  float advance = 0, linear = 0;
  std::vector<unsigned char> bytes;  // tightly packed, top row first
};

// Bare FreeType over the font's bytes in memory, sized as the engine sizes it.
class Oracle {
 public:
  Oracle(const std::string& bytes, float size) : bytes_(bytes) {
    ok_ = FT_Init_FreeType(&lib_) == 0 &&
          FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(bytes_.data()),
                             static_cast<FT_Long>(bytes_.size()), 0, &face_) == 0;
    const FT_F26Dot6 s = static_cast<FT_F26Dot6>(size * 64.0);
    ok_ = ok_ && FT_Set_Char_Size(face_, s, s, 96, 96) == 0;
  }
  ~Oracle() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  float line_height() const {
    return static_cast<float>(FT_MulFix(face_->height, face_->size->metrics.y_scale)) / 64.0f;
  }
  OracleGlyph glyph(unsigned char code) const {
    OracleGlyph g;
    const FT_UInt index = FT_Get_Char_Index(face_, code);
    if (!index || FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) ||
        FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL))
      return g;
    const FT_GlyphSlot s = face_->glyph;
    g.width = s->bitmap.width;
    g.rows = s->bitmap.rows;
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    g.advance = static_cast<float>(s->advance.x) / 64.0f;
    g.linear = static_cast<float>(s->linearHoriAdvance) / 65536.0f;
    for (unsigned r = 0; r < g.rows; ++r)
      g.bytes.insert(g.bytes.end(), s->bitmap.buffer + r * s->bitmap.pitch,
                     s->bitmap.buffer + r * s->bitmap.pitch + g.width);
    return g;
  }
  float kerning(unsigned char a, unsigned char b, FT_UInt mode) const {
    FT_Vector d = {0, 0};
    FT_Get_Kerning(face_, FT_Get_Char_Index(face_, a), FT_Get_Char_Index(face_, b), mode, &d);
    return static_cast<float>(d.x) / 64.0f;
  }
  FT_Face face() const { return face_; }

 private:
  std::string bytes_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

// The font archive and a fixture folder mounted, the fake GL table with its upload copies,
// the texture cache, the material table and the text system started.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("FREETYPE_PROPERTIES");
    ASSERT_TRUE(fixture_.ok());
    ASSERT_TRUE(PHYSFS_mount(font_pak(), nullptr, 1)) << font_pak();
    texgl::install();
    gl_state_reset();
    gl_caps = GLCaps();
    gl_caps.multitexture = 1;
    gl_caps.texenvadd = 1;
    gl_caps.aniso = 1;
    gl_texture_units = 4;
    gl_driver_bugs = 0;
    material_build(1, 1);
    texture_init(8000000);
    ASSERT_TRUE(ytext_init());
  }
  void TearDown() override {
    release_fonts();
    graphnodeDestroyPending();
    EXPECT_TRUE(ytext_shutdown());
    texture_shutdown();
    PHYSFS_unmount(font_pak());
    gl_caps = GLCaps();
  }
  // The face of a name through a font handle held by the fixture.
  YFontFace* face(const std::string& name) {
    fonts_.emplace_back();
    YFont& f = fonts_.back();
    ytext_font_init(&f);
    ytext_font_set_name(&f, name.c_str());
    int mask = YHC_LOADED;
    return ytext_face_fetch(ytext_face_cache(), f.entry, &mask);
  }
  void release_fonts() {
    for (YFont& f : fonts_) ytext_font_release(&f);
    fonts_.clear();
  }
  bool fixture_unmounts() { return PHYSFS_unmount(fixture_.path().c_str()) != 0; }

  ytest::MountedDir fixture_;
  std::vector<YFont> fonts_;
};

}  // namespace texttest
