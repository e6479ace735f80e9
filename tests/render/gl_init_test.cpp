// Video start-up without a display: the core entry points through the resolver seam, the
// extension probe, the GL defaults and the mode search over a fake window-system backend, all
// on the recording fake GL table. "GLst" goes through the real application source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakegl.h"
#include "gl_init.h"
#include "gl_state.h"
#include "ycore.h"
#include "yflags.h"
#include "ypayload.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

using Calls = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Brings the global state back to a known start for a test or table row. The core is started once
// per process and the rest is reset on each call, so settings such as flags, extensions and driver
// bugs have to be made after this call.
void fresh() {
  static bool core_started = false;
  if (!core_started) {
    core_started = true;
    ycore_init(0, nullptr);
  }
  ycore_flags_reset();
  gl_init_reset();
  gl_state_reset();
  fakegl::install_core();
  // A zero size lets a test see that a failed mode search left the window size alone.
  ywindow_width = 0;
  ywindow_height = 0;
}

// Messages of class "gl" in order.
std::vector<std::string> gl_messages(const ytest::LogCapture& log, int32_t level = YLOG_ALWAYS) {
  std::vector<std::string> out;
  // Takes messages of exactly the given level, not of that level and above, so verbose lines don't
  // mix with the normal ones.
  for (const auto& l : log.lines())
    if (l.module == "gl" && l.level == level) out.push_back(l.message);
  return out;
}

// The probe's capability lines (after the header line).
std::vector<std::string> capability_lines(const ytest::LogCapture& log) {
  std::vector<std::string> all = gl_messages(log), out;
  bool after = false;
  for (const std::string& m : all) {
    // The push comes before the header test, so the header itself stays out of the result. The
    // occlusion line, which follows the capabilities, is included.
    if (after) out.push_back(m);
    if (m == "--> MAYBE-USABLE EXTENSIONS:") after = true;
  }
  // Without the header the returned list is empty, and an expectation of an empty list would pass
  // by accident. This reports it.
  EXPECT_TRUE(after) << "no probe header";
  return out;
}

// --- core entry points -------------------------------------------------------------------

TEST(GlResolve, AllCoreNamesInOrder) {
  fresh();
  // Resets again after fresh(), which installed the core table, so the resolver has to fill it
  // from nothing.
  gl_init_reset();
  ytest::LogCapture log;
  ASSERT_EQ(gl_resolve_core(fakegl::resolver), 1);
  const auto& lookups = fakegl::state().lookups;
  // An ASSERT, because the loop below indexes up to 65.
  ASSERT_EQ(lookups.size(), 66u);
  for (int i = 0; i < 66; ++i) EXPECT_EQ(lookups[i], ygl_core_names[i]);
  // The loop compares against the name table itself. These fixed positions catch a change in the
  // table's own order.
  EXPECT_EQ(lookups.front(), "glAlphaFunc");
  EXPECT_EQ(lookups[36], "glGetIntegerv");
  EXPECT_EQ(lookups.back(), "glViewport");
  // The table now calls the recorders.
  yglViewport(1, 2, 3, 4);
  yglBlendFunc(GL_ONE, GL_ZERO);
  EXPECT_THAT(fakegl::calls(), ElementsAre("glViewport(1, 2, 3, 4)", "glBlendFunc(GL_ONE, GL_ZERO)"));
  EXPECT_EQ(gl_current_resolver(), &fakegl::resolver);
  EXPECT_TRUE(gl_messages(log).empty());
}

TEST(GlResolve, FirstMissingNameFails) {
  struct Row {
    const char* missing;
    size_t lookups;
  };
  // The count is the position of the name in the table, counted from 1. glBegin is the third, so
  // the search stops after 3 lookups.
  const Row rows[] = {{"glViewport", 66}, {"glBegin", 3}, {"glAlphaFunc", 1}, {"glGetString", 38}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.missing);
    fresh();
    gl_init_reset();
    // Two names are missing in most rows, so the single message also shows that the first failure
    // ends the search.
    fakegl::state().missing = {row.missing, "glViewport"};
    ytest::LogCapture log;
    EXPECT_EQ(gl_resolve_core(fakegl::resolver), 0);
    EXPECT_THAT(gl_messages(log),
                ElementsAre(std::string("Core GL function ") + row.missing + " was NULL"));
    // No later name is looked up.
    EXPECT_EQ(fakegl::state().lookups.size(), row.lookups);
    EXPECT_EQ(fakegl::state().lookups.back(), row.missing);
  }
}

// --- workaround word ---------------------------------------------------------------------

TEST(GlDriverBugs, NamesSetTheirBits) {
  // The order is the bit order: the name at index i stands for bit i. Both arrays and the 20 in
  // the loop have to grow together when a bit is added.
  const char* const names[] = {
      "GL_DRIVER_NULL_PIXEL_CRASH", "GL_DRIVER_UNBINDS_TEXTURE_ON_SWAP_WITHOUT_TEXENABLE",
      "GL_DRIVER_FIFO_CAUSES_BIG_LATENCY", "GL_DRIVER_GLX_INDIRECT", "GL_DRIVER_SOFTRENDER",
      "GL_DRIVER_BROKEN_STENCILS", "GL_DRIVER_SLOW_STENCILS", "GL_DRIVER_STRANGE_TEX_READBACK",
      "GL_DRIVER_TOO_LAX_HP_OCCLUSION", "GL_DRIVER_VERY_FILL_LIMITED",
      "GL_DRIVER_TRICKSHADOWS_SLOW_OR_BAD", "GL_DRIVER_SLOW_ANISO", "GL_DRIVER_SLOW_SGISMIPMAP",
      "GL_DRIVER_SLOW_BLENDSUBTRACT", "GL_DRIVER_BROKEN_PROXY_TEXTURE",
      "GL_DRIVER_BROKEN_VARRAYS", "GL_DRIVER_BROKEN_REINIT", "GL_DRIVER_BROKEN_REMODE",
      "GL_DRIVER_BROKEN_FULLSCREEN", "GL_DRIVER_BROKEN_WINDOWED"};
  const uint32_t values[] = {
      GL_DRIVER_NULL_PIXEL_CRASH, GL_DRIVER_UNBINDS_TEXTURE_ON_SWAP_WITHOUT_TEXENABLE,
      GL_DRIVER_FIFO_CAUSES_BIG_LATENCY, GL_DRIVER_GLX_INDIRECT, GL_DRIVER_SOFTRENDER,
      GL_DRIVER_BROKEN_STENCILS, GL_DRIVER_SLOW_STENCILS, GL_DRIVER_STRANGE_TEX_READBACK,
      GL_DRIVER_TOO_LAX_HP_OCCLUSION, GL_DRIVER_VERY_FILL_LIMITED,
      GL_DRIVER_TRICKSHADOWS_SLOW_OR_BAD, GL_DRIVER_SLOW_ANISO, GL_DRIVER_SLOW_SGISMIPMAP,
      GL_DRIVER_SLOW_BLENDSUBTRACT, GL_DRIVER_BROKEN_PROXY_TEXTURE, GL_DRIVER_BROKEN_VARRAYS,
      GL_DRIVER_BROKEN_REINIT, GL_DRIVER_BROKEN_REMODE, GL_DRIVER_BROKEN_FULLSCREEN,
      GL_DRIVER_BROKEN_WINDOWED};
  for (int bit = 0; bit < 20; ++bit) {
    SCOPED_TRACE(names[bit]);
    // Cleared before each name, so the word shows the one bit that this name sets.
    gl_driver_bugs = 0;
    EXPECT_EQ(gl_declare_bug(names[bit]), 1);
    EXPECT_EQ(gl_driver_bugs, 1u << bit);
    EXPECT_EQ(values[bit], 1u << bit);
    EXPECT_STREQ(gl_driver_bug_name(bit), names[bit]);
  }
  gl_driver_bugs = 0;
  // Names have to match exactly, including case. Unknown, empty and null names return 0 and leave
  // the word as it was.
  EXPECT_EQ(gl_declare_bug("GL_DRIVER_NONSENSE"), 0);
  EXPECT_EQ(gl_declare_bug("gl_driver_softrender"), 0);
  EXPECT_EQ(gl_declare_bug(""), 0);
  EXPECT_EQ(gl_declare_bug(nullptr), 0);
  EXPECT_EQ(gl_driver_bugs, 0u);
  // Bits 0 to 19 have names; on either side of that range the result is null.
  EXPECT_EQ(gl_driver_bug_name(20), nullptr);
  EXPECT_EQ(gl_driver_bug_name(-1), nullptr);
}

// --- extension probe ---------------------------------------------------------------------

const char kMesaLike[] =
    "GL_ARB_multisample GL_EXT_abgr GL_ARB_multitexture GL_EXT_multi_draw_arrays "
    "GL_EXT_compiled_vertex_array GL_EXT_texture_lod_bias GL_EXT_texture_filter_anisotropic "
    "GL_SGIS_generate_mipmap GL_NV_depth_clamp GL_ARB_texture_env_add GL_EXT_texture_env_add "
    "GL_EXT_stencil_wrap GL_ARB_vertex_buffer_object GL_ARB_occlusion_query";

// The probe logs one of these three as its last line, so the tests can also use them to recognise
// the end of the probe.
const char kOcclusionNone[] = "Occlusion test: none; expensive bounds are always walked.";
const char kOcclusionArb[] = "Occlusion test: GL_ARB_occlusion_query (GL_HP_occlusion_test missing).";
const char kOcclusionHp[] = "Occlusion test: GL_HP_occlusion_test.";

// One driver as the fake GL presents it, and what the probe should make of it. An extension counts
// when its name is in the string and the entry points it needs can be resolved, so rows combine a
// string with missing names.
struct ProbeRow {
  const char* name;
  const char* extensions;  // null: glGetString answers null
  // The answer to the query for the number of texture units. 0 means the row has no interest in
  // it.
  GLint units;
  std::set<std::string> missing;
  std::vector<std::string> lines;
  // Extra checks on globals after the probe; may be empty.
  std::function<void()> check;
  const char* occlusion = kOcclusionNone;  // the path line after the capability lines
};

TEST(GlProbe, Table) {
  // Which missing pointer matters differs by extension. Without glFinishFenceNV the fence is still
  // listed, without glSetFenceNV it is not, and one missing half of the vertex-array lock pair
  // drops [cva].
  const ProbeRow rows[] = {
      {"mesa-like", kMesaLike, 8, {},
       {"\t[multitexturing(8)]", "\t[multidrawarrays]", "\t[cva]", "\t[texenvadd]",
        "\t[lodbias]", "\t[nvdepthclamp]", "\t[sgismipmap]", "\t[aniso]", "\t[vbo]", "\t[dre]",
        "\t[stencilwrap]"},
       [] {
         // Taken from the driver's answer, since the extension is present.
         EXPECT_EQ(gl_texture_units, 8);
         EXPECT_NE(yglActiveTextureARB, nullptr);
         EXPECT_NE(yglMultiTexCoord2fARB, nullptr);
         EXPECT_EQ(gl_texenv_add_mode, static_cast<GLenum>(GL_ADD));
         // The query extension has no capability line of its own. It shows in this flag and in the
         // occlusion line.
         EXPECT_EQ(gl_caps.arb_occlusion_query, 1);
         EXPECT_EQ(gl_caps.hpotest, 0);
         EXPECT_EQ(gl_caps.imaging, 0);
         // Stays null because the string has no GL_ARB_imaging, even though the resolver could
         // supply the function.
         EXPECT_EQ(yglBlendEquation, nullptr);
       },
       kOcclusionArb},
      {"no multitexture", "GL_EXT_abgr", 8, {}, {"\t[dre]"},
       [] {
         // The driver answers 8, but without the extension that answer doesn't count and one unit
         // is assumed.
         EXPECT_EQ(gl_texture_units, 1);
         EXPECT_EQ(gl_caps.multitexture, 0);
         EXPECT_EQ(yglActiveTextureARB, nullptr);
       }},
      {"one texture unit", "GL_ARB_multitexture", 1, {}, {"\t[dre]"},
       [] {
         // With a single unit multitexturing brings nothing, so it is turned off although the
         // extension is there.
         EXPECT_EQ(gl_texture_units, 1);
         EXPECT_EQ(gl_caps.multitexture, 0);
         // The entry points aren't even looked up in that case.
         const auto& l = fakegl::state().lookups;
         EXPECT_EQ(std::count(l.begin(), l.end(), "glActiveTextureARB"), 0);
         EXPECT_EQ(std::count(l.begin(), l.end(), "glMultiTexCoord2fARB"), 0);
       }},
      {"multitexture pointer missing", "GL_ARB_multitexture", 4, {"glMultiTexCoord2fvARB"},
       {"\t[dre]"}, [] { EXPECT_EQ(gl_texture_units, 4); }},
      {"arb env add only", "GL_ARB_texture_env_add", 0, {}, {"\t[texenvadd]", "\t[dre]"},
       [] { EXPECT_EQ(gl_texenv_add_mode, static_cast<GLenum>(GL_ADD)); }},
      {"no env add", "GL_EXT_abgr", 0, {}, {"\t[dre]"},
       [] { EXPECT_EQ(gl_texenv_add_mode, static_cast<GLenum>(GL_MODULATE)); }},
      {"fence without finish", "GL_NV_fence", 0, {"glFinishFenceNV"}, {"\t[nvfence]", "\t[dre]"},
       nullptr},
      {"fence without set", "GL_NV_fence", 0, {"glSetFenceNV"}, {"\t[dre]"}, nullptr},
      {"cva half", "GL_EXT_compiled_vertex_array", 0, {"glUnlockArraysEXT"}, {"\t[dre]"}, nullptr},
      {"imaging", "GL_ARB_imaging", 0, {}, {"\t[imaging]", "\t[dre]"},
       [] { EXPECT_NE(yglBlendEquation, nullptr); }},
      {"imaging without pointer", "GL_ARB_imaging", 0, {"glBlendEquation"}, {"\t[dre]"}, nullptr},
      {"hp occlusion", "GL_HP_occlusion_test", 0, {}, {"\t[hpotest]", "\t[dre]"},
       [] { EXPECT_EQ(gl_caps.arb_occlusion_query, 0); }, kOcclusionHp},
      {"empty string", "", 0, {}, {"\t[dre]"},
       [] {
         // Without the wrap extension the stencil operations are the core ones, which stop at the
         // ends of the range. The row "stencil wrap" expects the wrapping pair.
         EXPECT_EQ(gl_stencil_incr_op, static_cast<GLenum>(GL_INCR));
         EXPECT_EQ(gl_stencil_decr_op, static_cast<GLenum>(GL_DECR));
       }},
      {"null string", nullptr, 0, {}, {"\t[dre]"}, nullptr},
      {"stencil wrap", "GL_EXT_stencil_wrap", 0, {}, {"\t[dre]", "\t[stencilwrap]"},
       [] {
         EXPECT_EQ(gl_stencil_incr_op, static_cast<GLenum>(GL_INCR_WRAP_EXT));
         EXPECT_EQ(gl_stencil_decr_op, static_cast<GLenum>(GL_DECR_WRAP_EXT));
       }},
      {"dre from EXT", "", 0, {"glDrawRangeElements"}, {"\t[dre]"},
       [] {
         // The core name is missing, so the pointer must lead to the EXT function. The recorded
         // name tells the two apart.
         yglDrawRangeElements(GL_TRIANGLES, 0, 3, 3, GL_UNSIGNED_SHORT, nullptr);
         EXPECT_EQ(fakegl::calls().back(),
                   "glDrawRangeElementsEXT(GL_TRIANGLES, 0, 3, 3, GL_UNSIGNED_SHORT, NULL)");
       }},
      {"no dre", "", 0, {"glDrawRangeElements", "glDrawRangeElementsEXT"}, {},
       [] { EXPECT_EQ(gl_caps.dre, 0); }},
      {"vbo", "GL_ARB_vertex_buffer_object", 0, {}, {"\t[vbo]", "\t[dre]"}, nullptr},
      {"vbo half", "GL_ARB_vertex_buffer_object", 0, {"glBufferDataARB"}, {"\t[dre]"}, nullptr},
      {"multi draw without pointer", "GL_EXT_multi_draw_arrays", 0, {"glMultiDrawElementsEXT"},
       {"\t[dre]"}, nullptr},
  };
  for (const ProbeRow& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    fakegl::State& fs = fakegl::state();
    // Empty and null are different cases: an empty string is a driver with no extensions, null is
    // a failed query. Both end with the same capability lines.
    fs.extensions = row.extensions ? row.extensions : "";
    fs.null_extensions = row.extensions == nullptr;
    fs.integers[GL_MAX_TEXTURE_UNITS_ARB] = row.units;
    fs.missing = row.missing;
    // Gives the occlusion query a usable counter. A driver that reports 0 bits has the extension
    // but can't count samples.
    fs.query_ivs[GL_QUERY_COUNTER_BITS_ARB] = 64;
    ytest::LogCapture log;
    gl_probe_extensions(fakegl::resolver);
    std::vector<std::string> lines = capability_lines(log);
    std::vector<std::string> want = row.lines;
    // The occlusion line is added here, so the rows list capabilities alone.
    want.push_back(row.occlusion);
    // Compares the whole list in order, so an unexpected capability fails as well as a missing
    // one.
    EXPECT_EQ(lines, want);
    if (row.check) row.check();
  }
}

TEST(GlProbe, LogOrderIsNotProbeOrder) {
  fresh();
  fakegl::state().extensions = "GL_ARB_vertex_buffer_object GL_EXT_stencil_wrap";
  ytest::LogCapture log;
  gl_probe_extensions(fakegl::resolver);
  // [dre] comes from a core function and is not named in the extension string, yet it stands
  // between the two that are. The lines follow a fixed order of their own.
  EXPECT_THAT(capability_lines(log),
              ElementsAre("\t[vbo]", "\t[dre]", "\t[stencilwrap]", kOcclusionNone));
}

TEST(GlProbe, CombinerStagesAtVerbose) {
  fresh();
  fakegl::state().extensions = "GL_NV_register_combiners";
  fakegl::state().integers[GL_MAX_GENERAL_COMBINERS_NV] = 8;
  ytest::LogCapture log;
  gl_probe_extensions(fakegl::resolver);
  // The stage count is logged at verbose level and ends in a tab. At the normal level the
  // combiners leave no line, as the next check shows.
  EXPECT_THAT(gl_messages(log, YLOG_VERBOSE), ElementsAre("[8 NVCOMB STAGES]\t"));
  EXPECT_THAT(capability_lines(log), ElementsAre("\t[dre]", kOcclusionNone));
}

TEST(GlProbe, HasExtension) {
  fresh();
  fakegl::state().extensions = "GL_ARB_occlusion_query GL_EXT_abgr";
  EXPECT_EQ(gl_has_extension("GL_ARB_occlusion_query"), 1);
  EXPECT_EQ(gl_has_extension("GL_HP_occlusion_test"), 0);
  // The string is asked for anew on each call, so the change takes effect without another probe.
  fakegl::state().null_extensions = true;
  EXPECT_EQ(gl_has_extension("GL_EXT_abgr"), 0);
}

// --- GL defaults -------------------------------------------------------------------------

TEST(GlInitState, CallLists) {
  // Inputs that change the list of GL calls: the extension string, whether a stencil buffer is
  // wanted, and the bug word.
  struct Row {
    const char* name;
    const char* extensions;
    int32_t stencil;
    uint32_t bugs;
  };
  const Row rows[] = {
      {"everything", "GL_ARB_multitexture GL_NV_depth_clamp", 1, 0},
      {"no stencil", "GL_ARB_multitexture GL_NV_depth_clamp", 0, 0},
      {"broken stencils", "GL_ARB_multitexture GL_NV_depth_clamp", 1, GL_DRIVER_BROKEN_STENCILS},
      {"slow stencils", "GL_ARB_multitexture GL_NV_depth_clamp", 1, GL_DRIVER_SLOW_STENCILS},
      {"no depth clamp", "GL_ARB_multitexture", 1, 0},
      {"no multitexture", "GL_NV_depth_clamp", 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    fakegl::state().extensions = row.extensions;
    fakegl::state().integers[GL_MAX_TEXTURE_UNITS_ARB] = 4;
    // Set after fresh(), which would otherwise reset them. The function reads this as a wish and
    // writes back whether stencils are really used.
    gl_stencil_in_use = row.stencil;
    gl_driver_bugs = row.bugs;
    ytest::LogCapture log;
    gl_init_state(64, 48);
    // The bug words in these rows are the two stencil bugs, so any non-zero value means no
    // stencil.
    const bool stencil = row.stencil && !row.bugs;
    const bool clamp = strstr(row.extensions, "GL_NV_depth_clamp") != nullptr;
    EXPECT_EQ(gl_stencil_in_use, stencil ? 1 : 0);
    EXPECT_EQ(gl_caps.multitexture, strstr(row.extensions, "multitexture") ? 1 : 0);
    // The expected calls are built in the order they must happen, with the optional ones put in
    // where they belong. Without stencils the clear value is not set at all.
    Calls expected = {"glViewport(0, 0, 64, 48)", "glClearDepth(1)"};
    if (stencil) expected.push_back("glClearStencil(1)");
    expected.push_back("glDepthFunc(GL_LEQUAL)");
    expected.push_back("glEnable(GL_DEPTH_TEST)");
    if (clamp) expected.push_back("glEnable(GL_DEPTH_CLAMP_NV)");
    for (const char* c :
         {"glDepthMask(GL_TRUE)", "glEnable(GL_TEXTURE_2D)", "glShadeModel(GL_SMOOTH)",
          "glEnable(GL_BLEND)", "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)",
          "glAlphaFunc(GL_GREATER, 0.5)", "glDisable(GL_ALPHA_TEST)",
          "glEnableClientState(GL_COLOR_ARRAY)", "glEnableClientState(GL_VERTEX_ARRAY)",
          "glEnableClientState(GL_TEXTURE_COORD_ARRAY)", "glMatrixMode(GL_MODELVIEW)"})
      expected.push_back(c);
    // No unit-selection call at all: the caches already hold unit 0.
    EXPECT_EQ(fakegl::calls(), expected);
    // Texture coordinates are on for unit 0 alone, in line with the one coordinate array enabled
    // above.
    EXPECT_EQ(gl_state_cache()->coord_mask, 1);
    // The probe ran first, on the table's string.
    EXPECT_EQ(fakegl::calls(true).front(), "glGetString(GL_EXTENSIONS)");
  }
}

// --- mode search -------------------------------------------------------------------------

struct ModeCall {
  int32_t width, height, stencil, windowed;
  bool operator==(const ModeCall& o) const {
    return width == o.width && height == o.height && stencil == o.stencil &&
           windowed == o.windowed;
  }
};
// Lets a failed comparison print a readable attempt, for example 320x200s8w for windowed with 8
// stencil bits.
std::ostream& operator<<(std::ostream& os, const ModeCall& m) {
  return os << m.width << "x" << m.height << "s" << m.stencil << (m.windowed ? "w" : "f");
}

// A window system without a window. It records what it is asked for and answers from its members,
// which a table row can change before the search starts.
struct FakeBackend {
  std::function<bool(int32_t w, int32_t h, int32_t windowed)> accepts = [](int32_t, int32_t,
                                                                            int32_t) {
    return true;
  };
  // The stencil depth reported after a mode is set, whatever was asked for. This is how a row can
  // request 0 bits and still see 8 in the log.
  int32_t depth = 8;
  bool depth_fails = false;
  std::vector<ModeCall> modes;
  std::vector<std::string> captions;
  int cursor_hidden = 0;
  int32_t surface_w = 0, surface_h = 0;

  static int set_mode(void* ctx, int32_t w, int32_t h, int32_t stencil, int32_t windowed,
                      const char** error) {
    auto* b = static_cast<FakeBackend*>(ctx);
    // Recorded before the decision, so refused attempts are in the list too.
    b->modes.push_back({w, h, stencil, windowed});
    if (!b->accepts(w, h, windowed)) {
      *error = "No video mode large enough";
      return 0;
    }
    // The surface takes the size of the last accepted mode; a refusal leaves it unchanged.
    b->surface_w = w;
    b->surface_h = h;
    return 1;
  }
  static int stencil_depth(void* ctx, int32_t* depth) {
    auto* b = static_cast<FakeBackend*>(ctx);
    // Failure is a non-zero return, with the depth set to 0.
    if (b->depth_fails) {
      *depth = 0;
      return -1;
    }
    *depth = b->depth;
    return 0;
  }
  static void surface_size(void* ctx, int32_t* w, int32_t* h) {
    auto* b = static_cast<FakeBackend*>(ctx);
    *w = b->surface_w;
    *h = b->surface_h;
  }
  static void set_caption(void* ctx, const char* title, const char* icon) {
    // Both strings in one entry, joined by a bar, so two empty captions become "|".
    static_cast<FakeBackend*>(ctx)->captions.push_back(std::string(title) + "|" + icon);
  }
  static void hide_cursor(void* ctx) { ++static_cast<FakeBackend*>(ctx)->cursor_hidden; }

  // The table holds a pointer to this object as context, so the object has to outlive the search
  // and must not move.
  GLVideoBackend backend() {
    return {this, set_mode, stencil_depth, surface_size, set_caption, hide_cursor};
  }
};

// Stands in for the glbugs script: on every "GLst" it reads the payload by field name and
// declares what the rule returns for this event (1-based count, windowed flag).
struct BugListener {
  YListener listener;
  std::function<std::vector<const char*>(int count, int windowed)> rule;
  int count = 0;
  std::vector<std::string> vendors, renderers, versions, extensions;

  // Returns a marker for a field that is absent or not text and another for a null pointer, so
  // neither can be taken for an empty string.
  static std::string text(YPayload* p, const char* name) {
    YPayloadOut out;
    void* field = payload_find_field(p, name, &out);
    if (!field || out.type != YPT_TEXT) return "<missing>";
    const char* s = *static_cast<const char* const*>(field);
    return s ? s : "<null>";
  }
  static void on_event(const char* name4, void* payload, void* user) {
    // Event names are compared by their four characters; other events are ignored.
    if (memcmp(name4, "GLst", 4) != 0) return;
    auto* self = static_cast<BugListener*>(user);
    auto* p = static_cast<YPayload*>(payload);
    // Raised before the rule runs, so the rule sees 1 for the first event.
    ++self->count;
    self->vendors.push_back(text(p, "vendor_string"));
    self->renderers.push_back(text(p, "renderer_string"));
    self->versions.push_back(text(p, "version_string"));
    self->extensions.push_back(text(p, "extensions_string"));
    // The windowed flag is read at the time of the event, so a rule can react to a switch the
    // search has made in between.
    if (self->rule)
      for (const char* bug : self->rule(self->count, yengine_flags.windowed))
        gl_declare_bug(bug);
  }
  // Registers the object's own address with the application trigger, so a listener must stay where
  // it was built until its destructor takes it off.
  BugListener() {
    listener_init(&listener);
    listener_set_callback(&listener, on_event);
    listener_set_userdata(&listener, this);
    trigger_add_listener(ycore_app_trigger(), "GLst", &listener);
  }
  ~BugListener() { listener_destroy(&listener); }
};

// One search: the wish, how driver and window system behave, and the state and log it should leave
// behind.
struct SearchRow {
  const char* name;
  int32_t width, height, windowed;
  std::function<std::vector<const char*>(int count, int windowed)> rule;
  std::function<void(FakeBackend&)> backend_setup;
  int result;
  std::vector<ModeCall> modes;
  // The number of driver analyses. There is one for each mode that could be set, so refused
  // attempts don't count.
  int glst;
  int32_t window_w, window_h, stencil_in_use, final_windowed;
  // Counts for selected messages. A count of 0 says that the message must not appear.
  std::vector<std::pair<std::string, int>> line_counts;  // message -> times logged
};

std::vector<const char*> none(int, int) { return {}; }

TEST(GlModeSearch, Table) {
  const int32_t W = 320, H = 200;
  // The full search order: the wanted size, 800x600 and 640x480, each first with 8 stencil bits
  // and then with none. Rows refer to these entries by index.
  const std::vector<ModeCall> all_rows = {{W, H, 8, 1},     {W, H, 0, 1},     {800, 600, 8, 1},
                                          {800, 600, 0, 1}, {640, 480, 8, 1}, {640, 480, 0, 1}};
  // A soft-rendered mode is rejected five times and the sixth is kept as the last resort. Slow
  // stencils reject modes that ask for them, so the second entry wins. Broken stencils keep the
  // first mode and just turn stencils off.
  const SearchRow rows[] = {
      {"softrender always", W, H, 1,
       [](int, int) { return std::vector<const char*>{"GL_DRIVER_SOFTRENDER"}; }, nullptr, 1,
       all_rows, 6, 640, 480, 0, 1,
       {{"This is a slow, software-rendered mode.  Trying another mode.", 5},
        {"Using our last-ditch video mode.  May be unpleasant.", 1},
        {"Finally decided upon mode 640x480, stencil=8 bits (wanted 640x480xs0) (surf=640x480)",
         1},
        {" GL_DRIVER_SOFTRENDER", 6}}},
      {"softrender first only", W, H, 1,
       [](int n, int) {
         // Declares the bug for the first event alone. The second mode is accepted, which shows
         // that the word is cleared between modes.
         return n == 1 ? std::vector<const char*>{"GL_DRIVER_SOFTRENDER"}
                       : std::vector<const char*>{};
       },
       nullptr, 1, {all_rows[0], all_rows[1]}, 2, W, H, 0, 1,
       {{" GL_DRIVER_SOFTRENDER", 1},
        {"Finally decided upon mode 320x200, stencil=8 bits (wanted 320x200xs0) (surf=320x200)",
         1}}},
      {"slow stencils", W, H, 1,
       [](int, int) { return std::vector<const char*>{"GL_DRIVER_SLOW_STENCILS"}; }, nullptr, 1,
       {all_rows[0], all_rows[1]}, 2, W, H, 0, 1,
       {{"Got stencil buffer of 8 bits.", 1},
        {"But, stencils are slow.  Trying another mode.", 1}}},
      {"broken stencils", W, H, 1,
       [](int, int) { return std::vector<const char*>{"GL_DRIVER_BROKEN_STENCILS"}; }, nullptr,
       1, {all_rows[0]}, 1, W, H, 0, 1,
       {{"Got stencil buffer of 8 bits.", 1},
        {"Finally decided upon mode 320x200, stencil=8 bits (wanted 320x200xs8) (surf=320x200)",
         1}}},
      {"none", W, H, 1, none, nullptr, 1, {all_rows[0]}, 1, W, H, 1, 1,
       {{"Trying video mode 320x200, stencil=8 ...", 1},
        {"That mode was successfully set (with 8-bit stencil).", 1},
        {"Performing driver analysis...", 1},
        {"GL_VENDOR: FakeVendor", 1},
        {"GL_RENDERER: FakeRenderer", 1},
        {"GL_VERSION_STRING: 1.5 Fake", 1},
        {"Returned from GLst", 1},
        {"Got stencil buffer of 8 bits.", 1}}},
      {"broken fullscreen, started fullscreen", W, H, 0,
       [](int, int) { return std::vector<const char*>{"GL_DRIVER_BROKEN_FULLSCREEN"}; }, nullptr,
       1, {{W, H, 8, 0}, {W, H, 8, 1}}, 2, W, H, 1, 1,
       {{"This GL driver is BROKEN in fullscreen mode; forcing windowed mode.", 1},
        {" GL_DRIVER_BROKEN_FULLSCREEN", 2}}},
      {"broken both ways declared together", W, H, 0,
       [](int, int) {
         // With both modes broken a switch would gain nothing, so the search stays in the mode it
         // started in.
         return std::vector<const char*>{"GL_DRIVER_BROKEN_FULLSCREEN",
                                         "GL_DRIVER_BROKEN_WINDOWED"};
       },
       nullptr, 1, {{W, H, 8, 0}}, 1, W, H, 1, 0,
       {{"This GL driver is BROKEN in fullscreen mode; forcing windowed mode.", 0},
        {"This GL driver is BROKEN in windowed mode; forcing fullscreen mode.", 0}}},
      {"broken in whichever mode is current", W, H, 0,
       [](int, int windowed) {
         // The current mode is the broken one each time, which could go on for ever. The search
         // switches to windowed and back once, and ignores the third request.
         return std::vector<const char*>{windowed ? "GL_DRIVER_BROKEN_WINDOWED"
                                                  : "GL_DRIVER_BROKEN_FULLSCREEN"};
       },
       nullptr, 1, {{W, H, 8, 0}, {W, H, 8, 1}, {W, H, 8, 0}}, 3, W, H, 1, 0,
       {{"This GL driver is BROKEN in fullscreen mode; forcing windowed mode.", 1},
        {"This GL driver is BROKEN in windowed mode; forcing fullscreen mode.", 1},
        {"Ignoring a further forced switch to windowed mode.", 1}}},
      {"broken windowed, started windowed", W, H, 1,
       [](int, int) { return std::vector<const char*>{"GL_DRIVER_BROKEN_WINDOWED"}; }, nullptr, 1,
       {{W, H, 8, 1}, {W, H, 8, 0}}, 2, W, H, 1, 0,
       {{"This GL driver is BROKEN in windowed mode; forcing fullscreen mode.", 1}}},
      {"remode skips the checks", W, H, 1,
       [](int, int) {
         // When modes can't be changed again, the first one that works has to stay, so the
         // soft-render and slow-stencil checks are left out.
         return std::vector<const char*>{"GL_DRIVER_BROKEN_REMODE", "GL_DRIVER_SOFTRENDER",
                                         "GL_DRIVER_SLOW_STENCILS"};
       },
       [](FakeBackend& b) {
         b.accepts = [](int32_t, int32_t, int32_t) {
           static int n = 0;
           // False on the first call and true afterwards: the first entry is refused and the
           // second, without stencil bits, is set.
           return n++ > 0;
         };
       },
       1, {all_rows[0], all_rows[1]}, 1, W, H, 0, 1,
       {{"Couldn't set that mode.", 1},
        {"TrySDLMode: Unable to set video mode: No video mode large enough", 1},
        {"Using our last-ditch video mode.  May be unpleasant.", 1},
        {"Got stencil buffer of 8 bits.", 0},
        {"This is a slow, software-rendered mode.  Trying another mode.", 0}}},
      {"all refused", W, H, 1, none,
       [](FakeBackend& b) { b.accepts = [](int32_t, int32_t, int32_t) { return false; }; }, 0,
       all_rows, 0, 0, 0, 1, 1,
       {{"Couldn't set that mode.", 6},
        {"TrySDLMode: Unable to set video mode: No video mode large enough", 6},
        {"Could not set any desirable video mode.", 1}}},
      {"zero width", 0, H, 1, none, nullptr, 1, {all_rows[2]}, 1, 800, 600, 1, 1,
       {{"TrySDLMode: Unable to set video mode: Invalid width or height", 2},
        {"Couldn't set that mode.", 2},
        {"Trying video mode 0x200, stencil=8 ...", 1}}},
      {"negative width", -5, H, 1, none, nullptr, 1, {all_rows[2]}, 1, 800, 600, 1, 1,
       {{"TrySDLMode: Unable to set video mode: Invalid width or height", 2},
        {"Couldn't set that mode.", 2}}},
      {"zero height", W, 0, 1, none, nullptr, 1, {all_rows[2]}, 1, 800, 600, 1, 1,
       {{"TrySDLMode: Unable to set video mode: Invalid width or height", 2}}},
      {"stencil read fails", W, H, 1, none, [](FakeBackend& b) { b.depth_fails = true; }, 1,
       {all_rows[0]}, 1, W, H, 0, 1,
       {{"That mode was successfully set (with 0-bit stencil).", 1},
        {"Got stencil buffer of 8 bits.", 0}}},
      {"no stencil granted", W, H, 1, none, [](FakeBackend& b) { b.depth = 0; }, 1,
       {all_rows[0]}, 1, W, H, 0, 1,
       {{"Finally decided upon mode 320x200, stencil=0 bits (wanted 320x200xs8) (surf=320x200)",
         1}}},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    // Set after fresh(), which resets the flags. The search may change it, which is checked below.
    yengine_flags.windowed = row.windowed;
    FakeBackend fb;
    if (row.backend_setup) row.backend_setup(fb);
    // Built anew for each row, so its count starts at 0, and destroyed at the end of the row, so
    // no two rules answer the same event.
    BugListener bugs;
    bugs.rule = row.rule;
    ytest::LogCapture log;
    const GLVideoBackend backend = fb.backend();
    EXPECT_EQ(gl_choose_mode(&backend, row.width, row.height), row.result);
    // Sizes of zero or less fail before the window system is asked. They are logged as attempts
    // but don't appear in this list, so the first entry there is 800x600.
    EXPECT_EQ(fb.modes, row.modes);
    EXPECT_EQ(bugs.count, row.glst);
    EXPECT_EQ(ywindow_width, row.window_w);
    EXPECT_EQ(ywindow_height, row.window_h);
    // Says whether stencils will be used, not how many bits there are. A mode asked for without
    // stencil gives 0 even when the surface has 8 bits.
    EXPECT_EQ(gl_stencil_in_use, row.stencil_in_use);
    EXPECT_EQ(yengine_flags.windowed, row.final_windowed);
    const std::vector<std::string> messages = gl_messages(log);
    // Counts whole messages, not parts of them, so spaces and punctuation have to match.
    for (const auto& [text, times] : row.line_counts)
      EXPECT_EQ(std::count(messages.begin(), messages.end(), text), times) << text;
    // Captions: empty after every mode set, the product name once at the end.
    std::vector<std::string> captions(static_cast<size_t>(row.glst), "|");
    if (row.result) captions.push_back("Pellicorn|Pellicorn");
    EXPECT_EQ(fb.captions, captions);
    // Hidden once on success and not at all on failure, so the count equals the result.
    EXPECT_EQ(fb.cursor_hidden, row.result);
    if (row.result) {
      EXPECT_STREQ(ycore_info_string(4), "opengl");
      EXPECT_STREQ(ycore_info_string(5), "FakeRenderer");
      // The defaults ran once, after the final mode.
      const Calls calls = fakegl::calls();
      // The size in the text is the final one. Up to six modes can be tried, but the GL defaults
      // belong to the one that is kept.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "glViewport(0, 0, " +
                                                           std::to_string(row.window_w) + ", " +
                                                           std::to_string(row.window_h) + ")"),
                1);
      // The stencil clear value is set once or not at all, so the flag itself serves as the
      // expected count.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "glClearStencil(1)"), row.stencil_in_use);
      // The probe's last line comes after everything else, so the probe ran when the mode had been
      // decided.
      EXPECT_EQ(messages.back(), kOcclusionNone);
    } else {
      // If no mode could be set there is no context, and no GL call may be made.
      EXPECT_TRUE(fakegl::calls().empty());
    }
  }
}

TEST(GlModeSearch, PayloadCarriesTheDriverStrings) {
  fresh();
  // The string names multitexture, but this test sets no number of units, so the expected log
  // below lists [dre] alone.
  fakegl::state().extensions = "GL_EXT_abgr GL_ARB_multitexture";
  FakeBackend fb;
  BugListener bugs;
  ytest::LogCapture log;
  const GLVideoBackend backend = fb.backend();
  ASSERT_EQ(gl_choose_mode(&backend, 64, 48), 1);
  // One entry in each list: a single event was sent, and it carried the driver's strings as text
  // fields.
  EXPECT_THAT(bugs.vendors, ElementsAre("FakeVendor"));
  EXPECT_THAT(bugs.renderers, ElementsAre("FakeRenderer"));
  EXPECT_THAT(bugs.versions, ElementsAre("1.5 Fake"));
  EXPECT_THAT(bugs.extensions, ElementsAre("GL_EXT_abgr GL_ARB_multitexture"));
  const std::vector<std::string> m = gl_messages(log);
  // The complete log of a search that succeeds at once. The analysis comes before the stencil
  // check because the answers to the event decide whether the stencils are accepted.
  const std::vector<std::string> expected = {
      "Trying video mode 64x48, stencil=8 ...",
      "That mode was successfully set (with 8-bit stencil).",
      "Performing driver analysis...",
      "GL_VENDOR: FakeVendor",
      "GL_RENDERER: FakeRenderer",
      "GL_VERSION_STRING: 1.5 Fake",
      "GL_EXTENSIONS_STRING: GL_EXT_abgr GL_ARB_multitexture",
      "Returned from GLst",
      "Got stencil buffer of 8 bits.",
      "Finally decided upon mode 64x48, stencil=8 bits (wanted 64x48xs8) (surf=64x48)",
      "--> MAYBE-USABLE EXTENSIONS:",
      "\t[dre]",
      kOcclusionNone,
  };
  EXPECT_EQ(m, expected);
}

TEST(GlModeSearch, DeclaredBitsAreLoggedInBitOrder) {
  fresh();
  FakeBackend fb;
  BugListener bugs;
  bugs.rule = [](int, int) {
    // Declared as bits 11, 0 and 3. The log has to list them as 0, 3 and 11.
    return std::vector<const char*>{"GL_DRIVER_SLOW_ANISO", "GL_DRIVER_NULL_PIXEL_CRASH",
                                    "GL_DRIVER_GLX_INDIRECT"};
  };
  ytest::LogCapture log;
  const GLVideoBackend backend = fb.backend();
  ASSERT_EQ(gl_choose_mode(&backend, 64, 48), 1);
  const std::vector<std::string> m = gl_messages(log);
  auto at = std::find(m.begin(), m.end(), "Returned from GLst");
  ASSERT_NE(at, m.end());
  // The marker and three lines after it have to exist before they are indexed.
  ASSERT_GE(m.end() - at, 4);
  EXPECT_EQ(at[1], " GL_DRIVER_NULL_PIXEL_CRASH");
  EXPECT_EQ(at[2], " GL_DRIVER_GLX_INDIRECT");
  EXPECT_EQ(at[3], " GL_DRIVER_SLOW_ANISO");
  // What the last "GLst" declared stays in force.
  EXPECT_EQ(gl_driver_bugs,
            GL_DRIVER_SLOW_ANISO | GL_DRIVER_NULL_PIXEL_CRASH | GL_DRIVER_GLX_INDIRECT);
}

TEST(GlModeSearch, NullDriverStrings) {
  fresh();
  fakegl::State& fs = fakegl::state();
  fs.vendor = nullptr;
  fs.renderer = nullptr;
  fs.version = nullptr;
  // The extension string has its own switch for null; the other three are pointers and are set to
  // null directly.
  fs.null_extensions = true;
  FakeBackend fb;
  BugListener bugs;
  ytest::LogCapture log;
  const GLVideoBackend backend = fb.backend();
  ASSERT_EQ(gl_choose_mode(&backend, 64, 48), 1);
  const std::vector<std::string> m = gl_messages(log);
  // The log prints (null) for a missing string, while the event and the info string get an empty
  // one, so listeners needn't handle null.
  EXPECT_EQ(std::count(m.begin(), m.end(), "GL_VENDOR: (null)"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "GL_EXTENSIONS_STRING: (null)"), 1);
  EXPECT_THAT(bugs.vendors, ElementsAre(""));
  EXPECT_THAT(bugs.extensions, ElementsAre(""));
  EXPECT_STREQ(ycore_info_string(5), "");
  // The search runs through to the probe's last line even though the driver answered none of the
  // four strings.
  EXPECT_EQ(m.back(), kOcclusionNone);
}

}  // namespace
