// The script host's hot paths against the bare interpreter doing the same work:
//  - an event fired to one script listener (wrapper, payload pair, protected call) against a
//    lua_pcall of the same function with one light userdata argument;
//  - payload_get_field of a float from a nine-row pair against a bare C function that pushes
//    the float at a fixed offset;
//  - loading a 256 KiB chunk through the archives against one whole-file read and
//    luaL_loadbuffer.
#include <physfs.h>
#include <unistd.h>

#include <lua.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_ratio.h"
#include "script_host.h"
#include "ycore.h"
#include "ylog.h"
#include "ypayload.h"
#include "yscript.h"
#include "ytrigger.h"

namespace {

YOLT_BENCH_TARGET("deliver", 1.5);
YOLT_BENCH_TARGET("get_field", 2.0);
YOLT_BENCH_TARGET("load", 1.10);

// A "Proj"-shaped record: nine rows, the float read is the sixth.
struct Proj {
  float pointerx, pointery, pickobjx, pickobjy, pickobjz, projx, projy, projz;
  void* userdata;
};

const YPayloadField kProjFields[] = {
    {"pointerx", YPT_FLOAT, offsetof(Proj, pointerx), nullptr, 0, YPC_NONE, 0},
    {"pointery", YPT_FLOAT, offsetof(Proj, pointery), nullptr, 0, YPC_NONE, 0},
    {"pickobjx", YPT_FLOAT, offsetof(Proj, pickobjx), nullptr, 0, YPC_NONE, 0},
    {"pickobjy", YPT_FLOAT, offsetof(Proj, pickobjy), nullptr, 0, YPC_NONE, 0},
    {"pickobjz", YPT_FLOAT, offsetof(Proj, pickobjz), nullptr, 0, YPC_NONE, 0},
    {"projx", YPT_FLOAT, offsetof(Proj, projx), nullptr, 0, YPC_NONE, 0},
    {"projy", YPT_FLOAT, offsetof(Proj, projy), nullptr, 0, YPC_NONE, 0},
    {"projz", YPT_FLOAT, offsetof(Proj, projz), nullptr, 0, YPC_NONE, 0},
    {"userdata", YPT_POINTER, offsetof(Proj, userdata), nullptr, 0, YPC_NONE, 0},
    YPAYLOAD_END,
};

// The baseline of get_field: the float at projx, no name, no checks.
int bare_projx(lua_State* L) {
  const YPayload* p = static_cast<const YPayload*>(lua_touserdata(L, 2));
  lua_pushnumber(L, static_cast<const Proj*>(p->data)->projx);
  return 1;
}

const luaL_Reg kBenchRows[] = {{"bare_projx", bare_projx}, {nullptr, nullptr}};

using Host = yolt_bench::ScriptHost;

void deliver_base(benchmark::State& state) {
  Host h(kBenchRows);
  lua_State* L = h.L();
  h.run("function bench_fn(ev) end");
  lua_getglobal(L, "bench_fn");
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  int payload = 0;
  for (auto _ : state) {
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_pushlightuserdata(L, &payload);
    lua_pcall(L, 1, 1, 0);
    lua_settop(L, top);
  }
}

void deliver_yolt(benchmark::State& state) {
  Host h(kBenchRows);
  h.run("function bench_fn(ev) end\n"
        "bench_src = yolt.new_trigger()\n"
        "yolt.trigger_listen(bench_src, 'bnch', yolt.new_listener(bench_fn))");
  lua_getglobal(h.L(), "bench_src");
  YTrigger* t = static_cast<YTrigger*>(lua_touserdata(h.L(), -1));
  lua_pop(h.L(), 1);
  int payload = 0;
  for (auto _ : state) trigger_fire(t, "bnch", &payload);
}

void get_field(benchmark::State& state, const char* loop) {
  Host h(kBenchRows);
  Proj proj{1, 2, 3, 4, 5, 6.5f, 7, 8, nullptr};
  YPayload pair{&proj, kProjFields};
  YLivePayload live(&pair);  // readable, as during its event
  lua_pushlightuserdata(h.L(), &pair);
  lua_setglobal(h.L(), "bench_pair");
  h.run(loop);
  h.run_loop(state, 1000000);
}

void get_field_base(benchmark::State& state) {
  get_field(state,
            "function bench_loop() local f, p = yolt.bare_projx, bench_pair local s = 0\n"
            "  for i = 1, 1000000 do s = s + f('projx', p) end return s end");
}

void get_field_yolt(benchmark::State& state) {
  get_field(state,
            "function bench_loop() local f, p = yolt.payload_get_field, bench_pair local s = 0\n"
            "  for i = 1, 1000000 do s = s + f('projx', p) end return s end");
}

std::string make_chunk(const std::string& dir) {
  std::string text;
  int i = 0;
  while (text.size() < 256 * 1024) text += "local v" + std::to_string(i++ % 150) + " = 'some text'\n";
  FILE* f = fopen((dir + "/big.lua").c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return text;
}

void load_base(benchmark::State& state) {
  Host h(kBenchRows);
  make_chunk(h.dir);
  lua_State* L = h.L();
  std::string buf;
  for (auto _ : state) {
    PHYSFS_File* f = PHYSFS_openRead("big.lua");
    buf.resize(static_cast<size_t>(PHYSFS_fileLength(f)));
    PHYSFS_readBytes(f, &buf[0], buf.size());
    luaL_loadbuffer(L, buf.data(), buf.size(), "big.lua");
    PHYSFS_close(f);
    lua_pop(L, 1);
  }
}

void load_yolt(benchmark::State& state) {
  Host h(kBenchRows);
  make_chunk(h.dir);
  for (auto _ : state) yscript_load("big", "S");
}

BENCHMARK(deliver_base);
BENCHMARK(deliver_yolt);
BENCHMARK(get_field_base)->Unit(benchmark::kMillisecond);
BENCHMARK(get_field_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(load_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(load_yolt)->Unit(benchmark::kMicrosecond);

}  // namespace
