// The view family's script functions against bare C functions doing the same engine work with
// no count, range, kind, registry or finiteness check, each called 10^6 times from one Lua loop:
//  - set_eye_pos alone, and set_eye_pos followed by get_eye_fwd;
//  - eye_pixel_to_world with varying pixels;
//  - layer_3d_set_use_shadows followed by layer_get_enabled;
//  - get_engine_var over its 15 names against a bare push of ycore_info_* by index.
#include <cstdint>
#include <lua.hpp>

#include "../render/eye.h"
#include "bench_ratio.h"
#include "script_host.h"
#include "ycore.h"
#include "yeye.h"
#include "yhandles.h"
#include "ylayer.h"

namespace {

// Each name here is the first argument of a VIEW_PAIR below, whose two benchmarks add _base and
// _yolt to it.
YOLT_BENCH_TARGET("eye_set_pos", 1.5);
YOLT_BENCH_TARGET("eye", 1.35);
YOLT_BENCH_TARGET("pixel", 1.25);
YOLT_BENCH_TARGET("layer", 1.3);
YOLT_BENCH_TARGET("engine_var", 1.5);

// This must equal the bound 1000000 written into each Lua loop, because run passes it to run_loop
// separately from the loop text.
constexpr int64_t kCalls = 1000000;

// Takes argument 1 as an eye without looking it up, which works because the loops pass nothing but
// bench_eye there.
YEye* eye_of(lua_State* L) { return static_cast<YEye*>(lua_touserdata(L, 1)); }
float num(lua_State* L, int i) { return static_cast<float>(lua_tonumber(L, i)); }

int bare_set_pos(lua_State* L) {
  eye_set_pos(eye_of(L), num(L, 2), num(L, 3), num(L, 4));
  return 0;
}

int bare_get_fwd(lua_State* L) {
  float x, y, z;
  eye_get_fwd(eye_of(L), &x, &y, &z);
  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  lua_pushnumber(L, z);
  return 3;
}

int bare_pixel(lua_State* L) {
  float x, y, z;
  eye_unproject_pixel(eye_of(L), &x, &y, &z, num(L, 2), num(L, 3), -1.0f);
  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  lua_pushnumber(L, z);
  return 3;
}

int bare_shadows(lua_State* L) {
  const int32_t n = static_cast<int32_t>(lua_tonumber(L, 1));
  // The flags are read first so that the other bits survive the write: from DEPTH_CLEAR with
  // SHADOWS, a false leaves DEPTH_CLEAR alone and a later true adds SHADOWS back.
  const int32_t f = layer3d_flags(n);
  layer3d_set_flags(n, lua_toboolean(L, 2) ? (f | LAYER3D_SHADOWS) : (f & ~LAYER3D_SHADOWS));
  return 0;
}

int bare_enabled(lua_State* L) {
  lua_pushboolean(L, layer_is_enabled(static_cast<int32_t>(lua_tonumber(L, 1))) != 0);
  return 1;
}

int bare_info(lua_State* L) {
  const int index = static_cast<int>(lua_tonumber(L, 1));
  // The loop passes 0 to 10, which take the string path, and 21 to 24, which take the integer
  // path. A null string becomes nil, so there is one result in every case.
  if (index > 20) {
    lua_pushnumber(L, ycore_info_int(index));
  } else if (const char* s = ycore_info_string(index)) {
    lua_pushstring(L, s);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

const luaL_Reg kBareRows[] = {
    {"bare_set_pos", bare_set_pos},
    {"bare_get_fwd", bare_get_fwd},
    {"bare_pixel", bare_pixel},
    {"bare_shadows", bare_shadows},
    {"bare_enabled", bare_enabled},
    {"bare_info", bare_info},
    {nullptr, nullptr},
};

// Layer 0 and the Lua global bench_eye both hold this address, so the eye has static storage and
// outlives every ViewHost.
YEye g_eye;

// Layer 0 as the built-in application leaves it, seen through a registered eye; 640 x 480.
struct ViewHost : yolt_bench::ScriptHost {
  ViewHost() : ScriptHost(kBareRows) {
    ywindow_width = 640;
    ywindow_height = 480;
    layers_init();
    eye_init(&g_eye);
    // The yolt functions look their handle up in the registry, so the eye has to be registered
    // before a loop passes it to them.
    yhandle_register(&g_eye, YHANDLE_EYE);
    eye_set_fov(&g_eye, 0.57464963f);
    eye_set_pos(&g_eye, 4.157644f, 32.191128f, 20.616026f);
    eye_set_rot(&g_eye, 0.20158553f, -0.6856814f, 1.3060273f);
    layer_set_kind(0, LAYER_3D);
    layer3d_set_eye(0, &g_eye);
    layer3d_set_flags(0, LAYER3D_DEPTH_CLEAR | LAYER3D_SHADOWS);
    layer_enable(0, 1);
    // A light userdata is the bare address, so Lua's collector never tries to free the eye.
    lua_pushlightuserdata(L(), &g_eye);
    lua_setglobal(L(), "bench_eye");
  }
  ~ViewHost() {
    // The next ViewHost registers the same address again, so this one takes it out. The base class
    // is destroyed only after this body has run.
    yhandle_unregister(&g_eye);
    layers_release();
  }
};

void run(benchmark::State& state, const char* loop) {
  ViewHost h;
  // Running the chunk only defines bench_loop and, for engine_var, its table; the million calls
  // are inside bench_loop itself.
  h.run(loop);
  h.run_loop(state, kCalls);
}

// VIEW_PAIR(eye, ...) defines and registers eye_base and eye_yolt. The last line has no semicolon,
// so the place of use supplies it.
#define VIEW_PAIR(name, base_loop, yolt_loop)                          \
  void name##_base(benchmark::State& state) { run(state, base_loop); } \
  void name##_yolt(benchmark::State& state) { run(state, yolt_loop); } \
  BENCHMARK(name##_base)->Unit(benchmark::kMillisecond);               \
  BENCHMARK(name##_yolt)->Unit(benchmark::kMillisecond)

// The functions are held in locals, so neither side pays for a table lookup per call, and i as x
// gives each call a new position.
VIEW_PAIR(eye_set_pos,
          "function bench_loop() local f, e = yolt.bare_set_pos, bench_eye\n"
          "  for i = 1, 1000000 do f(e, i, 2, 3) end end",
          "function bench_loop() local f, e = yolt.set_eye_pos, bench_eye\n"
          "  for i = 1, 1000000 do f(e, i, 2, 3) end end");

VIEW_PAIR(eye,
          "function bench_loop() local s, g, e = yolt.bare_set_pos, yolt.bare_get_fwd, bench_eye\n"
          "  for i = 1, 1000000 do s(e, i, 2, 3) g(e) end end",
          "function bench_loop() local s, g, e = yolt.set_eye_pos, yolt.get_eye_fwd, bench_eye\n"
          "  for i = 1, 1000000 do s(e, i, 2, 3) g(e) end end");

// The remainders keep each pixel inside the 640 x 480 window; the pairs repeat after 1920 calls,
// the least common multiple of the two sizes.
VIEW_PAIR(pixel,
          "function bench_loop() local f, e = yolt.bare_pixel, bench_eye\n"
          "  for i = 1, 1000000 do f(e, i % 640, i % 480) end end",
          "function bench_loop() local f, e = yolt.eye_pixel_to_world, bench_eye\n"
          "  for i = 1, 1000000 do f(e, i % 640, i % 480) end end");

// Odd i passes false and even i true, so each call flips the shadow flag, starting with i = 1
// clearing the one the host set.
VIEW_PAIR(
    layer,
    "function bench_loop() local s, g = yolt.bare_shadows, yolt.bare_enabled\n"
    "  for i = 1, 1000000 do s(0, i % 2 == 0) g(0) end end",
    "function bench_loop() local s, g = yolt.layer_3d_set_use_shadows, yolt.layer_get_enabled\n"
    "  for i = 1, 1000000 do s(0, i % 2 == 0) g(0) end end");

// Both tables list 11 strings and then 4 integers in the same order, and both loops index them
// once per call. The expression i % 15 + 1 stays within 1 to 15: i = 14 gives 15 and i = 15 gives
// 1.
VIEW_PAIR(engine_var,
          "local idx = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 21, 22, 23, 24}\n"
          "function bench_loop() local f = yolt.bare_info\n"
          "  for i = 1, 1000000 do f(idx[i % 15 + 1]) end end",
          "local names = {'YOLT_VAR_S_PLATFORM_NAME', 'YOLT_VAR_S_PLATFORM_VERSION',\n"
          "  'YOLT_VAR_S_PLATFORM_LONGVERSION', 'YOLT_VAR_S_PHYSICS_DRIVER_NAME',\n"
          "  'YOLT_VAR_S_GRAPHICS_DRIVER_NAME', 'YOLT_VAR_S_GRAPHICS_RENDERER_NAME',\n"
          "  'YOLT_VAR_S_SCRIPT_ENGINE_NAME', 'YOLT_VAR_S_SCRIPT_ENGINE_VERSION',\n"
          "  'YOLT_VAR_S_LOCALE_LANG', 'YOLT_VAR_S_LOCALE_COUNTRY', 'YOLT_VAR_S_LOCALE_VARIANT',\n"
          "  'YOLT_VAR_I_WINDOW_WIDTH', 'YOLT_VAR_I_WINDOW_HEIGHT', 'YOLT_VAR_I_LAYER_MAX',\n"
          "  'YOLT_VAR_I_LOCALE_CONFIDENCE'}\n"
          "function bench_loop() local f = yolt.get_engine_var\n"
          "  for i = 1, 1000000 do f(names[i % 15 + 1]) end end");

}  // namespace
