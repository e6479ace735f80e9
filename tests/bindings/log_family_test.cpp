// The log family of `yolt` on the in-process host: counts, the level names, scripts' lines
// logged whole under "ylua" and the level test.
#include <gtest/gtest.h>

#include <string>

#include "../script/script_fixture.h"
#include "ylog_sinks.h"

namespace {

using yscript_test::ScriptTest;

// The log is emptied once the interpreter is up, so tests can check the exact number of lines
// their own calls produced.
class LogFamilyTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    start();
    log_.clear();  // the start's own lines
  }
};

// Counts are raw in this family: a trailing nil is an argument like any other, so
// get_logclasses(nil) is refused.
TEST_F(LogFamilyTest, WrongRawCountsRaiseTheirTexts) {
  const struct {
    const char* call;
    const char* text;
  } cases[] = {
      {"yolt.ylog_get_logclasses(nil)", "function expects no parameters\n"},
      {"yolt.ylog_ylog(8)", "function expects 2 parameters\n"},
      {"yolt.ylog_ylog(8, 'a', nil)", "function expects 2 parameters\n"},
      {"yolt.ylog_level_possible()", "function expects 1 parameter\n"},
      {"yolt.ylog_level_possible(8, nil)", "function expects 1 parameter\n"},
      {"yolt.ylog_ylog(8, {})", "yoltlua_ylog_ylog: text argument expected.\n"},
  };
  for (const auto& c : cases) {
    // The texts must match to the last newline, with no script position in front of them.
    EXPECT_EQ(eval(std::string("local ok, e = pcall(function() ") + c.call +
                   " end) return tostring(ok) .. ' ' .. e"),
              std::string("false ") + c.text)
        << c.call;
  }
  // A refused call raises to its caller and logs nothing.
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LogFamilyTest, LevelNamesInOrder) {
  // Fifteen name and number pairs make the 30 values. Some numbers appear under two names, such as
  // 2 for DEBUG and YDEBUG.
  EXPECT_EQ(eval("local t = {yolt.ylog_get_logclasses()} return #t .. ':' .. table.concat(t, ',')"),
            "30:VDEBUG,1,DEBUG,2,WARNING,4,ERROR,8,VERBOSE,32,USERWARNING,128,USERERROR,256,"
            "ALWAYS,512,YDEBUG,2,YWARNING,4,YERROR,8,YVERBOSE,32,YALWAYS,512,YVDEBUG,1,"
            "YRAREWARNING,64");
}

TEST_F(LogFamilyTest, ScriptLinesAreLoggedWholeAboveLevelSeven) {
  const std::string long_text(2000, 'x');
  const struct {
    std::string level;  // a Lua expression
    std::string text;
    bool logged;
    // The level is cut to a whole number, taken modulo 2^32, and passes if a bit above the low
    // three is set. So 8.9 passes as 8, 2^32 + 32 as 32 and -1 with all bits set, while 7.99
    // becomes 7 and fails.
    int32_t bits;
    const char* name;
  } cases[] = {
      {"8", "100% %s %d %n", true, 8, "ERROR"},  // never a format
      {"512", long_text, true, 512, "ALWAYS"},  // not cut at 498
      {"8.9", "truncated level", true, 8, "ERROR"},
      {"-1", "every bit", true, -1, "UNKNOWN"},
      {"2^32 + 32", "modulo 2^32", true, 32, "VERBOSE"},
      {"4", "warning", false, 0, ""},
      {"7", "all low bits", false, 0, ""},
      {"7.99", "still seven", false, 0, ""},
      {"0/0", "NaN", false, 0, ""},
      {"1/0", "infinity", false, 0, ""},
  };
  for (const auto& c : cases) {
    log_.clear();
    // The element count tells a missing result from a false one: a level that fails returns no
    // value at all.
    EXPECT_EQ(eval("local t = {yolt.ylog_level_possible(" + c.level + ")} return #t .. tostring(t[1])"),
              c.logged ? "1true" : "0nil")
        << c.level;
    // Long brackets hand the text to Lua unread, so the percent signs and the 2000 characters
    // arrive as they are.
    EXPECT_EQ(eval("return select('#', yolt.ylog_ylog(" + c.level + ", [[" + c.text + "]]))"), "0");
    ASSERT_EQ(log_.lines().size(), c.logged ? 1u : 0u) << c.level;
    if (!c.logged) continue;
    const ytest::LogLine& l = log_.lines()[0];
    EXPECT_EQ(l.module, "ylua");
    EXPECT_EQ(l.origin, "(script)");
    EXPECT_EQ(l.level, c.bits) << c.level;
    EXPECT_EQ(l.level_name, c.name) << c.level;
    EXPECT_EQ(l.message, c.text) << c.level;
  }
}

// The level mask applies to script lines like any other; the level test does not consult it.
TEST_F(LogFamilyTest, MaskAppliesButNotToTheLevelTest) {
  const int32_t mask = ylog_get_mask();
  ylog_set_mask(YLOG_ERROR);
  log_.clear();
  eval("yolt.ylog_ylog(32, 'verbose') yolt.ylog_ylog(8, 'error')");
  EXPECT_EQ(eval("return tostring(yolt.ylog_level_possible(32))"), "true");
  // Put back before the ASSERT below, which would leave the function on failure and let the
  // narrowed mask reach later tests.
  ylog_set_mask(mask);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].message, "error");
}

// A script line reaches "ylog" listeners as a live pair, readable during the event only.
TEST_F(LogFamilyTest, ScriptLinesReachLogListeners) {
  // The sink sends lines to this trigger, so the trigger is set before the sink is added.
  main_log_set_trigger(ycore_app_trigger());
  ylog_add_sink(main_log_broadcast_sink);
  // kept takes the payload out of the listener, and reading it after the event has to raise
  // instead of giving old data.
  EXPECT_EQ(eval(R"lua(
    local Y = yolt
    local seen, kept = {}, nil
    Y.trigger_listen(Y.get_app_trigger(), "ylog", Y.new_listener(function(ev)
      local p = Y.payload_get_field("data", ev)
      kept = p
      for _, f in ipairs({"module_name", "origin_name", "message", "message_class", "message_class_name"}) do
        seen[#seen + 1] = tostring(Y.payload_get_field(f, p))
      end
    end))
    Y.ylog_ylog(256, "from a script")
    local ok, e = pcall(Y.payload_get_field, "message", kept)
    return table.concat(seen, "|") .. " / " .. e
  )lua"),
            "ylua|(script)|from a script|256|USERERROR / "
            "yoltlua_payload_get_field: not a live event payload.\n");
  // Cleared while the application trigger still exists, so that lines logged during teardown are
  // not sent to it.
  main_log_set_trigger(nullptr);
}

}  // namespace
