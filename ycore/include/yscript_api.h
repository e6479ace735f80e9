// The argument conventions of every script function of `yolt`: counts first, integers by
// truncation, texts and handles by the library's conversions, and the refusal texts.
#pragma once
#include <lua.hpp>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "graphnode.h"
#include "yhandles.h"

struct YListener;
struct YTrigger;
struct YPayload;
struct graphnode;

// All arguments, nils included.
inline int yapi_count_raw(lua_State* L) { return lua_gettop(L); }
// The arguments without the trailing nils (nils in the middle count).
inline int yapi_count_trimmed(lua_State* L) {
  int n = lua_gettop(L);
  while (n > 0 && lua_type(L, n) == LUA_TNIL) --n;
  return n;
}

// Raises the text as it stands (no position prefix).
[[noreturn]] void yapi_error(lua_State* L, const char* text);
// Raises "yoltlua_<fn>: <reason>.\n".
[[noreturn]] void yapi_refuse(lua_State* L, const char* fn, const char* reason);

// Raises text when the count is not one of the accepted ones.
inline void expect_count(lua_State* L, int count, int a, const char* text) {
  if (count != a) yapi_error(L, text);
}
inline void expect_count(lua_State* L, int count, int a, int b, const char* text) {
  if (count != a && count != b) yapi_error(L, text);
}
inline void expect_count(lua_State* L, int count, int a, int b, int c, const char* text) {
  if (count != a && count != b && count != c) yapi_error(L, text);
}

// A number truncated toward zero into an int32_t; false for NaN, infinities and values
// outside the range (*out untouched).
bool yapi_trunc_int(double v, int32_t* out);

// The number at the index as a float (lua_tonumber's conversion); a value that is not finite
// as a float (NaN, infinities, doubles beyond the float range) raises
// "yoltlua_<fn>: value is not finite.\n".
inline float yapi_check_float(lua_State* L, int index, const char* fn) {
  const double v = lua_tonumber(L, index);
  // Range first: a double beyond the float range has no defined float conversion.
  if (__builtin_expect(!(std::fabs(v) <= static_cast<double>(FLT_MAX)), 0))
    yapi_refuse(L, fn, "value is not finite");
  return static_cast<float>(v);
}

// The number at the index as a float, never raising: NaN stays NaN and a double beyond the
// float range becomes an infinity of its sign, so value checks after it see it.
inline float yapi_to_float(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  if (__builtin_expect(std::fabs(v) > static_cast<double>(FLT_MAX), 0))
    return v > 0 ? HUGE_VALF : -HUGE_VALF;
  return static_cast<float>(v);
}

// The text at the index (numbers become texts), or none for any other value.
inline const char* yapi_text(lua_State* L, int index) { return lua_tostring(L, index); }
// The same; any other value raises "yoltlua_<fn>: text argument expected.\n".
const char* yapi_check_text(lua_State* L, int index, const char* fn);

// The pointer of a light userdata, the block of a full userdata, or none.
inline void* yapi_handle(lua_State* L, int index) { return lua_touserdata(L, index); }

// An event source the engine made and has not destroyed, else
// "yoltlua_<fn>: not an event source.\n".
YTrigger* yapi_check_source(lua_State* L, int index, const char* fn);
// A listener object of new_listener that is not released, else
// "yoltlua_<fn>: not a live listener.\n".
YListener* yapi_check_listener(lua_State* L, int index, const char* fn);
// The YListener block of a listener object (released or not), or none for any other value.
YListener* yapi_listener_object(lua_State* L, int index);
// A live graph node (registered, count above 0), else "yoltlua_<fn>: not a graph node.\n".
// Inline: every graph setter starts here.
inline graphnode* yapi_check_node(lua_State* L, int index, const char* fn) {
  void* p = lua_type(L, index) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, index) : nullptr;
  graphnode* n = static_cast<graphnode*>(p);
  // A node taken apart keeps its entry until the flush, with count 0.
  if (__builtin_expect(!yhandle_is(p, YHANDLE_GRAPHNODE) || graphnodeRefCount(n) <= 0, 0))
    yapi_refuse(L, fn, "not a graph node");
  return n;
}
// A live node of the type, else the reason ("not a LIGHT node", ...).
inline graphnode* yapi_check_typed_node(lua_State* L, int index, const char* fn, uint32_t type,
                                        const char* reason) {
  graphnode* n = yapi_check_node(L, index, fn);
  if (__builtin_expect(n->type != type, 0)) yapi_refuse(L, fn, reason);
  return n;
}
// A light userdata registered with the kind, else the reason.
void* yapi_check_kind(lua_State* L, int index, const char* fn, int32_t kind, const char* reason);
// The number at the index truncated toward zero; NaN, infinities and values outside the
// int32_t range raise the reason.
int32_t yapi_check_int(lua_State* L, int index, const char* fn, const char* reason);
// Pushes a node the script now owns one reference of (the graph bindings' script count).
void yapi_push_owned_node(lua_State* L, graphnode* node);
// The four bytes of an event name for listening: a text of at least four bytes whose first
// byte is not 0 ("Event name must be exactly four characters long.\n" otherwise), and none of
// the reserved names ("yoltlua_<fn>: reserved event name.\n").
const char* yapi_check_listen_name(lua_State* L, int index, const char* fn);

// The raw-read pointer at the index: none for the null handle (and for values that are not
// userdata); a light userdata inside a live payload extent with `bytes` bytes of room. A full
// userdata raises "yoltlua_<fn>: not a raw pointer.\n", a pointer outside every live extent
// "yoltlua_<fn>: not inside a live event payload.\n", a read past its end
// "yoltlua_<fn>: read beyond the payload.\n".
const char* yapi_check_raw(lua_State* L, int index, const char* fn, size_t bytes);

// Pushes one payload field value by its type (the rules of payload_get_field); the number of
// values pushed.
int yapi_push_field(lua_State* L, int32_t type, void* field, const struct YPayloadField* sub);

// A priority: rounded to the nearest integer with halves to even, whatever the floating-point
// environment; NaN gives 0 and results beyond int32_t clamp to its ends.
int32_t yapi_priority(lua_State* L, int index);
// A flag: a boolean gives its truth; any other value is on when lua_tonumber's value
// truncates to nonzero (so 1 and "1" are on; 0, 0.5, NaN, nil and tables are off).
bool yapi_flag(lua_State* L, int index);
// A float by lua_tonumber's conversion, with finite doubles beyond the float range clamped
// to +-FLT_MAX (NaN and the infinities pass through for the engine's own rules).
inline float yapi_float(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  if (v > static_cast<double>(FLT_MAX) && v != HUGE_VAL) return FLT_MAX;
  if (v < -static_cast<double>(FLT_MAX) && v != -HUGE_VAL) return -FLT_MAX;
  return static_cast<float>(v);
}
