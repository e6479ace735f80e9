// The argument conventions shared by every script function, and the core family of `yolt`:
// event sources and listeners, payload and raw-memory reads, chunks, quitting, the caption
// and finaliser objects.
#include "api_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "../render/gl_init.h"
#include "graphnode.h"
#include "resnode.h"
#include "scripting.h"
#include "ycore.h"
#include "yhandles.h"
#include "yinput.h"
#include "ylog.h"
#include "ymain.h"
#include "ypayload.h"
#include "yscript.h"
#include "yscript_api.h"
#include "ytrigger.h"

namespace {

// Counts the scriptlistener records now allocated: new_listener adds one after its malloc succeeds
// and listener_gc takes one off after the free. It returns to zero once each listener made has
// been finalised.
int32_t live_records = 0;

// Sources made by new_trigger. They are never destroyed, and neither is this set (it keeps
// them reachable to the very end).
std::unordered_set<const void*>& made_sources() {
  static std::unordered_set<const void*>* s = new std::unordered_set<const void*>;
  return *s;
}

const char* const kNoParams = "function expects no parameters\n";
const char* const kExactly1 = "function expects exactly 1 parameter\n";
const char* const kExactly3 = "function expects exactly 3 parameters\n";
const char* const k1or2 = "function expects 1 or 2 parameters\n";
const char* const kFourChars = "Event name must be exactly four characters long.\n";

}  // namespace

// --- Argument conventions ---

void yapi_error(lua_State* L, const char* text) {
  // Lua copies the text, so a caller may pass a buffer on its own stack, as yapi_refuse does.
  // Control then leaves through lua_error and never comes back to the caller; yapi_check_source
  // relies on this, since it ends in a refusal with no return value. Callers must release what
  // they own before raising.
  lua_pushstring(L, text);
  lua_error(L);
  abort();  // lua_error does not return
}

// Builds the uniform refusal text, for example "yoltlua_strstr: text argument expected." and a
// newline. snprintf cuts a longer text at 159 characters, so an oversized reason is shortened and
// cannot overrun the buffer.
void yapi_refuse(lua_State* L, const char* fn, const char* reason) {
  char text[160];
  snprintf(text, sizeof text, "yoltlua_%s: %s.\n", fn, reason);
  yapi_error(L, text);
}

bool yapi_trunc_int(double v, int32_t* out) {
  if (!std::isfinite(v)) return false;
  const double t = std::trunc(v);
  // The range is tested on the truncated value, so 2147483647.5 still passes as 2147483647 while
  // 2147483648 fails. The test must come before the cast, because converting an out-of-range
  // double to an integer is undefined in C++.
  if (t < -2147483648.0 || t > 2147483647.0) return false;
  *out = static_cast<int32_t>(t);
  return true;
}

// Rounds to the nearest integer with ties going to the even neighbour, then clamps to the int32
// range. NaN gives 0, and so does a value that is not a number, since lua_tonumber returns 0 for
// it.
int32_t yapi_priority(lua_State* L, int index) {
  const double x = lua_tonumber(L, index);
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  const double d = x - f;  // exact
  double r = f;
  // A tie moves up just when the floor is odd: 2.5 has floor 2 and stays 2, 3.5 has floor 3 and
  // becomes 4, and -2.5 has floor -3 and becomes -2. For an infinity d is NaN, both tests fail,
  // and the clamps below settle the result.
  if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0)) r = f + 1;
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Booleans count as they are; other values go through lua_tonumber and are true when a nonzero
// integer part remains. So 0.9 and nil are false, -1 and the text "1" are true, an infinity is
// true and NaN is false. The number 0 is therefore false here, although Lua itself treats it as
// true.
bool yapi_flag(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TBOOLEAN) return lua_toboolean(L, index) != 0;
  const double v = lua_tonumber(L, index);
  return std::isfinite(v) ? std::trunc(v) != 0 : !std::isnan(v);
}

// Numbers are accepted too: lua_tostring turns the stack slot into a string in place. The pointer
// belongs to Lua and stays good while that value is on the stack, so callers must not free it or
// keep it after they return.
const char* yapi_check_text(lua_State* L, int index, const char* fn) {
  const char* s = lua_tostring(L, index);
  if (!s) yapi_refuse(L, fn, "text argument expected");
  return s;
}

// The address comes from the script, so it is handed to yhandle_is before it is used as a
// YTrigger. Anything other than a light userdata reaches that check as null.
YTrigger* yapi_check_source(lua_State* L, int index, const char* fn) {
  void* p = lua_type(L, index) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, index) : nullptr;
  if (yhandle_is(p, YHANDLE_TRIGGER)) return static_cast<YTrigger*>(p);
  yapi_refuse(L, fn, "not an event source");
}

// Recognises a listener by its metatable: the __gc entry must be yoltlua_listener_gc itself. The
// raw lookup runs no metamethods, and the C API sees the real metatable even though __metatable
// hides it from scripts. Other values give null, with the stack left as it was found on each path.
YListener* yapi_listener_object(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  lua_pushliteral(L, "__gc");
  lua_rawget(L, -2);
  const lua_CFunction gc = lua_tocfunction(L, -1);
  lua_pop(L, 2);
  return gc == yoltlua_listener_gc ? static_cast<YListener*>(lua_touserdata(L, index)) : nullptr;
}

YListener* yapi_check_listener(lua_State* L, int index, const char* fn) {
  YListener* l = yapi_listener_object(L, index);
  // An object that is a listener but has no record attached is refused as well. listener_block
  // uses the record without a null check and depends on this.
  if (!l || !listener_get_userdata(l)) yapi_refuse(L, fn, "not a live listener");
  return l;
}

graphnode* yapi_check_node(lua_State* L, int index, const char* fn) {
  void* p = lua_type(L, index) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, index) : nullptr;
  if (!yhandle_is(p, YHANDLE_GRAPHNODE)) yapi_refuse(L, fn, "not a graph node");
  return static_cast<graphnode*>(p);
}

// Accepts names of four bytes or more with a nonzero first byte, whereas fire_name wants exactly
// four. The length test comes first, so trigger_is_reserved_event is never given fewer than four
// bytes.
const char* yapi_check_listen_name(lua_State* L, int index, const char* fn) {
  size_t len = 0;
  const char* s = lua_tolstring(L, index, &len);
  if (!s || len < 4 || s[0] == 0) yapi_error(L, kFourChars);
  if (trigger_is_reserved_event(s)) yapi_refuse(L, fn, "reserved event name");
  return s;
}

namespace {

// A value stored at a payload field, which need not be aligned for its type.
template <typename T>
T stored(const void* field) {
  T v;
  memcpy(&v, field, sizeof v);
  return v;
}

}  // namespace

// Pushes the value found at the address `field` and returns how many Lua values that took, which
// callers return as their own result count. Scalars take one; records and record arrays take two,
// an address and the field table that describes it.
int yapi_push_field(lua_State* L, int32_t type, void* field, const YPayloadField* sub) {
  switch (type) {
    case YPT_TEXT: {
      const char* s = stored<const char*>(field);
      if (s) {
        lua_pushstring(L, s);
      } else {
        lua_pushnil(L);
      }
      return 1;
    }
    case YPT_FLOAT:
      lua_pushnumber(L, static_cast<lua_Number>(stored<float>(field)));
      return 1;
    case YPT_DOUBLE:
      lua_pushnumber(L, stored<double>(field));
      return 1;
    case YPT_INT:
      lua_pushnumber(L, stored<int32_t>(field));
      return 1;
    case YPT_BOOL:
      // A BOOL occupies four bytes in the payload, not one, and any nonzero value reads as true.
      lua_pushboolean(L, stored<int32_t>(field) != 0);
      return 1;
    case YPT_BYTE:
      lua_pushnumber(L, stored<uint8_t>(field));
      return 1;
    case YPT_POINTER:
      lua_pushlightuserdata(L, stored<void*>(field));
      return 1;
    case YPT_RECORD:
      // A RECORD is embedded in its parent, so the field's own address is the record's address. A
      // RECORD_ARRAY field holds a pointer, which must be loaded first, as the next case does.
      lua_pushlightuserdata(L, field);
      lua_pushlightuserdata(L, const_cast<YPayloadField*>(sub));
      return 2;
    case YPT_RECORD_ARRAY:
      lua_pushlightuserdata(L, stored<void*>(field));
      lua_pushlightuserdata(L, const_cast<YPayloadField*>(sub));
      return 2;
    case YPT_FLOAT_ARRAY:
    case YPT_DOUBLE_ARRAY:
    case YPT_INT_ARRAY:
    case YPT_BYTE_ARRAY:
      // Arrays of plain values are never pushed whole. Scripts read them one element at a time
      // through payload_get_arrayindex, which passes the element type to this function and so does
      // not land here.
      yapi_error(L, "Tried to fetch a non-void* pointer... don't really like that..\n");
    default:
      yapi_error(L, "Returned field was of unhandled type.\n");
  }
}

int32_t yscript_listener_records() { return live_records; }

// --- The core family ---

int yoltlua_get_null(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kNoParams);
  // A light userdata holding address zero is not nil: Lua treats it as true in a condition.
  // Scripts can pass it where a pointer argument is expected.
  lua_pushlightuserdata(L, nullptr);
  return 1;
}

int yoltlua_script_load(lua_State* L) {
  const int n = yapi_count_trimmed(L);
  expect_count(L, n, 1, 2, k1or2);
  const char* name = yapi_check_text(L, 1, "script_load");
  const char* slot = n == 2 ? yapi_check_text(L, 2, "script_load") : nullptr;
  // Failure returns no values rather than false, so a script that assigns the result gets nil.
  if (!yscript_load(name, slot)) return 0;
  lua_pushboolean(L, 1);
  return 1;
}

int yoltlua_script_run(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  yscript_run(yapi_check_text(L, 1, "script_run"));
  return 0;
}

int yoltlua_strstr(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 2, "function expects 2 parameters\n");
  const char* hay = yapi_check_text(L, 1, "strstr");
  const char* needle = yapi_check_text(L, 2, "strstr");
  const char* at = strstr(hay, needle);
  if (!at) return 0;
  // The offset counts from zero, unlike Lua's own string functions: "llo" in "hello" gives 2,
  // where string.find gives 3. An empty needle gives 0, no match returns nothing, and the search
  // stops at the first NUL in either text.
  lua_pushnumber(L, static_cast<lua_Number>(at - hay));
  return 1;
}

int yoltlua_new_listener(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, "function expects 1 parameter\n");
  if (yscript_closing()) yapi_refuse(L, "new_listener", "the script host is closing");
  // The object first, with its finaliser: whatever fails later leaves a harmless object
  // whose finaliser frees what was linked to it.
  YListener* l = static_cast<YListener*>(lua_newuserdata(L, sizeof(YListener)));
  // The block from lua_newuserdata is uninitialised, so it is set up before the metatable is
  // attached. From that point on the collector may run the finaliser, which reads the listener.
  listener_init(l);
  lua_newtable(L);
  lua_pushcfunction(L, yoltlua_listener_gc);
  lua_setfield(L, -2, "__gc");
  // Hides the metatable from scripts: removing "__gc" would let the close free a listener
  // that is still on a source.
  lua_pushliteral(L, "listener");
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, -2);
  scriptlistener* rec = static_cast<scriptlistener*>(malloc(sizeof(scriptlistener)));
  if (!rec) yapi_refuse(L, "new_listener", "out of memory");
  *rec = scriptlistener{1, 0, LUA_NOREF, LUA_NOREF, l};
  // Counted after the allocation check, so a refusal for lack of memory leaves the total
  // unchanged.
  ++live_records;
  listener_set_callback(l, ylua_deliver_event);
  listener_set_userdata(l, rec);
  // The references are taken last, when the record is already linked to the listener. If taking
  // one raises an error, the finaliser can still find the record and free it. The self reference
  // keeps the object from being collected while the script holds no variable for it.
  rec->self_ref = ylua_ref(L, -1);
  rec->func_ref = ylua_ref(L, 1);
  return 1;
}

int yoltlua_listener_allow_autodelete(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  listener_set_autodelete(yapi_check_listener(L, 1, "listener_allow_autodelete"), 0);
  return 0;
}

int yoltlua_listener_block(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  YListener* l = yapi_check_listener(L, 1, "listener_block");
  // Sets a flag in the record and does no more: the listener stays on its sources and keeps its
  // references. Use trigger_unlisten to take it off a source.
  static_cast<scriptlistener*>(listener_get_userdata(l))->blocked = 1;
  return 0;
}

namespace {

// The (source, name, listener) arguments of the listen and unlisten functions, checked in
// order; `source` checks the first.
template <typename Source>
struct ListenArgs {
  // Null in the resource form when the name did not lead to a RESOURCE node; the trigger form
  // never yields null, because yapi_check_source raises instead.
  Source* source;
  const char* name;
  YListener* listener;
};

// Source is deduced from the checking function, so trigger_argument yields a YTrigger and
// resource_argument a resourcegnode. A null source does not stop the checks: a bad event name or a
// dead listener still raises an error even when there is nothing to attach to.
template <typename Source>
ListenArgs<Source> check_listen_args(lua_State* L, const char* fn,
                                     Source* (*source)(lua_State*, const char*)) {
  expect_count(L, yapi_count_raw(L), 3, kExactly3);
  Source* s = source(L, fn);
  const char* name = yapi_check_listen_name(L, 2, fn);
  YListener* l = yapi_check_listener(L, 3, fn);
  return {s, name, l};
}

// Fixes the argument index at 1, which gives yapi_check_source the signature that
// check_listen_args expects.
YTrigger* trigger_argument(lua_State* L, const char* fn) { return yapi_check_source(L, 1, fn); }

}  // namespace

int yoltlua_trigger_listen(lua_State* L) {
  const auto a = check_listen_args(L, "trigger_listen", trigger_argument);
  trigger_add_listener(a.source, a.name, a.listener);
  return 0;
}

int yoltlua_trigger_unlisten(lua_State* L) {
  const auto a = check_listen_args(L, "trigger_unlisten", trigger_argument);
  trigger_remove_listener(a.source, a.name, a.listener);
  return 0;
}

int yoltlua_get_app_trigger(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kNoParams);
  lua_pushlightuserdata(L, ycore_app_trigger());
  return 1;
}

int yoltlua_get_input_trigger(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kNoParams);
  lua_pushlightuserdata(L, input_trigger());
  return 1;
}

namespace {

// The RESOURCE payload bound to a global name: none when unbound (silently) or when the node
// is of another kind (logged).
resourcegnode* find_named_resourcenode(const char* name) {
  graphnode* n = globalHandleFind(name);
  if (!n) return nullptr;
  // A RESOURCE node whose payload is null takes this logged path too, so a returned pointer is
  // never null by way of an empty node.
  if (n->type != GRAPH_RESOURCE || !n->payload) {
    YLOG("yscript", YLOG_ERROR, "api_util", "Found a node by that name, but it's not a resourcenode...");
    return nullptr;
  }
  return static_cast<resourcegnode*>(n->payload);
}

// The first argument of resourcetrigger_*: a name (texts before handles, so numbers are
// names) or a live RESOURCE node.
resourcegnode* resource_argument(lua_State* L, const char* fn) {
  if (lua_isstring(L, 1)) return find_named_resourcenode(lua_tostring(L, 1));
  if (lua_type(L, 1) != LUA_TLIGHTUSERDATA)
    yapi_error(L, "function's first param must be userdata or string\n");
  graphnode* n = static_cast<graphnode*>(lua_touserdata(L, 1));
  // The handle check must stay first in this condition. The address is whatever the script passed,
  // and n->type may be read only after yhandle_is has accepted it.
  if (!yhandle_is(n, YHANDLE_GRAPHNODE) || n->type != GRAPH_RESOURCE || !n->payload)
    yapi_refuse(L, fn, "not a RESOURCE node");
  return static_cast<resourcegnode*>(n->payload);
}

}  // namespace

int yoltlua_resourcetrigger_listen(lua_State* L) {
  const auto a = check_listen_args(L, "resourcetrigger_listen", resource_argument);
  // An unbound name makes the call do nothing, so the script gets no error and no result to tell
  // it that nothing was attached.
  if (a.source) resourcegnodeListen(a.source, a.name, a.listener);
  return 0;
}

int yoltlua_resourcetrigger_unlisten(lua_State* L) {
  const auto a = check_listen_args(L, "resourcetrigger_unlisten", resource_argument);
  if (a.source) resourcegnodeUnlisten(a.source, a.name, a.listener);
  return 0;
}

int yoltlua_listener_gc(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  YListener* l = yapi_listener_object(L, 1);
  if (!l) yapi_refuse(L, "listener_gc", "not a live listener");
  // The record pointer is fetched before listener_destroy runs, because the steps after it still
  // need the record. Scripts can call this function themselves as well as the collector, so a
  // second run on the same object has to end quietly at the test below.
  scriptlistener* rec = static_cast<scriptlistener*>(listener_get_userdata(l));
  if (!rec) return 0;  // already released
  // "_LDe" reaches the record first and drops the self reference; then the listener leaves
  // every source.
  listener_destroy(l);
  // The delivery callback is cleared before the record is freed, so the listener no longer points
  // at code that would use that record. The YListener itself is not freed here: its memory is the
  // userdata block, which Lua reclaims.
  listener_set_callback(l, nullptr);
  ylua_unref(L, &rec->func_ref);
  rec->blocked = 1;
  rec->active = 0;
  rec->listener = nullptr;
  free(rec);
  --live_records;
  return 0;
}

namespace {

// The source and the four-character name of the two fire functions.
const char* fire_name(lua_State* L, const char* fn) {
  size_t len = 0;
  const char* s = lua_tolstring(L, 2, &len);
  // An event is fired under exactly four bytes: a five-character name that yapi_check_listen_name
  // would accept is refused here.
  if (!s || len != 4) yapi_error(L, kFourChars);
  if (trigger_is_reserved_event(s)) yapi_refuse(L, fn, "reserved event name");
  return s;
}

}  // namespace

int yoltlua_trigger_scriptevent(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 3, kExactly3);
  YTrigger* t = yapi_check_source(L, 1, "trigger_scriptevent");
  const char* name = fire_name(L, "trigger_scriptevent");
  // The event carries yscript_main as its payload argument. The script's third argument is
  // required by the count check but is not passed on; trigger_userdataevent is the function that
  // forwards it.
  trigger_fire(t, name, yscript_main);
  return 0;
}

int yoltlua_trigger_userdataevent(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 3, kExactly3);
  YTrigger* t = yapi_check_source(L, 1, "trigger_userdataevent");
  const char* name = fire_name(L, "trigger_userdataevent");
  // lua_touserdata gives null for anything that is not a userdata, so passing a number or a string
  // fires the event with a null pointer rather than raising an error.
  trigger_fire(t, name, lua_touserdata(L, 3));
  return 0;
}

int yoltlua_new_trigger(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kNoParams);
  YTrigger* t = trigger_create();
  if (!t) yapi_refuse(L, "new_trigger", "out of memory");
  // The script receives a bare address that Lua neither owns nor collects, so the set is what
  // keeps the source reachable after the script drops its last copy.
  made_sources().insert(t);
  lua_pushlightuserdata(L, t);
  return 1;
}

const char* yapi_check_raw(lua_State* L, int index, const char* fn, size_t bytes) {
  if (lua_type(L, index) == LUA_TUSERDATA) yapi_refuse(L, fn, "not a raw pointer");
  const char* p = static_cast<const char*>(lua_touserdata(L, index));
  // Null comes back without an error, both for a null pointer and for a value that is not a
  // userdata at all. Callers must handle it: userdata_to_string turns it into nil, while
  // push_elements rules it out beforehand.
  if (!p) return nullptr;
  const size_t room = ypayload_live_room(p);
  if (room == 0) yapi_refuse(L, fn, "not inside a live event payload");
  // The room is what remains from p to the end of its extent, not the size of the whole extent.
  // With 8 bytes left, two 4-byte integers can be read, but a request for three needs 12 and is
  // refused.
  if (bytes > room) yapi_refuse(L, fn, "read beyond the payload");
  return p;
}

namespace {

// The pointer and the element count of the userdata_to_* functions; a count of 0 means
// nothing is returned. The pointer must lie in a live extent that holds every element.
template <typename T>
int push_elements(lua_State* L, const char* fn) {
  const int n = yapi_count_raw(L);
  expect_count(L, n, 1, 2, k1or2);
  if (lua_type(L, 1) == LUA_TUSERDATA) yapi_refuse(L, fn, "not a raw pointer");
  if (!lua_touserdata(L, 1)) yapi_refuse(L, fn, "pointer was NULL");
  int32_t count = 1;
  if (n == 2) {
    const double v = lua_tonumber(L, 2);
    if (std::isnan(v)) return 0;
    // The fraction is dropped, so 2.9 asks for two elements. A count that does not fit is treated
    // by its sign: a hugely negative one returns nothing, like any count below one, and a hugely
    // positive one is an error.
    if (!yapi_trunc_int(v, &count)) {
      if (v < 0) return 0;
      yapi_refuse(L, fn, "count out of range");
    }
  }
  if (count <= 0) return 0;
  // Lua guarantees a C function just 20 free stack slots, so room for the results must be reserved
  // before the loop. It also limits the count before the byte size is worked out on the next line.
  if (!lua_checkstack(L, count)) yapi_refuse(L, fn, "count out of range");
  const char* p = yapi_check_raw(L, 1, fn, static_cast<size_t>(count) * sizeof(T));
  for (int32_t i = 0; i < count; ++i) {
    lua_pushnumber(L, static_cast<lua_Number>(stored<T>(p + static_cast<size_t>(i) * sizeof(T))));
  }
  return count;
}

}  // namespace

int yoltlua_userdata_to_int(lua_State* L) { return push_elements<int32_t>(L, "userdata_to_int"); }
int yoltlua_userdata_to_double(lua_State* L) {
  return push_elements<double>(L, "userdata_to_double");
}
int yoltlua_userdata_to_float(lua_State* L) {
  return push_elements<float>(L, "userdata_to_float");
}

int yoltlua_userdata_to_string(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  // Asks for one live byte, since the string's length is not known yet. The search below is then
  // limited to the room left, so it does not read past the extent when no NUL is present.
  const char* p = yapi_check_raw(L, 1, "userdata_to_string", 1);
  if (!p) {
    lua_pushnil(L);
    return 1;
  }
  // Up to the NUL, or to the end of the extent when none comes first.
  const size_t room = ypayload_live_room(p);
  const void* nul = memchr(p, 0, room);
  lua_pushlstring(L, p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : room);
  return 1;
}

namespace {

// Field lookups by name are the hot part of payload_get_field: remember recent (table, name)
// pairs. Field tables are constant, so a remembered row stays right; a hit compares the
// name against a copy, never against a pointer that may have been freed.
struct FieldHit {
  const YPayloadField* fields;
  int32_t type;
  int32_t offset;
  const YPayloadField* sub;
  uint32_t len;
  char name[24];
};

// A direct-mapped cache: each (table, name) pair has one possible slot, and a pair that lands on
// an occupied slot replaces what was there. A replaced entry costs another lookup, not a wrong
// answer.
FieldHit field_hits[64];

const FieldHit* find_field_cached(const YPayload* p, const char* name, size_t len) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(p->fields) ^ (len * 0x9E3779B1u) ^
                        static_cast<unsigned char>(name[0]) * 0x85EBCA6Bu;
  // Folding higher bits into the low ones before the mask lets more of the key choose among slots
  // 0 to 63. Different pairs can share a slot, so the full comparison on the next line is what
  // decides a hit.
  FieldHit& h = field_hits[(key ^ (key >> 7)) & 63];
  if (h.fields == p->fields && h.len == len && memcmp(h.name, name, len) == 0) return &h;
  YPayloadOut out;
  void* field = payload_find_field(p, name, &out);
  if (!field) return nullptr;
  static FieldHit uncached;
  // The slot is used for names of up to 23 bytes, which leaves space for the NUL, and without an
  // embedded NUL, because payload_find_field gets no length and would see a shorter name. Other
  // names go to the single static entry, whose contents last until the next such lookup.
  FieldHit& dst = len < sizeof h.name && strlen(name) == len ? h : uncached;
  dst.fields = p->fields;
  dst.type = out.type;
  // Stored relative to the data, not as an address, so the entry serves other payloads that share
  // the field table. A field found 12 bytes into one record is read 12 bytes into the next.
  dst.offset = static_cast<int32_t>(static_cast<char*>(field) - static_cast<char*>(p->data));
  dst.sub = out.sub;
  dst.len = static_cast<uint32_t>(len);
  if (&dst == &h) memcpy(h.name, name, len + 1);
  return &dst;
}

const char* const kNotLive = "not a live event payload";

// The pair a payload function reads, and the live registration it belongs to.
struct LiveTarget {
  YPayload pair;
  // Passed along when a nested record or array is handed out, so that the new extent is registered
  // under the registration it was reached through.
  const YLivePayload* owner;
};

// The pair form: a pair live under the key the script holds (null: the documented text).
LiveTarget pair_argument(lua_State* L, int index, const char* fn) {
  void* key = lua_touserdata(L, index);
  // Also taken by values that are not userdata, such as nil or a number, because lua_touserdata
  // returns null for them. A full userdata has an address, so it passes this test and is refused
  // below as not live.
  if (!key) yapi_error(L, "Payload pointer was NULL.\n");
  const YLivePayload* owner =
      lua_type(L, index) == LUA_TLIGHTUSERDATA ? ypayload_live_owner(key) : nullptr;
  if (!owner) yapi_refuse(L, fn, kNotLive);
  if (!owner->pair->data) {
    // The text depends on the calling function, recognised by its name, so the fn string must stay
    // spelled exactly as payload_get_field passes it.
    yapi_error(L, strcmp(fn, "payload_get_field") == 0
                      ? "Payload dataptr or fieldsptr pointer was NULL (perhaps trying to index "
                        "a non-payload).\n"
                      : "Payload dataptr or fieldsptr pointer was NULL.\n");
  }
  return {*owner->pair, owner};
}

// The (data, table) form, both present: a live record described by exactly that table.
LiveTarget record_argument(lua_State* L, int index, const char* fn) {
  void* data = lua_touserdata(L, index);
  const YPayloadField* fields = static_cast<const YPayloadField*>(lua_touserdata(L, index + 1));
  const bool light =
      lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_type(L, index + 1) == LUA_TLIGHTUSERDATA;
  // Both addresses come from the script and nothing here reads through them; they are used as data
  // and table only after the registry has matched them. Callers test for null first, since they
  // have their own message for that.
  const YLivePayload* owner = light ? ypayload_live_record(data, fields) : nullptr;
  if (!owner) yapi_refuse(L, fn, kNotLive);
  return {{data, fields}, owner};
}

// A record array reached through a live pair becomes a live extent of count x stride bytes,
// so its elements can be read in the (data, table) form. Arrays of unknown length do not.
void hand_out_array(const LiveTarget& t, const char* name) {
  const YPayloadField* row = payload_find_row(&t.pair, name);
  const int count = payload_element_count(&t.pair, name);
  if (!row || count <= 0 || row->stride <= 0) return;
  void* base;
  memcpy(&base, static_cast<const char*>(t.pair.data) + row->offset, sizeof base);
  // The field holds a pointer to the elements, so the extent starts at the loaded base and not
  // inside the parent record. Five records with a stride of 24 bytes give an extent of 120. The
  // product is formed in size_t to avoid overflowing int.
  ypayload_live_handout(t.owner, base, static_cast<size_t>(count) * static_cast<size_t>(row->stride),
                        row->sub, row->stride);
}

}  // namespace

int yoltlua_payload_get_field(lua_State* L) {
  const int n = yapi_count_trimmed(L);
  expect_count(L, n, 2, 3, "function expects 2 or 3 parameters\n");
  size_t name_len = 0;
  const char* name = lua_tolstring(L, 1, &name_len);
  if (!name) yapi_refuse(L, "payload_get_field", "text argument expected");
  LiveTarget t;
  // Two arguments mean a name and a payload pair; three mean a name, a data pointer and its field
  // table. Both forms end in the same LiveTarget, so the code below does not need to know which
  // was used.
  if (n == 2) {
    t = pair_argument(L, 2, "payload_get_field");
  } else {
    if (!lua_touserdata(L, 2) || !lua_touserdata(L, 3))
      yapi_error(L,
                 "Payload dataptr or fieldsptr pointer was NULL (perhaps trying to index a "
                 "non-payload).\n");
    t = record_argument(L, 2, "payload_get_field");
  }
  const FieldHit* hit = find_field_cached(&t.pair, name, name_len);
  // An unknown field name returns no values and raises no error, so a script can probe for a field
  // and compare the result with nil.
  if (!hit) return 0;
  char* field = static_cast<char*>(t.pair.data) + hit->offset;
  if (hit->type == YPT_RECORD) {
    // Registers the embedded record before its address and table are returned. Without this,
    // record_argument would not recognise the pair when the script passes it back to read a nested
    // field.
    ypayload_live_handout(t.owner, field, ypayload_record_size(hit->sub), hit->sub, 0);
  } else if (hit->type == YPT_RECORD_ARRAY) {
    hand_out_array(t, name);
  }
  return yapi_push_field(L, hit->type, field, hit->sub);
}

int yoltlua_payload_get_arrayindex(lua_State* L) {
  const int n = yapi_count_trimmed(L);
  expect_count(L, n, 3, 4, "function expects 3 or 4 parameters\n");
  const char* name = yapi_check_text(L, 1, "payload_get_arrayindex");
  const char* const kZeroIndex =
      "Array indexed from lua with 0-index, but our array indices start at 1, not 0.\n";
  const double number = lua_tonumber(L, 2);
  if (std::isnan(number)) yapi_error(L, kZeroIndex);
  int32_t index;
  // Converts the script's index, which starts at 1, to one that starts at 0: 3 becomes 2, and 2.7
  // becomes 1.7 and then 1. A value that is not a number reads as 0, becomes -1 and gets the
  // zero-index message below.
  if (!yapi_trunc_int(number - 1.0, &index)) {
    if (number < 1.0) yapi_error(L, kZeroIndex);
    yapi_refuse(L, "payload_get_arrayindex", "count out of range");
  }
  if (index < 0) yapi_error(L, kZeroIndex);
  LiveTarget t;
  if (n == 3) {
    t = pair_argument(L, 3, "payload_get_arrayindex");
  } else {
    if (!lua_touserdata(L, 3) || !lua_touserdata(L, 4))
      yapi_error(L, "Payload dataptr or fieldsptr pointer was NULL.\n");
    t = record_argument(L, 3, "payload_get_arrayindex");
  }
  const YPayload* p = &t.pair;
  // The type starts at -1 so that a name payload_find_field does not find falls into the default
  // case, and gives the same error as a field that is not an array.
  YPayloadOut row{-1, nullptr};
  payload_find_field(p, name, &row);
  switch (row.type) {
    case YPT_FLOAT_ARRAY:
    case YPT_DOUBLE_ARRAY:
    case YPT_INT_ARRAY:
    case YPT_BYTE_ARRAY:
    case YPT_RECORD_ARRAY:
      break;
    default:
      yapi_error(L, "nonexistant/nonarray field indexed as an array.\n");
  }
  const int count = payload_element_count(p, name);
  if (count < 0) yapi_refuse(L, "payload_get_arrayindex", "array of unknown length");
  YPayloadOut out{-1, nullptr};
  void* element = payload_find_element(p, name, index, &out);
  // With four elements, script index 4 becomes 3 and passes, while 5 becomes 4 and is refused. An
  // array of unknown length has already been refused above, so count is a real bound here.
  if (index >= count || !element) yapi_error(L, "Array index beyond the element count.\n");
  switch (out.type) {
    case YPT_FLOAT:
    case YPT_DOUBLE:
    case YPT_INT:
    case YPT_BYTE:
      return yapi_push_field(L, out.type, element, nullptr);
    default:  // a record
      // Registers the whole array, not just this element, so the address and table returned here
      // can be passed back to the payload functions in their (data, table) form.
      hand_out_array(t, name);
      lua_pushlightuserdata(L, element);
      lua_pushlightuserdata(L, const_cast<YPayloadField*>(out.sub));
      return 2;
  }
}

int yoltlua_dtud(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kNoParams);
  // One byte is enough because the contents are never used: the object exists for its finaliser.
  // Lua calls the function found in DTC when the object is collected or the state closes. If DTC
  // is nil, the __gc entry stays unset and nothing is called.
  lua_newuserdata(L, 1);
  lua_newtable(L);
  lua_getglobal(L, "DTC");  // its value now; a later change does not matter
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  return 1;
}

int yoltlua_request_quit(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kNoParams);
  request_quit();
  return 0;
}

int yoltlua_set_app_caption(lua_State* L) {
  const int n = yapi_count_trimmed(L);
  expect_count(L, n, 1, 2, "function expects 1/2 parameters\n");
  // Unlike yapi_check_text, this does not refuse a value that is neither text nor number; it
  // passes null to gl_set_caption. The icon is null as well when a single argument is given.
  const char* title = lua_tostring(L, 1);
  const char* icon = n == 2 ? lua_tostring(L, 2) : nullptr;
  gl_set_caption(title, icon);
  return 0;
}

// Pairs each script-side name with its function; a new function stays invisible to scripts until
// it has a row here. The names leave out the yoltlua_ prefix, which yapi_refuse puts back in its
// messages. The null pair must stay last, because it marks the end of a luaL_Reg list.
const luaL_Reg yoltlua_core_rows[] = {
    {"get_null", yoltlua_get_null},
    {"script_load", yoltlua_script_load},
    {"script_run", yoltlua_script_run},
    {"strstr", yoltlua_strstr},
    {"new_listener", yoltlua_new_listener},
    {"listener_allow_autodelete", yoltlua_listener_allow_autodelete},
    {"listener_block", yoltlua_listener_block},
    {"trigger_listen", yoltlua_trigger_listen},
    {"trigger_unlisten", yoltlua_trigger_unlisten},
    {"get_app_trigger", yoltlua_get_app_trigger},
    {"get_input_trigger", yoltlua_get_input_trigger},
    {"resourcetrigger_listen", yoltlua_resourcetrigger_listen},
    {"resourcetrigger_unlisten", yoltlua_resourcetrigger_unlisten},
    {"listener_gc", yoltlua_listener_gc},
    {"trigger_scriptevent", yoltlua_trigger_scriptevent},
    {"trigger_userdataevent", yoltlua_trigger_userdataevent},
    {"new_trigger", yoltlua_new_trigger},
    {"userdata_to_int", yoltlua_userdata_to_int},
    {"userdata_to_double", yoltlua_userdata_to_double},
    {"userdata_to_float", yoltlua_userdata_to_float},
    {"userdata_to_string", yoltlua_userdata_to_string},
    {"payload_get_field", yoltlua_payload_get_field},
    {"payload_get_arrayindex", yoltlua_payload_get_arrayindex},
    {"dtud", yoltlua_dtud},
    {"request_quit", yoltlua_request_quit},
    {"set_app_caption", yoltlua_set_app_caption},
    {nullptr, nullptr},
};
