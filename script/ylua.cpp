// The protected call, registry references and event delivery to script listeners.
#include <cstdio>
#include <cstring>

#include "api_util.h"
#include "scripting.h"
#include "ylog.h"
#include "ylua_compat.hpp"
#include "ypayload.h"
#include "yscript.h"
#include "yscript_api.h"
#include "ytrigger.h"

namespace {

// What a listener's function receives: {name, data} with its two-row table.
struct EventWrapper {
  const char* name;
  void* data;
};

const YPayloadField kWrapperFields[] = {
    {"name", YPT_TEXT, static_cast<int32_t>(offsetof(EventWrapper, name)), nullptr, 0, YPC_NONE, 0},
    {"data", YPT_POINTER, static_cast<int32_t>(offsetof(EventWrapper, data)), nullptr, 0, YPC_NONE,
     0},
    YPAYLOAD_END,
};

}  // namespace

void ylua_log_stop(int code, const char* text) {
  YLOG("yscript", YLOG_ERROR, "ylua", "(#%d) / %s STOP.", code,
       text ? text : "(error with no message)");
}

void ylua_log_dead() {
  YLOG("yscript", YLOG_ERROR, "ylua", "Suppressing a call to a dead scripting engine.");
}

const char* ylua_error_text(lua_State* L, char* buf, size_t size) {
  switch (lua_type(L, -1)) {
    case LUA_TSTRING:
      return lua_tostring(L, -1);
    case LUA_TNUMBER:
      // lua_tostring would convert in place, which allocates and may run a collection step.
      snprintf(buf, size, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(L, -1)));
      return buf;
    default:
      return nullptr;
  }
}

int ylua_pcall(lua_State* L, int nargs, int nresults) {
  if (!L || !yscript_main) {
    ylua_log_dead();
    return 1;
  }
  const int status = lua_pcall(L, nargs, nresults, 0);
  if (status == 0) return 0;
  const int code = ylua_compat::engine_code(status);
  char buf[32];
  // The text lives only while the value is on the stack, and the log may re-enter scripts:
  // pop after logging.
  ylua_log_stop(code, ylua_error_text(L, buf, sizeof buf));
  lua_pop(L, 1);
  return code;
}

int ylua_ref(lua_State* L, int index) {
  if (!lua_checkstack(L, 1)) return LUA_NOREF;
  lua_pushvalue(L, index);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

void ylua_unref(lua_State* L, int* ref) {
  if (L) luaL_unref(L, LUA_REGISTRYINDEX, *ref);
  *ref = LUA_NOREF;
}

namespace {

// The referenced function called with the payload (no argument when it is null) and one
// result, which is read only when asked for.
inline int call_ref(lua_State* L, int ref, void* payload, bool want_result) {
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 3)) return 0;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  int nargs = 0;
  if (payload) {
    lua_pushlightuserdata(L, payload);
    nargs = 1;
  }
  int result = 0;
  // A successful call leaves exactly one value; nil and other non-numbers give 0.
  if (ylua_pcall(L, nargs, 1) == 0 && want_result) {
    int32_t v;
    if (yapi_trunc_int(lua_tonumber(L, -1), &v)) result = v;
  }
  lua_settop(L, top);
  return result;
}

}  // namespace

int ylua_call_ref(lua_State* L, const int* ref, void* payload) {
  if (!L || !yscript_main) return 0;
  return call_ref(L, *ref, payload, true);
}

int ylua_call_ref(lua_State* L, const int* ref, const YPayload* pair) {
  if (!L || !yscript_main) return 0;
  YLivePayload live(pair);
  return call_ref(L, *ref, const_cast<YPayload*>(pair), true);
}

void ylua_deliver_event(const char* name4, void* payload, void* user) {
  scriptlistener* rec = static_cast<scriptlistener*>(user);
  lua_State* L = yscript_main;
  if (!rec || !rec->active || !L) return;
  if (name4[0] == '_' && trigger_is_reserved_event(name4)) {
    if (memcmp(name4, "_TDe", 4) != 0) {
      rec->active = 0;
      ylua_unref(L, &rec->self_ref);
    }
    return;
  }
  if (rec->blocked) return;
  char name[5];
  memcpy(name, name4, 4);
  name[4] = 0;
  EventWrapper w{name, payload};
  YPayload pair{&w, kWrapperFields};
  // The function gets a token for the pair, live until it returns: a pair kept past its
  // event is refused rather than read from a later event's stack.
  YLivePayload live(&pair, ypayload_new_token());
  // The listener may release itself during the call: the record is not touched afterwards,
  // and the function's result is not looked at.
  call_ref(L, rec->func_ref, const_cast<void*>(live.key), false);
}
