// Glyph pages on a real GL context (Mesa under a private Xvfb): texels read back against bare
// FreeType's bitmaps, the filters of smooth and plain faces, and pages deleted with the text.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_window.h"
#include "gl_tex_tools.h"
#include "graphnode.h"
#include "texttest.h"
#include "xvfb.h"
#include "ycore.h"

namespace {

using texttest::Oracle;
using texttest::SANS;

// One X server serves the whole suite, while each test opens its own window and starts its own
// material, texture and text layers.
class RealPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ytest::Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // FreeType reads this variable when a library is created, and it can change how glyphs are
    // rendered, which would upset the byte comparison.
    unsetenv("FREETYPE_PROPERTIES");
    ASSERT_TRUE(server_->ok()) << server_->error();
    ASSERT_TRUE(dir_.ok());
    server_->use();
    ASSERT_EQ(ytest::open_engine_window(64, 48), 1);
    ytest::pin_gl_driver();
    ASSERT_TRUE(PHYSFS_mount(texttest::font_pak(), nullptr, 1));
    material_init();
    texture_init(8000000);
    ASSERT_TRUE(ytext_init());
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      // Pending graph nodes can still hold page textures, so they go before the text and texture
      // layers. SDL_Quit comes last because deleting textures needs the GL context.
      graphnodeDestroyPending();
      ytext_shutdown();
      texture_shutdown();
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      PHYSFS_unmount(texttest::font_pak());
    }
    SDL_Quit();
  }
  static std::unique_ptr<ytest::Xvfb> server_;
  ytest::MountedDir dir_;
  // Set as the last step of SetUp, so that TearDown skips the engine's shutdown when an earlier
  // assertion ended the start-up.
  bool started_ = false;
};
std::unique_ptr<ytest::Xvfb> RealPages::server_;

GLint tex_int(GLenum pname) {
  // Stays -1 if the query fails, which matches none of the values expected here. The query reads
  // the texture bound to the active unit.
  GLint v = -1;
  glGetTexParameteriv(GL_TEXTURE_2D, pname, &v);
  return v;
}

TEST_F(RealPages, TexelsAreFreeTypesCoverage) {
  const std::string bytes = texttest::vfs_bytes(SANS);
  Oracle o(bytes, 24);
  ASSERT_TRUE(o.ok());
  for (const char* opts : {"#p24", "#p24s"}) {
    SCOPED_TRACE(opts);
    // Index 4 is the s of "#p24s" and the terminator of "#p24".
    const bool smooth = opts[4] == 's';
    YFont font;
    ytext_font_init(&font);
    ytext_font_set_name(&font, (std::string(SANS) + opts).c_str());
    float size[2];
    graphnode* g = nullptr;
    ASSERT_TRUE(YStringGraph(&font, "Hg", 2, nullptr, size, &g));
    int mask = YHC_LOADED;
    YFontFace* f = ytext_face_fetch(ytext_face_cache(), font.entry, &mask);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->page_count, 1);
    const YGlyphPage& page = f->pages[0];
    // Also guards the read-back: glGetTexImage writes the whole level, so px must hold all 256 by
    // 128 texels of 4 bytes.
    ASSERT_EQ(page.height, 128);
    yActiveTexture(0);
    yBindTexture(0, page.texture->gl_name);
    std::vector<unsigned char> px(256u * 128u * 4u);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(tex_int(GL_TEXTURE_MIN_FILTER), smooth ? GL_LINEAR : GL_NEAREST);
    EXPECT_EQ(tex_int(GL_TEXTURE_MAG_FILTER), smooth ? GL_LINEAR : GL_NEAREST);
    EXPECT_EQ(tex_int(GL_TEXTURE_WRAP_S), GL_CLAMP);
    EXPECT_EQ(tex_int(GL_TEXTURE_WRAP_T), GL_CLAMP);
    if (gl_caps.aniso) {
      GLfloat aniso = 0;
      glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
      EXPECT_EQ(aniso, smooth ? 4.0f : 1.0f);
    }
    // The expected page: every texel (255, 255, 255, 0) but the glyphs' coverage.
    std::vector<unsigned char> want(px.size());
    for (size_t i = 0; i < want.size(); i += 4) want[i] = want[i + 1] = want[i + 2] = 255;
    for (unsigned char c : {'H', 'g'}) {
      const YGlyph* gl = ytext_glyph_lookup(f, c);
      const texttest::OracleGlyph og = o.glyph(c);
      ASSERT_EQ(gl->width, static_cast<int32_t>(og.width));
      // Only alpha is written, at byte (y * 256 + x) * 4 + 3: a glyph placed at (1, 1) starts at
      // byte 1031.
      for (unsigned r = 0; r < og.rows; ++r)
        for (unsigned x = 0; x < og.width; ++x)
          want[((gl->y + r) * 256u + gl->x + x) * 4 + 3] = og.bytes[r * og.width + x];
    }
    // Counting gives one failure line for a bad page instead of up to 131072.
    size_t wrong = 0;
    for (size_t i = 0; i < px.size(); ++i) wrong += px[i] != want[i];
    EXPECT_EQ(wrong, 0u);

    // The face goes first, then the text: its page texture goes with the last holder.
    const GLuint name = page.texture->gl_name;
    ytext_font_release(&font);
    EXPECT_TRUE(glIsTexture(name));
    graphnodeUnref(g);
    graphnodeDestroyPending();
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
