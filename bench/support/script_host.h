// One interpreter per benchmark run: the real `yolt` registration with the baseline functions
// registered into `yolt` under names of their own, and the archives over a scratch folder.
#pragma once
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>

#include "ycore.h"
#include "ylog.h"
#include "yscript.h"

namespace yolt_bench {

struct ScriptHost {
  std::string dir;
  explicit ScriptHost(const luaL_Reg* extra_rows) {
    char tmpl[] = "/tmp/yolt-script-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    ycore_init(0, nullptr);
    ylog_init(nullptr);
    PHYSFS_init(nullptr);
    PHYSFS_mount(dir.c_str(), nullptr, 1);
    yscript_set_extra_rows(extra_rows);
    yscript_init("script");
  }
  ~ScriptHost() {
    yscript_shutdown();
    yscript_set_extra_rows(nullptr);
    PHYSFS_deinit();
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  lua_State* L() const { return yscript_state(); }
  void run(const char* code) const {
    if (luaL_dostring(L(), code) != 0) {
      fprintf(stderr, "bench script: %s\n", lua_tostring(L(), -1));
      abort();
    }
  }
  // Calls the global bench_loop once per iteration; each call does `calls` calls of its own.
  void run_loop(benchmark::State& state, int64_t calls) const {
    lua_State* l = L();
    for (auto _ : state) {
      lua_getglobal(l, "bench_loop");
      if (lua_pcall(l, 0, 0, 0) != 0) {
        state.SkipWithError(lua_tostring(l, -1));
        lua_pop(l, 1);
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * calls);
  }
};

}  // namespace yolt_bench
