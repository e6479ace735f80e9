// The cached GL state setters, as recorded call sequences on the fake GL table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakegl.h"
#include "gl_init.h"
#include "gl_state.h"

namespace {

using Calls = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The defaults describe a driver with multitexturing and nothing else, so start({}) is the usual
// setup; a test changes just the field it is about.
struct CacheSetup {
  bool multitexture = true;
  bool imaging = false;
  bool texenvadd = false;
  uint32_t bugs = 0;
};

// Resets come first so that the functions and gl_caps values set afterwards describe this test
// alone. The recorded call log is not cleared explicitly here, so a test that restarts halfway
// drains it with take() beforehand.
void start(const CacheSetup& s) {
  gl_init_reset();
  gl_state_reset();
  fakegl::install_core();
  if (s.multitexture) {
    fakegl::install_extension("glActiveTextureARB");
    fakegl::install_extension("glClientActiveTextureARB");
    gl_caps.multitexture = 1;
  }
  if (s.imaging) {
    fakegl::install_extension("glBlendEquation");
    gl_caps.imaging = 1;
  }
  if (s.texenvadd) {
    gl_caps.texenvadd = 1;
    gl_texenv_add_mode = GL_ADD;
  }
  gl_driver_bugs = s.bugs;
}

// Copies the log before clearing it, so each expectation covers just the calls made since the
// previous take().
Calls take() {
  Calls c = fakegl::calls(true);
  fakegl::clear_calls();
  return c;
}

// Blend factors per mode 1..16, as the setter must pass them.
const char* const kFactors[17][2] = {
    {nullptr, nullptr},
    {"GL_ONE", "GL_ZERO"},
    {"GL_SRC_COLOR", "GL_ONE"},
    {"GL_ONE", "GL_ONE"},
    {"GL_ONE_MINUS_DST_COLOR", "GL_ONE"},
    {"GL_DST_COLOR", "GL_ONE"},
    {"GL_DST_COLOR", "GL_ZERO"},
    {"GL_DST_COLOR", "GL_SRC_COLOR"},
    {"GL_ONE_MINUS_DST_COLOR", "GL_ZERO"},
    {"GL_DST_COLOR", "GL_SRC_ALPHA"},
    {"GL_SRC_ALPHA", "GL_ONE"},
    {"GL_SRC_ALPHA", "GL_ONE_MINUS_SRC_ALPHA"},
    {"GL_DST_COLOR", "GL_ONE"},
    {"GL_ZERO", "GL_SRC_ALPHA"},
    {"GL_SRC_COLOR", "GL_ONE"},
    {"GL_DST_COLOR", "GL_ONE"},
    {"GL_ONE_MINUS_DST_COLOR", "GL_ZERO"},
};

TEST(GlStateBlend, EveryModeFromACleanCache) {
  for (int imaging = 0; imaging < 2; ++imaging) {
    for (int slow = 0; slow < 2; ++slow) {
      // The range runs one step past both ends of the table. Modes -1, 0 and 17 must be stored in
      // the cache yet issue no GL call, which is why expected stays empty for them and the null
      // row 0 of kFactors is never read.
      for (int mode = -1; mode <= 17; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " imaging " << imaging
                                        << " slow " << slow);
        CacheSetup s;
        s.imaging = imaging;
        s.bugs = slow ? uint32_t{GL_DRIVER_SLOW_BLENDSUBTRACT} : 0u;
        start(s);
        yBlendMode(mode);
        EXPECT_EQ(gl_state_cache()->blend_mode, mode);
        Calls expected;
        if (mode >= 1 && mode <= 16) {
          // The equation call comes before the factors, and appears only with imaging. Mode 4 with
          // imaging and no slow bit expects reverse subtract and then its factors; mode 1 expects
          // GL_FUNC_ADD even from a clean cache, so the cache must not start out claiming that add
          // is set.
          if (imaging)
            expected.push_back(mode == 4 && !slow ? "glBlendEquation(GL_FUNC_REVERSE_SUBTRACT)"
                                                  : "glBlendEquation(GL_FUNC_ADD)");
          expected.push_back(std::string("glBlendFunc(") + kFactors[mode][0] + ", " +
                             kFactors[mode][1] + ")");
        }
        EXPECT_EQ(take(), expected);
      }
    }
  }
}

TEST(GlStateBlend, Sequences) {
  start({});
  yBlendMode(11);
  yBlendMode(11);
  EXPECT_THAT(take(), ElementsAre("glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"));

  start({});
  yBlendMode(11);
  // Mode 0 issues nothing but still replaces the cached 11. The following request for 11 is
  // therefore a change and sends its factors again, although GL already holds them.
  yBlendMode(0);
  yBlendMode(11);
  EXPECT_THAT(take(), ElementsAre("glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)",
                                  "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"));

  // 12 duplicates 5 but is its own cache value.
  start({});
  yBlendMode(5);
  yBlendMode(12);
  EXPECT_THAT(take(), ElementsAre("glBlendFunc(GL_DST_COLOR, GL_ONE)",
                                  "glBlendFunc(GL_DST_COLOR, GL_ONE)"));
}

TEST(GlStateBlend, SubtractThenAddWithImaging) {
  CacheSetup s;
  s.imaging = true;
  start(s);
  yBlendMode(4);
  yBlendMode(3);
  EXPECT_THAT(take(), ElementsAre("glBlendEquation(GL_FUNC_REVERSE_SUBTRACT)",
                                  "glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE)",
                                  "glBlendEquation(GL_FUNC_ADD)", "glBlendFunc(GL_ONE, GL_ONE)"));
  // The slow-subtract bit is read at each call: declared later, mode 4 now adds.
  gl_driver_bugs |= GL_DRIVER_SLOW_BLENDSUBTRACT;
  // The equation is already add after mode 3, and the slow bit makes mode 4 ask for add as well,
  // so only the factors are sent. Without the bit a reverse-subtract call would come first.
  yBlendMode(4);
  EXPECT_THAT(take(), ElementsAre("glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE)"));
  EXPECT_EQ(gl_state_cache()->blend_equation, 1);
}

TEST(GlStateBlend, EquationOnlyWithImaging) {
  start({});
  // Without imaging the request is dropped and not recorded either: blend_equation stays at its
  // start value 0, so the cache never claims an equation that GL was not given.
  yBlendEquation(2);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_EQ(gl_state_cache()->blend_equation, 0);

  CacheSetup s;
  s.imaging = true;
  start(s);
  yBlendEquation(2);
  yBlendEquation(2);
  // 2 selects reverse subtract and its repeat is filtered out. 7 has no meaning of its own and
  // ends up as add, so three requests leave two calls.
  yBlendEquation(7);
  EXPECT_THAT(take(), ElementsAre("glBlendEquation(GL_FUNC_REVERSE_SUBTRACT)",
                                  "glBlendEquation(GL_FUNC_ADD)"));
}

// Builds the expected environment calls for one mode, without the unit selection, which the caller
// puts in front. Modes 2, 8 and 9 need six glTexEnvf calls, the other modes in 1..9 a single
// glTexEnvi, and a mode outside that range gives an empty list.
Calls env_settings(int mode, bool texenvadd) {
  auto combine = [](const char* rgb, const char* s0, const char* o0, const char* s1,
                    const char* o1) {
    return Calls{
        "glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB)",
        std::string("glTexEnvf(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, ") + rgb + ")",
        std::string("glTexEnvf(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, ") + s0 + ")",
        std::string("glTexEnvf(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, ") + o0 + ")",
        std::string("glTexEnvf(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, ") + s1 + ")",
        std::string("glTexEnvf(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, ") + o1 + ")",
    };
  };
  auto mode_i = [](const char* m) {
    return Calls{std::string("glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, ") + m + ")"};
  };
  switch (mode) {
    case 1: return mode_i("GL_MODULATE");
    case 2:
      return combine("GL_DOT3_RGB_EXT", "GL_TEXTURE", "GL_SRC_COLOR", "GL_PRIMARY_COLOR_ARB",
                     "GL_SRC_COLOR");
    case 3: return mode_i("GL_BLEND");
    case 4: return mode_i("GL_REPLACE");
    case 5: return mode_i("GL_DECAL");
    case 6: return mode_i("GL_ADD");
    // Mode 7 is the one that depends on the capability: it adds when texenvadd is set and falls
    // back to modulate otherwise. Mode 6 asks for GL_ADD in both cases.
    case 7: return mode_i(texenvadd ? "GL_ADD" : "GL_MODULATE");
    case 8:
      return combine("GL_DOT3_RGB_EXT", "GL_PRIMARY_COLOR_ARB", "GL_ONE_MINUS_SRC_COLOR",
                     "GL_TEXTURE", "GL_SRC_COLOR");
    case 9:
      return combine("GL_MODULATE", "GL_TEXTURE", "GL_SRC_COLOR", "GL_PREVIOUS_ARB",
                     "GL_ONE_MINUS_SRC_COLOR");
    default: return {};
  }
}

// The grey of a recorded environment-colour call, or -1 when the text is not one.
float env_grey(const std::string& call) {
  float r, g, b, a;
  // All four numbers must convert, so a different call fails here. The -1 result lies below the
  // accepted 0..0.025 range, which turns a wrong call into a failed lower-bound check in the
  // caller.
  if (sscanf(call.c_str(), "glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, {%f, %f, %f, %f})",
             &r, &g, &b, &a) != 4)
    return -1;
  if (r != g || g != b || a != 1.0f) return -1;
  return r;
}

TEST(GlStateTexEnv, EveryModeOnUnitsZeroAndOne) {
  for (int texenvadd = 0; texenvadd < 2; ++texenvadd) {
    for (int unit = 0; unit < 2; ++unit) {
      for (int mode = 1; mode <= 9; ++mode) {
        SCOPED_TRACE(testing::Message() << "unit " << unit << " mode " << mode << " texenvadd "
                                        << texenvadd);
        CacheSetup s;
        s.texenvadd = texenvadd;
        start(s);
        yTexEnvMode(unit, mode);
        Calls expected;
        // Unit 0 is active after start(), so only unit 1 needs a selecting call.
        if (unit == 1) expected.push_back("glActiveTextureARB(GL_TEXTURE1_ARB)");
        for (const std::string& c : env_settings(mode, texenvadd)) expected.push_back(c);
        Calls got = take();
        if (mode == 8 || mode == 9) {
          // Then a fresh grey on unit 0 and on unit 1, leaving unit 1 active.
          if (unit == 1) expected.push_back("glActiveTextureARB(GL_TEXTURE0_ARB)");
          // Fatal checks guard the indexing below. For unit 1 and mode 8, expected holds 1 + 6 + 1
          // = 8 calls, and got must hold 11: those 8, the grey for unit 0, the switch to unit 1
          // and the grey for unit 1. The greys are checked by range because their exact values are
          // not fixed here.
          ASSERT_GE(got.size(), expected.size() + 2);
          const size_t n = expected.size();
          EXPECT_EQ(Calls(got.begin(), got.begin() + static_cast<long>(n)), expected);
          const float g0 = env_grey(got[n]);
          EXPECT_EQ(got[n + 1], "glActiveTextureARB(GL_TEXTURE1_ARB)");
          ASSERT_EQ(got.size(), n + 3);
          const float g1 = env_grey(got[n + 2]);
          EXPECT_GE(g0, 0.0f);
          EXPECT_LE(g0, 0.025f);
          EXPECT_GE(g1, 0.0f);
          EXPECT_LE(g1, 0.025f);
          EXPECT_EQ(gl_state_cache()->active_unit, 1);
        } else {
          EXPECT_EQ(got, expected);
          EXPECT_EQ(gl_state_cache()->active_unit, unit);
        }
        // Asking again changes nothing, not even the unit.
        yTexEnvMode(unit, mode);
        // After mode 8 or 9 on unit 0 the active unit is 1. An empty log therefore shows that the
        // cached mode is compared before the unit is selected.
        EXPECT_THAT(take(), IsEmpty());
      }
    }
  }
}

TEST(GlStateTexEnv, ModeOutsideTheTableOnlyActivates) {
  start({});
  yTexEnvMode(1, 10);
  EXPECT_THAT(take(), ElementsAre("glActiveTextureARB(GL_TEXTURE1_ARB)"));
  EXPECT_EQ(gl_state_cache()->env_mode[1], 10);
  yTexEnvMode(0, 1);
  // Mode 0 differs from the cached 10, so it counts as a change. Unit 1 has to be selected again
  // because the call before it moved to unit 0, but no environment call follows.
  yTexEnvMode(1, 0);
  EXPECT_THAT(take(), ElementsAre("glActiveTextureARB(GL_TEXTURE0_ARB)",
                                  "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE)",
                                  "glActiveTextureARB(GL_TEXTURE1_ARB)"));
}

TEST(GlStateTexEnv, ColorIssuesOncePerGrey) {
  start({});
  yTexEnvColor(0, 0.0f);  // the start value is never a requested one
  yTexEnvColor(0, 0.0f);
  yTexEnvColor(0, 0.5f);
  EXPECT_THAT(take(),
              ElementsAre("glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, {0, 0, 0, 1})",
                          "glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, {0.5, 0.5, 0.5, 1})"));
}

TEST(GlStateUnits, EnableMasks) {
  start({});
  // Mask 3 is binary 11. Bit 0 is already set in the start state, so only unit 1 is touched. Going
  // back to mask 1 then needs no selecting call, because unit 1 is still active.
  yEnableTextureUnits(3);
  EXPECT_THAT(take(), ElementsAre("glActiveTextureARB(GL_TEXTURE1_ARB)", "glEnable(GL_TEXTURE_2D)"));
  EXPECT_EQ(gl_state_cache()->active_unit, 1);
  yEnableTextureUnits(1);
  EXPECT_THAT(take(), ElementsAre("glDisable(GL_TEXTURE_2D)"));
  // Several units change in unit order; the last one changed stays active.
  yEnableTextureUnits(0x1c);
  // 0x1c is binary 11100: unit 0 goes off and units 2, 3 and 4 come on. Unit 1 was already off and
  // is skipped, selection included.
  EXPECT_THAT(take(), ElementsAre("glActiveTextureARB(GL_TEXTURE0_ARB)", "glDisable(GL_TEXTURE_2D)",
                                  "glActiveTextureARB(GL_TEXTURE2_ARB)", "glEnable(GL_TEXTURE_2D)",
                                  "glActiveTextureARB(GL_TEXTURE3_ARB)", "glEnable(GL_TEXTURE_2D)",
                                  "glActiveTextureARB(GL_TEXTURE4_ARB)", "glEnable(GL_TEXTURE_2D)"));
  EXPECT_EQ(gl_state_cache()->active_unit, 4);
}

TEST(GlStateUnits, CoordinateArrays) {
  start({});
  // The argument is a mask, not a unit number. The cached mask starts at 0 here, so 2 only enables
  // unit 1; the next mask, 1, enables unit 0 and then disables unit 1.
  yEnableTexCoordArrays(2);
  yEnableTexCoordArrays(1);
  EXPECT_THAT(take(), ElementsAre("glClientActiveTextureARB(GL_TEXTURE1_ARB)",
                                  "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
                                  "glClientActiveTextureARB(GL_TEXTURE0_ARB)",
                                  "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
                                  "glClientActiveTextureARB(GL_TEXTURE1_ARB)",
                                  "glDisableClientState(GL_TEXTURE_COORD_ARRAY)"));
  EXPECT_EQ(gl_state_cache()->client_unit, 1);
  // The client unit cache is shared with yClientActiveTexture.
  yClientActiveTexture(1);
  EXPECT_THAT(take(), IsEmpty());
  yClientActiveTexture(0);
  EXPECT_THAT(take(), ElementsAre("glClientActiveTextureARB(GL_TEXTURE0_ARB)"));
}

TEST(GlStateUnits, UnitZeroNeedsNoMultitexturing) {
  CacheSetup s;
  s.multitexture = false;
  start(s);
  // Both selector pointers must be null for this test to mean anything: a setter that selected
  // unit 0 needlessly would call through a null pointer.
  ASSERT_EQ(yglActiveTextureARB, nullptr);
  ASSERT_EQ(yglClientActiveTextureARB, nullptr);
  yActiveTexture(0);
  yClientActiveTexture(0);
  yEnableTextureUnits(0);
  yEnableTextureUnits(1);
  yEnableTexCoordArrays(1);
  yEnableTexCoordArrays(0);
  // Stops at 7 because modes 8 and 9 also set the colour of unit 1, which needs the selector.
  for (int mode = 1; mode <= 7; ++mode) yTexEnvMode(0, mode);
  yTexEnvColor(0, 0.25f);
  yBindTexture(0, 7);
  const Calls got = take();
  // Four enable and disable calls, twelve for modes 1 to 7 (mode 2 alone makes six), one colour
  // and one bind make 18.
  EXPECT_EQ(got.size(), 18u);
  for (const std::string& c : got) EXPECT_EQ(c.find("ActiveTexture"), std::string::npos) << c;
}

TEST(GlStateBind, BindAndForget) {
  start({});
  yBindTexture(0, 5);
  yBindTexture(0, 5);
  yBindTexture(1, 5);
  EXPECT_THAT(take(), ElementsAre("glBindTexture(GL_TEXTURE_2D, 5)",
                                  "glActiveTextureARB(GL_TEXTURE1_ARB)",
                                  "glBindTexture(GL_TEXTURE_2D, 5)"));
  // Deleting texture 5 clears every unit that holds it; others keep theirs.
  yBindTexture(1, 6);
  take();
  // GL may hand out a deleted texture number again. If the cache still held 5, binding a new
  // texture 5 would be skipped as a repeat. Forgetting issues no GL call, and unit 1 keeps its 6.
  yForgetTexture(5);
  EXPECT_EQ(gl_state_cache()->bound[0], 0u);
  EXPECT_EQ(gl_state_cache()->bound[1], 6u);
  yBindTexture(0, 5);
  EXPECT_THAT(take(), ElementsAre("glActiveTextureARB(GL_TEXTURE0_ARB)",
                                  "glBindTexture(GL_TEXTURE_2D, 5)"));
}

TEST(GlStateSingle, Masks) {
  start({});
  // These four values equal the start state of the cache, so nothing may be sent. The setters rely
  // on that state matching what GL really holds.
  yColorMask(1);
  yDepthMask(1);
  yAlphaTest(0);
  yDepthTest(1);
  EXPECT_THAT(take(), IsEmpty());

  yColorMask(0);
  yColorMask(1);
  // Even the enabled mask keeps alpha writes off: 1 means red, green and blue only.
  EXPECT_THAT(take(), ElementsAre("glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE)",
                                  "glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE)"));
  yDepthMask(0);
  yDepthMask(0);
  yAlphaTest(1);
  yDepthTest(0);
  yDepthTest(1);
  EXPECT_THAT(take(), ElementsAre("glDepthMask(GL_FALSE)", "glEnable(GL_ALPHA_TEST)",
                                  "glDisable(GL_DEPTH_TEST)", "glEnable(GL_DEPTH_TEST)"));
}

TEST(GlStateSingle, CullFace) {
  start({});
  // Mode 1 sends no glCullFace, since the face it needs is already the cached one; mode 2 is the
  // one that has to switch to GL_FRONT.
  yCullFace(1);
  yCullFace(2);
  EXPECT_THAT(take(), ElementsAre("glEnable(GL_CULL_FACE)", "glCullFace(GL_FRONT)"));
  yCullFace(0);
  yCullFace(0);
  EXPECT_THAT(take(), ElementsAre("glDisable(GL_CULL_FACE)"));

  start({});
  yCullFace(2);
  EXPECT_THAT(take(), ElementsAre("glEnable(GL_CULL_FACE)", "glCullFace(GL_FRONT)"));

  // A mode outside 0..2 is stored and changes nothing.
  start({});
  yCullFace(1);
  take();
  yCullFace(3);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_EQ(gl_state_cache()->cull_mode, 3);
  // Mode 3 replaced cull_mode only. Enable state and face are cached separately and still fit mode
  // 1, so returning to it sends nothing.
  yCullFace(1);
  EXPECT_THAT(take(), IsEmpty());
}

}  // namespace
