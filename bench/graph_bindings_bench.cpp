// The graph families' script functions against bare C functions doing the same engine work
// with no count, registry, type, finiteness or script-count check, called from one Lua loop:
//  - translategraph_adj_xyz, 10^6 times, against adding three numbers to a plain struct;
//  - translategraph_get_xyz, 10^6 times, against pushing three floats of a plain struct;
//  - building a scene: 10^5 x (make_translatenode, add_children, graph_unref), then
//    unlink_children and one flush, against the constructor, the unchecked link and the bare
//    release;
//  - generator dispatch: the leaf callback for 1,000 leaves registered through the shipped
//    runtime (its ylua_init from the program's scripts archive), against calling each leaf's
//    function through a cached registry reference.
#include <physfs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <vector>

#include "../bindings/bindings.h"

#include "bench_ratio.h"
#include "graphnode.h"
#include "makegraph.h"
#include "script_host.h"

namespace {

// Pairs of benchmarks share a name stem and run the same work through bare C functions (_base) and
// through the script functions (_yolt). For the node cases, run builds a fresh ScriptHost, puts
// its subjects in Lua globals, defines bench_loop from the text it is given and hands it to
// run_loop. The generator cases skip run: they build a Generators, which registers the leaves and
// keeps their keys and function references, and loop in C++.
YOLT_BENCH_TARGET("adj_xyz", 1.5);
YOLT_BENCH_TARGET("get_xyz", 1.5);
YOLT_BENCH_TARGET("scene", 1.3);
YOLT_BENCH_TARGET("generator", 2.0);

struct Plain {
  float x, y, z;
};
// Static, so the address given to Lua outlives the hosts. It is never reset: one adj_xyz_base pass
// adds 1,000,000 to x, and from 2^24 = 16,777,216 on a float no longer changes when 1 is added.
// The work per call stays the same.
Plain g_plain;

// lua_tonumber gives 0 for a value that is not a number instead of raising an error.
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

// The script owes one unref for the node it gets, which the scene loop pays right after linking.
int bare_make(lua_State* L) {
  lua_pushlightuserdata(L, makegraphTranslateNode(num(L, 1), num(L, 2), num(L, 3)));
  return 1;
}

// Scripts pass the parent first, as in link(root, n), while the engine call takes the child first,
// so index 2 is read before index 1.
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

// Both scene loops call this as their last step, so the deferred destruction is part of the
// measured work on either side.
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

// calls must agree with the loop text. The scene passes 300,000 for 100,000 rounds of three calls,
// leaving out the closing unlink and flush.
void run(benchmark::State& state, const char* loop, int64_t calls) {
  yolt_bench::ScriptHost h(kBareRows);
  lua_pushlightuserdata(h.L(), &g_plain);
  lua_setglobal(h.L(), "bench_plain");
  h.run("bench_node = yolt.make_translatenode(1, 2, 3) bench_root = yolt.make_nopnode()");
  h.run(loop);
  h.run_loop(state, calls);
  // The nodes are released and flushed while the host still exists, because the script functions
  // need its Lua state.
  h.run("yolt.graph_unref(bench_node) yolt.graph_unref(bench_root) yolt.bench_flush()");
}

// The final BENCHMARK has no semicolon, so the place of use supplies it.
#define GRAPH_PAIR(name, calls, base_loop, yolt_loop)                           \
  void name##_base(benchmark::State& state) { run(state, base_loop, calls); } \
  void name##_yolt(benchmark::State& state) { run(state, yolt_loop, calls); } \
  BENCHMARK(name##_base)->Unit(benchmark::kMillisecond);                        \
  BENCHMARK(name##_yolt)->Unit(benchmark::kMillisecond)

// The function and its subject are fetched into locals first, so the iterations pay for the call
// and not for table lookups.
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

// After unref the parent's link is what keeps a node alive. Unlinking at the end empties
// bench_root, so the next pass starts from the same state.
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

// 1,000 generator leaves whose functions each return one prebuilt leaf.
struct Generators {
  // Declared first, so the host is ready before the constructor body uses it and is destroyed
  // after the vectors.
  yolt_bench::ScriptHost h{kBareRows};
  std::vector<void*> keys;
  std::vector<int> refs;
  Generators() {
    // The archive must be on the search path before script_load asks for ylua_init.
    if (!PHYSFS_mount(YOLT_PROGRAM_DIR "/resource/scripts.pak", nullptr, 1)) {
      fprintf(stderr, "bench: no scripts archive in " YOLT_PROGRAM_DIR "/resource\n");
      abort();
    }
    h.run("assert(yolt.script_load('ylua_init'))\n"
          "bench_leaf = yolt.make_nopnode() bench_keys, bench_fns = {}, {}\n"
          "for i = 1, 1000 do\n"
          "  local n, k, key = yolt.make_generatorleaf()\n"
          "  local fn = function(mode, third, key) return bench_leaf end\n"
          "  ylua.set_generator(key, k, fn)\n"
          "  bench_keys[i], bench_fns[i] = key, fn\n"
          "end");
    lua_State* L = h.L();
    // Lua counts from 1 and the vectors from 0, so bench_keys[1] and bench_fns[1] become keys[0]
    // and refs[0], and equal indexes belong to the same leaf.
    for (int i = 1; i <= 1000; ++i) {
      lua_getglobal(L, "bench_keys");
      lua_rawgeti(L, -1, i);
      keys.push_back(lua_touserdata(L, -1));
      lua_pop(L, 2);
      lua_getglobal(L, "bench_fns");
      lua_rawgeti(L, -1, i);
      refs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
      // luaL_ref has already popped the function, so only the table is left, whereas the key above
      // is popped together with its table.
      lua_pop(L, 1);
    }
  }
};

void generator_base(benchmark::State& state) {
  Generators g;
  lua_State* L = g.h.L();
  for (auto _ : state) {
    for (size_t i = 0; i < g.keys.size(); ++i) {
      const int top = lua_gettop(L);
      lua_rawgeti(L, LUA_REGISTRYINDEX, g.refs[i]);
      lua_pushnumber(L, 1);
      lua_pushlightuserdata(L, nullptr);
      lua_pushlightuserdata(L, g.keys[i]);
      lua_pcall(L, 3, 1, 0);
      benchmark::DoNotOptimize(lua_touserdata(L, -1));
      // A failed lua_pcall also leaves one value, so restoring the saved top balances the stack in
      // either case.
      lua_settop(L, top);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

// The call takes no Lua state, so g has to live through the loop to keep the registrations in
// place.
void generator_yolt(benchmark::State& state) {
  Generators g;
  for (auto _ : state)
    for (void* key : g.keys) benchmark::DoNotOptimize(yoltlua_invoke_generator(key, 1, nullptr));
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(generator_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(generator_yolt)->Unit(benchmark::kMicrosecond);

}  // namespace
