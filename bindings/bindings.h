// The binding families of `yolt` beyond the core: each file of this folder exports its rows
// (ending with a row without a name) for its slot in script/families.cpp.
#pragma once
#include <lua.hpp>

// bindings/services.cpp
extern const luaL_Reg yoltlua_log_rows[];
