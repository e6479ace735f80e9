// GL calls of the cached state setters against the same requests issued straight to GL.
// The entry-point table points at counting stubs (no GL driver), so the counters report GL
// calls per frame; the times are those of the compare against a bare call through the table.
#include <cstdint>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "gl_init.h"
#include "gl_state.h"

namespace {

uint64_t gl_calls = 0;

void GLAPIENTRY count_blend_func(GLenum, GLenum) { ++gl_calls; }
void GLAPIENTRY count_tex_envi(GLenum, GLenum, GLint) { ++gl_calls; }
void GLAPIENTRY count_bind_texture(GLenum, GLuint) { ++gl_calls; }
void GLAPIENTRY count_depth_mask(GLboolean) { ++gl_calls; }
void GLAPIENTRY count_cap(GLenum) { ++gl_calls; }

void install_counters() {
  gl_init_reset();
  gl_state_reset();
  yglBlendFunc = count_blend_func;
  yglTexEnvi = count_tex_envi;
  yglBindTexture = count_bind_texture;
  yglDepthMask = count_depth_mask;
  yglEnable = count_cap;
  yglDisable = count_cap;
  yglCullFace = count_cap;
}

// One draw item's state requests.
struct Item {
  int32_t blend;  // 1..16
  int32_t env;    // one of the glTexEnvi modes
  GLuint texture;
  int32_t depth_mask;
  int32_t cull;   // 0..2
};

constexpr int kItems = 20000;  // x 5 requests = 100,000 requests per frame
constexpr int32_t kEnvModes[] = {1, 3, 4, 5, 6};
constexpr GLenum kEnvEnums[] = {0, GL_MODULATE, 0, GL_BLEND, GL_REPLACE, GL_DECAL, GL_ADD};

// Items where each field repeats the previous item's value with the given chance (percent),
// and otherwise changes.
std::vector<Item> make_items(int repeat_percent) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> percent(0, 99);
  auto other = [&](int32_t current, int32_t count) {
    std::uniform_int_distribution<int32_t> step(1, count - 1);
    return (current + step(rng)) % count;
  };
  std::vector<Item> items(kItems);
  Item cur = {1, 1, 1, 1, 0};
  int env_index = 0;
  for (Item& it : items) {
    if (percent(rng) >= repeat_percent) cur.blend = 1 + other(cur.blend - 1, 16);
    if (percent(rng) >= repeat_percent) {
      env_index = other(env_index, 5);
      cur.env = kEnvModes[env_index];
    }
    if (percent(rng) >= repeat_percent) cur.texture = 1 + static_cast<GLuint>(other(static_cast<int32_t>(cur.texture) - 1, 64));
    if (percent(rng) >= repeat_percent) cur.depth_mask = !cur.depth_mask;
    if (percent(rng) >= repeat_percent) cur.cull = other(cur.cull, 3);
    it = cur;
  }
  return items;
}

void report(benchmark::State& state, uint64_t calls) {
  state.counters["gl_calls_per_frame"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
  state.counters["requests_per_frame"] = kItems * 5;
}

// The requests issued to GL unconditionally.
void state_cache_base(benchmark::State& state) {
  const std::vector<Item> items = make_items(static_cast<int>(state.range(0)));
  install_counters();
  gl_calls = 0;
  for (auto _ : state) {
    for (const Item& it : items) {
      yglBlendFunc(gl_blend_table[it.blend].src, gl_blend_table[it.blend].dst);
      yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(kEnvEnums[it.env]));
      yglBindTexture(GL_TEXTURE_2D, it.texture);
      yglDepthMask(it.depth_mask ? GL_TRUE : GL_FALSE);
      if (it.cull) {
        yglEnable(GL_CULL_FACE);
        yglCullFace(it.cull == 1 ? GL_BACK : GL_FRONT);
      } else {
        yglDisable(GL_CULL_FACE);
      }
    }
    benchmark::ClobberMemory();
  }
  report(state, gl_calls);
}

// The same requests through the cached setters.
void state_cache_yolt(benchmark::State& state) {
  const std::vector<Item> items = make_items(static_cast<int>(state.range(0)));
  install_counters();
  gl_calls = 0;
  for (auto _ : state) {
    for (const Item& it : items) {
      yBlendMode(it.blend);
      yTexEnvMode(0, it.env);
      yBindTexture(0, it.texture);
      yDepthMask(it.depth_mask);
      yCullFace(it.cull);
    }
    benchmark::ClobberMemory();
  }
  report(state, gl_calls);
}

BENCHMARK(state_cache_base)->Arg(90)->Arg(50)->Arg(0);
BENCHMARK(state_cache_yolt)->Arg(90)->Arg(50)->Arg(0);

}  // namespace
