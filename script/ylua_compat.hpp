// The few places where the host's use of the interpreter depends on the library release:
// opening the libraries, the error codes, and the protected host entry.
#pragma once
#include <lua.hpp>

namespace ylua_compat {

// Opens base (with coroutine), table, math and string through lua_call, as the library
// requires; never the io, os, package or debug libraries.
inline void open_libraries(lua_State* L) {
  static const luaL_Reg libs[] = {
      {"", luaopen_base},
      {LUA_TABLIBNAME, luaopen_table},
      {LUA_MATHLIBNAME, luaopen_math},
      {LUA_STRLIBNAME, luaopen_string},
  };
  for (const luaL_Reg& lib : libs) {
    lua_pushcfunction(L, lib.func);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
}

// The engine's error codes: a run-time error is 1 (the library's LUA_ERRRUN is 2); memory
// (4), error-handler (5) and foreign exceptions (-1) keep theirs.
inline int engine_code(int status) { return status == LUA_ERRRUN ? 1 : status; }

}  // namespace ylua_compat
