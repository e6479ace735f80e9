// Script mistakes in the real binary, with the shipped script runtime: boot scripts that do
// not compile, fail at load or include what does not exist each leave a line naming the file
// and the error on stderr and in log.txt; scripts that read through dead or foreign payloads,
// past a payload or through full userdata get a script error and the engine runs on to a
// clean exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>

#include "program_folder.h"
#include "xvfb.h"

namespace {

constexpr double kRunSeconds = 60.0;

// Quits at the end of frame 3, whatever else the boot script does.
const char* const kQuitSoon = R"lua(
local yolt = yolt
local app = yolt.get_app_trigger()
local frames = 0
yolt.trigger_listen(app, "FrEn", yolt.new_listener(function()
  frames = frames + 1
  if frames == 3 then yolt.request_quit() end
end))
)lua";

// How a run ends: the boot script quits itself, kQuitSoon put before it quits, or (for a boot
// script that never runs) SIGTERM once the report is out.
enum class End { kSelf, kSoon, kTerm };

struct Case {
  const char* what;
  std::string boot;
  End end;
  std::string want;  // a text the report line holds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ScriptErrorsE2E : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prog_.ok()) << prog_.error();
    ASSERT_TRUE(x_.ok()) << x_.error();
    prog_.set_env("DISPLAY", x_.display());
  }
  ytest::Xvfb x_;
  ytest::ProgramFolder prog_{YOLT_PROGRAM_DIR "/pellicorn"};
};

TEST_P(ScriptErrorsE2E, IsReportedAndTheEngineRunsOn) {
  const Case& c = GetParam();
  prog_.add_fixture("boot.lua", (c.end == End::kSoon ? std::string(kQuitSoon) : std::string()) + c.boot);
  ASSERT_TRUE(prog_.start({"W=64", "H=48"}));
  if (c.end == End::kTerm) {
    EXPECT_TRUE(prog_.wait_for_stderr(c.want, kRunSeconds)) << prog_.err_so_far();
    prog_.send_signal(SIGTERM);
  }
  const ytest::RunResult r = prog_.wait(kRunSeconds);
  ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Finished cleanly."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  EXPECT_NE(prog_.read_log().find(c.want), std::string::npos) << prog_.read_log();
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;  // UBSan
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

std::string not_live(const char* fn) {
  return std::string("yoltlua_") + fn + ": not a live event payload.";
}

INSTANTIATE_TEST_SUITE_P(
    Boot, ScriptErrorsE2E,
    ::testing::Values(
        // A boot module that does not compile is skipped; the runtime's line names it.
        Case{"syntax", "this does not compile (", End::kTerm,
             "ERROR:ylua:(script):module 'boot' missing or does not compile (boot.lua, boot.luac)"},
        Case{"load", "yolt.request_quit()\nlocal t = nil\nlocal x = t.field\n", End::kSelf,
             "boot.lua\"]:3: attempt to index local 't' (a nil value)"},
        Case{"include", "yolt.request_quit()\nylua.include_module(nil, 'nosuch')\n", End::kSelf,
             "ERROR:ylua:(script):module 'nosuch' missing or does not compile (nosuch.lua, "
             "nosuch.luac)"},
        Case{"script event data as a pair",
             "local t = yolt.new_trigger()\n"
             "yolt.trigger_listen(t, 'Test', yolt.new_listener(function(ev)\n"
             "  yolt.payload_get_field('x', yolt.payload_get_field('data', ev)) end))\n"
             "yolt.trigger_scriptevent(t, 'Test', 0)\n",
             End::kSoon, not_live("payload_get_field")},
        Case{"listener as field table",
             "local l = yolt.new_listener(print)\nyolt.payload_get_field('x', l, l)\n", End::kSoon,
             not_live("payload_get_field")},
        Case{"listener as field table, element",
             "local l = yolt.new_listener(print)\nyolt.payload_get_arrayindex('x', 1, l, l)\n",
             End::kSoon, not_live("payload_get_arrayindex")},
        Case{"kept event pointer",
             "local kept\nlocal t = yolt.new_trigger()\n"
             "yolt.trigger_listen(t, 'Test', yolt.new_listener(function(ev) kept = ev end))\n"
             "yolt.trigger_scriptevent(t, 'Test', 0)\n"
             "yolt.trigger_listen(app, 'FrEn', yolt.new_listener(function(ev)\n"
             "  yolt.payload_get_field('name', kept) end))\n",
             End::kSoon, not_live("payload_get_field")},
        Case{"event pointer kept from the previous frame",
             "local kept\n"
             "yolt.trigger_listen(app, 'FrEn', yolt.new_listener(function(ev)\n"
             "  if kept then yolt.payload_get_field('name', kept) end\n"
             "  kept = ev end))\n",
             End::kSoon, not_live("payload_get_field")},
        Case{"raw read past the payload",
             "yolt.trigger_listen(app, 'FrEn', yolt.new_listener(function(ev)\n"
             "  yolt.userdata_to_double(yolt.payload_get_field('data', ev), 1000) end))\n",
             End::kSoon, "yoltlua_userdata_to_double: read beyond the payload."},
        Case{"full userdata as memory", "yolt.userdata_to_int(yolt.dtud())\n", End::kSoon,
             "yoltlua_userdata_to_int: not a raw pointer."},
        Case{"full userdata as text", "yolt.userdata_to_string(yolt.new_listener(print))\n", End::kSoon,
             "yoltlua_userdata_to_string: not a raw pointer."},
        Case{"full userdata as a pair", "yolt.payload_get_field('x', yolt.dtud())\n", End::kSoon,
             not_live("payload_get_field")},
        // The window system ends the process on a title this long unless it is cut.
        Case{"huge caption",
             "yolt.set_app_caption(string.rep('a', 16 * 1024 * 1024))\n"
             "error('caption set', 0)\n",
             End::kSoon, "(#1) / caption set STOP."}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string n;
      for (const char* p = info.param.what; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

}  // namespace
