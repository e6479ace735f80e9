// The core script functions of `yolt` (events, listeners, payloads, chunks) and the record
// that ties an engine listener to a script function.
#pragma once
#include <lua.hpp>

#include <cstdint>

struct YListener;

// One per listener object; freed when the listener is released.
struct scriptlistener {
  int active;    // 1 while events may be delivered; cleared for good by "_LAu" or "_LDe"
  int blocked;   // set by listener_block, never cleared
  int self_ref;  // registry reference to the listener object (-2: none)
  int func_ref;  // registry reference to the script function (-2: none)
  YListener* listener;
};

// The rows of the core family, in registration order.
extern const luaL_Reg yoltlua_core_rows[];

int yoltlua_get_null(lua_State* L);
int yoltlua_script_load(lua_State* L);
int yoltlua_script_run(lua_State* L);
int yoltlua_strstr(lua_State* L);
int yoltlua_new_listener(lua_State* L);
int yoltlua_listener_allow_autodelete(lua_State* L);
int yoltlua_listener_block(lua_State* L);
int yoltlua_trigger_listen(lua_State* L);
int yoltlua_trigger_unlisten(lua_State* L);
int yoltlua_get_app_trigger(lua_State* L);
int yoltlua_get_input_trigger(lua_State* L);
int yoltlua_resourcetrigger_listen(lua_State* L);
int yoltlua_resourcetrigger_unlisten(lua_State* L);
int yoltlua_listener_gc(lua_State* L);
int yoltlua_trigger_scriptevent(lua_State* L);
int yoltlua_trigger_userdataevent(lua_State* L);
int yoltlua_new_trigger(lua_State* L);
int yoltlua_userdata_to_int(lua_State* L);
int yoltlua_userdata_to_double(lua_State* L);
int yoltlua_userdata_to_float(lua_State* L);
int yoltlua_userdata_to_string(lua_State* L);
int yoltlua_payload_get_field(lua_State* L);
int yoltlua_payload_get_arrayindex(lua_State* L);
int yoltlua_dtud(lua_State* L);
int yoltlua_request_quit(lua_State* L);
int yoltlua_set_app_caption(lua_State* L);
