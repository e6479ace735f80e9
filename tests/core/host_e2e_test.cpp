// The engine binary end to end, run from a temporary program folder with a temporary HOME:
// the start-up and shutdown lines on stderr and in log.txt, the quit on SIGTERM and SIGINT,
// and the exit statuses of the start-up failures.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_folder.h"
#include "xvfb.h"
#include "ycore.h"
#include "ytest_support.h"

namespace {

using Lines = std::vector<std::string>;

// Applies to each wait on its own: run_until_init may use it once for start-up and once more for
// the exit.
constexpr double kRunSeconds = 60.0;
// Kept without its level and channel because it is searched for as part of a line; whole-line
// comparisons put "VERBOSE:app:" in front.
const char* const kInitLine = "*** ENGINE INIT FINISHED, APP INIT BEGINS ***";
const char* const kProblem = "ERROR:app:There was a problem initializing the program.  Sorry.";

// Engine lines without the timing-dependent ones.
Lines steady_lines(const std::string& text) {
  Lines out;
  for (const std::string& l : ytest::engine_lines(text))
    if (l.find("..(slow:") == std::string::npos && l.find(" FPS, LOD=") == std::string::npos)
      out.push_back(l);
  return out;
}

// Splits on newlines and keeps empty lines in the middle. A final newline adds no empty entry:
// "a\nb\n" and "a\nb" both give {a, b}, and an empty text gives no lines.
Lines file_lines(const std::string& text) {
  Lines out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The count is capped at the size, so output shorter than expected shows up as a failed comparison
// instead of an iterator before the start.
Lines tail(const Lines& v, size_t n) {
  return Lines(v.end() - static_cast<long>(std::min(n, v.size())), v.end());
}

// False for a missing path as well as for a file, so a negative check does not tell the two apart.
bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any kind of entry counts, a folder included; every stat failure reads as absent.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The one line an unusable write folder leaves on stderr: the folder, then the file
// system's reason.
void expect_write_folder_line(const std::string& err, const std::string& folder) {
  const std::string head = "pellicorn: cannot use the write folder " + folder + ": ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  // The final newline takes one character, so the text must be longer than the head by at least
  // two for a reason to be there.
  EXPECT_GT(err.size(), head.size() + 1) << err;  // a reason follows
  // The first newline must be the last character, which allows exactly one line and requires it to
  // be ended.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

// gtest builds a new fixture for each test, so each test has its own program folder and
// environment changes do not carry over. Within one test, repeated runs share the folder, which
// the log tests rely on.
class HostE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(prog_.ok()) << prog_.error(); }

  // Starts the binary on the private server, waits for the end of start-up and signals it.
  ytest::RunResult run_until_init(const ytest::Xvfb& x, const std::vector<std::string>& args,
                                  int sig = SIGTERM, const std::string& wait_in_log = "") {
    prog_.set_env("DISPLAY", x.display());
    // ASSERT macros need a function that returns void, so failures here are only recorded and the
    // function goes on to the signal and the wait.
    EXPECT_TRUE(prog_.start(args));
    bool ready;
    if (wait_in_log.empty()) {
      // The default watches stderr. A text in `wait_in_log` is looked for in log.txt instead, for
      // runs that keep stderr quiet or must get further than the end of start-up.
      ready = prog_.wait_for_stderr(kInitLine, kRunSeconds);
    } else {
      ready = false;
      // 600 rounds of up to 0.1 s match kRunSeconds. The text waited for on stderr is one that is
      // not expected there, so that call serves as the pause between two reads of the log.
      for (int i = 0; i < 600 && !ready; ++i) {
        ready = prog_.read_log().find(wait_in_log) != std::string::npos;
        if (!ready) prog_.wait_for_stderr("\x01never", 0.1);
      }
    }
    EXPECT_TRUE(ready) << prog_.err_so_far();
    // Sent even if start-up was not seen to finish, so that a stuck run is told to quit before the
    // wait.
    prog_.send_signal(sig);
    return prog_.wait(kRunSeconds);
  }

  ytest::ProgramFolder prog_{YOLT_PROGRAM_DIR "/pellicorn"};
  // The helper is a free function, and run_until_init is protected; friendship lets it make that
  // call.
  friend void expect_audio_run(HostE2E*, ytest::ProgramFolder&, const char*, const std::string&,
                               const Lines&);
};

// The audio lines of a run, in order: start-up, the first frame's work, shutdown.
Lines audio_lines(const Lines& got) {
  // The channel alone is not enough: the failure notice and the shutdown line come from the app
  // channel, as in "VERBOSE:app:Shutting down audio driver...". A line that fits several tests is
  // still added once.
  Lines out;
  for (const std::string& l : got)
    if (l.find(":audio:") != std::string::npos || l.find("audio ") != std::string::npos ||
        l.find("no sound") != std::string::npos)
      out.push_back(l);
  return out;
}

// Runs the binary with the given OpenAL drivers until the log shows `wait` (empty: the end of
// start-up); its audio lines must start with the wanted texts.
void expect_audio_run(HostE2E* t, ytest::ProgramFolder& prog, const char* drivers,
                      const std::string& wait, const Lines& want) {
  // Must come before the start, since the child takes its environment from then.
  prog.set_env("ALSOFT_DRIVERS", drivers);
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const ytest::RunResult r = t->run_until_init(x, {"v", "W=64", "H=48"}, SIGTERM, wait);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const Lines got = audio_lines(steady_lines(r.err));
  // The sizes must agree before the loop and the got[1] check below index into `got`.
  ASSERT_EQ(got.size(), want.size()) << r.err;
  // Only the beginning of each line is compared, so a wanted text may stop where the rest can vary
  // or is checked separately.
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].rfind(want[i], 0), 0u) << got[i] << " / " << want[i];
  // Without a device the first-frame audio work must not be logged at all. The second line is the
  // OpenAL error, whose ending the prefix comparison above left open.
  if (std::string(drivers) == "bogus") {
    for (const std::string& l : got) EXPECT_EQ(l.find("first"), std::string::npos) << l;
    EXPECT_NE(got[1].find("AL_ILLEGAL_COMMAND: Illegal call"), std::string::npos) << got[1];
  }
}

TEST_F(HostE2E, StartsRunsAndShutsDownOnSigterm) {
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  // The banner's build user comes from the build, not from the running shell.
  prog_.unset_env("USER");
  const ytest::RunResult r = run_until_init(x, {"v", "W=64", "H=48"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;

  const Lines got = steady_lines(r.err);
  // The tests run as the user who built them: the login name, whatever USER held.
  const passwd* pw = getpwuid(getuid());
  // getpwuid returns null for a user without a password entry, and the name is needed for the
  // banner.
  ASSERT_NE(pw, nullptr);
  const std::string user = pw->pw_name;
  // The core linked into the test must report the same user as the login name, before that name is
  // expected in the binary's banner.
  EXPECT_EQ(ycore_text_or_null(ycore_info_string(17)), user);
  const Lines before_gl = {
      "ALWAYS:app:Engine: yolt (Yolt Engine) 1.0r3914 (" + user +
          " @ Fri Mar 11 17:06:43 GMT 2005)",
      "VERBOSE:app:my own argv[0] was '" + prog_.binary() + "'",
      "VERBOSE:app:my own argv[1] was 'v'",
      "VERBOSE:app:my own argv[2] was 'W=64'",
      "VERBOSE:app:my own argv[3] was 'H=48'",
      "ALWAYS:app:Platform is (linux) / (Linux) / (Linux)",
      "ALWAYS:app:Locale is (fr) / (FR) / (UTF-8) / 2",
  };
  // Compared as a whole against the end of the output, so both the order and the absence of other
  // lines in between are checked. A new shutdown step that logs must be added here in its place.
  const Lines shutdown = {
      "VERBOSE:app:SHUTTING DOWN APP...",
      "VERBOSE:app:Shutting down app logic...",
      "VERBOSE:app:Shutting down script driver...",
      "VERBOSE:yscript:Calling lua_close()...",
      "VERBOSE:app:Shutting down ytext system...",
      "VERBOSE:app:Shutting down ynet system...",
      "VERBOSE:app:Destroying all layers...",
      "VERBOSE:app:Shutting down graphnode manager...",
      "VERBOSE:app:Shutting down audio driver...",
      "VERBOSE:app:Shutting down physics driver...",
      "VERBOSE:app:Shutting down texture system...",
      "VERBOSE:app:Shutting down SDL (+video)...",
      "VERBOSE:app:Shutting down custom log function...",
      "VERBOSE:app:Shutting down PhysicsFS...",
      "VERBOSE:app:Shutting down yolt core...",
      "VERBOSE:yolt:Yolt core functionality shut down.",
      "ALWAYS:app:Finished cleanly.",
  };
  // Strictly greater, so that `middle` below has at least one line and its iterators stay inside
  // `got`.
  ASSERT_GT(got.size(), before_gl.size() + shutdown.size()) << r.err;
  EXPECT_EQ(Lines(got.begin(), got.begin() + static_cast<long>(before_gl.size())), before_gl);
  EXPECT_EQ(tail(got, shutdown.size()), shutdown);
  // Between them: the script host starts, then video start-up up to the accepted mode (gl
  // lines only), then the rest of start-up with the end-of-engine-init line.
  const Lines middle(got.begin() + static_cast<long>(before_gl.size()),
                     got.end() - static_cast<long>(shutdown.size()));
  // This line marks the border between the script lines and the video lines; the searches that
  // follow start from a mark already found, which is how the order is checked.
  const auto gl = std::find(middle.begin(), middle.end(), "ALWAYS:gl:Compiled against SDL 1.2.15");
  ASSERT_NE(gl, middle.end()) << r.err;
  ASSERT_NE(gl, middle.begin());
  EXPECT_EQ(middle.front(), "VERBOSE:yscript:Scripting: Using 'Lua 5.1.5' virtual machine.");
  for (auto it = middle.begin(); it != gl; ++it)
    EXPECT_EQ(it->rfind("VERBOSE:yscript:", 0), 0u) << *it;
  const auto accepted = std::find(gl, middle.end(),
                                  "ALWAYS:gl:Finally decided upon mode 64x48, stencil=8 bits "
                                  "(wanted 64x48xs8) (surf=64x48)");
  ASSERT_NE(accepted, middle.end());
  for (auto it = gl; it != accepted; ++it) EXPECT_EQ(it->rfind("ALWAYS:gl:", 0), 0u) << *it;
  // Searching from `accepted` means that the line counts only if it comes after the chosen mode.
  const auto engine_init =
      std::find(accepted, middle.end(), std::string("VERBOSE:app:") + kInitLine);
  EXPECT_NE(engine_init, middle.end());
  // If the line above was not found, this range is empty and the check fails without reading past
  // the end.
  EXPECT_NE(std::find(engine_init, middle.end(), "VERBOSE:app:calling ytext_init()"),
            middle.end());
  // Physics starts once, after the graphics and before the end of engine start-up.
  const std::string physics_line = "VERBOSE:physics:Simulation: Using 'Open Dynamics Engine' driver.";
  EXPECT_EQ(std::count(middle.begin(), middle.end(), physics_line), 1);
  const auto physics = std::find(accepted, middle.end(), physics_line);
  // Both are iterators into `middle`, so less-than means earlier in the output. If the physics
  // line is missing, its iterator is the end and the check fails.
  EXPECT_LT(physics, std::find(accepted, middle.end(), std::string("VERBOSE:app:") + kInitLine));
  // The patch cache starts between the graphics and physics, with its budget in vertices.
  const std::string patch_line = "VERBOSE:yolt:Yolt: patch-cache initialized at 10000 bytes.";
  EXPECT_EQ(std::count(middle.begin(), middle.end(), patch_line), 1);
  EXPECT_LT(std::find(accepted, middle.end(), patch_line), physics);
  EXPECT_NE(std::find(accepted, middle.end(), "ALWAYS:app:Module 'boot' started."),
            middle.end());
  // The quit is seen by the pump; the frame it arrives in still finishes.
  EXPECT_NE(std::find(accepted, middle.end(), "VERBOSE:app:Got quit; shutting down app..."),
            middle.end());

  // log.txt: the two header lines, then the same lines up to the log's own shutdown.
  const Lines log = file_lines(prog_.read_log());
  // The raw lines are needed for the header, since steady_lines must leave it out for the
  // comparison with stderr to hold.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], std::string(47, '-'));
  EXPECT_EQ(log[1], "Log started at (some time).");
  const Lines logged = steady_lines(prog_.read_log());
  // The four lines dropped are those that follow the closing of the log function in `shutdown`:
  // PhysicsFS, the two core lines and "Finished cleanly."
  const Lines want_logged(got.begin(), got.end() - 4);  // not PhysicsFS, core, Finished
  EXPECT_EQ(logged, want_logged);
  EXPECT_EQ(logged.back(), "VERBOSE:app:Shutting down custom log function...");

  // Nothing is written beside the program and its archives.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(prog_.program_dir()))
    entries.push_back(e.path().filename().string());
  // A directory iterator gives entries in no set order, so they are sorted before the comparison.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, std::vector<std::string>({"pellicorn", "resource"}));
}

// Waits for the last of the first-frame lines in the log. A signal at the end of start-up could
// end the run before that work is done.
TEST_F(HostE2E, AudioStartsOnTheNullDriverAndWorksInTheFirstFrame) {
  expect_audio_run(
      this, prog_, "null", "Did first yolt_process_audio() work.",
      {"ALWAYS:audio:About to initialize audio driver...",
       "ALWAYS:audio:AL_VERSION: 1.1 ALSOFT 1.19.1", "ALWAYS:audio:AL_RENDERER: OpenAL Soft",
       "ALWAYS:audio:AL_VENDOR: OpenAL Community", "ALWAYS:audio:AL_EXTENSIONS: ",
       "ALWAYS:audio:ALC_MAJOR_VERSION: 1", "ALWAYS:audio:ALC_MINOR_VERSION: 1",
       "ALWAYS:audio:ALC_EXTENSIONS: ALC_ENUMERATE_ALL_EXT",
       "ALWAYS:audio:ALC_DEFAULT_DEVICE_SPECIFIER: OpenAL Soft",
       "ALWAYS:audio:ALC_DEVICE_SPECIFIER: OpenAL Soft",
       "ALWAYS:audio:Using OpenAL extensions:\t", "ALWAYS:audio:Allocated 14 OpenAL voices.",
       "ALWAYS:audio:Audio driver initialization returned (okay)",
       "ALWAYS:audio:About to do first yolt_process_audio() work...",
       "ALWAYS:audio:About to do first yal_process_activelist() work...",
       "ALWAYS:audio:Did first yal_process_activelist() work.",
       "ALWAYS:audio:Did first yolt_process_audio() work.",
       "VERBOSE:app:Shutting down audio driver..."});
}

// The run must still reach the end of start-up and leave with status 0. The audio shutdown line is
// expected even though the driver did not start.
TEST_F(HostE2E, NoAudioDeviceOnlyLogsAndTheRunGoesOn) {
  expect_audio_run(this, prog_, "bogus", "",
                   {"ALWAYS:audio:About to initialize audio driver...",
                    "ALWAYS:audio:(manual onceonly) OpenAL Error at al_audio:",
                    "ALWAYS:audio:Error returned from OpenAL Init1. :(",
                    "ALWAYS:audio:Audio driver initialization returned (FAIL)",
                    "ALWAYS:app:Could not initialize audio subsystem.  So, no sound.",
                    "VERBOSE:app:Shutting down audio driver..."});
}

TEST_F(HostE2E, SigintIsAQuitTooAndALogFolderCostsOnlyTheFileSink) {
  // Opening a folder for writing fails, which is how the log file is made unusable. It has to be
  // in place before the binary starts.
  ytest::make_dirs(prog_.log_path());  // a folder where log.txt should be
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const ytest::RunResult r = run_until_init(x, {"v", "W=64", "H=48"}, SIGINT);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // The notice must be the very first text on stderr, ahead of the engine's own lines, and carries
  // no level or channel.
  EXPECT_EQ(r.err.rfind("failed to open file log.txt for logging. :(  Continuing...\n", 0), 0u)
      << r.err;
  const Lines got = steady_lines(r.err);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "ALWAYS:app:Finished cleanly.");
  // The log function is shut down as usual although its file could not be opened; with "!l" this
  // line is absent.
  EXPECT_NE(std::find(got.begin(), got.end(), "VERBOSE:app:Shutting down custom log function..."),
            got.end());
  EXPECT_TRUE(is_dir(prog_.log_path()));
}

TEST_F(HostE2E, QuietShowsNothingAndLogsEverything) {
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  // kInitLine is passed as the log text because stderr will not show it in a quiet run.
  const ytest::RunResult r = run_until_init(x, {"q", "v", "W=64", "H=48"}, SIGTERM, kInitLine);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // Only engine lines must be absent, so other text on stderr does not fail the test.
  EXPECT_TRUE(ytest::engine_lines(r.err).empty()) << r.err;
  const Lines logged = steady_lines(prog_.read_log());
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front().rfind("ALWAYS:app:Engine: yolt", 0), 0u);
  EXPECT_EQ(logged.back(), "VERBOSE:app:Shutting down custom log function...");
}

// The flags to be ignored come before W=64, and the display line must still read 64x48. "!l" must
// leave neither a log file nor the line about shutting down the log function, so the shutdown goes
// straight on to PhysicsFS and the core.
TEST_F(HostE2E, NoLoggingAndIgnoredFlags) {
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const ytest::RunResult r =
      run_until_init(x, {"!l", "v", "Z", "W=-x", "W=", "W=64", "H=48"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  const Lines got = steady_lines(r.err);
  EXPECT_NE(std::find(got.begin(), got.end(), "ALWAYS:gl:Wanting display: 64x48 windowed."),
            got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "VERBOSE:app:Shutting down custom log function..."),
            got.end());
  EXPECT_EQ(tail(got, 4), Lines({"VERBOSE:app:Shutting down PhysicsFS...",
                                 "VERBOSE:app:Shutting down yolt core...",
                                 "VERBOSE:yolt:Yolt core functionality shut down.",
                                 "ALWAYS:app:Finished cleanly."}));
  EXPECT_FALSE(exists(prog_.log_path()));
}

TEST_F(HostE2E, HomeFolderIsAFile) {
  // SDL's dummy driver needs no X server, so this test starts no Xvfb.
  prog_.set_env("SDL_VIDEODRIVER", "dummy");
  {
    // A plain file with the name of the folder keeps the binary from creating the path below it.
    FILE* f = fopen((prog_.home() + "/.pellicorn").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  const ytest::RunResult r = prog_.run({"v"}, kRunSeconds);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 254);
  // No log sink exists yet: one plain line names the folder.
  expect_write_folder_line(r.err, prog_.home() + "/.pellicorn/games");
  // The file must still be there as a file, not replaced by a folder.
  EXPECT_FALSE(is_dir(prog_.home() + "/.pellicorn"));
}

TEST_F(HostE2E, UnusableWriteFolder) {
  prog_.set_env("SDL_VIDEODRIVER", "dummy");
  const std::string games = prog_.home() + "/.pellicorn/games";
  // Here the parent folder is real and only the last part, games, is blocked by a file.
  ytest::make_dirs(prog_.home() + "/.pellicorn");
  {
    FILE* f = fopen(games.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  const std::string missing_home = prog_.home() + "/nothere";
  // In every row the folder cannot be used and the status must be 254; the rows differ in whether
  // stderr names it. The last row passes "W=64 q" as one argument, not two, and still expects
  // quiet.
  const struct {
    const char* what;
    std::string home;
    std::vector<std::string> args;
    std::string folder;  // empty: nothing on stderr
  } rows[] = {
      {"games is a file", prog_.home(), {"v"}, games},
      {"HOME is missing", missing_home, {}, missing_home + "/.pellicorn/games"},
      {"quiet", prog_.home(), {"v", "q"}, ""},
      {"quiet after other flags", missing_home, {"W=64 q"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Set in each round because the rows share one program folder and the previous HOME would
    // otherwise stay.
    prog_.set_env("HOME", row.home);
    const ytest::RunResult r = prog_.run(row.args, kRunSeconds);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 254);
    if (row.folder.empty())
      EXPECT_EQ(r.err, "");
    else
      expect_write_folder_line(r.err, row.folder);
    EXPECT_FALSE(is_dir(row.home + "/.pellicorn/games"));
    // The binary must not create a missing home folder in order to make its own folder inside it.
    EXPECT_FALSE(exists(missing_home));
  }
}

TEST_F(HostE2E, DummyVideoDriverAndAppendedLog) {
  prog_.set_env("SDL_VIDEODRIVER", "dummy");
  // A failed start ends with these two lines, so no shutdown lines may follow them.
  const Lines failure = {"ALWAYS:app:Could not initialize graphics.", kProblem};
  // Two runs with "a" share one log, so the header must appear twice below. Status 253 stands for
  // failed graphics, where an unusable write folder gives 254.
  for (int run = 0; run < 2; ++run) {
    const ytest::RunResult r = prog_.run({"a"}, kRunSeconds);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(tail(steady_lines(r.err), 2), failure) << r.err;
  }
  const std::string log = prog_.read_log();
  EXPECT_EQ(tail(steady_lines(log), 2), failure);
  const Lines lines = file_lines(log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(47, '-')), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Log started at (some time)."), 2);
  // Without "a" the file is replaced.
  prog_.run({}, kRunSeconds);
  const Lines replaced = file_lines(prog_.read_log());
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), std::string(47, '-')), 1);
  EXPECT_EQ(replaced[0], std::string(47, '-'));
}

TEST_F(HostE2E, MissingGlLibrary) {
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  prog_.set_env("DISPLAY", x.display());
  // The g= flag names the GL library to load; this one does not exist, so the failure comes from
  // loading it and not from the display, which is available.
  const ytest::RunResult r = prog_.run({"g=missing-libGL.so"}, kRunSeconds);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 253);
  const Lines want = {
      "ALWAYS:gl:Failed to SDL_GL_LoadLibrary(\"missing-libGL.so\"): Failed loading "
      "missing-libGL.so",
      "ALWAYS:app:Could not initialize graphics.", kProblem};
  EXPECT_EQ(tail(steady_lines(r.err), 3), want) << r.err;
  // The log must end with the same three lines as stderr, so the reason for the failure is kept in
  // both places.
  EXPECT_EQ(tail(steady_lines(prog_.read_log()), 3), want);
}

TEST_F(HostE2E, FullscreenOnATooSmallScreen) {
  // The screen is smaller than the 800 by 600 asked for, and "!w" turns windowed mode off, so no
  // mode fits.
  ytest::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  prog_.set_env("DISPLAY", x.display());
  const ytest::RunResult r = prog_.run({"!w", "W=800", "H=600"}, kRunSeconds);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 253);
  EXPECT_EQ(tail(steady_lines(r.err), 3),
            Lines({"ALWAYS:gl:Could not set any desirable video mode.",
                   "ALWAYS:app:Could not initialize graphics.", kProblem}))
      << r.err;
}

}  // namespace
