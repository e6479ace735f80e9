/*
 * Builds a throwaway program folder around an engine binary and runs that binary as a child
 * process, one at a time. The constructor sets binary_ only once the executable is in place, and
 * start() refuses to run without it. The child's stderr comes back through a pipe that
 * pump_stderr() drains into err_, driven by both wait_for_stderr() and wait(), while stdout goes
 * to a file in the folder. wait() reaps the child and resets pid_, which has to happen before the
 * next start().
 */
#include "program_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace ytest {
namespace {

bool is_level_name(const std::string& s) {
  static const char* const kLevels[] = {"VDEBUG",      "DEBUG",      "WARNING",     "ERROR",
                                        "UNREACHABLE", "VERBOSE",    "RAREWARNING", "USERWARNING",
                                        "USERERROR",   "ALWAYS",     "UNKNOWN"};
  for (const char* l : kLevels)
    if (s == l) return true;
  return false;
}

}  // namespace

// Only the first four colons split a line, so the message may hold more: "ERROR:Snd:a.cpp:12:no
// file: x" becomes "ERROR:Snd:no file: x". Lines with fewer colons or an unknown first field are
// dropped.
std::vector<std::string> engine_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // LEVEL:class:file:line:message
    const size_t a = line.find(':');
    if (a == std::string::npos || !is_level_name(line.substr(0, a))) continue;
    const size_t b = line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const size_t c = line.find(':', b + 1);
    if (c == std::string::npos) continue;
    const size_t d = line.find(':', c + 1);
    if (d == std::string::npos) continue;
    out.push_back(line.substr(0, b + 1) + line.substr(d + 1));
  }
  return out;
}

ProgramFolder::ProgramFolder(const std::string& source) {
  prog_ = tmp_.path() + "/prog/";
  home_ = tmp_.path() + "/home";
  make_dirs(prog_);
  make_dirs(home_);
  if (access(source.c_str(), X_OK) != 0) {
    error_ = "no engine binary at " + source + " (build the default target)";
    return;
  }
  // The library finds the base folder through the resolved executable: a symbolic link would
  // report the build folder, a hard link or a copy reports this one.
  const std::string dest = prog_ + "pellicorn";
  // A hard link cannot cross file systems, so a temporary folder on another mount gets a copy
  // instead.
  if (link(source.c_str(), dest.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::copy_file(source, dest, ec);
    if (ec) {
      error_ = "cannot copy " + source + ": " + ec.message();
      return;
    }
    std::filesystem::permissions(dest, std::filesystem::perms::owner_all, ec);
  }
  binary_ = dest;

  // The archives built beside the binary belong to the program folder too.
  std::error_code ec;
  const std::filesystem::path resources =
      std::filesystem::path(source).parent_path() / "resource";
  // The error_code form answers false for a missing folder instead of throwing, so a binary
  // without archives is accepted.
  if (std::filesystem::is_directory(resources, ec)) {
    make_dirs(prog_ + "resource");
    for (const auto& entry : std::filesystem::directory_iterator(resources, ec)) {
      const std::string to = prog_ + "resource/" + entry.path().filename().string();
      if (link(entry.path().c_str(), to.c_str()) != 0)
        std::filesystem::copy_file(entry.path(), to, ec);
    }
  }

  if (const char* path = getenv("PATH")) env_["PATH"] = path;
  env_["HOME"] = home_;
  env_["LANG"] = "fr_FR.UTF-8";
  env_["LP_NUM_THREADS"] = "2";
  env_["ALSOFT_DRIVERS"] = "null";
  // Leaks are checked at the engine's exit; full stacks, so the suppressions of the window
  // libraries match by the calls they were made in.
  env_["ASAN_OPTIONS"] = "detect_leaks=1:fast_unwind_on_malloc=0";
  // Full unwinds inside malloc deadlock on the unwinder's lock once llvmpipe has registered
  // the frames of shaders it compiled: engine runs draw through Mesa's non-compiling driver.
  env_["GALLIUM_DRIVER"] = "softpipe";
  env_["DRAW_USE_LLVM"] = "0";
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time.
  env_["LSAN_OPTIONS"] = "suppressions=" YOLT_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

// Ends and reaps a child that is still running before the members go, because tmp_ then deletes
// the folder the child works in.
ProgramFolder::~ProgramFolder() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait(5.0);
  }
}

void ProgramFolder::add_fixture(const std::string& rel, const std::string& bytes) const {
  tmp_.write("prog/data-testing/" + rel, bytes);
}

// Merges with what add_fixture() already wrote; a file of the same name is replaced.
void ProgramFolder::copy_fixture_folder(const std::string& dir) const {
  std::error_code ec;
  make_dirs(prog_ + "data-testing");
  std::filesystem::copy(dir, prog_ + "data-testing",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing,
                        ec);
}

// True means the fork succeeded, not that the engine runs: a failed execve shows up later as exit
// status 127 from wait().
bool ProgramFolder::start(const std::vector<std::string>& args) {
  if (!ok() || pid_ > 0) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string out_file = out_path();
  std::vector<std::string> env_text;
  for (const auto& kv : env_) env_text.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp, argv;
  // Pointers are taken only after env_text is complete, since growing that vector would move the
  // strings and leave envp dangling.
  for (auto& e : env_text) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string arg0 = binary_;
  argv.push_back(&arg0[0]);
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, no death signal would ever come; a changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    dup2(fds[1], 2);
    if (fds[1] != 2) close(fds[1]);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      if (null_fd > 2) close(null_fd);
    }
    // Opened after /dev/null took descriptor 1, so stdout still leads somewhere if this fails.
    // Truncating keeps output of an earlier run out of read_stdout().
    const int out_fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd >= 0) {
      dup2(out_fd, 1);
      if (out_fd > 2) close(out_fd);
    }
    // Signals as the shell leaves them: SDL turns SIGTERM and SIGINT into a quit request only
    // where their disposition is the default.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives fork and execve, so a signal blocked in the test process would stay
    // blocked in the engine.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent kept its own write end open, read() could never report end of file.
  close(fds[1]);
  // The read loop in pump_stderr() relies on this: an empty pipe ends it with an error instead of
  // blocking.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  err_fd_ = fds[0];
  pid_ = pid;
  err_.clear();
  return true;
}

// Waits up to timeout_ms for output, then takes all that is there. Once the pipe is closed it
// sleeps instead, so callers that poll do not spin.
void ProgramFolder::pump_stderr(int timeout_ms) {
  if (err_fd_ < 0) {
    usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return;
  }
  pollfd p = {err_fd_, POLLIN, 0};
  const int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(err_fd_, buf, sizeof buf);
    if (n > 0) {
      err_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {  // the child closed its end
      close(err_fd_);
      err_fd_ = -1;
    }
    break;
  }
}

// Searches everything since start(), so text that arrived earlier matches at once. The search
// comes before the closed-pipe check, so the child's last bytes still count.
bool ProgramFolder::wait_for_stderr(const std::string& text, double seconds) {
  const double deadline = monotonic_seconds() + seconds;
  while (err_.find(text) == std::string::npos) {
    if (err_fd_ < 0 || monotonic_seconds() > deadline) return false;
    pump_stderr(50);
  }
  return true;
}

void ProgramFolder::send_signal(int sig) {
  // Without the guard, a pid_ of -1 would make kill() signal every process the user may reach.
  if (pid_ > 0) kill(pid_, sig);
}

// Draining and reaping alternate because a child that fills the pipe blocks in write() and would
// never exit.
RunResult ProgramFolder::wait(double seconds) {
  RunResult r;
  if (pid_ <= 0) return r;
  const double deadline = monotonic_seconds() + seconds;
  int status = 0;
  for (;;) {
    pump_stderr(20);
    const pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) break;
    if (w < 0 && errno != EINTR) break;
    // timed_out also makes sure SIGKILL is sent once; the loop then continues until the child is
    // reaped.
    if (monotonic_seconds() > deadline && !r.timed_out) {
      r.timed_out = true;
      kill(pid_, SIGKILL);
    }
  }
  // Collects bytes left in the pipe after the exit, for about 5 s at most (50 rounds of 100 ms).
  for (int i = 0; i < 50 && err_fd_ >= 0; ++i) pump_stderr(100);  // grandchildren may hold it
  pid_ = -1;
  r.exited = WIFEXITED(status);
  // An exit with 3 gives status 3 and signal 0; a SIGKILL gives status -1 and signal 9.
  r.status = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.err = err_;
  // A leak report fails the case whatever status it expects.
  const size_t leak = r.err.find("ERROR: LeakSanitizer:");
  if (leak != std::string::npos) ADD_FAILURE() << "the engine leaked:\n" << r.err.substr(leak);
  r.out = read_stdout();
  return r;
}

RunResult ProgramFolder::run(const std::vector<std::string>& args, double seconds) {
  // A failed start returns the defaults: not exited, status -1 and signal 0.
  if (!start(args)) return RunResult{};
  return wait(seconds);
}

}  // namespace ytest
