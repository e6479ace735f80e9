// The font family of `yolt` in-process, on the built font archive and the recording fake GL:
// the name setter's dispatch and face sharing, handle refusals that change nothing, the text
// calls' argument rules and size relations, the text system not started, and the fonts
// scripts leave behind.
#include <gtest/gtest.h>
#include <physfs.h>

#include <string>

#include "../script/script_fixture.h"
#include "gl_init.h"
#include "gl_state.h"
#include "graphnode.h"
#include "texgl.h"
#include "yhandles.h"
#include "ymaterial.h"
#include "ybindings.h"
#include "ytext.h"
#include "ytexture.h"

namespace {

// SetUp mounts and TearDown unmounts by this same string, because PHYSFS_unmount finds an archive
// by the name it was mounted under.
const char* const kPak = YOLT_PROGRAM_DIR "/resource/font.pak";

// Gives each test the mounted font archive and a reset GL state. The test then picks how much to
// start: start_all() brings up the text system and the scripts, while plain start() leaves text
// down so that refusals can be seen.
class ServicesFont : public yscript_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    mount(kPak);
    texgl::install();
    gl_state_reset();
    // Value initialisation clears every capability first, so the tests see only the ones set here.
    gl_caps = GLCaps();
    gl_caps.multitexture = 1;
    gl_texture_units = 4;
    gl_driver_bugs = 0;
    material_build(1, 1);
    texture_init(8000000);
  }
  // The order matters. Scripts close first so that the fonts they left give up their faces, then
  // waiting graph nodes go, then the text system and the textures. The unmount comes last because
  // PhysFS refuses it while a file from the archive is open.
  void TearDown() override {
    close_scripts();
    graphnodeDestroyPending();
    if (text_) {
      EXPECT_TRUE(ytext_shutdown());
    }
    texture_shutdown();
    EXPECT_NE(PHYSFS_unmount(kPak), 0);  // no face holds the archive open
    gl_caps = GLCaps();
    ScriptTest::TearDown();
  }
  // The flag is set before ytext_init() is tried, so TearDown pairs every attempt with
  // ytext_shutdown(). Tests that call start() directly keep it false and skip that step.
  void start_all() {
    text_ = true;
    ASSERT_TRUE(ytext_init());
    start();
  }
  // Stops the scripts, then frees the objects they left. It has to stand a second call, since the
  // last test runs it and TearDown runs it again.
  void close_scripts() {
    yscript_shutdown();
    yservices_release_script_objects();
  }
  // Leaves the Lua stack as it was and hands over no ownership. lua_touserdata gives NULL for a
  // value that is not userdata, and callers dereference the result at once, so the global must
  // hold a live font.
  YFont* font(const char* global) {
    lua_getglobal(L, global);
    YFont* f = static_cast<YFont*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return f;
  }
  bool text_ = false;
};

TEST_F(ServicesFont, NameDispatchAndSharedFaces) {
  start_all();
  ASSERT_EQ(raised("a = yolt.font_create() b = yolt.font_create(nil, nil) "
                   "dead = yolt.font_create() yolt.font_destroy(dead) "
                   "yolt.font_set_fontname(b, 'fonts/DejaVuSans.ttf#p24')"),
            "no error");
  set_handle("trig", ycore_app_trigger());
  const std::string empty = "yoltlua_font_set_fontname: NULL/empty string.\n";
  const std::string bad = "yoltlua_font_set_fontname: bad userdata.\n";
  const std::string type = "yoltlua_font_set_fontname: second argument should be string or *YFont\n";
  // One refused second argument per row. '\0x' has two bytes but starts with a NUL, so it counts
  // as empty. Null, a destroyed font, a trigger and a bare proxy are userdata but not live fonts;
  // a table and a boolean are the wrong type. An explicit nil counts as a missing argument, hence
  // the parameter message.
  const struct {
    const char* arg;
    std::string text;
  } rows[] = {{"''", empty},          {"'\\0x'", empty}, {"yolt.get_null()", bad},
              {"dead", bad},          {"trig", bad},     {"newproxy()", bad},
              {"{}", type},           {"true", type},    {"nil", "function expects 2 parameters\n"}};
  for (const auto& r : rows) {
    EXPECT_EQ(raised(std::string("yolt.font_set_fontname(a, ") + r.arg + ")"), r.text) << r.arg;
    // A refusal must leave the target unnamed, which also lets the next row start from the same
    // state.
    EXPECT_EQ(font("a")->entry, nullptr) << r.arg;
  }
  // Copying from a font shares its face instead of loading another: both entries are the same
  // pointer, with one reference for a and one for b.
  EXPECT_EQ(raised("yolt.font_set_fontname(a, b)"), "no error");
  ASSERT_NE(font("a")->entry, nullptr);
  EXPECT_EQ(font("a")->entry, font("b")->entry);
  EXPECT_EQ(font("a")->entry->refcount, 2);
  // Naming a font from itself must balance: the count would end at 1 if the old reference were
  // dropped without a new one, or at 3 if one were only added.
  EXPECT_EQ(raised("yolt.font_set_fontname(b, b)"), "no error");
  EXPECT_EQ(font("b")->entry->refcount, 2);
  // A copy outlives its source's destroy.
  EXPECT_EQ(raised("yolt.font_destroy(b)"), "no error");
  EXPECT_EQ(font("a")->entry->refcount, 1);
  EXPECT_EQ(results("yolt.font_string_measure(a, 'AV') > 0"), "#1,true");
  // Naming succeeds even though no such font can be used; the failure shows up only when text is
  // measured.
  EXPECT_EQ(raised("yolt.font_set_fontname(a, 5)"), "no error");  // the name "5"
  EXPECT_EQ(results("yolt.font_string_measure(a, 'AV')"),
            "ERR: yoltlua_font_string_graph: YStringGraph returned general failure (font name "
            "was probably bad).\n");
}

TEST_F(ServicesFont, HandlesAreCheckedBeforeAnythingIsDone) {
  start_all();
  ASSERT_EQ(raised("f = yolt.font_create() yolt.font_set_fontname(f, 'fonts/DejaVuSans.ttf#p24') "
                   "dead = yolt.font_create() yolt.font_destroy(dead)"),
            "no error");
  set_handle("trig", ycore_app_trigger());
  const int32_t fonts = yhandle_live_count(YHANDLE_FONT);
  // The null message has its own column because font_string_measure reports a null font under the
  // name font_string_graph, while its "not a live font" message carries its own name.
  const struct {
    const char* call;  // H for the handle
    const char* fn;
    const char* null_text;
  } calls[] = {
      {"yolt.font_destroy(H)", "font_destroy", "yoltlua_font_destroy: font is NULL.\n"},
      {"yolt.font_set_fontname(H, 'fonts/DejaVuSans.ttf#p12')", "font_set_fontname",
       "yoltlua_font_set_fontname: font is NULL.\n"},
      {"yolt.font_string_graph(H, 'x')", "font_string_graph",
       "yoltlua_font_string_graph: font is NULL.\n"},
      {"yolt.font_string_measure(H, 'x')", "font_string_measure",
       "yoltlua_font_string_graph: font is NULL.\n"},
  };
  for (const auto& c : calls) {
    // The first three are treated as null, since a number or a string carries no handle. The other
    // four are userdata that are not live fonts: a destroyed one, a trigger, a proxy and a
    // listener.
    for (const std::string h : {"yolt.get_null()", "5", "'f'", "dead", "trig", "newproxy()",
                                  "yolt.new_listener(print)"}) {
      std::string call = c.call;
      // Replaces the first capital H only, so a call added to the table must not have one before
      // the placeholder.
      call.replace(call.find('H'), 1, h);
      const bool is_null = h == "yolt.get_null()" || h == "5" || h == "'f'";
      EXPECT_EQ(raised(call),
                is_null ? std::string(c.null_text)
                        : std::string("yoltlua_") + c.fn + ": not a live font.\n")
          << call;
    }
  }
  EXPECT_EQ(yhandle_live_count(YHANDLE_FONT), fonts);
  // The text calls' own rules, for both.
  for (const char* fn : {"font_string_measure", "font_string_graph"}) {
    const std::string f = std::string("yolt.") + fn;
    // One argument is too few and four are too many; a trailing nil is accepted as if it were left
    // out.
    EXPECT_EQ(raised(f + "(f)"), "function expects 2/3 parameters\n");
    EXPECT_EQ(raised(f + "(f, 'a', 'X1', 4)"), "function expects 2/3 parameters\n");
    EXPECT_EQ(raised(f + "(f, {})"), "yoltlua_font_string_graph: text is NULL.\n");
    EXPECT_EQ(raised(f + "(f, 'a', {})"), std::string("yoltlua_") + fn + ": text argument expected.\n");
    EXPECT_EQ(raised("made = " + f + "(f, 'a', nil)"), "no error");
  }
  // This relies on font_string_graph being last in the loop. Each pass overwrites `made`, and
  // after a measuring call it would hold a number, for which lua_touserdata gives NULL.
  lua_getglobal(L, "made");  // the last one built a node
  graphnodeUnref(static_cast<graphnode*>(lua_touserdata(L, -1)));
  lua_pop(L, 1);
}

TEST_F(ServicesFont, SizesOfMeasuredAndBuiltText) {
  start_all();
  ASSERT_EQ(raised("f = yolt.font_create() yolt.font_set_fontname(f, 'fonts/DejaVuSans.ttf#p24')"),
            "no error");
  // The relations are joined into one string, so the position of a false tells which one broke.
  // Empty text has no width but a full line height, 'S2' doubles the width, and a built graph
  // reports the measured size. 'A\0V' being wider than 'A' shows that text goes on past a NUL,
  // unlike a font name.
  EXPECT_EQ(eval("local w0, h0 = yolt.font_string_measure(f, '') "
                 "local w, h = yolt.font_string_measure(f, 'AVH') "
                 "local w2 = yolt.font_string_measure(f, 'AVH', 'S2') "
                 "local wk = yolt.font_string_measure(f, 'AVH', '!k') "
                 "local n, gw, gh = yolt.font_string_graph(f, 'AVH') node = n "
                 "local wa = yolt.font_string_measure(f, 'A') "
                 "local wz = yolt.font_string_measure(f, 'A\\0V') "
                 "local wn = yolt.font_string_measure(f, 12) "
                 "local all = {} for i = 0, 255 do all[#all + 1] = string.char(i) end "
                 "local wall = yolt.font_string_measure(f, table.concat(all)) "
                 "local r = {w0 == 0, h == h0, h0 > 0, w2 == 2 * w, wk > 0, "
                 "  gw == w, gh == h, wz > wa, wn > 0, wall > 0, type(n)} "
                 "for i = 1, #r do r[i] = tostring(r[i]) end return table.concat(r, ' ')"),
            "true true true true true true true true true true userdata");
  // The node comes with its creation reference: a live NOP group the caller releases.
  lua_getglobal(L, "node");
  graphnode* n = static_cast<graphnode*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  // The handle is checked with ASSERT so that a bad pointer ends the test before its fields are
  // read.
  ASSERT_TRUE(yhandle_is(n, YHANDLE_GRAPHNODE));
  EXPECT_EQ(n->type, static_cast<uint32_t>(GRAPH_NOP));
  EXPECT_GT(n->child_count, 0);
  graphnodeUnref(n);
}

// Uses start() alone. Creating, copying between unnamed fonts and destroying work without text;
// naming by path does not, and f stays unnamed, so measuring fails too.
TEST_F(ServicesFont, NamingBeforeTheTextSystemStartsIsRefused) {
  start();
  EXPECT_EQ(raised("f = yolt.font_create() g = yolt.font_create() yolt.font_set_fontname(g, f)"),
            "no error");  // no cache needed
  EXPECT_EQ(raised("yolt.font_set_fontname(f, 'fonts/DejaVuSans.ttf#p24')"),
            "yoltlua_font_set_fontname: text system not started.\n");
  EXPECT_EQ(raised("yolt.font_string_measure(f, 'x')"),
            "yoltlua_font_string_graph: YStringGraph returned general failure (font name was "
            "probably bad).\n");
  EXPECT_EQ(raised("yolt.font_destroy(f)"), "no error");
}

// One font holds a face with measured glyphs and the other was never named, so the sweep has to
// handle both. The count goes from before + 2 back to before.
TEST_F(ServicesFont, FontsLeftByScriptsAreFreedAtTheClose) {
  start_all();
  const int32_t before = yhandle_live_count(YHANDLE_FONT);
  ASSERT_EQ(raised("a = yolt.font_create() b = yolt.font_create() "
                   "yolt.font_set_fontname(a, 'fonts/DejaVuSans.ttf#p24') "
                   "yolt.font_string_measure(a, 'glyphs')"),
            "no error");
  EXPECT_EQ(yhandle_live_count(YHANDLE_FONT), before + 2);
  close_scripts();
  EXPECT_EQ(yhandle_live_count(YHANDLE_FONT), before);
  // TearDown shuts text down and unmounts the archive, which fails while a face holds it.
}

}  // namespace
