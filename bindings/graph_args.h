// What the two graph families share: the null test of the functions with their own NULL
// texts, finite floats with a default for nil, and the script-held count.
#pragma once
#include <lua.hpp>

#include "graphnode.h"
#include "yscript_api.h"

namespace graph_args {

// A nil or the null handle.
inline bool is_null(lua_State* L, int index) {
  const int t = lua_type(L, index);
  return t == LUA_TNIL || (t == LUA_TLIGHTUSERDATA && !lua_touserdata(L, index));
}

// nil gives none, anything else must be a finite float.
inline bool optional_float(lua_State* L, int index, const char* fn, float* out) {
  const float v = yapi_check_float(L, index, fn);  // a nil reads as 0
  if (v == 0 && lua_isnil(L, index)) return false;
  *out = v;
  return true;
}

// Floats at first..first+n-1, all checked before any is used.
inline void floats(lua_State* L, int first, int n, const char* fn, float* out) {
  for (int i = 0; i < n; ++i) out[i] = yapi_check_float(L, first + i, fn);
}

}  // namespace graph_args
