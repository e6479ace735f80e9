// The view family in the real binary: counts, layers and the eye, engine information at its
// three times, and the mode search driven by declared driver workarounds. One CTest test per
// (suite, row); the suites live in tests/conformance/view/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../render/gl_init.h"
#include "conf_run.h"

namespace {

using conf::Row;

// Joins the suite runner with a Row parameter. A suite derives its own empty fixture from this
// one, as Engine does, so that it gets its own test name and its own list of rows.
class ViewConf : public conf::Runner, public ::testing::WithParamInterface<Row> {};

// The row name becomes part of the gtest name, so it must be unique within a suite and use only
// letters, digits and underscores; gtest rejects a name with a space or a hyphen.
std::string label(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

Row named(const std::string& name) {
  Row r;
  r.name = name;
  return r;
}

// --- counts, layers and eye ---

using ViewSuite = conf::Runner;
TEST_F(ViewSuite, Counts) { run_suite("view/counts", "view_counts", named("counts")); }
TEST_F(ViewSuite, LayersAndEye) { run_suite("view/layers_eye", "layers_eye", named("boot_state")); }

// --- engine information ---

Row engine_row(const std::string& name, const std::string& table) {
  // Rows are built while gtest registers the tests, before a test body runs, so glbugs.lua is read
  // from the source tree at that point and the row carries its text.
  Row r = named(name);
  r.table = table;
  r.files["glbugs.lua"] =
      ytest::read_file(YOLT_SOURCE_DIR "/tests/conformance/view/engine/glbugs.lua");
  return r;
}

// Each row sets up an environment and the Lua table that goes with it: LANG fr_FR.UTF-8 with W=800
// and H=600 pairs with lang 'fr', country 'FR', variant 'UTF-8' and 800 by 600. Rows without size
// flags pair with 640 by 480.
std::vector<Row> engine_rows() {
  Row fr = engine_row("fr_800x600",
                      "{lang = 'fr', country = 'FR', variant = 'UTF-8', confidence = 2, "
                      "width = 800, height = 600}");
  fr.env = {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", ""}};
  fr.flags = {"W=800", "H=600"};
  Row none = engine_row("no_locale",
                        "{lang = 'en', country = 'US', variant = 'ISO_8859-1', "
                        "confidence = 1, width = 640, height = 480}");
  // LANG is removed here, not set to an empty text. The table then has confidence 1 instead of the
  // 2 used in the rows that set LANG.
  none.unset = {"LANG"};
  // The table leaves out country and variant, which in Lua makes them nil.
  Row posix = engine_row("posix", "{lang = 'posix', confidence = 2, width = 640, height = 480}");
  posix.env = {{"LANG", "POSIX"}};
  return {fr, none, posix};
}

class Engine : public ViewConf {};
TEST_P(Engine, Run) { run_suite("view/engine", "engine", GetParam()); }
INSTANTIATE_TEST_SUITE_P(View, Engine, ::testing::ValuesIn(engine_rows()), label);

// --- declared workarounds and the mode search ---

// A glbugs that records the window size in each "GLst" and then runs `each`; `load` runs once
// while it loads.
std::string glbugs(const std::string& each, const std::string& load = "") {
  // `load` is placed before the listener exists, `each` inside it after the size is stored, so a
  // size is on record even when `each` raises. must_raise notes a failure in CONF_GLBUGS.fails
  // unless the call raises exactly the given text.
  return "local Y = yolt\n"
         "CONF_GLBUGS = { sizes = {}, fails = {} }\n"
         "local function must_raise(what, text, ...)\n"
         "  local ok, e = pcall(Y.gl_declare_bug, ...)\n"
         "  if ok or e ~= text then CONF_GLBUGS.fails[#CONF_GLBUGS.fails + 1] = what .. ': ' .. "
         "tostring(e) end\n"
         "end\n" +
         load +
         "\nlocal listener = Y.new_listener(function(ev)\n"
         "  local s = CONF_GLBUGS.sizes\n"
         "  s[#s + 1] = Y.get_engine_var('YOLT_VAR_I_WINDOW_WIDTH') .. 'x' .. "
         "Y.get_engine_var('YOLT_VAR_I_WINDOW_HEIGHT')\n" +
         each +
         "\nend)\n"
         "Y.trigger_listen(Y.get_app_trigger(), 'GLst', listener)\n";
}

// Adds to a Row what is checked from C++ against the run's messages, after the Lua side has
// finished.
struct GlbugsRow {
  Row row;
  std::vector<std::string> flag_lines;  // " GL_DRIVER_..." lines over the whole run, in order
  int glst = 1;                         // "GLst" events
};

// gtest prints the parameter with this operator; without it a failing row would show as raw bytes.
std::ostream& operator<<(std::ostream& os, const GlbugsRow& r) { return os << r.row.name; }

const char* const kSoftware = "This is a slow, software-rendered mode.  Trying another mode.";
const char* const kLastDitch = "Using our last-ditch video mode.  May be unpleasant.";

std::vector<GlbugsRow> glbugs_rows() {
  std::vector<GlbugsRow> rows;
  // The returned reference points into `rows`, and the next add may reallocate the vector. Finish
  // filling one row before adding another.
  auto add = [&](const std::string& name, const std::string& table, const std::string& file,
                 std::vector<std::string> flags) -> GlbugsRow& {
    GlbugsRow g;
    g.row.name = name;
    g.row.table = table;
    if (!file.empty()) g.row.files["glbugs.lua"] = file;
    g.row.flags = std::move(flags);
    rows.push_back(g);
    return rows.back();
  };
  add("shipped", "{final = '640x480'}", "", {}).row.log_parts = {{"(wanted 640x480xs8)", 1}};

  // Declared at load time, the same bug must change nothing: one "GLst", no flag line and the
  // first size kept.
  add("load_time", "{sizes = {'640x480'}, final = '640x480'}",
      glbugs("", "Y.gl_declare_bug('GL_DRIVER_SOFTRENDER')"), {});

  // The bug is declared anew in each "GLst", so mode after mode is turned down: four tries at
  // 800x600, then two at 640x480. The first five each log kSoftware and the sixth is taken as the
  // last ditch, hence 5 + 1 = 6 events and 6 flag lines.
  GlbugsRow& soft =
      add("softrender",
          "{sizes = {'800x600', '800x600', '800x600', '800x600', '640x480', '640x480'}, "
          "final = '640x480'}",
          glbugs("Y.gl_declare_bug('GL_DRIVER_SOFTRENDER')"), {"W=800", "H=600"});
  soft.row.log_counts = {{kSoftware, 5}, {kLastDitch, 1}};
  soft.row.log_parts = {{"(wanted 640x480xs0)", 1}};
  soft.flag_lines.assign(6, " GL_DRIVER_SOFTRENDER");
  soft.glst = 6;

  // Only the first try is turned down. The second has the same size but asks for no stencil bits
  // (xs0) and is kept.
  GlbugsRow& slow = add("slowstencils", "{sizes = {'800x600', '800x600'}, final = '800x600'}",
                        glbugs("Y.gl_declare_bug('GL_DRIVER_SLOW_STENCILS')"), {"W=800", "H=600"});
  slow.row.log_counts = {{"But, stencils are slow.  Trying another mode.", 1}};
  slow.row.log_parts = {{"(wanted 800x600xs0)", 1}};
  slow.flag_lines.assign(2, " GL_DRIVER_SLOW_STENCILS");
  slow.glst = 2;

  // With the second bug declared as well, the search must stop at the first mode: one "GLst", no
  // kSoftware line, and the stencil request still at 8.
  GlbugsRow& remode = add("remode", "{sizes = {'800x600'}, final = '800x600'}",
                          glbugs("Y.gl_declare_bug('GL_DRIVER_SOFTRENDER') "
                                 "Y.gl_declare_bug('GL_DRIVER_BROKEN_REMODE')"),
                          {"W=800", "H=600"});
  remode.row.log_counts = {{kLastDitch, 1}, {kSoftware, 0}};
  remode.row.log_parts = {{"(wanted 800x600xs8)", 1}};
  remode.flag_lines = {" GL_DRIVER_SOFTRENDER", " GL_DRIVER_BROKEN_REMODE"};

  // Every name but the three that steer the mode search, last bit first, then junk and the
  // wrong counts: only the exact names set bits.
  std::string each = "for _, n in ipairs({";
  std::vector<std::string> lines;
  for (int bit = GL_DRIVER_BIT_COUNT - 1; bit >= 0; --bit) {
    // Both loops must skip the same bits, or the names declared and the lines expected no longer
    // match.
    if (bit == 4 || bit == 6 || bit == 17) continue;
    each += std::string("'") + gl_driver_bug_name(bit) + "', ";
  }
  // Expected lines run from the lowest bit up although the script declares from the highest down,
  // so the log order has to follow the bits and not the calls.
  for (int bit = 0; bit < GL_DRIVER_BIT_COUNT; ++bit)
    if (bit != 4 && bit != 6 && bit != 17)
      lines.push_back(std::string(" ") + gl_driver_bug_name(bit));
  // The doubled backslashes reach Lua as escapes: '\0' there gives a name with an extra zero byte,
  // which must not match. An explicit nil counts as a second argument, so that call must raise
  // too.
  each +=
      "}) do Y.gl_declare_bug(n) end\n"
      "for _, v in ipairs({'gl_driver_softrender', 'GL_DRIVER_SOFTRENDER ', 'GL_DRIVER_SOFT',\n"
      "  'GL_DRIVER_SOFTRENDER\\0', 16, {}, true, ''}) do Y.gl_declare_bug(v) end\n"
      "must_raise('no name', 'function expects exactly 1 parameter\\n')\n"
      "must_raise('name, nil', 'function expects exactly 1 parameter\\n', 'GL_DRIVER_SOFTRENDER', "
      "nil)\n";
  GlbugsRow& bits = add("bits", "{sizes = {'640x480'}, final = '640x480'}", glbugs(each), {});
  bits.row.log_parts = {{"BROKEN in", 0}};
  bits.flag_lines = lines;

  // The bug is declared before the error is raised, so its flag line is still expected.
  GlbugsRow& raising = add("raising", "{sizes = {'640x480'}, final = '640x480'}",
                           glbugs("Y.gl_declare_bug('GL_DRIVER_BROKEN_STENCILS') error('x')"), {});
  raising.row.stops = 1;
  raising.flag_lines = {" GL_DRIVER_BROKEN_STENCILS"};
  return rows;
}

class Glbugs : public conf::Runner, public ::testing::WithParamInterface<GlbugsRow> {};

TEST_P(Glbugs, Run) {
  const GlbugsRow& g = GetParam();
  const conf::Outcome o = run_suite("view/glbugs", "glbugs", g.row);
  std::vector<std::string> flags;
  // rfind with position 0 is a prefix test, so only messages that begin with the flag text are
  // collected, in log order.
  for (const std::string& m : o.messages)
    if (m.rfind(" GL_DRIVER_", 0) == 0) flags.push_back(m);
  EXPECT_EQ(flags, g.flag_lines);
  EXPECT_EQ(conf::count(o.messages, "Returned from GLst"), g.glst);
}

INSTANTIATE_TEST_SUITE_P(View, Glbugs, ::testing::ValuesIn(glbugs_rows()),
                         [](const ::testing::TestParamInfo<GlbugsRow>& info) {
                           // label() takes a Row parameter, so this suite needs its own function
                           // to reach the name inside the GlbugsRow.
                           return info.param.row.name;
                         });

}  // namespace
