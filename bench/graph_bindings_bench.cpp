// The graph families' script functions against bare C functions doing the same engine work
// with no count, registry, type, finiteness or script-count check, called from one Lua loop:
//  - translategraph_adj_xyz, 10^6 times, against adding three numbers to a plain struct;
//  - translategraph_get_xyz, 10^6 times, against pushing three floats of a plain struct;
//  - building a scene: 10^5 x (make_translatenode, add_children, graph_unref), then
//    unlink_children and one flush, against the constructor, the unchecked link and the bare
//    release.
#include <cstdint>
#include <lua.hpp>

#include "bench_ratio.h"
#include "graphnode.h"
#include "makegraph.h"
#include "script_host.h"

namespace {

YOLT_BENCH_TARGET("adj_xyz", 1.5);
YOLT_BENCH_TARGET("get_xyz", 1.5);
YOLT_BENCH_TARGET("scene", 1.3);

struct Plain {
  float x, y, z;
};
Plain g_plain;

float num(lua_State* L, int i) { return static_cast<float>(lua_tonumber(L, i)); }

int bare_adj(lua_State* L) {
  Plain* p = static_cast<Plain*>(lua_touserdata(L, 1));
  p->x += num(L, 2);
  p->y += num(L, 3);
  p->z += num(L, 4);
  return 0;
}

int bare_get(lua_State* L) {
  const Plain* p = static_cast<const Plain*>(lua_touserdata(L, 1));
  lua_pushnumber(L, p->x);
  lua_pushnumber(L, p->y);
  lua_pushnumber(L, p->z);
  return 3;
}

int bare_make(lua_State* L) {
  lua_pushlightuserdata(L, makegraphTranslateNode(num(L, 1), num(L, 2), num(L, 3)));
  return 1;
}

int bare_link(lua_State* L) {
  makegraphLinkChildUnchecked(static_cast<graphnode*>(lua_touserdata(L, 2)),
                              static_cast<graphnode*>(lua_touserdata(L, 1)));
  return 0;
}

int bare_unref(lua_State* L) {
  graphnodeUnref(static_cast<graphnode*>(lua_touserdata(L, 1)));
  return 0;
}

int bare_unlink_all(lua_State* L) {
  makegraphUnlinkAllChildren(static_cast<graphnode*>(lua_touserdata(L, 1)));
  return 0;
}

int flush(lua_State*) {
  graphnodeDestroyPending();
  return 0;
}

const luaL_Reg kBareRows[] = {
    {"bare_adj", bare_adj},     {"bare_get", bare_get},
    {"bare_make", bare_make},   {"bare_link", bare_link},
    {"bare_unref", bare_unref}, {"bare_unlink_all", bare_unlink_all},
    {"bench_flush", flush},     {nullptr, nullptr},
};

void run(benchmark::State& state, const char* loop, int64_t calls) {
  yolt_bench::ScriptHost h(kBareRows);
  lua_pushlightuserdata(h.L(), &g_plain);
  lua_setglobal(h.L(), "bench_plain");
  h.run("bench_node = yolt.make_translatenode(1, 2, 3) bench_root = yolt.make_nopnode()");
  h.run(loop);
  h.run_loop(state, calls);
  h.run("yolt.graph_unref(bench_node) yolt.graph_unref(bench_root) yolt.bench_flush()");
}

#define GRAPH_PAIR(name, calls, base_loop, yolt_loop)                           \
  void name##_base(benchmark::State& state) { run(state, base_loop, calls); } \
  void name##_yolt(benchmark::State& state) { run(state, yolt_loop, calls); } \
  BENCHMARK(name##_base)->Unit(benchmark::kMillisecond);                        \
  BENCHMARK(name##_yolt)->Unit(benchmark::kMillisecond)

GRAPH_PAIR(adj_xyz, 1000000,
           "function bench_loop() local f, n = yolt.bare_adj, bench_plain\n"
           "  for i = 1, 1000000 do f(n, 1, 0.5, -1) end end",
           "function bench_loop() local f, n = yolt.translategraph_adj_xyz, bench_node\n"
           "  for i = 1, 1000000 do f(n, 1, 0.5, -1) end end");

GRAPH_PAIR(get_xyz, 1000000,
           "function bench_loop() local f, n = yolt.bare_get, bench_plain\n"
           "  for i = 1, 1000000 do f(n) end end",
           "function bench_loop() local f, n = yolt.translategraph_get_xyz, bench_node\n"
           "  for i = 1, 1000000 do f(n) end end");

GRAPH_PAIR(scene, 300000,
           "function bench_loop()\n"
           "  local make, link, unref, root = yolt.bare_make, yolt.bare_link, yolt.bare_unref,\n"
           "    bench_root\n"
           "  for i = 1, 100000 do local n = make(1, 2, 3) link(root, n) unref(n) end\n"
           "  yolt.bare_unlink_all(root) yolt.bench_flush() end",
           "function bench_loop()\n"
           "  local make, link, unref, root = yolt.make_translatenode, yolt.add_children,\n"
           "    yolt.graph_unref, bench_root\n"
           "  for i = 1, 100000 do local n = make(1, 2, 3) link(root, n) unref(n) end\n"
           "  yolt.unlink_children(root) yolt.bench_flush() end");

}  // namespace
