// The conformance runner: one run of the real binary per (suite, row) on a private X server.
// The run folder holds the program's archives, and in data-testing/ the suite library
// (lib/conf.lua), the suite's files, the row's own files and conf_row.lua, which returns the
// row's table. The suite reports through print: "CONF FAIL ..." lines and, at the end,
// "CONF DONE <n> passed <m> failed".
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "program_folder.h"
#include "xvfb.h"
#include "ytest_support.h"

namespace conf {

struct Row {
  std::string name;                          // the test's label
  std::string table = "{}";                  // Lua source of the table conf_row.lua returns
  std::vector<std::string> flags;            // after s=conf_<suite>
  std::map<std::string, std::string> env;    // set
  std::vector<std::string> unset;            // removed (LANG, ...)
  std::map<std::string, std::string> files;  // more data-testing/ files
  int stops = 0;                             // expected " STOP." lines
  // Log messages (the part after "LEVEL:class:") and how often each must appear exactly.
  std::vector<std::pair<std::string, int>> log_counts;
  // The same for messages containing a text.
  std::vector<std::pair<std::string, int>> log_parts;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

struct Outcome {
  ytest::RunResult run;
  std::vector<std::string> messages;  // every engine line's message part, in order
};

// The message parts of the engine lines ("LEVEL:class:message" -> "message").
inline std::vector<std::string> messages_of(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& l : ytest::engine_lines(err)) {
    const size_t a = l.find(':');
    const size_t b = a == std::string::npos ? a : l.find(':', a + 1);
    out.push_back(b == std::string::npos ? l : l.substr(b + 1));
  }
  return out;
}

inline int count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

inline int count_lines_containing(const std::string& text, const std::string& part) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find(part, at)) != std::string::npos) {
    ++n;
    at += part.size();
  }
  return n;
}

// The last lines of a text, for failure reports.
inline std::string tail(const std::string& text, int lines) {
  size_t at = text.size();
  for (int i = 0; i <= lines && at != std::string::npos && at > 0; ++i)
    at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// One private X server per test program.
class Runner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ytest::Xvfb>("1024x768x24"); }
  static void TearDownTestSuite() { server_.reset(); }

  // Runs s=conf_<suite> with the row and checks everything a passing run shows.
  Outcome run_suite(const std::string& suite_dir, const std::string& suite, const Row& row) {
    Outcome o;
    ytest::ProgramFolder prog(YOLT_PROGRAM_DIR "/pellicorn");
    EXPECT_TRUE(prog.ok()) << prog.error();
    EXPECT_TRUE(server_->ok()) << server_->error();
    if (!prog.ok() || !server_->ok()) return o;
    const std::string base = YOLT_SOURCE_DIR "/tests/conformance/";
    prog.add_fixture("lib/conf.lua", ytest::read_file(base + "lib/conf.lua"));
    prog.copy_fixture_folder(base + suite_dir);
    prog.add_fixture("conf_row.lua", "return " + row.table + "\n");
    for (const auto& f : row.files) prog.add_fixture(f.first, f.second);
    prog.set_env("DISPLAY", server_->display());
    for (const auto& e : row.env) prog.set_env(e.first, e.second);
    for (const auto& u : row.unset) prog.unset_env(u);
    std::vector<std::string> args = {"s=conf_" + suite};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    o.run = prog.run(args, 90);
    o.messages = messages_of(o.run.err);

    const std::string& out = o.run.out;
    std::string fails;
    for (size_t at = out.find("CONF FAIL"); at != std::string::npos;
         at = out.find("CONF FAIL", at + 1))
      fails += out.substr(at, out.find('\n', at) - at) + "\n";
    const std::string why =
        "stdout failures:\n" + fails + "last stderr lines:\n" + tail(o.run.err, 60);
    EXPECT_TRUE(o.run.exited && o.run.status == 0)
        << "status " << o.run.status << " signal " << o.run.signal << "\n"
        << why;
    EXPECT_TRUE(fails.empty()) << why;
    const size_t done = out.find("CONF DONE ");
    EXPECT_NE(done, std::string::npos) << why;
    if (done != std::string::npos) {
      const std::string line = out.substr(done, out.find('\n', done) - done);
      EXPECT_NE(line.find(" passed 0 failed"), std::string::npos) << line << "\n" << why;
      EXPECT_EQ(line.find("CONF DONE 0 passed"), std::string::npos) << "nothing checked\n" << why;
    }
    EXPECT_GE(count(o.messages, "Finished cleanly."), 1) << why;
    EXPECT_EQ(count_lines_containing(o.run.err, " STOP."), row.stops) << why;
    for (const auto& lc : row.log_counts)
      EXPECT_EQ(count(o.messages, lc.first), lc.second) << "log line \"" << lc.first << "\"\n"
                                                        << why;
    for (const auto& lp : row.log_parts) {
      int n = 0;
      for (const std::string& m : o.messages) n += m.find(lp.first) != std::string::npos;
      EXPECT_EQ(n, lp.second) << "log lines with \"" << lp.first << "\"\n" << why;
    }
    return o;
  }

  static std::unique_ptr<ytest::Xvfb> server_;
};
inline std::unique_ptr<ytest::Xvfb> Runner::server_;

}  // namespace conf
