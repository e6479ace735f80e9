// The service families' per-call price against bare C functions doing the least the same
// call could, both called from one Lua loop of 10^6 calls on one interpreter:
//  - ylog_ylog of a 100-character text at a level the mask drops (32; 4, dropped before the
//    mask, without a target) against a function taking two arguments that returns at once;
//  - sound_set_position on a live, stopped sound (null driver) against a function that stores
//    three floats of lua_tonumber into a plain record;
//  - decompress(compress(t)) of 64 KiB of text-like bytes (100 bytes without a target)
//    against lzf_compress / lzf_decompress into malloc'd buffers pushed as strings;
//  - font_string_measure of a 100-character line, every glyph cached (DejaVuSans 24 on a
//    private X server), against YStringGraph measuring the same bytes from C++.
#include <lzf.h>
#include <physfs.h>

#include <cstdlib>
#include <lua.hpp>
#include <string>

#include "../tests/support/engine_window.h"
#include "bench_ratio.h"
#include "private_x.h"
#include "script_host.h"
#include "yaudio.h"
#include "ylog.h"
#include "ymaterial.h"
#include "yscript.h"
#include "ytext.h"
#include "ytexture.h"

namespace {

YOLT_BENCH_TARGET("ylog_masked", 1.5);
YOLT_BENCH_TARGET("sound_position", 1.5);
YOLT_BENCH_TARGET("compress_64k", 1.1);
YOLT_BENCH_TARGET("measure_100", 1.1);

int bare_two(lua_State*) { return 0; }

struct Position {
  float x, y, z;
} g_position;

int bare_position(lua_State* L) {
  Position* p = static_cast<Position*>(lua_touserdata(L, 1));
  p->x = static_cast<float>(lua_tonumber(L, 2));
  p->y = static_cast<float>(lua_tonumber(L, 3));
  p->z = static_cast<float>(lua_tonumber(L, 4));
  return 0;
}

// A 9-byte header as the engine's blocks have, then the LZF stream.
int bare_compress(lua_State* L) {
  size_t len = 0;
  const char* s = lua_tolstring(L, 1, &len);
  unsigned char* out = static_cast<unsigned char*>(malloc(len + 9));
  unsigned int n = lzf_compress(s, static_cast<unsigned int>(len), out + 9,
                                static_cast<unsigned int>(len));
  if (n == 0) n = static_cast<unsigned int>(len);
  lua_pushlstring(L, reinterpret_cast<const char*>(out), n + 9);
  free(out);
  return 1;
}

int bare_decompress(lua_State* L) {
  size_t len = 0;
  const char* s = lua_tolstring(L, 1, &len);
  const size_t cap = static_cast<size_t>(lua_tonumber(L, 2));
  char* out = static_cast<char*>(malloc(cap ? cap : 1));
  const unsigned int n = lzf_decompress(s + 9, static_cast<unsigned int>(len - 9), out,
                                        static_cast<unsigned int>(cap));
  lua_pushlstring(L, out, n);
  free(out);
  return 1;
}

const luaL_Reg kBenchRows[] = {{"bare_two", bare_two},
                               {"bare_position", bare_position},
                               {"bare_compress", bare_compress},
                               {"bare_decompress", bare_decompress},
                               {nullptr, nullptr}};

using Host = yolt_bench::ScriptHost;

void ylog_case(benchmark::State& state, const char* fn, int level) {
  Host h(kBenchRows);
  ylog_set_mask(988);
  h.run((std::string("local f, s = yolt.") + fn + ", string.rep('x', 100)\n" +
         "function bench_loop() for i = 1, 1000000 do f(" + std::to_string(level) +
         ", s) end end")
            .c_str());
  h.run_loop(state, 1000000);
}

void ylog_masked_base(benchmark::State& state) { ylog_case(state, "bare_two", 32); }
void ylog_masked_yolt(benchmark::State& state) { ylog_case(state, "ylog_ylog", 32); }
void ylog_low_base(benchmark::State& state) { ylog_case(state, "bare_two", 4); }
void ylog_low_yolt(benchmark::State& state) { ylog_case(state, "ylog_ylog", 4); }

void sound_position_base(benchmark::State& state) {
  Host h(kBenchRows);
  lua_pushlightuserdata(h.L(), &g_position);
  lua_setglobal(h.L(), "bench_target");
  h.run("local f = yolt.bare_position\n"
        "function bench_loop() local s = bench_target\n"
        "  for i = 1, 1000000 do f(s, i, 2, 3) end end");
  h.run_loop(state, 1000000);
}

void sound_position_yolt(benchmark::State& state) {
  setenv("ALSOFT_DRIVERS", "null", 0);
  yolt_init_audio(3145728);
  {
    Host h(kBenchRows);
    h.run("bench_target = yolt.sound_create()\n"
          "local f = yolt.sound_set_position\n"
          "function bench_loop() local s = bench_target\n"
          "  for i = 1, 1000000 do f(s, i, 2, 3) end end");
    h.run_loop(state, 1000000);
    h.run("yolt.sound_destroy(bench_target)");
  }
  yolt_shutdown_audio();
}

std::string text_like(size_t n) {
  static const char* const kWords[] = {"engine ", "layer ", "sound ", "text ", "the ", "of ",
                                       "graph ", "node ", "frame\n", "script "};
  std::string t;
  for (unsigned i = 0; t.size() < n; i = i * 1103515245u + 12345u) t += kWords[(i >> 16) % 10];
  t.resize(n);
  return t;
}

void compress_case(benchmark::State& state, size_t n, bool engine) {
  Host h(kBenchRows);
  const std::string t = text_like(n);
  lua_pushlstring(h.L(), t.data(), t.size());
  lua_setglobal(h.L(), "bench_text");
  const int calls = n > 1000 ? 1000 : 100000;
  const std::string loop =
      engine ? "local c, d = yolt.compress, yolt.decompress\n"
               "function bench_loop() local t = bench_text for i = 1, " +
                   std::to_string(calls) + " do d(c(t)) end end"
             : "local c, d = yolt.bare_compress, yolt.bare_decompress\n"
               "function bench_loop() local t, n = bench_text, #bench_text for i = 1, " +
                   std::to_string(calls) + " do d(c(t), n) end end";
  h.run(loop.c_str());
  h.run_loop(state, calls);
}

void compress_64k_base(benchmark::State& state) { compress_case(state, 65536, false); }
void compress_64k_yolt(benchmark::State& state) { compress_case(state, 65536, true); }
void compress_100_base(benchmark::State& state) { compress_case(state, 100, false); }
void compress_100_yolt(benchmark::State& state) { compress_case(state, 100, true); }

// One window, text system and interpreter for both measure cases (the script host's archives
// stay up while faces hold the font archive open).
struct FontRig {
  bool ok = false;
  YFont* font = nullptr;
  std::string line;
};

FontRig& font_rig(benchmark::State& state) {
  static FontRig r;
  static bool done = false;
  if (done || !yolt_bench::use_private_x(state)) return r;
  done = true;
  if (!ytest::open_engine_window(64, 48)) return r;
  if (!PHYSFS_isInit()) PHYSFS_init(nullptr);
  if (!PHYSFS_mount(YOLT_PROGRAM_DIR "/resource/font.pak", nullptr, 1)) return r;
  material_init();
  texture_init(8000000);
  if (!ytext_init() || !yscript_init("script")) return r;
  const std::string words = "AVery Wavy Tower: the quick brown fox jumps over 13 lazy dogs! ";
  while (r.line.size() < 100) r.line += words;
  r.line.resize(100);
  lua_State* L = yscript_state();
  lua_pushlstring(L, r.line.data(), r.line.size());
  lua_setglobal(L, "bench_line");
  if (luaL_dostring(L, "bench_font = yolt.font_create()\n"
                       "yolt.font_set_fontname(bench_font, 'fonts/DejaVuSans.ttf#p24')\n"
                       "yolt.font_string_measure(bench_font, bench_line)\n"
                       "local f, m = bench_font, yolt.font_string_measure\n"
                       "function bench_loop() local t = bench_line\n"
                       "  for i = 1, 100000 do m(f, t) end end") != 0)
    return r;
  lua_getglobal(L, "bench_font");
  r.font = static_cast<YFont*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  r.ok = r.font != nullptr;
  return r;
}

void measure_100_base(benchmark::State& state) {
  FontRig& r = font_rig(state);
  if (!r.ok) return state.SkipWithError("no text set-up");
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) {
      float size[2];
      YStringGraph(r.font, r.line.data(), r.line.size(), nullptr, size, nullptr);
      benchmark::DoNotOptimize(size[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}

void measure_100_yolt(benchmark::State& state) {
  FontRig& r = font_rig(state);
  if (!r.ok) return state.SkipWithError("no text set-up");
  lua_State* L = yscript_state();
  for (auto _ : state) {
    lua_getglobal(L, "bench_loop");
    if (lua_pcall(L, 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}

BENCHMARK(ylog_masked_base)->Unit(benchmark::kMillisecond);
BENCHMARK(ylog_masked_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(ylog_low_base)->Unit(benchmark::kMillisecond);
BENCHMARK(ylog_low_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(sound_position_base)->Unit(benchmark::kMillisecond);
BENCHMARK(sound_position_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_64k_base)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_64k_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_100_base)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_100_yolt)->Unit(benchmark::kMillisecond);
// Last: they keep their interpreter and text system for the rest of the run.
BENCHMARK(measure_100_base)->Unit(benchmark::kMillisecond);
BENCHMARK(measure_100_yolt)->Unit(benchmark::kMillisecond);

}  // namespace
