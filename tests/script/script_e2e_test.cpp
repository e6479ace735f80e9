// The script host in the real binary, from a temporary program folder on a private X server:
// the start-up chunks and modules in the host's order, events seen by script listeners, the
// quit request, listener errors, the ylua contract and precompiled chunks. Test scripts
// report through script errors, whose STOP lines reach standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_folder.h"
#include "xvfb.h"
#include "ytest_support.h"

namespace {

using Lines = std::vector<std::string>;

// In seconds. The limit starts only after run() has waited up to 20 seconds for the start-up line.
constexpr double kRunSeconds = 60.0;

// A ylua whose module calls report themselves.
const char* const kReportingInit = R"lua(
ylua = {}
function ylua.include_module(_, name)
  local ok = yolt.script_load(name)
  error("include " .. name .. " " .. tostring(ok), 0)
end
function ylua.unref_module(name) error("unref " .. name, 0) end
function ylua.generator_invoker() return nil end
)lua";

// The STOP lines of a run, in order, without the framing.
Lines stops(const std::string& err) {
  Lines out;
  const std::string head = "ERROR:yscript:(#1) / ";
  for (const std::string& l : ytest::engine_lines(err)) {
    // rfind with position 0 is a prefix test, so other modules' lines and other levels are
    // dropped. "ERROR:yscript:(#1) / boot ran STOP." comes out as "boot ran".
    if (l.rfind(head, 0) != 0) continue;
    std::string m = l.substr(head.size());
    const std::string tail = " STOP.";
    // The size is compared first because the subtraction is unsigned and would wrap for a message
    // shorter than the tail. A line without the tail is kept whole.
    if (m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
      m.resize(m.size() - tail.size());
    out.push_back(m);
  }
  return out;
}

class ScriptE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prog_.ok()) << prog_.error();
    ASSERT_TRUE(x_.ok()) << x_.error();
    prog_.set_env("DISPLAY", x_.display());
  }
  // Every run starts the script host: a start that never logs its domain line (a crash
  // before it, a changed text, a start slower than the wait) fails the case.
  ytest::RunResult run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"v", "W=64", "H=48"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(prog_.start(args));
    if (!prog_.wait_for_stderr("Scripting: Script domain is 'script'.", kRunSeconds)) {
      ADD_FAILURE() << "the script host did not start; stderr so far:\n" << prog_.err_so_far();
      prog_.send_signal(SIGTERM);
    }
    return prog_.wait(kRunSeconds);
  }

  // Declared ahead of prog_ and therefore destroyed after it, so the display outlasts the program
  // that draws on it.
  ytest::Xvfb x_;
  ytest::ProgramFolder prog_{YOLT_PROGRAM_DIR "/pellicorn"};
};

TEST_F(ScriptE2E, ChunksAndModulesRunInTheHostsOrder) {
  prog_.add_fixture("ylua_init.lua", kReportingInit);
  prog_.add_fixture("glbugs.lua", "error('glbugs ran', 0)");
  prog_.add_fixture("ylua_postinit.lua",
                    "local l = yolt.new_listener(function(ev) yolt.request_quit() end)\n"
                    "yolt.trigger_listen(yolt.get_app_trigger(), 'FrSt', l)\n"
                    "error('postinit', 0)");
  prog_.add_fixture("boot.lua", "error('boot ran', 0)");
  prog_.add_fixture("ylua_protect.lua", "error('protect', 0)");
  const ytest::RunResult r = run();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const Lines want = {"glbugs ran", "include glbugs true", "unref glbugs", "postinit",
                      "boot ran",   "include boot true",   "protect",      "unref boot"};
  EXPECT_EQ(stops(r.err), want) << r.err;
  EXPECT_NE(r.err.find("VERBOSE:yscript:scripting:"), std::string::npos);
  EXPECT_NE(r.err.find("Calling lua_close()..."), std::string::npos);
}

TEST_F(ScriptE2E, FrameEventsAndQuitRequest) {
  // Quit is asked for at the end of frame 3: frame 4 still runs, then one "Quit".
  prog_.add_fixture("ylua_postinit.lua", R"lua(
    local frames = 0
    local app = yolt.get_app_trigger()
    local l = yolt.new_listener(function(ev)
      local name = yolt.payload_get_field("name", ev)
      local data = yolt.payload_get_field("data", ev)
      if name == "FrSt" then
        frames = frames + 1
      elseif name == "FrEn" then
        local raw, clamped = yolt.userdata_to_float(data, 2)
        if frames == 3 then yolt.request_quit() end
        if frames == 1 then
          error(string.format("FrEn %s %s", type(raw), tostring(raw >= 0 and clamped >= 0)), 0)
        end
      elseif name == "Quit" then
        error("Quit after " .. frames .. " frames; data " .. tostring(data == yolt.get_null()), 0)
      end
    end)
    for _, n in ipairs({"FrSt", "FrEn", "Quit"}) do yolt.trigger_listen(app, n, l) end
    -- Two listeners on one name: the first one's error does not stop the second.
    local bad = yolt.new_listener(function() error("first listener", 0) end)
    local good = yolt.new_listener(function() error("second listener", 0) end)
    yolt.trigger_listen(app, "Quit", bad)
    yolt.trigger_listen(app, "Quit", good)
  )lua");
  const ytest::RunResult r = run();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const Lines s = stops(r.err);
  EXPECT_EQ(std::count(s.begin(), s.end(), "FrEn number true"), 1) << r.err;
  EXPECT_EQ(std::count(s.begin(), s.end(), "Quit after 4 frames; data true"), 1) << r.err;
  const auto first = std::find(s.begin(), s.end(), "first listener");
  ASSERT_NE(first, s.end());
  ASSERT_NE(first + 1, s.end());
  EXPECT_EQ(*(first + 1), "second listener");
}

// Without the runtime the first module call ends the process with status 1 and no shutdown,
// after an ERROR line that reaches standard error and log.txt.
void expect_missing_ylua_exit(const ytest::RunResult& r, const std::string& log) {
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string line =
      "ERROR:yscript:Scripting: global 'ylua' is not a table at include_module(\"glbugs\"); "
      "the chunk ylua_init must define it.";
  const Lines err = ytest::engine_lines(r.err);
  ASSERT_FALSE(err.empty()) << r.err;
  EXPECT_EQ(err.back(), line) << r.err;
  const Lines file = ytest::engine_lines(log);
  ASSERT_FALSE(file.empty()) << log;
  EXPECT_EQ(file.back(), line) << log;
  EXPECT_EQ(r.err.find("PANIC"), std::string::npos);
  EXPECT_EQ(r.err.find("Finished cleanly."), std::string::npos);  // no shutdown
}

TEST_F(ScriptE2E, MissingYluaEndsWithStatusOne) {
  prog_.add_fixture("ylua_init.lua", "-- defines nothing");
  const ytest::RunResult r = run();
  expect_missing_ylua_exit(r, prog_.read_log());
}

TEST_F(ScriptE2E, DamagedScriptArchiveEndsWithStatusOne) {
  // The archive is a link to the build's: replace it, never write through it.
  const std::string pak = prog_.program_dir() + "resource/scripts.pak";
  ASSERT_EQ(unlink(pak.c_str()), 0) << pak;
  FILE* f = fopen(pak.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("PK\x03\x04 not an archive", f);
  fclose(f);
  const ytest::RunResult r = run();
  expect_missing_ylua_exit(r, prog_.read_log());
}

TEST_F(ScriptE2E, BrokenModuleIsSkippedSilently) {
  prog_.add_fixture("ylua_init.lua", kReportingInit);
  prog_.add_fixture("boot.lua", "this does not compile (");
  prog_.add_fixture("ylua_postinit.lua", "yolt.request_quit()");
  const ytest::RunResult r = run();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const Lines s = stops(r.err);
  EXPECT_NE(std::find(s.begin(), s.end(), "include boot nil"), s.end()) << r.err;
  EXPECT_EQ(r.err.find("boot.lua\"]:"), std::string::npos);  // no compiler message
  EXPECT_EQ(r.err.find("boot.luac"), std::string::npos);      // and no second try
}

TEST_F(ScriptE2E, PrecompiledChunkLoadsWhenTheSourceIsMissing) {
  prog_.add_fixture("ylua_init.lua", kReportingInit);
  prog_.add_fixture("ylua_postinit.lua", "yolt.request_quit()");
  ytest::TempDir src;
  src.write("q.lua", "error('precompiled boot', 0)");
  const std::string cmd = "luac5.1 -o '" + prog_.program_dir() + "data-testing/quitter.luac' '" +
                          src.file("q.lua") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  const ytest::RunResult r = run({"s=quitter"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const Lines s = stops(r.err);
  EXPECT_NE(std::find(s.begin(), s.end(), "precompiled boot"), s.end()) << r.err;
  EXPECT_NE(r.err.find("Loading script 'quitter.luac'..."), std::string::npos) << r.err;
}

TEST_F(ScriptE2E, ShippedRuntimeStartsCleanly) {
  // The shipped scripts, with a boot that quits at once.
  prog_.add_fixture("boot.lua", "yolt.request_quit() return {}");
  const ytest::RunResult r = run();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(stops(r.err).empty()) << r.err;
  EXPECT_NE(r.err.find("Finished cleanly."), std::string::npos);
}

}  // namespace
