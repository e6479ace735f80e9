// Video start-up on a real window: a private Xvfb, Mesa's llvmpipe, and GL state read back
// through the test's own libGL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drawtest.h"
#include "gl_init.h"
#include "occlusion.h"
#include "gl_state.h"
#include "xvfb.h"
#include "ycore.h"
#include "yflags.h"
#include "ypayload.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

// Raised just before gl_init_video runs, so a start-up that fails there counts too.
// BlendModeFourSubtractsWithImaging skips itself when this is above zero. Tests that stop at SDL
// or at loading the library leave it alone.
int contexts_made = 0;  // GL start-ups in this process

// Keeps only lines at YLOG_ALWAYS from the "gl" module, in log order. Errors are dropped, so a
// test that expects one has to look at log.lines() itself, as SdlInitFailureSaysWhy does.
std::vector<std::string> gl_messages(const ytest::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.module == "gl" && l.level == YLOG_ALWAYS) out.push_back(l.message);
  return out;
}

int count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// Tests may run in any order or singly through a filter, so every path that needs the core calls
// this, and the static flag lets ycore_init run once per process.
void ensure_core() {
  static bool core_started = false;
  if (!core_started) {
    core_started = true;
    ycore_init(0, nullptr);
  }
}

// The order matters: the core comes up first, then the flags are reset, and only then are the size
// and window mode written, since a later reset would undo them. The two GL resets keep a test from
// inheriting what an earlier one in the same process left behind.
void start_core(int32_t width, int32_t height, int32_t windowed) {
  ensure_core();
  ycore_flags_reset();
  yengine_flags.width = width;
  yengine_flags.height = height;
  yengine_flags.windowed = windowed;
  gl_init_reset();
  gl_state_reset();
}

// Starts the core from a constructor, so that it can be placed ahead of another base class.
struct CoreStarted {
  CoreStarted() { ensure_core(); }
};
// Bases are constructed in the order listed, so the core is running before the drawtest listener's
// constructor. The test creates its listener ahead of start(), which would otherwise be the first
// thing to bring the core up.
struct SoftrenderListener : CoreStarted, drawtest::SoftrenderListener {};

// One X server is shared by the whole suite, while each test opens its own window through start()
// and closes SDL again in TearDown.
class RealWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ytest::Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // A fatal failure here skips the test body, though TearDown still runs. SDL_Quit does no harm
    // when SDL was never started.
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->use();
  }
  void TearDown() override {
    // Before the server goes: closing a dead display would end the process.
    SDL_Quit();
  }
  // gl_init_video at W x H windowed.
  int start(int32_t width = 64, int32_t height = 48) {
    start_core(width, height, 1);
    ++contexts_made;
    // The result is held so that pin_gl_driver runs after a failed start-up as well, and the
    // caller still gets gl_init_video's own answer.
    const int ok = gl_init_video();
    ytest::pin_gl_driver();
    return ok;
  }
  static std::unique_ptr<ytest::Xvfb> server_;
};
std::unique_ptr<ytest::Xvfb> RealWindow::server_;

GLint get_int(GLenum pname) {
  // glGetIntegerv writes nothing when it rejects the name, so the -1 shows up in the comparison
  // instead of an indeterminate value.
  GLint v = -1;
  glGetIntegerv(pname, &v);
  return v;
}

GLfloat get_float(GLenum pname) {
  GLfloat v = -1;
  glGetFloatv(pname, &v);
  return v;
}

TEST_F(RealWindow, StartUpLeavesTheDefaultState) {
  ytest::LogCapture log;
  ASSERT_EQ(start(), 1);
  // Checked before any query below, so an error found here comes from start-up and not from the
  // test's own calls.
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  EXPECT_EQ(get_int(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_CLAMP_NV));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(get_int(GL_BLEND_SRC), GL_SRC_ALPHA);
  EXPECT_EQ(get_int(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(get_int(GL_ALPHA_TEST_FUNC), GL_GREATER);
  EXPECT_FLOAT_EQ(get_float(GL_ALPHA_TEST_REF), 0.5f);
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
  EXPECT_EQ(get_int(GL_SHADE_MODEL), GL_SMOOTH);
  EXPECT_EQ(get_int(GL_MATRIX_MODE), GL_MODELVIEW);
  GLint viewport[4] = {-1, -1, -1, -1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_THAT(viewport, ::testing::ElementsAre(0, 0, 64, 48));
  EXPECT_EQ(get_int(GL_STENCIL_CLEAR_VALUE), 1);
  EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
  EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));

  // Every start value of the state cache is what GL now holds.
  drawtest::expect_gl_matches_cache(false);
  const GLStateCache* c = gl_state_cache();
  EXPECT_EQ(c->texture_mask, 1);
  EXPECT_EQ(c->coord_mask, 1);

  // Engine state.
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_NE(renderer, nullptr);
  EXPECT_STREQ(ycore_info_string(4), "opengl");
  EXPECT_STREQ(ycore_info_string(5), renderer);
  EXPECT_EQ(ycore_info_int(21), 64);
  EXPECT_EQ(ycore_info_int(22), 48);
  EXPECT_EQ(gl_stencil_in_use, 1);
  ASSERT_NE(gl_screen, nullptr);
  EXPECT_EQ(gl_screen->w, 64);
  EXPECT_EQ(gl_screen->h, 48);
  char* title = nullptr;
  char* icon = nullptr;
  SDL_WM_GetCaption(&title, &icon);
  EXPECT_STREQ(title, "Pellicorn");
  EXPECT_STREQ(icon, "Pellicorn");
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

  // The start-up lines, with this driver's strings.
  auto str = [](GLenum e) {
    const GLubyte* s = glGetString(e);
    return std::string(s ? reinterpret_cast<const char*>(s) : "(null)");
  };
  // SDL_VERSION fills in the version of the headers at compile time, while SDL_Linked_Version
  // reports the library loaded at run time. The two may differ, so each line is built from its own
  // source.
  SDL_version v;
  SDL_VERSION(&v);
  const SDL_version* linked = SDL_Linked_Version();
  char compiled[64], running[64];
  snprintf(compiled, sizeof compiled, "Compiled against SDL %d.%d.%d", v.major, v.minor, v.patch);
  snprintf(running, sizeof running, " Running against SDL %d.%d.%d", linked->major,
           linked->minor, linked->patch);
  // The order is part of the check: these must be the first lines logged, with nothing in between.
  // Lines after them are compared separately as capabilities.
  std::vector<std::string> expected = {
      compiled,
      running,
      "Wanting display: 64x48 windowed.",
      "About to do first window caption set.",
      "About to probe for joysticks.",
      "0 joystick(s) were found.",
      "Loading OpenGL library...",
      "About to SDL_GL_LoadLibrary(\"[sysdefault]\")",
      "Succeeded: SDL_GL_LoadLibrary(\"[sysdefault]\")",
      "Trying video mode 64x48, stencil=8 ...",
      "That mode was successfully set (with 8-bit stencil).",
      "Performing driver analysis...",
      "GL_VENDOR: " + str(GL_VENDOR),
      "GL_RENDERER: " + str(GL_RENDERER),
      "GL_VERSION_STRING: " + str(GL_VERSION),
      "GL_EXTENSIONS_STRING: ",  // the log cuts this long line: compared as a prefix
      "Returned from GLst",
      "Got stencil buffer of 8 bits.",
      "Finally decided upon mode 64x48, stencil=8 bits (wanted 64x48xs8) (surf=64x48)",
      "--> MAYBE-USABLE EXTENSIONS:",
  };
  if (SDL_NumJoysticks() > 0) GTEST_SKIP() << "a joystick changes the start-up lines";
  std::vector<std::string> got = gl_messages(log);
  // Guards the iterator arithmetic below, which would run past the end of a shorter log.
  ASSERT_GE(got.size(), expected.size());
  const std::string extensions_line = "GL_EXTENSIONS_STRING: " + str(GL_EXTENSIONS);
  auto line = std::find_if(got.begin(), got.end(), [](const std::string& m) {
    return m.rfind("GL_EXTENSIONS_STRING: ", 0) == 0;
  });
  ASSERT_NE(line, got.end());
  // An empty or very short line would pass the prefix comparison too easily, so a minimum length
  // is required first. The line is then cut back to its bare label to match the entry in the
  // expected list.
  EXPECT_GT(line->size(), 100u);
  EXPECT_EQ(extensions_line.compare(0, line->size(), *line), 0);
  *line = "GL_EXTENSIONS_STRING: ";
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())),
            expected);
  // Mesa llvmpipe's capabilities.
  const std::vector<std::string> caps(got.begin() + static_cast<long>(expected.size()), got.end());
  char multitexturing[40];
  snprintf(multitexturing, sizeof multitexturing, "\t[multitexturing(%d)]", gl_texture_units);
  // ElementsAre fixes both order and number, so one capability line more or less fails the test.
  // The unit count comes from the running driver because it is not the same everywhere.
  EXPECT_THAT(caps, ::testing::ElementsAre(multitexturing, "\t[multidrawarrays]", "\t[cva]",
                                           "\t[texenvadd]", "\t[lodbias]", "\t[nvdepthclamp]",
                                           "\t[sgismipmap]", "\t[aniso]", "\t[vbo]", "\t[dre]",
                                           "\t[stencilwrap]",
                                           "Occlusion test: GL_ARB_occlusion_query "
                                           "(GL_HP_occlusion_test missing)."));
  EXPECT_GT(gl_texture_units, 1);
  EXPECT_EQ(gl_caps.arb_occlusion_query, 1);
  EXPECT_EQ(occlusion_path, OCCLUSION_ARB);
  EXPECT_NE(occlusion_query, 0u);
  EXPECT_EQ(gl_has_extension("GL_ARB_occlusion_query"), 1);
}

TEST_F(RealWindow, ClearColourReadBackBeforeTheSwap) {
  ASSERT_EQ(start(), 1);
  yglClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The back buffer's contents are undefined after a swap, so the pixel has to be read first. The
  // expected bytes are the clear colour times 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153,
  // with one step allowed for rounding.
  glReadBuffer(GL_BACK);
  unsigned char px[4] = {0, 0, 0, 0};
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_NEAR(px[0], 51, 1);
  EXPECT_NEAR(px[1], 102, 1);
  EXPECT_NEAR(px[2], 153, 1);
  SDL_GL_SwapBuffers();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RealWindow, SoftwareRenderedModesAreAbandoned) {
  SoftrenderListener listener;
  ytest::LogCapture log;
  ASSERT_EQ(start(), 1);
  // Six modes are reported as software-rendered: five are given up and the sixth is kept as the
  // last resort, which matches the two message counts below.
  EXPECT_EQ(listener.count, 6);
  const std::vector<std::string> m = gl_messages(log);
  EXPECT_EQ(count_of(m, "This is a slow, software-rendered mode.  Trying another mode."), 5);
  EXPECT_EQ(count_of(m, "Using our last-ditch video mode.  May be unpleasant."), 1);
  // The first mode's visual (with stencil) stays across the later modes.
  EXPECT_EQ(count_of(m, "Finally decided upon mode 640x480, stencil=8 bits (wanted 640x480xs0) "
                        "(surf=640x480)"),
            1);
  // The visual still has 8 stencil bits, but the mode finally chosen asked for none (xs0), so the
  // engine must not count stencil as in use.
  EXPECT_EQ(gl_stencil_in_use, 0);
  EXPECT_EQ(ywindow_width, 640);
  EXPECT_EQ(ywindow_height, 480);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 640);
  EXPECT_EQ(viewport[3], 480);
}

TEST_F(RealWindow, NonPositiveSizeFallsBackTo800x600) {
  ytest::LogCapture log;
  // One bad dimension is enough: the height of 48 is valid, yet the whole size is replaced and not
  // just the width.
  ASSERT_EQ(start(0, 48), 1);
  const std::vector<std::string> m = gl_messages(log);
  EXPECT_EQ(count_of(m, "TrySDLMode: Unable to set video mode: Invalid width or height"), 2);
  EXPECT_EQ(ywindow_width, 800);
  EXPECT_EQ(ywindow_height, 600);
  EXPECT_EQ(gl_screen->w, 800);
}

TEST_F(RealWindow, CaptionsAndResize) {
  ASSERT_EQ(start(), 1);
  // With a null icon name the title serves for both. The second call passes two different strings
  // to show that they are otherwise kept apart.
  gl_set_caption("Title", nullptr);
  char* title = nullptr;
  char* icon = nullptr;
  SDL_WM_GetCaption(&title, &icon);
  EXPECT_STREQ(title, "Title");
  EXPECT_STREQ(icon, "Title");
  gl_set_caption("A", "B");
  SDL_WM_GetCaption(&title, &icon);
  EXPECT_STREQ(title, "A");
  EXPECT_STREQ(icon, "B");
  // A resize changes neither the mode nor the viewport.
  SDL_ResizeEvent resize;
  resize.type = SDL_VIDEORESIZE;
  resize.w = 200;
  resize.h = 100;
  gl_resize_hook(&resize);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 64);
  EXPECT_EQ(viewport[3], 48);
  EXPECT_EQ(ywindow_width, 64);
  EXPECT_EQ(gl_screen->w, 64);
}

TEST_F(RealWindow, MissingLibraryFails) {
  // Calls start_core and gl_init_video directly instead of start(), because the library never
  // loads and no context is made, so contexts_made must not rise.
  start_core(64, 48, 1);
  yengine_flags.gl_library = strdup("/nonexistent/libGLfake.so.1");
  ytest::LogCapture log;
  EXPECT_EQ(gl_init_video(), 0);
  const std::vector<std::string> m = gl_messages(log);
  ASSERT_FALSE(m.empty());
  // Only the start of the message is compared, since the text after the colon is the loader's own
  // and varies between systems.
  EXPECT_EQ(m.back().rfind("Failed to SDL_GL_LoadLibrary(\"/nonexistent/libGLfake.so.1\"): ", 0),
            0u)
      << m.back();
  ycore_flags_reset();
}

// Blend mode 4 over a grey of 0.5 with a quad of 0.25: GL_ONE_MINUS_DST_COLOR, GL_ONE adds
// 0.125 (about 159), or takes it away with the reverse-subtract equation (about 96).
void draw_blend_mode_four(unsigned char* px) {
  // Texturing and depth testing are off so that the pixel depends on the blend alone. The clear
  // below restores the grey on each call, so a second draw does not build on the first.
  yEnableTextureUnits(0);
  yDepthTest(0);
  yglClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  yglMatrixMode(GL_PROJECTION);
  // With both matrices at identity, the corners at -1 and 1 are the edges of clip space and the
  // quad fills the window.
  yglLoadIdentity();
  yglMatrixMode(GL_MODELVIEW);
  yglLoadIdentity();
  yBlendMode(4);
  // The source factor is 1 - 0.5 = 0.5, so the quad contributes 0.25 * 0.5 = 0.125. Adding gives
  // 0.625 * 255, about 159; subtracting gives 0.375 * 255, about 96.
  yglColor4f(0.25f, 0.25f, 0.25f, 1.0f);
  yglBegin(GL_QUADS);
  yglVertex2f(-1, -1);
  yglVertex2f(1, -1);
  yglVertex2f(1, 1);
  yglVertex2f(-1, 1);
  yglEnd();
  glReadBuffer(GL_BACK);
  // Pixel (32, 24) is the middle of the 64x48 window that start() opens by default. px must have
  // room for four bytes.
  glReadPixels(32, 24, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

TEST_F(RealWindow, BlendModeFourAdds) {
  ASSERT_EQ(start(), 1);
  // The additive result is only expected without the imaging extension, so this is a precondition
  // and not part of the result.
  ASSERT_EQ(gl_caps.imaging, 0);
  unsigned char px[4] = {0, 0, 0, 0};
  draw_blend_mode_four(px);
  EXPECT_NEAR(px[0], 159, 1);
  EXPECT_NEAR(px[1], 159, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RealWindow, BlendModeFourSubtractsWithImaging) {
  // Mesa reads the override once per process, at its first context.
  if (contexts_made > 0) GTEST_SKIP() << "needs a process of its own";
  // Has to be set before start() creates the context. It is removed again before the first
  // assertion, so that a failed start cannot leave it in the environment.
  setenv("MESA_EXTENSION_OVERRIDE", "+GL_ARB_imaging", 1);
  const int ok = start();
  unsetenv("MESA_EXTENSION_OVERRIDE");
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(gl_caps.imaging, 1);
  unsigned char px[4] = {0, 0, 0, 0};
  draw_blend_mode_four(px);
  EXPECT_NEAR(px[0], 96, 1);
  EXPECT_NEAR(px[1], 96, 1);
  // The slow-subtract bit turns mode 4 back into an add.
  gl_driver_bugs |= GL_DRIVER_SLOW_BLENDSUBTRACT;
  // The previous draw left mode 4 selected. Going through mode 0 makes the next yBlendMode(4) a
  // real change, chosen again with the new driver bit in place.
  yBlendMode(0);
  draw_blend_mode_four(px);
  EXPECT_NEAR(px[0], 159, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The 320x240 screen is smaller than the requested 1024x768, and a windowed flag of 0 asks for
// fullscreen. Each of the six attempts is expected to fail, leaving the final message last in the
// log.
TEST(SmallScreen, FullscreenRowsAllFail) {
  ytest::Xvfb server("320x240x24");
  ASSERT_TRUE(server.ok()) << server.error();
  server.use();
  start_core(1024, 768, 0);
  ytest::LogCapture log;
  ++contexts_made;
  EXPECT_EQ(gl_init_video(), 0);
  ytest::pin_gl_driver();
  const std::vector<std::string> m = gl_messages(log);
  EXPECT_EQ(count_of(m, "Couldn't set that mode."), 6);
  EXPECT_EQ(m.back(), "Could not set any desirable video mode.");
  // The server is a local and stops at the end of this scope, so SDL has to close its display
  // connection before that.
  SDL_Quit();
}

TEST(DummyDriver, NoDynamicGl) {
  // SDL reads this variable when its video subsystem starts, so it must be set before
  // gl_init_video.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  start_core(64, 48, 1);
  ytest::LogCapture log;
  EXPECT_EQ(gl_init_video(), 0);
  const std::vector<std::string> m = gl_messages(log);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "Failed to SDL_GL_LoadLibrary(\"[sysdefault]\"): No dynamic GL support in "
                      "video driver");
  SDL_Quit();
}

TEST(NoVideoDevice, SdlInitFailureSaysWhy) {
  setenv("SDL_VIDEODRIVER", "nosuchdriver", 1);
  start_core(64, 48, 1);
  ytest::LogCapture log;
  EXPECT_EQ(gl_init_video(), 0);
  // Replaces the unknown driver name straight after the call, ahead of the assertions, so a later
  // SDL start in this process does not fail for the same reason.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_FALSE(log.lines().empty());
  const ytest::LogLine& last = log.lines().back();
  EXPECT_EQ(last.module, "gl");
  EXPECT_EQ(last.level, YLOG_ERROR);
  EXPECT_EQ(last.message, "SDL_Init failed: No available video device");
  // The last ordinary line is the display request, which shows that start-up stopped there. The
  // error itself does not appear in this list because gl_messages filters by level.
  EXPECT_EQ(gl_messages(log).back(), "Wanting display: 64x48 windowed.");
}

// The engine binary resolves GL at run time and must not link a GL library.
TEST(EngineBinary, NeedsNoGlLibrary) {
  const std::string binary = std::string(YOLT_PROGRAM_DIR) + "/pellicorn";
  ASSERT_EQ(access(binary.c_str(), X_OK), 0) << binary << " is not built";
  // The single quotes keep a path with spaces as one shell argument.
  const std::string command = "readelf -d '" + binary + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // If readelf failed, its output could be empty and the checks for absent libraries would pass
  // without proving anything. The exit status and the "(NEEDED)" entry rule that out.
  ASSERT_EQ(pclose(p), 0) << out;
  ASSERT_NE(out.find("(NEEDED)"), std::string::npos) << out;
  for (const char* lib : {"[libGL.so", "[libOpenGL.so", "[libGLX.so"})
    EXPECT_EQ(out.find(lib), std::string::npos) << lib << " in\n" << out;
  // A library that is expected to be linked, which confirms that names appear in the bracketed
  // form the searches above rely on.
  EXPECT_NE(out.find("[libode.so"), std::string::npos) << out;
}

}  // namespace
