// The script host in-process: start-up lines and the opened libraries, chunk loading from the
// archives, the STOP line and its cap, the ylua contract, collection and close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "script_fixture.h"
#include "ylog_sinks.h"
#include "ytrigger.h"

namespace {

using yscript_test::ScriptTest;
using yscript_test::notes;

// Each test calls start() itself, because a ylua_init.lua has to be in the archives before the
// start-up, which runs it.
class HostTest : public ScriptTest {};

// A ylua that records the host's module calls.
const char* const kRecordingInit =
    "ylua = {}\n"
    "function ylua.include_module(a, b) yolt.note('include ' .. tostring(a) .. ' ' .. tostring(b)) end\n"
    "function ylua.unref_module(a, b) yolt.note('unref ' .. tostring(a) .. ' ' .. tostring(b)) end\n"
    "function ylua.generator_invoker(k, m, t) return yolt.get_null() end\n";

// The coroutine check traces 1 in, 2 yielded, then 5 in, 10 returned, hence "2 10".
TEST_F(HostTest, StartupLinesAndSurface) {
  start();
  EXPECT_EQ(exact("Scripting: Using 'Lua 5.1.5' virtual machine."), 1);
  EXPECT_EQ(exact("Scripting: Script domain is 'script'."), 1);
  EXPECT_EQ(eval("return tostring(io) .. tostring(os) .. tostring(debug) .. tostring(package) .. "
                 "tostring(require)"),
            "nilnilnilnilnil");
  EXPECT_EQ(eval("local c = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)\n"
                 "local _, x = coroutine.resume(c, 1) local _, y = coroutine.resume(c, 5) return x .. ' ' .. y"),
            "2 10");
  EXPECT_EQ(eval("return type(string.find) .. type(table.insert) .. type(math.floor) .. _VERSION"),
            "functionfunctionfunctionLua 5.1");
  EXPECT_EQ(eval("return type(yolt) .. type(script)"), "tabletable");
  // A missing ylua_init is not a failure of the start-up; it shows at the first module call.
  EXPECT_EQ(eval("return tostring(ylua)"), "nil");
}

TEST_F(HostTest, DomainNameKeepsNineteenCharacters) {
  // start() is bypassed because this test needs a domain name of its own, so L is taken from
  // yscript_state() by hand before eval.
  ASSERT_EQ(yscript_init("abcdefghijklmnopqrstuvwxyz"), 1);
  L = yscript_state();
  // Of the 26 letters, a to s are kept: the 19-letter global is the domain table, and the
  // 20-letter one ending in t does not exist.
  EXPECT_EQ(eval("return type(abcdefghijklmnopqrs) .. type(abcdefghijklmnopqrst)"), "tablenil");
}

TEST_F(HostTest, InitChunkRunsAtStartup) {
  dir_.write("ylua_init.lua", "started = 'yes' yolt.note('init ' .. tostring(script.YSTEMPSCRIPT ~= nil))");
  start();
  EXPECT_EQ(eval("return started"), "yes");
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0], "init true");  // the chunk runs from its slot...
  EXPECT_EQ(eval("return tostring(script.YSTEMPSCRIPT)"), "nil");  // ...which is cleared after
}

// Returns the bytecode of source, which must compile, and leaves the stack of L as it was.
std::string dump_of(lua_State* L, const std::string& source) {
  // string.dump of a compiled function: a precompiled chunk of this build.
  lua_getglobal(L, "string");
  lua_getfield(L, -1, "dump");
  EXPECT_EQ(luaL_loadstring(L, source.c_str()), 0);
  lua_call(L, 1, 1);
  size_t n = 0;
  // The length is taken along with the pointer because bytecode holds zero bytes, at which a plain
  // C string would end.
  const char* s = lua_tolstring(L, -1, &n);
  std::string out(s, n);
  // Pops the dump and the string table, only after the bytes are copied: Lua guarantees the
  // pointer no longer than its value stays on the stack.
  lua_pop(L, 2);
  return out;
}

// The global `loaded` tells storing from running: with a slot the chunk is only compiled and kept,
// so it stays nil; with a null slot the chunk runs at once and sets it.
TEST_F(HostTest, ChunkLoadingCases) {
  start();
  const std::string luac = dump_of(L, "loaded = 'luac'");
  // A 5.0 header: refused by this release's loader.
  const std::string luac50 = std::string("\x1bLua\x50\x01\x04\x04\x04\x08\x00", 11) + std::string(64, '\0');
  // The result reports loading, not running: raising_at_once still gives 1, with `loaded` left at
  // 'half' from before the error. A .lua file that does not compile is final, so broken_with_luac
  // gives 0 although a good .luac lies beside it.
  struct Case {
    const char* name;
    const char* lua;      // null: no .lua file
    std::string luac;     // empty: no .luac file
    const char* slot;
    int result;
    const char* loaded;   // the global `loaded` afterwards
    int loading_lines;    // "Loading script" lines
  } cases[] = {
      {"valid", "loaded = 'lua'", "", "S", 1, "nil", 1},
      {"broken_with_luac", "loaded = = 1", luac, "S", 0, "nil", 1},
      {"luac_only", nullptr, luac, "S", 1, "nil", 1},
      {"neither", nullptr, "", "S", 0, "nil", 0},
      {"old_luac", nullptr, luac50, "S", 0, "nil", 1},
      {"garbage", "\x01\x02\xff\xfe garbage", "", "S", 0, "nil", 1},
      {"empty", "", "", "S", 1, "nil", 1},
      {"run_at_once", "loaded = 'ran'", "", nullptr, 1, "ran", 1},
      {"raising_at_once", "loaded = 'half' error('boom')", "", nullptr, 1, "half", 1},
      {"luac_at_once", nullptr, luac, nullptr, 1, "luac", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own file name, so a .lua or .luac left by an earlier case cannot be picked
    // up.
    const std::string sub = std::string("cases/") + c.name;
    if (c.lua) dir_.write(sub + ".lua", c.lua);
    if (!c.luac.empty()) dir_.write(sub + ".luac", c.luac);
    // Both witnesses are reset, since all cases share one interpreter and slot S may still hold
    // the function of the case before.
    eval("loaded = nil script.S = nil");
    log_.clear();
    // A load must be stack-neutral whether it succeeds, fails to compile or raises, so the height
    // is compared around the call.
    const int top = lua_gettop(L);
    EXPECT_EQ(yscript_load(sub.c_str(), c.slot), c.result);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(eval("return tostring(loaded)"), c.loaded);
    EXPECT_EQ(log_.count("Loading script '"), c.loading_lines);
    EXPECT_EQ(eval("return tostring(script.YSTEMPSCRIPT)"), "nil");
    if (c.slot) {
      EXPECT_EQ(eval("return type(script.S)"), c.result ? "function" : "nil");
    }
    // A compile failure is silent; only the raising run logs a STOP line.
    EXPECT_EQ(log_.count(" STOP."), std::string(c.name) == "raising_at_once" ? 1 : 0);
  }
  dir_.write("named.lua", "error('here')");
  log_.clear();
  // The chunk raises, yet the load counts as done; the error shows only as the STOP line, which
  // names the chunk by its file name with the extension.
  EXPECT_EQ(yscript_load("named", nullptr), 1);
  EXPECT_EQ(exact("Loading script 'named.lua'..."), 1);
  EXPECT_EQ(exact("(#1) / [string \"named.lua\"]:1: here STOP."), 1);
  // A leading slash names the same file; ".." cannot leave the archives.
  EXPECT_EQ(yscript_load("/named", "S"), 1);
  // named.lua does exist at the root, so the 0 comes from the path and not from an absent file.
  EXPECT_EQ(yscript_load("../named", "S"), 0);
}

TEST_F(HostTest, OverlongNameIsNotFound) {
  start();
  const std::string name(196, 'n');  // "%s.lua" needs 201 bytes with the terminator
  const std::string cut = name.substr(0, 195);
  dir_.write(cut + ".lu", "loaded = 'cut'");  // what a cut path would open
  dir_.write(name.substr(0, 194) + ".lua", "loaded = 'fits'");
  log_.clear();
  EXPECT_EQ(yscript_load(name.c_str(), "S"), 0);
  // The refusal is silent, just as for a name that has neither a .lua nor a .luac file.
  EXPECT_EQ(log_.lines().size(), 0u);
  EXPECT_EQ(yscript_load(name.substr(0, 194).c_str(), nullptr), 1);  // 199 characters fit
  EXPECT_EQ(eval("return loaded"), "fits");
}

// Loads a source of over 1 MiB, about 20,000 lines of 51 bytes. They repeat one literal, which Lua
// stores as a single constant, so the size grows without nearing the limit on constants per
// function.
TEST_F(HostTest, HugeChunkLoads) {
  start();
  std::string big = "local t = {}\n";
  while (big.size() < (1u << 20)) big += "t[#t + 1] = 'abcdefghijklmnopqrstuvwxyz0123456789'\n";
  big += "count = #t\n";
  dir_.write("big.lua", big);
  EXPECT_EQ(yscript_load("big", nullptr), 1);
  // count is set by the last line of the chunk, so a value here shows that the text was read and
  // run to its end.
  EXPECT_NE(eval("return count"), "nil");
}

TEST_F(HostTest, ReadErrorFailsTheLoad) {
  start();
  // A deflated archive entry whose middle is damaged: the reader gets an error part-way.
  std::string text;
  // The numbers differ from line to line (x0 = 0, x1 = 7, x2 = 14), which keeps the deflated entry
  // large enough to be damaged in its middle.
  for (int i = 0; i < 4000; ++i) text += "x" + std::to_string(i) + " = " + std::to_string(i * 7) + "\n";
  dir_.write("src/cut.lua", text);
  const std::string zip = dir_.file("cut.zip");
  // The cd stores the entry as plain cut.lua, so that it loads under the name "cut". The zip
  // command must be present on the machine.
  const std::string cmd = "cd '" + dir_.file("src") + "' && zip -q -9 '" + zip + "' cut.lua";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string bytes = ytest::read_file(zip);
  // The overwritten bytes 1000 to 1399 must lie inside the entry's data. The zip directory sits at
  // the end of the file and stays whole, so the archive still mounts and the error comes only
  // while reading.
  ASSERT_GT(bytes.size(), 2000u);
  for (size_t i = 1000; i < 1400; ++i) bytes[i] = static_cast<char>(0xff);
  ytest::TempDir other;
  other.write("cut.zip", bytes);
  PHYSFS_unmount(dir_.path().c_str());
  ASSERT_NE(PHYSFS_mount(other.file("cut.zip").c_str(), nullptr, 1), 0);
  const int top = lua_gettop(L);
  EXPECT_EQ(yscript_load("cut", nullptr), 0);
  EXPECT_EQ(lua_gettop(L), top);
  // x0 is assigned by the very first line, ahead of the damage, so it would be set if the part
  // already read had been run.
  EXPECT_EQ(eval("return tostring(x0)"), "nil");  // nothing of the cut chunk ran
}

TEST_F(HostTest, RunAndClearSlots) {
  dir_.write("m.lua", "runs = (runs or 0) + 1");
  start();
  ASSERT_EQ(yscript_load("m", "_TMPCHUNKFUNC"), 1);
  EXPECT_EQ(yscript_run("_TMPCHUNKFUNC"), 1);
  // Running does not empty the slot: the second run finds the same function, and runs goes from
  // nil to 1 to 2.
  EXPECT_EQ(yscript_run("_TMPCHUNKFUNC"), 1);
  yscript_clear("_TMPCHUNKFUNC");
  EXPECT_EQ(eval("return runs"), "2");
  log_.clear();
  // A cleared slot holds nil, so the run fails like any raising chunk: result 0 and one STOP line.
  EXPECT_EQ(yscript_run("_TMPCHUNKFUNC"), 0);
  EXPECT_EQ(exact("(#1) / attempt to call a nil value STOP."), 1);
}

// Only strings and numbers give a message; a table, nil or a boolean falls back to the fixed text.
// Level 0 keeps Lua from putting the position in front, which is why 42 appears both with and
// without it.
TEST_F(HostTest, StopLineTexts) {
  start();
  struct Case {
    const char* code;
    const char* line;
  } cases[] = {
      {"error({})", "(#1) / (error with no message) STOP."},
      {"error(nil)", "(#1) / (error with no message) STOP."},
      {"error(true)", "(#1) / (error with no message) STOP."},
      {"error(42, 0)", "(#1) / 42 STOP."},
      {"error(42)", "(#1) / [string \"e.lua\"]:1: 42 STOP."},
      {"error('plain', 0)", "(#1) / plain STOP."},
      {"yolt.get_null(1)", "(#1) / function expects no parameters\n STOP."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    dir_.write("e.lua", c.code);
    log_.clear();
    EXPECT_EQ(yscript_load("e", nullptr), 1);
    EXPECT_EQ(exact(c.line), 1);
    // Asserted rather than expected, because lines()[1] is read next.
    ASSERT_EQ(log_.lines().size(), 2u);  // "Loading script" and the STOP line
    EXPECT_EQ(log_.lines()[1].module, "yscript");
    EXPECT_EQ(log_.lines()[1].level, YLOG_ERROR);
  }
}

TEST_F(HostTest, StopLineCapOfFifty) {
  start();
  dir_.write("e.lua", "error('again', 0)");
  ASSERT_EQ(yscript_load("e", "E"), 1);
  // Cleared after the load, so that its "Loading script" line does not count among the 50 below.
  log_.clear();
  // The cap limits the log alone: runs 51 to 60 still fail with 0 but add no line.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(yscript_run("E"), 0);
  EXPECT_EQ(exact("(#1) / again STOP."), 50);
  const std::vector<ytest::LogLine>& lines = log_.lines();
  ASSERT_EQ(lines.size(), 50u);
  for (size_t i = 0; i < 49; ++i) EXPECT_EQ(lines[i].origin.find("(final)@"), std::string::npos);
  // The fiftieth line, at index 49, carries the "(final)" mark at the start of its origin; the 49
  // before it do not.
  EXPECT_EQ(lines[49].origin.rfind("(final)@ylua", 0), 0u) << lines[49].origin;
}

TEST_F(HostTest, ModuleCallsThroughYlua) {
  dir_.write("ylua_init.lua", kRecordingInit);
  start();
  EXPECT_EQ(yscript_include_module("glbugs"), 1);
  EXPECT_EQ(yscript_unref_module("glbugs"), 1);
  ASSERT_EQ(notes().size(), 2u);
  // The name is the second argument of include_module but the first of unref_module, with nil in
  // the other place.
  EXPECT_EQ(notes()[0], "include nil glbugs");
  EXPECT_EQ(notes()[1], "unref glbugs nil");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HostTest, MissingMemberIsOneStopLine) {
  dir_.write("ylua_init.lua", "ylua = {}");
  start();
  log_.clear();
  // The result is 1 although the call into Lua failed; the STOP line is the only sign of it.
  EXPECT_EQ(yscript_include_module("glbugs"), 1);
  EXPECT_EQ(exact("(#1) / attempt to call a nil value STOP."), 1);
  EXPECT_EQ(yscript_invoke_generator(nullptr, 1, nullptr), nullptr);
  // The log was not cleared in between, so 2 means one further line from the generator call.
  EXPECT_EQ(exact("(#1) / attempt to call a nil value STOP."), 2);
}

// A suite whose name ends in DeathTest is run by googletest ahead of the others.
class HostDeathTest : public HostTest {};

TEST_F(HostDeathTest, YluaNotATableEndsWithStatusOne) {
  // In this style the child starts the test binary afresh and runs the test up to the EXPECT_EXIT,
  // so start() in the statement runs in the child and not in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty chunk leaves ylua nil; the other two make it a number and a string.
  const char* inits[] = {"", "ylua = 5", "ylua = 'x'"};
  for (const char* init : inits) {
    SCOPED_TRACE(init);
    dir_.write("ylua_init.lua", init);
    EXPECT_EXIT(
        {
          start();
          ylog_add_sink(main_log_stderr_sink);  // the line goes through the log
          yscript_include_module("glbugs");
          fprintf(stderr, "went on\n");
          exit(0);
        },
        ::testing::ExitedWithCode(1),
        "^ERROR:yscript:scripting:[0-9]+:Scripting: global 'ylua' is not a table at "
        "include_module\\(\"glbugs\"\\); the chunk ylua_init must define it.\n$");
  }
}

// Unlike a module call, which ends the process when ylua is not a table, a generator call logs one
// line and returns null.
TEST_F(HostTest, GeneratorWithoutYluaGivesNone) {
  start();
  log_.clear();
  EXPECT_EQ(yscript_invoke_generator(nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(exact("Scripting: global 'ylua' is not a table; generator leaf gives no node."), 1);
}

TEST_F(HostTest, DomainTableReplaced) {
  dir_.write("m.lua", "x = 1");
  start();
  eval("script = 5");
  log_.clear();
  // m.lua exists and compiles, so the failure comes from the domain table having no place for the
  // slot.
  EXPECT_EQ(yscript_load("m", "S"), 0);
  EXPECT_EQ(yscript_run("S"), 0);
  EXPECT_EQ(exact("Scripting: domain table 'script' is not a table."), 2);
}

TEST_F(HostTest, DeadInterpreterIsRefused) {
  start();
  yscript_shutdown();
  log_.clear();
  EXPECT_EQ(yscript_load("m", nullptr), 0);
  EXPECT_EQ(yscript_run("S"), 0);
  yscript_clear("S");
  yscript_collect_garbage();
  EXPECT_EQ(yscript_include_module("glbugs"), 1);
  EXPECT_EQ(yscript_unref_module("glbugs"), 1);
  EXPECT_EQ(yscript_invoke_generator(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(ylua_pcall(nullptr, 0, 0), 1);
  // One line for each of the eight calls above, including the two that return nothing. The null
  // arguments do no harm, as the refusal comes first.
  EXPECT_EQ(exact("Suppressing a call to a dead scripting engine."), 8);
}

TEST_F(HostTest, RaisingFinaliserInForcedCollection) {
  start();
  eval("DTC = function(o) yolt.note('dtc') error('in finaliser') end\n"
       "local a = yolt.dtud() a = nil");
  log_.clear();
  // The local a was the last reference to the object, so this collection finalises it. The error
  // of DTC ends as a STOP line and does not reach the caller.
  yscript_collect_garbage();
  EXPECT_EQ(notes(), std::vector<std::string>{"dtc"});
  EXPECT_EQ(log_.count("in finaliser STOP."), 1);
  EXPECT_EQ(eval("return 'still running'"), "still running");
}

TEST_F(HostTest, FinalisersAtTheClose) {
  start();
  // The two objects are held by globals and so live until the close. Each finaliser makes two
  // notes, and the first raises only after both, which gives four in all.
  eval("local n = 0\n"
       "DTC = function(o) n = n + 1 yolt.note('dtc ' .. n .. ' ' .. tostring(yolt.get_null()))\n"
       "  local ok, e = pcall(yolt.new_listener, print) yolt.note(tostring(ok) .. ' ' .. tostring(e))\n"
       "  if n == 1 then error('first raises') end end\n"
       "keep1, keep2 = yolt.dtud(), yolt.dtud()\n"
       "local l = yolt.new_listener(function(ev) yolt.note('delivered') end)\n"
       "yolt.trigger_listen(yolt.get_app_trigger(), 'FrSt', l)");
  EXPECT_EQ(yscript_listener_records(), 1);
  yscript_shutdown();
  EXPECT_EQ(yscript_listener_records(), 0);
  ASSERT_EQ(notes().size(), 4u);
  EXPECT_EQ(notes()[0], "dtc 1 userdata: (nil)");
  // During the close get_null still works, but a new listener is refused with an error, which the
  // pcall in DTC turns into false and the message.
  EXPECT_EQ(notes()[1], "false yoltlua_new_listener: the script host is closing.\n");
  EXPECT_EQ(notes()[2], "dtc 2 userdata: (nil)");  // the finaliser after a raising one runs
  notes().clear();
  // The close dropped the listener's record, so firing its trigger afterwards must not call into
  // the closed interpreter; a "delivered" note would show that it did.
  trigger_fire(ycore_app_trigger(), "FrSt", nullptr);
  EXPECT_TRUE(notes().empty());
}

}  // namespace
