// Textures on a real GL context (Mesa under a private Xvfb): pixels read back with
// glGetTexImage, fallbacks, eviction, repacking, the software mip chain and the proxy test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_window.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_tex_tools.h"
#include "imagewriters.h"
#include "xvfb.h"
#include "ycore.h"
#include "yflags.h"
#include "yhashcache.h"
#include "ytexture.h"

namespace {

// The step 29 is odd, so 256 consecutive bytes are all different before the sequence repeats. A
// swapped row, column or channel therefore shows up in a comparison. With seed 1 the bytes start
// 10, 39, 68.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> px(n);
  for (size_t i = 0; i < n; ++i) px[i] = static_cast<unsigned char>((i * 29 + seed * 7 + 3) % 256);
  return px;
}

// Reads the texture bound on the active unit, so callers bind first. The -1 start value survives
// if GL rejects the query, since GL leaves the output alone on an error.
GLint level_int(GLint level, GLenum pname) {
  GLint v = -1;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, pname, &v);
  return v;
}

// The texture's level as RGBA (or the given format), bound through the engine's cache.
std::vector<unsigned char> read_back(GLuint name, GLint level, GLenum format, int bpp) {
  // glGetTexImage and the level queries act on the active unit, so unit 0 is made active before
  // the bind. Going through the engine's own calls keeps its binding cache in step with GL.
  yActiveTexture(0);
  yBindTexture(0, name);
  const GLint w = level_int(level, GL_TEXTURE_WIDTH);
  const GLint h = level_int(level, GL_TEXTURE_HEIGHT);
  // A missing level reports 0 and a failed query -1. Both give an empty vector, and the read is
  // then skipped. bpp must match the format, or the buffer size is wrong.
  std::vector<unsigned char> out(static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0) * bpp);
  // GL's default pack alignment of 4 would pad a row of three RGB pixels from 9 to 12 bytes and
  // write past this tightly sized buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!out.empty()) glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, out.data());
  return out;
}

// One X server is shared by the whole suite, while each test opens its own window and starts its
// own texture cache.
class RealTextures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ytest::Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }
  // A failed ASSERT here skips the test body but still runs TearDown, so started_ is set last to
  // show that a context and a cache exist.
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->error();
    ASSERT_TRUE(dir_.ok());
    server_->use();
    ASSERT_EQ(ytest::open_engine_window(64, 48), 1);
    ytest::pin_gl_driver();
    ASSERT_TRUE(gl_caps.sgismipmap);
    yframe_number = 1;
    texture_init(8000000);
    started_ = true;
  }
  void TearDown() override {
    // The cache deletes GL textures, so it must shut down while the context is still alive, before
    // SDL_Quit. The error check also needs that context.
    if (started_) {
      texture_shutdown();
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    gl_driver_bugs = 0;
    SDL_Quit();
  }
  void write_sgi(const std::string& name, const std::vector<unsigned char>& px, int w, int h,
                 int ch, bool rle = false) {
    dir_.write(name, sgiwriter::encode(px.data(), w, h, ch, rle));
  }
  static std::unique_ptr<ytest::Xvfb> server_;
  ytest::MountedDir dir_;
  bool started_ = false;
};
std::unique_ptr<ytest::Xvfb> RealTextures::server_;

TEST_F(RealTextures, AFileTextureHoldsTheFilesPixels) {
  const auto px = pattern(8 * 8 * 3, 1);
  write_sgi("t.sgi", px, 8, 8, 3, true);
  YTextureRef ref;
  texref_init(&ref);
  // Naming the texture only picks its entry. The file is read and the GL texture made by the bind
  // that follows.
  texref_set_name(&ref, "t.sgi");
  texref_bind(&ref, 0);
  const GLuint name = texref_gl_name(&ref);
  ASSERT_NE(name, 0u);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), name);
  EXPECT_EQ(read_back(name, 0, GL_RGB, 3), px);  // top row first into GL's row 0
  GLint v = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
  EXPECT_EQ(v, GL_LINEAR_MIPMAP_NEAREST);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &v);
  EXPECT_EQ(v, GL_REPEAT);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &v);
  EXPECT_EQ(v, GL_REPEAT);
  GLfloat aniso = 0;
  glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
  EXPECT_FLOAT_EQ(aniso, 2.0f);
  // read_back left this texture bound on unit 0, so the level query needs no bind of its own.
  EXPECT_EQ(level_int(0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  texref_release(&ref);
}

TEST_F(RealTextures, MissingTexturesBindBadOrLeaveTheUnit) {
  GLuint other = 0;
  const YTexture t = yCreateTexture(1, 1, 1, 0, 0, 0, 2, 2);
  other = t.gl_name;
  YTextureRef ref;
  texref_init(&ref);
  texref_set_name(&ref, "nothere.sgi");
  // Gives unit 0 a known texture, so that a bind which does nothing can be told from one that
  // binds 0.
  yBindTexture(0, other);
  texref_bind(&ref, 0);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), other);  // bad is missing too

  const auto bad_px = pattern(16 * 16 * 3, 9);
  write_sgi("textures/core/bad.sgi", bad_px, 16, 16, 3, true);
  // The same reference is bound again without being renamed. The earlier failure was not
  // remembered, so the newly written fallback image is found.
  texref_bind(&ref, 0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_NE(static_cast<GLuint>(bound), other);
  EXPECT_EQ(static_cast<GLuint>(bound), texref_gl_name(&ref));
  EXPECT_EQ(read_back(static_cast<GLuint>(bound), 0, GL_RGB, 3), bad_px);
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(filter, GL_NEAREST);
  texref_release(&ref);
  yDeleteTexture(other);
}

TEST_F(RealTextures, EvictedTexturesReloadOnTheNextBind) {
  // The fixture has already started the cache with a large budget, so it is stopped and restarted
  // with 1000 bytes. An 8 x 8 mipmapped file costs 393: two make 786 and fit, three make 1179 and
  // do not.
  texture_shutdown();
  texture_init(1000);
  std::vector<std::vector<unsigned char>> pxs;
  YTextureRef refs[3];
  for (int i = 0; i < 3; ++i) {
    pxs.push_back(pattern(8 * 8 * 3, 20 + i));
    write_sgi("e" + std::to_string(i) + ".sgi", pxs.back(), 8, 8, 3);
    texref_init(&refs[i]);
    texref_set_name(&refs[i], ("e" + std::to_string(i) + ".sgi").c_str());
    texref_bind(&refs[i], 0);
  }
  // Either of the two older textures may be the one evicted, so the test finds out which. If entry
  // 0 is still loaded the choice falls on 1, and the next line checks it.
  const int gone = refs[0].entry->loaded == nullptr ? 0 : 1;
  ASSERT_EQ(refs[gone].entry->loaded, nullptr);
  // The entry outlives its texture, so this bind has enough to read the file again. The pixels
  // must match that file's own pattern, which differs by seed.
  texref_bind(&refs[gone], 0);
  ASSERT_NE(refs[gone].entry->loaded, nullptr);
  EXPECT_EQ(read_back(texref_gl_name(&refs[gone]), 0, GL_RGB, 3), pxs[gone]);
  for (auto& r : refs) texref_release(&r);
}

TEST_F(RealTextures, RepackedRowsAndLuminanceRoundTrip) {
  // The row lengths are 9, 3, 2 and 16 bytes, so three of the four shapes need padding to reach
  // GL's four-byte row alignment.
  struct Case {
    int w, h, luminance, alpha;
    GLint internal;
  } cases[] = {
      {3, 3, 0, 0, GL_RGB8}, {3, 1, 1, 0, GL_RGB8}, {1, 3, 1, 1, GL_RGBA8}, {4, 2, 0, 1, GL_RGBA8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " L" << c.luminance << " A" << c.alpha);
    // Luminance takes one byte and colour three, plus one for alpha: 1, 2, 3 or 4 bytes a pixel.
    const int bpp = (c.luminance ? 1 : 3) + (c.alpha ? 1 : 0);
    const auto px = pattern(static_cast<size_t>(c.w) * c.h * bpp, 5);
    YTexture t = yCreateTexture(1, 1, 1, c.alpha, 0, 0, c.w, c.h);
    yUploadTexture(&t, c.luminance, c.alpha, 0, 0, 0, c.w, c.h, px.data());
    // Reading everything back as RGBA lets one loop check all four source layouts.
    const auto rgba = read_back(t.gl_name, 0, GL_RGBA, 4);
    EXPECT_EQ(level_int(0, GL_TEXTURE_INTERNAL_FORMAT), c.internal);
    ASSERT_EQ(rgba.size(), static_cast<size_t>(c.w) * c.h * 4);
    for (int i = 0; i < c.w * c.h; ++i) {
      const unsigned char* got = &rgba[static_cast<size_t>(i) * 4];
      const unsigned char* src = &px[static_cast<size_t>(i) * bpp];
      if (c.luminance) {
        EXPECT_EQ(got[0], src[0]);
        EXPECT_EQ(got[1], src[0]);
        EXPECT_EQ(got[2], src[0]);
      } else {
        EXPECT_EQ(got[0], src[0]);
        EXPECT_EQ(got[1], src[1]);
        EXPECT_EQ(got[2], src[2]);
      }
      // Alpha is the last byte of a source pixel. A texture stored as RGB8 has none, and GL reads
      // it back as 255.
      EXPECT_EQ(got[3], c.alpha ? src[bpp - 1] : 255);
    }
    yDeleteTexture(t.gl_name);
  }
}

TEST_F(RealTextures, SoftwareMipChainWithoutGeneratedMipmaps) {
  // Cleared after the context is up, so the upload has to build the lower levels on the CPU.
  gl_caps.sgismipmap = 0;
  const auto px = pattern(5 * 3 * 4, 3);
  YTexture t = yCreateTexture(1, 1, 1, 1, 2, 0, 5, 3);
  yUploadTexture(&t, 0, 1, 0, 0, 0, 5, 3, px.data());
  auto at = [&](int x, int y, int c) { return static_cast<int>(px[(y * 5 + x) * 4 + c]); };
  std::vector<unsigned char> l1;
  // Halving 5 x 3 gives 2 x 1, so column 4 and row 2 are never sampled. Adding 2 before the shift
  // rounds the average of four to nearest.
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 4; ++c)
      l1.push_back(static_cast<unsigned char>(
          (at(2 * x, 0, c) + at(2 * x + 1, 0, c) + at(2 * x, 1, c) + at(2 * x + 1, 1, c) + 2) >> 2));
  std::vector<unsigned char> l2;
  // Level 1 is only one row high, so level 2 averages its two pixels side by side, with 1 added
  // for rounding.
  for (int c = 0; c < 4; ++c) l2.push_back(static_cast<unsigned char>((l1[c] + l1[4 + c] + 1) >> 1));
  EXPECT_EQ(read_back(t.gl_name, 1, GL_RGBA, 4), l1);
  EXPECT_EQ(read_back(t.gl_name, 2, GL_RGBA, 4), l2);
  yDeleteTexture(t.gl_name);

  YTexture big = yCreateTexture(1, 1, 1, 0, 2, 0, 256, 64);
  const auto px2 = pattern(256 * 64 * 3, 4);
  yUploadTexture(&big, 0, 0, 0, 0, 0, 256, 64, px2.data());
  yActiveTexture(0);
  yBindTexture(0, big.gl_name);
  std::vector<GLint> widths;
  // The width halves from 256 to 1 in nine levels. The height reaches 1 at level 6 and stays
  // there, which makes level 8 a single RGB pixel of 3 bytes.
  for (int level = 0; level < 9; ++level) widths.push_back(level_int(level, GL_TEXTURE_WIDTH));
  EXPECT_THAT(widths, ::testing::ElementsAre(256, 128, 64, 32, 16, 8, 4, 2, 1));
  EXPECT_EQ(read_back(big.gl_name, 8, GL_RGB, 3).size(), 3u);
  yDeleteTexture(big.gl_name);
}

TEST_F(RealTextures, AnOversizedProxyIsRefused) {
  // A real 1 x 1 level is defined first, so that a definition slipping through to the real target
  // would change its width.
  const YTexture t = yCreateTexture(1, 1, 1, 0, 0, 0, 1, 1);
  yActiveTexture(0);
  yBindTexture(0, t.gl_name);
  EXPECT_EQ(yTexImage2DChecked(GL_TEXTURE_2D, 0, GL_RGB8, 32768, 32768, 0, GL_RGB,
                               GL_UNSIGNED_BYTE, nullptr),
            0);
  // A proxy reports refusal through zeroed level values, not through an error, so the refused size
  // must leave no GL error behind.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(level_int(0, GL_TEXTURE_WIDTH), 1);  // the real level is untouched
  yDeleteTexture(t.gl_name);
}

}  // namespace
