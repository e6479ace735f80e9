// The script host: the one interpreter, chunk loading from the archives, the protected call
// and registry references through which the engine calls and keeps script code, and the
// module calls into the script-made table `ylua`. Usable without the Lua headers.
#pragma once
#include <cstddef>
#include <cstdint>

struct lua_State;
struct luaL_Reg;
struct YPayload;

// Starts the interpreter with the domain table named `domain` (at most 19 characters kept),
// builds `yolt` and runs the chunk "ylua_init". 1 on success, 0 when no interpreter could be
// made.
int yscript_init(const char* domain);
// Closes the interpreter (every remaining finaliser runs, with the interpreter still live).
void yscript_shutdown();
// Compiles "<name>.lua" (or, when that cannot be opened, "<name>.luac") into the slot of the
// domain table. With no slot the chunk runs at once and its slot is cleared. 1 when a file
// was found and compiled, whatever the run did; 0 otherwise.
int yscript_load(const char* name, const char* slot);
// Calls the chunk in the slot; 1 when it ran without error.
int yscript_run(const char* slot);
// Sets the slot to nil.
void yscript_clear(const char* slot);
// A full collection, protected: a raising finaliser is logged.
void yscript_collect_garbage();
// ylua.include_module(nil, name) and ylua.unref_module(name). Both return 1. When `ylua` is
// not a table the process ends with status 1 after one line on stderr.
int yscript_include_module(const char* name);
int yscript_unref_module(const char* name);
// ylua.generator_invoker(key, mode, third): the live graph node it returns, or none. Never
// ends the process: a missing `ylua` or member is logged.
void* yscript_invoke_generator(void* key, int32_t mode, void* third);

// The engine-wide interpreter (none before start-up and after shutdown). Bindings call into
// this state, never into the one they were handed (it may be a coroutine).
lua_State* yscript_state();
// 1 while yscript_shutdown is closing the interpreter.
int yscript_closing();

// The protected call of every engine-to-script call: the function and its arguments are on
// the stack. 0 on success; on an error the code (1 run-time, 4 memory, 5 error handler) is
// returned after "(#%d) / %s STOP." is logged and the error value popped. A dead interpreter
// gives 1.
int ylua_pcall(lua_State* L, int nargs, int nresults);
// A registry reference to a copy of the value at the index.
int ylua_ref(lua_State* L, int index);
// Releases the reference and stores -2 (no reference) in the variable.
void ylua_unref(lua_State* L, int* ref);
// Calls the referenced function with the payload as one light userdata (no argument when it
// is null); its one result truncated toward zero, or 0.
int ylua_call_ref(lua_State* L, const int* ref, void* payload);
// The same with a payload pair, registered as live (readable by scripts) for the call.
int ylua_call_ref(lua_State* L, const int* ref, const YPayload* pair);
inline int ylua_call_ref(lua_State* L, const int* ref, std::nullptr_t) {
  return ylua_call_ref(L, ref, static_cast<void*>(nullptr));
}
// The callback of every script listener; `user` is its scriptlistener record.
void ylua_deliver_event(const char* name4, void* payload, void* user);

// The families of `yolt`, merged in this order at yscript_init. Each binding family defines
// its rows (ending with a row without a name) and adds its line to script/families.cpp.
enum YScriptFamily : int32_t {
  YSF_CORE = 0,       // events, listeners, payloads, chunks
  YSF_HARDEXIT,
  YSF_GRAPH_NODES,
  YSF_GRAPH_LEAVES,
  YSF_PHYSICS,
  YSF_KEYS_SLEEP,
  YSF_LAYERS,
  YSF_EYE,
  YSF_GL_ENGINE,
  YSF_SOUND,
  YSF_LOG,
  YSF_FONTS,
  YSF_COMPRESSION,
  YSF_DNS,
  YSF_FETCH,
  YSF_NET_SOURCE,
  YSF_COUNT,
};
// The rows of one family (none when the family has no rows yet).
const luaL_Reg* yscript_family_rows(int32_t family);
// Rows merged after the families at the next yscript_init (tests and tools); none: no extra.
void yscript_set_extra_rows(const luaL_Reg* rows);

// Live scriptlistener records (tests).
int32_t yscript_listener_records();
