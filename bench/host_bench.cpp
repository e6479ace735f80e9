// The host: an empty frame of the frame loop against a bare SDL poll loop (dummy video, and
// with a buffer swap in a 64x48 window); the search-path set-up against the bare PhysicsFS
// sequence; start-up to the first frame against a bare SDL init and GL mode set. The window
// cases run on a private Xvfb started here.
#include <SDL.h>
#include <fcntl.h>
#include <physfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "ycore.h"
#include "yinput.h"
#include "ymain.h"

namespace {

constexpr int kFrames = 1000;

int frames_left = 0;
int counting_hook(double, double) { return --frames_left > 0; }

// ---- Empty frame: FrSt, pump on an empty queue, hook, frame-time step, FrEn ----

void BM_empty_frame_base(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  uint32_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
      }
      sum += SDL_GetTicks();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kFrames);
  SDL_Quit();
}

void BM_empty_frame_yolt(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  ycore_init(0, nullptr);
  input_init();
  main_state_reset();
  main_set_loop_trigger(ycore_app_trigger());
  main_set_frame_hook(counting_hook);
  main_frame_clock_start();
  for (auto _ : state) {
    frames_left = kFrames;
    main_loop();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  main_state_reset();
  SDL_Quit();
}

BENCHMARK(BM_empty_frame_base);
BENCHMARK(BM_empty_frame_yolt);
YOLT_BENCH_TARGET("BM_empty_frame", 1.1);

// ---- Search-path set-up: 1011 entries, three of them present ----

void remove_tree(const std::string& root) {
  if (root.empty()) return;
  const std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", root.c_str());
}

// One tree for both sides (the same paths, the same file-system caches), removed at exit.
struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/yolt-bench-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) root = dir;
    for (const char* d : {"/prog", "/prog/data-testing", "/prog/l10n", "/prog/resource",
                          "/prog/resource/l10n", "/home", "/home/.pellicorn",
                          "/home/.pellicorn/games"})
      mkdir((root + d).c_str(), 0755);
  }
  ~Tree() { remove_tree(root); }
};

const std::string& tree_root() {
  static Tree tree;
  return tree.root;
}

void BM_search_path_base(benchmark::State& state) {
  const std::string& root = tree_root();
  const std::string base = root + "/prog/";
  const std::string write_dir = root + "/home/.pellicorn/games";
  std::vector<std::string> full;
  for (const char* r : {"resource/assets.pak", "resource/font.pak", "resource/model.pak",
                        "resource/tex.pak", "resource/audio.pak", "resource/scripts.pak",
                        "resource/l10n.pak", "resource/l10n/", "l10n/"})
    full.push_back(base + r);
  char fix[64];
  for (int i = 0; i < 1000; ++i) {
    snprintf(fix, sizeof fix, "resource/fix%05d.pak", i);
    full.push_back(base + fix);
  }
  full.push_back(base + "data-testing/");
  for (auto _ : state) {
    PHYSFS_init(nullptr);
    PHYSFS_setWriteDir(write_dir.c_str());
    PHYSFS_mount(write_dir.c_str(), nullptr, 0);
    PHYSFS_mount(base.c_str(), nullptr, 1);
    char** names = PHYSFS_enumerateFiles("/");
    PHYSFS_freeList(names);
    PHYSFS_permitSymbolicLinks(1);
    for (const std::string& f : full) PHYSFS_mount(f.c_str(), nullptr, 0);
    PHYSFS_deinit();
  }
}

void BM_search_path_yolt(benchmark::State& state) {
  const std::string& root = tree_root();
  const std::string base = root + "/prog/";
  setenv("HOME", (root + "/home").c_str(), 1);
  main_set_base_dir_override(base.c_str());
  for (auto _ : state) {
    if (!main_init_filesystem(nullptr)) {
      state.SkipWithError("set-up failed");
      break;
    }
    PHYSFS_deinit();
  }
  main_set_base_dir_override(nullptr);
}

BENCHMARK(BM_search_path_base);
BENCHMARK(BM_search_path_yolt);
YOLT_BENCH_TARGET("BM_search_path", 1.2);

// ---- Start-up to the first frame, on a private X server ----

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

PrivateX* private_x() {
  static PrivateX x;
  static const bool started = x.start();
  if (!started) x.display.clear();
  return &x;
}

bool use_private_x(benchmark::State& state) {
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

void BM_startup_base(benchmark::State& state) {
  if (!use_private_x(state)) return;
  for (auto _ : state) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(64, 48, 0, SDL_OPENGL)) {
      state.SkipWithError(SDL_GetError());
      break;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    state.PauseTiming();
    SDL_Quit();
    state.ResumeTiming();
  }
}

void BM_startup_yolt(benchmark::State& state) {
  if (!use_private_x(state)) return;
  char tmpl[] = "/tmp/yolt-bench-home-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) {
    state.SkipWithError("mkdtemp");
    return;
  }
  setenv("HOME", home, 1);
  char arg0[] = "pellicorn", quiet[] = "q", w[] = "W=64", h[] = "H=48";
  char* argv[] = {arg0, quiet, w, h, nullptr};
  main_set_base_dir_override(YOLT_PROGRAM_DIR "/");  // the shipped script runtime
  for (auto _ : state) {
    main_state_reset();
    if (main_startup(4, argv) != 0) {
      state.SkipWithError("start-up failed");
      break;
    }
    frames_left = 1;
    main_set_frame_hook(counting_hook);
    main_loop();
    state.PauseTiming();
    main_shutdown();
    state.ResumeTiming();
  }
  main_state_reset();
  main_set_base_dir_override(nullptr);
  remove_tree(home);
}

// ---- A frame with its buffer swap at 64x48 on the private X server ----

constexpr int kSwapFrames = 100;

int swapping_hook(double, double) {
  SDL_GL_SwapBuffers();  // stands in for the draw queues' end of frame
  return --frames_left > 0;
}

bool open_small_window(benchmark::State& state) {
  if (!use_private_x(state)) return false;
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(64, 48, 0, SDL_OPENGL)) {
    state.SkipWithError(SDL_GetError());
    return false;
  }
  return true;
}

void BM_frame_swap_base(benchmark::State& state) {
  if (!open_small_window(state)) return;
  for (auto _ : state) {
    for (int i = 0; i < kSwapFrames; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
      }
      SDL_GL_SwapBuffers();
    }
  }
  state.SetItemsProcessed(state.iterations() * kSwapFrames);
  SDL_Quit();
}

void BM_frame_swap_yolt(benchmark::State& state) {
  if (!open_small_window(state)) return;
  ycore_init(0, nullptr);
  input_init();
  main_state_reset();
  main_set_loop_trigger(ycore_app_trigger());
  main_set_frame_hook(swapping_hook);
  main_frame_clock_start();
  for (auto _ : state) {
    frames_left = kSwapFrames;
    main_loop();
  }
  state.SetItemsProcessed(state.iterations() * kSwapFrames);
  main_state_reset();
  SDL_Quit();
}

BENCHMARK(BM_frame_swap_base);
BENCHMARK(BM_frame_swap_yolt);
YOLT_BENCH_TARGET("BM_frame_swap", 1.1);

BENCHMARK(BM_startup_base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_startup_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("BM_startup", 1.5);

}  // namespace
