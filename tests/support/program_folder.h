// A temporary program folder for end-to-end runs of the engine binary: a hard link (or copy)
// of the built `pellicorn` and its resource/ archives, a data-testing/ fixture folder beside
// it, and a temporary HOME.
// Runs the binary with a chosen environment and arguments, capturing stderr and the status.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "ytest_support.h"

namespace ytest {

struct RunResult {
  bool exited = false;  // false: killed by a signal (or by the time limit)
  int status = -1;      // the exit status as the parent sees it (0-255)
  int signal = 0;
  bool timed_out = false;
  std::string err;  // everything written on stderr
  std::string out;  // everything written on stdout
};

// The engine-shaped stderr lines "LEVEL:class:origin:message", as "LEVEL:class:message"
// (the origin, with its line number, left out).
std::vector<std::string> engine_lines(const std::string& text);

class ProgramFolder {
 public:
  // `binary` is the built program (tests pass YOLT_PROGRAM_DIR "/pellicorn").
  explicit ProgramFolder(const std::string& binary);
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  bool ok() const { return !binary_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& program_dir() const { return prog_; }  // ends with "/"
  const std::string& binary() const { return binary_; }
  const std::string& home() const { return home_; }
  std::string log_path() const { return home_ + "/.pellicorn/games/log.txt"; }
  std::string read_log() const { return read_file(log_path()); }
  // Writes a file below the folder's data-testing/.
  void add_fixture(const std::string& rel, const std::string& bytes) const;
  // Copies a folder's files into data-testing/.
  void copy_fixture_folder(const std::string& dir) const;

  // The child's environment: PATH, HOME, explicit locale variables, LP_NUM_THREADS=2,
  // ALSOFT_DRIVERS=null, and leak detection on with the suppressions of lsan_engine.supp (the
  // window libraries' own leaks); nothing else is inherited. wait() fails the running test
  // when the child reports a leak.
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_.erase(name); }

  // Starts the binary with the arguments after the program name.
  bool start(const std::vector<std::string>& args);
  // Reads stderr until it holds the text; false after the time limit or when the child ends.
  bool wait_for_stderr(const std::string& text, double seconds);
  void send_signal(int sig);
  // Waits for the end (SIGKILL after the time limit) and returns what happened.
  RunResult wait(double seconds);
  // start + wait.
  RunResult run(const std::vector<std::string>& args, double seconds);
  const std::string& err_so_far() const { return err_; }
  // What the last run wrote on stdout (kept in a file of the folder).
  std::string read_stdout() const { return read_file(out_path()); }

 private:
  void pump_stderr(int timeout_ms);
  std::string out_path() const { return tmp_.path() + "/stdout.txt"; }

  TempDir tmp_;
  std::string prog_, home_, binary_, error_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
};

}  // namespace ytest
