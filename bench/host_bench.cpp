// The host: an empty frame of the frame loop against a bare SDL poll loop (dummy video, and
// with a buffer swap in a 64x48 window); the search-path set-up against the bare PhysicsFS
// sequence; start-up to the first frame against a bare SDL init and GL mode set. The window
// cases run on a private Xvfb started here.
#include <SDL.h>
#include <physfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "private_x.h"
#include "ycore.h"
#include "yinput.h"
#include "ymain.h"

namespace {

constexpr int kFrames = 1000;

int frames_left = 0;
int counting_hook(double, double) { return --frames_left > 0; }

// Times the engine's frame loop, frames a run through the hook, on the video SDL has open;
// shuts SDL down at the end.
void run_frame_loop(benchmark::State& state, YFrameHook hook, int frames) {
  ycore_init(0, nullptr);
  input_init();
  main_state_reset();
  main_set_loop_trigger(ycore_app_trigger());
  main_set_frame_hook(hook);
  main_frame_clock_start();
  for (auto _ : state) {
    frames_left = frames;
    main_loop();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  main_state_reset();
  SDL_Quit();
}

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
  run_frame_loop(state, counting_hook, kFrames);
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

void BM_startup_base(benchmark::State& state) {
  if (!yolt_bench::use_private_x(state)) return;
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
  if (!yolt_bench::use_private_x(state)) return;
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
  if (!yolt_bench::use_private_x(state)) return false;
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
  run_frame_loop(state, swapping_hook, kSwapFrames);
}

BENCHMARK(BM_frame_swap_base);
BENCHMARK(BM_frame_swap_yolt);
YOLT_BENCH_TARGET("BM_frame_swap", 1.1);

BENCHMARK(BM_startup_base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_startup_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("BM_startup", 1.5);

}  // namespace
