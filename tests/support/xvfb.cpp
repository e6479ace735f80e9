#include "xvfb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ytest_support.h"

// Processes that talk to an X server leak inside libX11's GL visual set-up; not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace ytest {
namespace {

void quiet_stdio() {
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2) close(null_fd);
  }
}

// True when `xdpyinfo -display name` connects.
bool client_connects(const std::string& name) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    quiet_stdio();
    execlp("xdpyinfo", "xdpyinfo", "-display", name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Xvfb::Xvfb(const char* screen) {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "fork failed";
    return;
  }
  if (pid == 0) {
    // The server goes when the test process does, even after a crash.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    quiet_stdio();
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pid_ = pid;

  // The server writes its display number and a newline once it listens.
  std::string number;
  const double deadline = monotonic_seconds() + 10.0;
  while (monotonic_seconds() < deadline) {
    pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb reported no display number";
    stop();
    return;
  }
  const std::string name = ":" + number;
  // A connection made the moment the number arrives now and then fails: wait for a client.
  const double ready_deadline = monotonic_seconds() + 5.0;
  while (!client_connects(name)) {
    if (monotonic_seconds() > ready_deadline) {
      error_ = "no client could connect to " + name;
      stop();
      return;
    }
    usleep(50 * 1000);
  }
  display_ = name;
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::use() const {
  setenv("DISPLAY", display_.c_str(), 1);
  // Named, so a failed connection never falls back to SDL's text-mode driver.
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // llvmpipe starts a thread per core for each context.
  setenv("LP_NUM_THREADS", "2", 0);
}

void Xvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  display_.clear();
}

}  // namespace ytest

namespace ytest {

void pin_gl_driver() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        const size_t n = name ? strlen(name) : 0;
        if (n > 7 && strcmp(name + n - 7, "_dri.so") == 0)
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        return 0;
      },
      &paths);
  for (const std::string& path : paths) dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace ytest
