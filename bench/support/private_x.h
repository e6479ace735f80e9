// A private Xvfb for one benchmark program: started on first use with -displayfd (the server
// picks a free display), waited for until a client connects, killed at exit.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace yolt_bench {

struct PrivateX {
  pid_t pid = -1;
  std::string display;

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      char fd_text[16];
      snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    for (int i = 0; i < 100; ++i) {
      pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    // Wait until a client can connect.
    const std::string probe = "xdpyinfo -display " + display + " >/dev/null 2>&1";
    for (int i = 0; i < 100; ++i) {
      if (system(probe.c_str()) == 0) return true;
      usleep(50000);
    }
    return false;
  }
  ~PrivateX() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The program's server, started on the first call; its display is empty when it failed.
inline PrivateX* private_x() {
  static PrivateX x;
  static const bool started = x.start();
  if (!started) x.display.clear();
  return &x;
}

// Points this process at the private server (DISPLAY, SDL_VIDEODRIVER=x11, LP_NUM_THREADS=2
// unless set); without one the benchmark is skipped and false returned.
inline bool use_private_x(benchmark::State& state) {
  PrivateX* x = private_x();
  if (x->display.empty()) {
    state.SkipWithError("no private Xvfb");
    return false;
  }
  setenv("DISPLAY", x->display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!getenv("LP_NUM_THREADS")) setenv("LP_NUM_THREADS", "2", 1);
  return true;
}

}  // namespace yolt_bench
