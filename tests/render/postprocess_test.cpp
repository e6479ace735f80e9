// Post-processing: the pure parts of the drawing, the shared switches, and the effects on real
// pixels (exposure, noise over a uniform white grain, glow from the previous frame's copy, and
// the drawn cursor), read back from GL_BACK before the swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "drawtest.h"
#include "imagewriters.h"
#include "postprocess.h"
#include "yinput.h"
#include "ylayer.h"
#include "ytrigger.h"
#include "ytest_support.h"

namespace {

using drawtest::count_calls;

int contexts_made = 0;  // GL start-ups in this process (Mesa reads its override once)
constexpr float kInf = std::numeric_limits<float>::infinity();

// Texture sides are the smallest powers of two that hold the window, and the picture sits against
// the far corner. For 640 x 480 that gives 1024 x 512, an offset of 1024 - 640 = 384 and 512 - 480
// = 32, and base coordinates of 384 / 1024 = 0.375 and 32 / 512 = 0.0625.
TEST(PostprocessMaths, SizesLevelsStrengthsAndPasses) {
  struct SizeRow {
    int32_t w, h;
    uint32_t pw, ph;
    int32_t cx, cy;
    float bu, bv;
  } sizes[] = {
      {640, 480, 1024, 512, 384, 32, 0.375f, 0.0625f},
      {64, 48, 64, 64, 0, 16, 0, 0.25f},
      {800, 600, 1024, 1024, 224, 424, 224 / 1024.0f, 424 / 1024.0f},
      {1, 1, 1, 1, 0, 0, 0, 0},
  };
  for (const SizeRow& r : sizes) {
    const YPostSize s = postprocess_size(r.w, r.h);
    EXPECT_EQ(s.pw, r.pw) << r.w;
    EXPECT_EQ(s.ph, r.ph) << r.h;
    EXPECT_EQ(s.copy_x, r.cx) << r.w;
    EXPECT_EQ(s.copy_y, r.cy) << r.h;
    EXPECT_FLOAT_EQ(s.base_u, r.bu);
    EXPECT_FLOAT_EQ(s.base_v, r.bv);
  }
  struct LevelRow {
    int32_t h;
    float g;
    int32_t level;
  } levels[] = {{480, 1, 3}, {48, 1, 1}, {480, 2, 5}, {480, 0, 0}, {480, NAN, 0},
                {480, kInf, 16}, {480, -kInf, -16}, {480, 1e30f, 16}, {480, -1e30f, -16}};
  // The level is limited to -16 to 16, which takes care of infinite and huge glow sizes; NaN gives
  // 0.
  for (const LevelRow& r : levels) EXPECT_EQ(postprocess_glow_level(r.h, r.g), r.level) << r.g;

  // The argument is a frame rate. Glow rises in a straight line from 0 at 10 to 0.52 at 40, so 25
  // gives half, 0.26. Noise does the same from 0 at 7 to 1 at 15. Both stay at their top value for
  // an infinite rate.
  EXPECT_EQ(postprocess_glow_strength(10), 0);
  EXPECT_LE(postprocess_glow_strength(10.05f), 0.001f);
  EXPECT_GT(postprocess_glow_strength(10.05f), 0);
  EXPECT_NEAR(postprocess_glow_strength(25), 0.26f, 1e-6);
  EXPECT_FLOAT_EQ(postprocess_glow_strength(40), 0.52f);
  EXPECT_FLOAT_EQ(postprocess_glow_strength(kInf), 0.52f);
  EXPECT_EQ(postprocess_noise_strength(7), 0);
  EXPECT_FLOAT_EQ(postprocess_noise_strength(11), 0.5f);
  EXPECT_FLOAT_EQ(postprocess_noise_strength(15), 1);
  EXPECT_FLOAT_EQ(postprocess_noise_strength(kInf), 1);

  // A pass with colour c scales the screen by 1 + c, with c limited to 1, so 255 doubles it. For e
  // = 3 the passes give 2 * 2 * 1.5 = 6, twice e. Below 1 the list is a single doubling, and
  // multiply asks for a further scaling by e. NaN counts as 1, and infinity gets the same passes
  // as 512.
  struct PassRow {
    float e;
    std::vector<float> colours;
    bool multiply;
  } passes[] = {
      {1, {1}, false},       {3, {255, 255, 0.5f}, false}, {1.5f, {255, 0.5f}, false},
      {0.5f, {1}, true},     {0, {1}, true},               {NAN, {1}, false},
      {512, {255, 255, 255, 255, 255, 255, 255, 255, 255, 1}, false},
      {kInf, {255, 255, 255, 255, 255, 255, 255, 255, 255, 1}, false},
  };
  for (const PassRow& r : passes) {
    float c[POSTPROCESS_MAX_DOUBLINGS + 1];
    // Preset to the wrong answer, so a function that leaves it unwritten fails the check.
    bool multiply = !r.multiply;
    const int n = postprocess_exposure_passes(r.e, c, &multiply);
    EXPECT_EQ(std::vector<float>(c, c + n), r.colours) << r.e;
    EXPECT_EQ(multiply, r.multiply) << r.e;
  }
}

class PostprocessFake : public ::testing::Test {
 protected:
  // The effect state is shared by the whole process, so it is reset before each test as well as
  // after it.
  void SetUp() override {
    drawtest::install_fake();
    postprocess_reset_for_tests();
    layers_init();
    eye_init(&eye_);
    ywindow_width = 64;
    ywindow_height = 48;
  }
  void TearDown() override { postprocess_reset_for_tests(); }
  YEye eye_;
};

TEST_F(PostprocessFake, CursorAloneDrawsNothingWhileTheTimeStillSmooths) {
  YPostProcess s;
  postprocess_init(&s);
  EXPECT_EQ(s.flags, LAYERPP_CURSOR);
  EXPECT_FLOAT_EQ(s.tint_g, 10.0f / 255);
  // The call reports success even though nothing is drawn, and the frame time is smoothed all the
  // same.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(postprocess_draw(&eye_, &s, 1.0f / 60), 1);
  EXPECT_TRUE(fakegl::calls(true).empty());
  EXPECT_NEAR(postprocess_state()->smoothed, 1.0f / 60, 1e-3);
  // dt 0 for a long time: S reaches 0, and the strengths stay finite.
  for (int i = 0; i < 1000; ++i) postprocess_draw(&eye_, &s, 0);
  // Dividing by a smoothed time of 0 gives infinity, and the strengths must answer with their
  // upper limits.
  const float q = 1.0f / postprocess_state()->smoothed;
  EXPECT_FLOAT_EQ(postprocess_glow_strength(q), 0.52f);
  EXPECT_FLOAT_EQ(postprocess_noise_strength(q), 1);
}

TEST_F(PostprocessFake, SwitchesAreSharedByEveryLayer) {
  layer_set_kind(3, LAYER_POSTPROCESS);
  EXPECT_EQ(layerpp_flags(3), 0);
  EXPECT_EQ(layer_get(3)->settings.flags, LAYERPP_CURSOR);
  const YPostState* st = postprocess_state();
  // Each switch is 0 or 1, so one sum checks three of them.
  EXPECT_EQ(st->glow + st->exposure + st->noise, 0);
  EXPECT_EQ(st->cursor, 1);
  layerpp_set_flags(3, LAYERPP_EXPOSURE | LAYERPP_NOISE);
  layerpp_set_exposure(3, 2, 5, 6);
  layerpp_set_glowsize(3, 0.5f);
  EXPECT_EQ(st->exposure + st->noise, 2);
  // The flags replace the old set and are not added to it, so the cursor that was on by default
  // goes off.
  EXPECT_EQ(st->cursor, 0);
  EXPECT_EQ(st->e, 2);
  EXPECT_EQ(layer_get(3)->settings.exposure_b, 6);
  EXPECT_EQ(st->g, 0.5f);
  // A second post-processing layer resets the switches for both.
  layer_set_kind(5, LAYER_POSTPROCESS);
  EXPECT_EQ(st->exposure + st->noise, 0);
  EXPECT_EQ(st->e, 1);
  // Only the shared switches were reset. Layer 3 still has its own stored flags, so the two can
  // disagree until flags are set again.
  EXPECT_EQ(layer_get(3)->settings.flags, LAYERPP_EXPOSURE | LAYERPP_NOISE);
}

TEST_F(PostprocessFake, DegenerateSizesAndValuesStayFinite) {
  // Glow needs these capabilities, and without them the rows would not reach its arithmetic.
  gl_caps.sgismipmap = 1;
  gl_caps.lodbias = 1;
  struct Row {
    int32_t w, h;
    float g, e;
  } rows[] = {{1, 1, 1, 1},          {640, 480, NAN, kInf},  {640, 480, kInf, 1e30f},
              {640, 480, -1e30f, NAN}, {0, 0, 1, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " g " << r.g << " e " << r.e);
    ywindow_width = r.w;
    ywindow_height = r.h;
    YPostProcess s;
    postprocess_init(&s);
    postprocess_set_flags(&s, LAYERPP_GLOW | LAYERPP_EXPOSURE | LAYERPP_CURSOR);
    postprocess_set_glowsize(&s, r.g);
    postprocess_set_exposure(&s, r.e, r.e, r.e);
    // Two frames: the second draws the glow from the first one's copy.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(postprocess_draw(&eye_, &s, 1.0f / 60), 1);
    const std::vector<std::string> calls = fakegl::calls();
    // The limit per frame is one fan for the glow, ten for the exposure and one for the cursor,
    // over two frames.
    EXPECT_LE(count_calls(calls, "glBegin(GL_TRIANGLE_FAN)"), 2 * (1 + 10 + 1));
    for (const std::string& c : calls) {
      // The fake records calls as text, so a value that is not finite shows up as "nan" or "inf"
      // in an argument.
      EXPECT_EQ(c.find("nan"), std::string::npos) << c;
      EXPECT_EQ(c.find("inf"), std::string::npos) << c;
    }
    fakegl::clear_calls();
    // The copy and the smoothed time must not carry over into the next row.
    postprocess_reset_for_tests();
  }
}

// --- real pixels --------------------------------------------------------------------------

class PostprocessPixels : public drawtest::Window {
 protected:
  // Opens the window, then sets up textures, layers, eye and settings in that order. False means
  // the window failed and none of the rest was done. With noise_fixture off, the noise image is
  // left absent.
  bool begin(int32_t w, int32_t h, bool noise_fixture = true) {
    const bool ok = start(w, h);
    // Counted before the result is looked at, since a failed start may already have made Mesa read
    // its environment.
    ++contexts_made;
    if (!ok) return false;
    postprocess_reset_for_tests();
    if (noise_fixture) {
      // With every texel white the grain is the same at each pixel, so one pixel can stand for the
      // whole screen.
      std::vector<unsigned char> white(16 * 16 * 3, 255);
      dir_.write("textures/core/noise.sgi", sgiwriter::encode(white.data(), 16, 16, 3, false));
    }
    texture_init(8000000);
    layers_init();
    eye_init(&eye_);
    postprocess_init(&s_);
    w_ = w;
    h_ = h;
    return true;
  }
  void TearDown() override {
    // This has to come before texture_shutdown, while the texture system can still take the
    // references back.
    layers_release();  // releases the noise reference and the copy
    postprocess_reset_for_tests();
    texture_shutdown();
    drawtest::Window::TearDown();
  }
  static void fill(float grey) {
    yglClearColor(grey, grey, grey, 1);
    yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // A frame over a uniform grey (bytes); the centre pixel afterwards.
  drawtest::Rgb frame(int grey, float dt = 1.0f / 60) {
    fill(static_cast<float>(grey) / 255);
    postprocess_draw(&eye_, &s_, dt);
    return drawtest::pixel(w_ / 2, h_ / 2);
  }
  // A frame over black with a grey box from (x, y), w x h.
  void box_frame(int x, int y, int w, int h, float grey) {
    fill(0);
    // The scissor confines the second clear to the box. It is switched off before the effects are
    // drawn, or they would be cut to the box too.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    fill(grey);
    glDisable(GL_SCISSOR_TEST);
    postprocess_draw(&eye_, &s_, 1.0f / 60);
  }
  ytest::MountedDir dir_;
  YEye eye_;
  YPostProcess s_;
  int32_t w_ = 0, h_ = 0;
};

// Below 1 the doubling comes first and saturates, and the factor is applied to the result. For e =
// 0.5, 153 goes to 306, is cut to 255 and ends near 128, while 26 goes to 52 and back to 26. Zero
// and negative factors give black, and NaN acts as 1.
TEST_F(PostprocessPixels, ExposureMultipliesByTwiceTheFactor) {
  ASSERT_TRUE(begin(64, 48)) << server_->error();
  postprocess_set_flags(&s_, LAYERPP_EXPOSURE);
  struct Row {
    float e;
    int dark, bright;  // from 26 and from 153
  } rows[] = {{1, 52, 255},  {0.5f, 26, 128}, {3, 156, 255}, {1.5f, 78, 255}, {0, 0, 0},
              {-1, 0, 0},   {NAN, 52, 255},  {1e30f, 255, 255}, {kInf, 255, 255}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.e);
    postprocess_set_exposure(&s_, r.e, r.e, r.e);
    drawtest::CountingGl counting;
    EXPECT_NEAR(frame(26).r, r.dark, 1);
    EXPECT_NEAR(frame(153).r, r.bright, 1);
    // Two frames were drawn in this row, each with at most ten passes.
    EXPECT_LE(counting.counts().fans, 2 * 10);
  }
  // A zero channel stays zero under a huge factor.
  yglClearColor(0.5f, 0, 0, 1);
  yglClear(GL_COLOR_BUFFER_BIT);
  // The factor is still the infinity of the table's last row.
  postprocess_draw(&eye_, &s_, 1.0f / 60);
  EXPECT_RGB_NEAR(drawtest::pixel(10, 10), 255, 0, 0);
  // The fill-limited bit keeps exposure.
  gl_driver_bugs |= GL_DRIVER_VERY_FILL_LIMITED;
  postprocess_set_exposure(&s_, 1, 1, 1);
  EXPECT_NEAR(frame(26).r, 52, 1);
}

TEST_F(PostprocessPixels, NoiseAddsTheGrainAndFadesWithTheFrameRate) {
  ASSERT_TRUE(begin(64, 48)) << server_->error();
  // Without the imaging subset the noise is purely additive, which the expected values depend on.
  ASSERT_EQ(gl_caps.imaging, 0);
  postprocess_set_flags(&s_, LAYERPP_NOISE);
  // S starts at 0.1: frames at 1/60 bring the rate above 15 within a few frames.
  for (int i = 0; i < 19; ++i) frame(0);
  // The grain weighs less on a brighter screen: red gains 15 on black but about half of that, 7,
  // on 128.
  EXPECT_RGB_NEAR(frame(0), 15, 10, 19);
  EXPECT_RGB_NEAR(frame(128), 135, 133, 137);
  // A steady 11 frames a second settles at strength 0.5, so the gain on black falls from (15, 10,
  // 19) to about half.
  for (int i = 0; i < 25; ++i) frame(0, 1.0f / 11);
  EXPECT_RGB_NEAR(frame(0, 1.0f / 11), 7, 5, 9);
  frame(0, 0.2f);
  frame(0, 0.2f);
  EXPECT_RGB_NEAR(frame(0, 0.2f), 0, 0, 0);  // 1/S has fallen to 7 or below
  // The rate is brought back up first, so that the driver bit alone explains the missing noise.
  for (int i = 0; i < 30; ++i) frame(0);
  gl_driver_bugs |= GL_DRIVER_VERY_FILL_LIMITED;
  EXPECT_RGB_NEAR(frame(0), 0, 0, 0);
}

TEST_F(PostprocessPixels, NoiseSubtractsWithImaging) {
  // The override works only if it is set before the first GL start-up of the process, so the test
  // skips itself when another one has already opened a window.
  if (contexts_made > 0) GTEST_SKIP() << "needs a process of its own";
  setenv("MESA_EXTENSION_OVERRIDE", "+GL_ARB_imaging", 1);
  const bool ok = begin(64, 48);
  // Removed at once, before the assertion can leave the test, so it does not linger in the
  // environment.
  unsetenv("MESA_EXTENSION_OVERRIDE");
  ASSERT_TRUE(ok) << server_->error();
  ASSERT_EQ(gl_caps.imaging, 1);
  postprocess_set_flags(&s_, LAYERPP_NOISE);
  for (int i = 0; i < 20; ++i) frame(0);
  // The grain now darkens: 128 loses about 8, 5 and 10, close to what the additive path gains.
  // With the slow-subtract bit set, the values of that path return.
  EXPECT_RGB_NEAR(frame(128), 120, 123, 118);
  gl_driver_bugs |= GL_DRIVER_SLOW_BLENDSUBTRACT;
  yBlendMode(0);  // the cache re-reads the bit when the mode is set anew
  EXPECT_RGB_NEAR(frame(128), 135, 133, 137);
}

TEST_F(PostprocessPixels, MissingNoiseImageDrawsWithoutACrash) {
  ASSERT_TRUE(begin(64, 48, false)) << server_->error();
  postprocess_set_flags(&s_, LAYERPP_NOISE | LAYERPP_CURSOR);
  for (int i = 0; i < 5; ++i) frame(0);
  // The flag is 1 although there is no image, so it cannot be read as proof that a noise texture
  // was loaded.
  EXPECT_EQ(postprocess_state()->noise_ready, 1);
}

TEST_F(PostprocessPixels, GlowAddsThePreviousFramesCopy) {
  ASSERT_TRUE(begin(640, 480)) << server_->error();
  postprocess_set_flags(&s_, LAYERPP_EXPOSURE);
  // These frames bring the smoothed rate up to where glow has its full strength of 0.52. Glow is
  // off meanwhile, so no copy exists yet.
  for (int i = 0; i < 8; ++i) frame(64);
  postprocess_set_flags(&s_, LAYERPP_EXPOSURE | LAYERPP_GLOW);
  drawtest::CountingGl counting;
  // Frame A: no copy yet, so no glow; the copy holds the screen at texel offset (384, 32).
  box_frame(100, 50, 20, 10, 0.25f);
  EXPECT_EQ(counting.counts().copies, 1);
  // The one fan is the exposure pass; a glow fan would make it two.
  EXPECT_EQ(counting.counts().fans, 1);
  std::vector<unsigned char> tex(1024 * 512 * 3);
  glBindTexture(GL_TEXTURE_2D, postprocess_state()->copy.gl_name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, tex.data());
  auto texel = [&](int x, int y) { return tex[(static_cast<size_t>(y) * 1024 + x) * 3]; };
  // The box reads 64 and not 128, so the copy is taken before exposure doubles the screen. The
  // three points lie inside the box, to its left and above it.
  EXPECT_NEAR(texel(384 + 105, 32 + 55), 64, 1);
  EXPECT_NEAR(texel(384 + 95, 32 + 55), 0, 1);
  EXPECT_NEAR(texel(384 + 105, 32 + 65), 0, 1);
  // The texture was bound with a raw GL call above, so the binding is put back through the cached
  // function.
  yBindTexture(0, 0);
  // Frame A over a uniform 64, then frame B: 64 + 0.52 * 0.25^2 * 255, doubled.
  frame(64);
  counting.counts() = drawtest::GlCounts();
  // The copy is squared before it is added: 0.52 * 0.0625 * 255 is about 8, and 64 + 8 doubled is
  // 144.
  EXPECT_NEAR(frame(64).r, 144, 3);
  EXPECT_EQ(counting.counts().fans, 2);
  EXPECT_EQ(counting.counts().copies, 1);

  // Each row takes away one condition for glow, either by setting a driver bit or by clearing a
  // capability through a member pointer. The result must be exposure alone, 64 * 2 = 128, with no
  // copy made.
  struct Suppressor {
    const char* name;
    uint32_t bugs;
    int32_t GLCaps::*cap;
  } rows[] = {
      {"strange readback", GL_DRIVER_STRANGE_TEX_READBACK, nullptr},
      {"fill limited", GL_DRIVER_VERY_FILL_LIMITED, nullptr},
      {"slow sgis mipmap", GL_DRIVER_SLOW_SGISMIPMAP, nullptr},
      {"no multitexturing", 0, &GLCaps::multitexture},
      {"no sgismipmap", 0, &GLCaps::sgismipmap},
      {"no lodbias", 0, &GLCaps::lodbias},
  };
  for (const Suppressor& r : rows) {
    SCOPED_TRACE(r.name);
    // Saved whole and put back after the row, so that each row tests a single condition.
    const GLCaps caps = gl_caps;
    gl_driver_bugs = r.bugs;
    if (r.cap) gl_caps.*r.cap = 0;
    counting.counts() = drawtest::GlCounts();
    EXPECT_NEAR(frame(64).r, 128, 1);
    EXPECT_EQ(counting.counts().fans, 1);
    EXPECT_EQ(counting.counts().copies, 0);
    gl_caps = caps;
    gl_driver_bugs = 0;
  }
  // A white 64 x 64 square on black glows just outside its edge, and nowhere far away.
  box_frame(288, 208, 64, 64, 1);
  // The second frame has the same picture, so its glow comes from a copy of the square itself.
  box_frame(288, 208, 64, 64, 1);
  // The blur comes from mip level 3: it reaches a few pixels past the edge.
  int right = 0, below = 0;
  for (int d = 0; d < 4; ++d) {
    // The square covers x 288 to 351 and y 208 to 271, so sampling starts at 352 on the right and
    // 207 below. The maximum over four pixels avoids tying the test to the exact falloff.
    right = std::max(right, drawtest::pixel(352 + d, 240).r);
    below = std::max(below, drawtest::pixel(320, 207 - d).r);
  }
  EXPECT_GT(right, 10);
  EXPECT_GT(below, 10);
  EXPECT_EQ(drawtest::pixel(352 + 150, 240).r, 0);
  // A slow frame rate: no glow, the copy still made every frame.
  for (int i = 0; i < 5; ++i) frame(64, 0.2f);
  counting.counts() = drawtest::GlCounts();
  EXPECT_NEAR(frame(64, 0.2f).r, 128, 1);
  EXPECT_EQ(counting.counts().fans, 1);
  EXPECT_EQ(counting.counts().copies, 1);
}

TEST_F(PostprocessPixels, CursorDrawsTheArrowAtThePointer) {
  ASSERT_TRUE(begin(640, 480)) << server_->error();
  ypointer_x = 100;
  ypointer_y = 100;
  postprocess_set_flags(&s_, LAYERPP_EXPOSURE | LAYERPP_CURSOR);
  // A factor of 0.5 doubles and then halves 64, so the background keeps its value and the arrow
  // stands out against it.
  postprocess_set_exposure(&s_, 0.5f, 0.5f, 0.5f);
  frame(64);
  EXPECT_GT(drawtest::pixel(101, 99).r, 200);
  // Two points on the arrow are checked, a bright one by the tip and a blue one in the body, then
  // two just outside it that must show plain background.
  const drawtest::Rgb body = drawtest::pixel(114, 82);
  EXPECT_GT(body.b - body.r, 40);
  EXPECT_LT(body.r, 40);
  EXPECT_RGB_NEAR(drawtest::pixel(97, 103), 64, 64, 64);
  EXPECT_RGB_NEAR(drawtest::pixel(105, 75), 64, 64, 64);
  // The arrow follows the pointer's motion events (window y runs downwards).
  input_init();
  SDL_Event motion;
  memset(&motion, 0, sizeof motion);
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 300;
  // The event's y is 480 - 1 - 100 = 379, which turns into a pointer y of 100 again.
  motion.motion.y = static_cast<Uint16>(h_ - 1 - 100);
  input_event(&motion);
  // The pointer position must survive this reset, as the next frame draws the arrow from it.
  input_reset();
  frame(64);
  EXPECT_GT(drawtest::pixel(301, 99).r, 200);
  EXPECT_RGB_NEAR(drawtest::pixel(101, 99), 64, 64, 64);
}

// The cache has to agree with GL itself: code that relies on a stale entry would draw with the
// wrong state. Blend, depth, culling, the active unit and both units' textures are compared after
// the effects have run.
TEST_F(PostprocessPixels, CacheMatchesGlAfterEveryEffect) {
  ASSERT_TRUE(begin(640, 480)) << server_->error();
  postprocess_set_flags(&s_, 15);
  for (int i = 0; i < 12; ++i) frame(64);
  const GLStateCache* c = gl_state_cache();
  EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), c->depth_test ? GL_TRUE : GL_FALSE);
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask != GL_FALSE, c->depth_mask != 0);
  EXPECT_EQ(glIsEnabled(GL_CULL_FACE) != GL_FALSE, c->cull_enabled != 0);
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC, &src);
  glGetIntegerv(GL_BLEND_DST, &dst);
  EXPECT_EQ(static_cast<GLenum>(src), gl_blend_table[c->blend_mode].src);
  EXPECT_EQ(static_cast<GLenum>(dst), gl_blend_table[c->blend_mode].dst);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
  EXPECT_EQ(active, static_cast<GLint>(GL_TEXTURE0_ARB + c->active_unit));
  for (int unit = 0; unit < 2; ++unit) {
    // The queries below answer for the active unit, so it is switched first. The starting values
    // of -1 cannot pass if a query writes nothing.
    yActiveTexture(unit);
    GLfloat bias = -1;
    glGetTexEnvfv(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, &bias);
    // Glow reads a blurred mip level, and a bias left behind would blur whatever is drawn next
    // with that unit.
    EXPECT_EQ(bias, 0) << unit;
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), c->bound[unit]) << unit;
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) != GL_FALSE, (c->texture_mask >> unit & 1) != 0) << unit;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A "LaSt" listener that switches exposure off when layer 5 starts.
void exposure_off_at_five(const char* name, void* payload, void*) {
  // The payload is read as a layer number only once the name has matched.
  if (memcmp(name, "LaSt", 4) == 0 && *static_cast<int32_t*>(payload) == 5)
    layerpp_set_flags(5, 0);
}

TEST_F(PostprocessPixels, TwoLayersShareTheEffects) {
  ASSERT_TRUE(begin(64, 48)) << server_->error();
  for (int32_t i : {3, 5}) {
    layer_set_kind(i, LAYER_POSTPROCESS);
    layerpp_set_eye(i, &eye_);
  }
  // Draws one whole layer pass over a uniform 26, so the result tells how many times the screen
  // was doubled.
  auto pass = [] {
    fill(26 / 255.0f);
    layers_frame(1.0f / 60, 1.0f / 60);
    return drawtest::pixel(32, 24).r;
  };
  layerpp_set_flags(3, LAYERPP_EXPOSURE);
  layer_enable(3, 1);
  EXPECT_NEAR(pass(), 52, 1);
  // Making layer 5 a post-processing layer switches layer 3's exposure off too.
  layer_set_kind(5, LAYER_POSTPROCESS);
  // Layer 3 still stores its exposure flag, but drawing follows the shared switches.
  EXPECT_NEAR(pass(), 26, 1);
  layerpp_set_flags(5, LAYERPP_EXPOSURE);
  layer_enable(5, 1);
  // Both layers now draw with the shared exposure switch on, so 26 is doubled twice: 52, then 104.
  EXPECT_NEAR(pass(), 104, 1);
  // A change in the middle of the pass holds for the next layer drawn.
  YListener l;
  listener_init(&l);
  listener_set_callback(&l, exposure_off_at_five);
  trigger_add_listener(ycore_app_trigger(), "LaSt", &l);
  // Layer 3 has already doubled the screen when the listener turns exposure off at the start of
  // layer 5, so just one doubling remains.
  EXPECT_NEAR(pass(), 52, 1);
  // The listener is a local object and must leave the trigger before it goes out of scope. It
  // would also switch exposure off again in the last check.
  listener_destroy(&l);
  // Without an eye a post-processing layer is skipped.
  layerpp_set_flags(5, LAYERPP_EXPOSURE);
  layerpp_set_eye(3, nullptr);
  // This time the single doubling comes from layer 5.
  EXPECT_NEAR(pass(), 52, 1);
}

}  // namespace
