// The script host: start-up, chunk loading from the archives, running and clearing slots, the
// module calls into `ylua`, collection and shutdown.
//
// Every host entry runs its Lua side inside one protected call of a trampoline made at
// start-up: pushing the trampoline and a light userdata allocates nothing, so no collection
// step (and no raising finaliser) can run outside protection.
#include "scripting.h"

#include <physfs.h>

#include <cstdio>
#include <cstdlib>

#include "api_util.h"
#include "graphnode.h"
#include "yhandles.h"
#include "ylog.h"
#include "ylua_compat.hpp"
#include "yscript.h"

lua_State* yscript_main = nullptr;

namespace {

char domain_name[20];
int closing = 0;
int trampoline_ref = LUA_NOREF;
const luaL_Reg* extra_rows = nullptr;

const char* const kTempSlot = "YSTEMPSCRIPT";

struct HostJob {
  void (*fn)(lua_State* L, void* arg);
  void* arg;
};

int host_trampoline(lua_State* L) {
  HostJob* job = static_cast<HostJob*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  job->fn(L, job->arg);
  return 0;
}

// Runs fn on the main state inside a protected call; an error is logged through the STOP
// site. The stack is as it was afterwards. 0 when fn returned normally.
int run_protected(void (*fn)(lua_State*, void*), void* arg) {
  lua_State* L = yscript_main;
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 2)) return 1;
  HostJob job{fn, arg};
  lua_rawgeti(L, LUA_REGISTRYINDEX, trampoline_ref);
  lua_pushlightuserdata(L, &job);
  const int status = ylua_pcall(L, 1, 0);
  lua_settop(L, top);
  return status;
}

// Pushes the domain table; logs and pushes nothing when the global is not a table.
bool push_domain(lua_State* L) {
  lua_getglobal(L, domain_name);
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  YLOG("yscript", YLOG_ERROR, "scripting", "Scripting: domain table '%s' is not a table.",
       domain_name);
  return false;
}

// Chunk reading: 1024-byte pieces through one buffer; a read error is remembered so that a
// chunk cut short is not taken for a whole one.
char read_buffer[1024];

struct ChunkReader {
  PHYSFS_File* f;
  bool failed;
};

const char* read_piece(lua_State*, void* ud, size_t* size) {
  ChunkReader* r = static_cast<ChunkReader*>(ud);
  *size = 0;
  const PHYSFS_sint64 n = PHYSFS_readBytes(r->f, read_buffer, sizeof read_buffer);
  if (n < 0) {
    r->failed = true;
    return nullptr;
  }
  if (n < static_cast<PHYSFS_sint64>(sizeof read_buffer) && !PHYSFS_eof(r->f)) r->failed = true;
  if (n == 0) return nullptr;
  *size = static_cast<size_t>(n);
  return read_buffer;
}

// Closes the file on every way out, a raise included.
struct FileGuard {
  PHYSFS_File* f;
  ~FileGuard() { close(); }
  void close() {
    if (f) PHYSFS_close(f);
    f = nullptr;
  }
};

// -1 when the file cannot be opened; 0 when it did not compile (or could not be read); 1 with
// the compiled chunk pushed.
int load_file(lua_State* L, const char* path) {
  FileGuard file{PHYSFS_openRead(path)};
  if (!file.f) return -1;
  PHYSFS_setBuffer(file.f, 8192);
  YLOG("yscript", YLOG_VERBOSE, "scripting", "Loading script '%s'...", path);
  ChunkReader reader{file.f, false};
  const int status = lua_load(L, read_piece, &reader, path);
  file.close();
  if (status != 0 || reader.failed) {
    lua_pop(L, 1);  // the compiler's message, or the chunk of a cut file
    return 0;
  }
  return 1;
}

struct LoadJob {
  const char* name;
  const char* slot;
  int result;
};

void load_job(lua_State* L, void* arg) {
  LoadJob* job = static_cast<LoadJob*>(arg);
  // A name whose path does not fit the buffer would open a different file: not found.
  char path[200];
  int n = snprintf(path, sizeof path, "%s.lua", job->name);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return;
  int got = load_file(L, path);
  if (got < 0) {
    n = snprintf(path, sizeof path, "%s.luac", job->name);
    if (n < 0 || n >= static_cast<int>(sizeof path)) return;
    got = load_file(L, path);
  }
  if (got <= 0) return;
  if (!push_domain(L)) return;
  const char* key = job->slot ? job->slot : kTempSlot;
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, key);
  job->result = 1;
  if (job->slot) return;
  lua_getfield(L, -1, kTempSlot);
  ylua_pcall(L, 0, 0);
  lua_pushnil(L);
  lua_setfield(L, -2, kTempSlot);
}

struct SlotJob {
  const char* slot;
  int result;
};

void run_job(lua_State* L, void* arg) {
  SlotJob* job = static_cast<SlotJob*>(arg);
  if (!push_domain(L)) return;
  lua_getfield(L, -1, job->slot);
  job->result = ylua_pcall(L, 0, 0) == 0 ? 1 : 0;
}

void clear_job(lua_State* L, void* arg) {
  SlotJob* job = static_cast<SlotJob*>(arg);
  if (!push_domain(L)) return;
  lua_pushnil(L);
  lua_setfield(L, -2, job->slot);
}

void collect_job(lua_State* L, void*) { lua_gc(L, LUA_GCCOLLECT, 0); }

struct ModuleJob {
  const char* member;
  const char* name;
  int nargs;  // 2: (nil, name); 1: (name)
};

void module_job(lua_State* L, void* arg) {
  ModuleJob* job = static_cast<ModuleJob*>(arg);
  lua_getglobal(L, "ylua");
  if (!lua_istable(L, -1)) {
    // Start-up cannot go on without the runtime: end the process as the library's panic
    // would, but with a line in the log that says why.
    YLOG("yscript", YLOG_ERROR, "scripting",
         "Scripting: global 'ylua' is not a table at %s(\"%s\"); the chunk ylua_init must "
         "define it.",
         job->member, job->name);
    exit(1);
  }
  lua_getfield(L, -1, job->member);
  if (job->nargs == 2) lua_pushnil(L);
  lua_pushstring(L, job->name);
  ylua_pcall(L, job->nargs, 0);
  lua_pop(L, 1);
}

struct GeneratorJob {
  void* key;
  int32_t mode;
  void* third;
  void* result;
};

void generator_job(lua_State* L, void* arg) {
  GeneratorJob* job = static_cast<GeneratorJob*>(arg);
  lua_getglobal(L, "ylua");
  if (!lua_istable(L, -1)) {
    YLOG("yscript", YLOG_ERROR, "scripting",
         "Scripting: global 'ylua' is not a table; generator leaf gives no node.");
    return;
  }
  lua_getfield(L, -1, "generator_invoker");
  lua_pushlightuserdata(L, job->key);
  lua_pushnumber(L, job->mode);
  lua_pushlightuserdata(L, job->third);
  if (ylua_pcall(L, 3, 1) != 0) return;
  // nil and the null handle give none quietly.
  if (lua_isnil(L, -1) || (lua_type(L, -1) == LUA_TLIGHTUSERDATA && !lua_touserdata(L, -1))) return;
  void* node = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
  if (yhandle_is(node, YHANDLE_GRAPHNODE) && graphnodeRefCount(static_cast<graphnode*>(node)) > 0) {
    job->result = node;
    return;
  }
  YLOG("yscript", YLOG_ERROR, "scripting",
       "yoltlua_invoke_generator: generator_invoker gave a value that is not a live graph node.");
}

void init_job(lua_State* L) {
  ylua_compat::open_libraries(L);
  lua_newtable(L);
  for (int32_t f = 0; f < YSF_COUNT; ++f) {
    const luaL_Reg* rows = yscript_family_rows(f);
    if (rows) luaL_register(L, nullptr, rows);
  }
  if (extra_rows) luaL_register(L, nullptr, extra_rows);
  lua_setglobal(L, "yolt");
  lua_newtable(L);
  lua_setglobal(L, domain_name);
  lua_pushcfunction(L, host_trampoline);
  trampoline_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

int init_protected(lua_State* L) {
  lua_settop(L, 0);
  init_job(L);
  return 0;
}

// True with a live script host; logs the dead host otherwise.
bool host_live() {
  if (yscript_main) return true;
  ylua_log_dead();
  return false;
}

// Calls ylua.<member> on the module name; always 1.
int run_module(const char* member, const char* name, int nargs) {
  if (!host_live()) return 1;
  ModuleJob job{member, name ? name : "", nargs};
  run_protected(module_job, &job);
  return 1;
}

}  // namespace

int yscript_init(const char* domain) {
  lua_State* L = luaL_newstate();
  yscript_main = L;
  snprintf(domain_name, sizeof domain_name, "%s", domain ? domain : "");
  if (!L) {
    YLOG("yscript", YLOG_ERROR, "scripting", "Scripting: Could not create lua instance! :(");
    return 0;
  }
  closing = 0;
  YLOG("yscript", YLOG_VERBOSE, "scripting", "Scripting: Using '%s' virtual machine%s.",
       LUA_RELEASE, "");
  YLOG("yscript", YLOG_VERBOSE, "scripting", "Scripting: Script domain is '%s'.", domain_name);
  if (lua_cpcall(L, init_protected, nullptr) != 0) {
    char buf[32];
    ylua_log_stop(ylua_compat::engine_code(LUA_ERRMEM), ylua_error_text(L, buf, sizeof buf));
    lua_close(L);
    yscript_main = nullptr;
    trampoline_ref = LUA_NOREF;
    return 0;
  }
  yscript_load("ylua_init", nullptr);
  return 1;
}

void yscript_shutdown() {
  lua_State* L = yscript_main;
  if (!L) return;
  YLOG("yscript", YLOG_VERBOSE, "scripting", "Calling lua_close()...");
  // Finalisers run inside the close with the interpreter still live; a listener made by one
  // would be freed without its finaliser while still on a source, so new ones are refused.
  closing = 1;
  lua_close(L);
  yscript_main = nullptr;
  trampoline_ref = LUA_NOREF;
  closing = 0;
}

int yscript_load(const char* name, const char* slot) {
  if (!host_live()) return 0;
  if (!name) return 0;
  LoadJob job{name, slot, 0};
  run_protected(load_job, &job);
  return job.result;
}

int yscript_run(const char* slot) {
  if (!host_live()) return 0;
  if (!slot) return 0;
  SlotJob job{slot, 0};
  run_protected(run_job, &job);
  return job.result;
}

void yscript_clear(const char* slot) {
  if (!host_live()) return;
  if (!slot) return;
  SlotJob job{slot, 0};
  run_protected(clear_job, &job);
}

void yscript_collect_garbage() {
  if (!host_live()) return;
  run_protected(collect_job, nullptr);
}

int yscript_include_module(const char* name) { return run_module("include_module", name, 2); }

int yscript_unref_module(const char* name) { return run_module("unref_module", name, 1); }

void* yscript_invoke_generator(void* key, int32_t mode, void* third) {
  if (!host_live()) return nullptr;
  GeneratorJob job{key, mode, third, nullptr};
  run_protected(generator_job, &job);
  return job.result;
}

lua_State* yscript_state() { return yscript_main; }
int yscript_closing() { return closing; }

void yscript_set_extra_rows(const luaL_Reg* rows) { extra_rows = rows; }
