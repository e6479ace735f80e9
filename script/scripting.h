// Inside the script host: the engine-wide state and the two counted sites of the protected
// call, shared by the host entries and the event delivery.
#pragma once
#include <lua.hpp>

extern lua_State* yscript_main;

// "(#%d) / %s STOP." with the code and the text, "(error with no message)" for none.
void ylua_log_stop(int code, const char* text);
// "Suppressing a call to a dead scripting engine."
void ylua_log_dead();
// The error value at the top as text, without converting it in place: strings as they are,
// numbers formatted into buf, none for any other value.
const char* ylua_error_text(lua_State* L, char* buf, size_t size);
