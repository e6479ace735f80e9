// Service bindings: the log family (scripts' own log lines, level tests and the level names).
#include <cmath>
#include <cstdint>

#include "bindings.h"
#include "ylog.h"
#include "yscript_api.h"

namespace {

// A level as the log family takes it: truncated toward zero and kept modulo 2^32 (so -1 is
// every bit); NaN and the infinities give 0.
uint32_t level_bits(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  if (!std::isfinite(v)) return 0;
  double t = std::fmod(std::trunc(v), 4294967296.0);
  if (t < 0) t += 4294967296.0;
  return static_cast<uint32_t>(t);
}

// Levels 0 to 7 (VDEBUG, DEBUG, WARNING and their mixtures) are not passed on.
bool passes(uint32_t level) { return level > 7; }

int yoltlua_ylog_get_logclasses(lua_State* L) {
  if (yapi_count_raw(L) != 0) yapi_error(L, "function expects no parameters\n");
  static const struct {
    const char* name;
    int32_t bit;
  } kClasses[] = {
      {"VDEBUG", YLOG_VDEBUG},        {"DEBUG", YLOG_DEBUG},         {"WARNING", YLOG_WARNING},
      {"ERROR", YLOG_ERROR},          {"VERBOSE", YLOG_VERBOSE},     {"USERWARNING", YLOG_USERWARNING},
      {"USERERROR", YLOG_USERERROR},  {"ALWAYS", YLOG_ALWAYS},       {"YDEBUG", YLOG_DEBUG},
      {"YWARNING", YLOG_WARNING},     {"YERROR", YLOG_ERROR},        {"YVERBOSE", YLOG_VERBOSE},
      {"YALWAYS", YLOG_ALWAYS},       {"YVDEBUG", YLOG_VDEBUG},      {"YRAREWARNING", YLOG_RAREWARNING},
  };
  constexpr int kCount = static_cast<int>(sizeof kClasses / sizeof kClasses[0]);
  if (!lua_checkstack(L, 2 * kCount)) yapi_refuse(L, "ylog_get_logclasses", "out of stack");
  for (const auto& c : kClasses) {
    lua_pushstring(L, c.name);
    lua_pushnumber(L, c.bit);
  }
  return 2 * kCount;
}

int yoltlua_ylog_ylog(lua_State* L) {
  if (yapi_count_raw(L) != 2) yapi_error(L, "function expects 2 parameters\n");
  const uint32_t level = level_bits(L, 1);
  const char* text = yapi_check_text(L, 2, "ylog_ylog");
  // Whole, never as a format: the text may hold any '%'.
  if (passes(level)) ylog_text("ylua", static_cast<int32_t>(level), "(script)", text);
  return 0;
}

int yoltlua_ylog_level_possible(lua_State* L) {
  if (yapi_count_raw(L) != 1) yapi_error(L, "function expects 1 parameter\n");
  if (!passes(level_bits(L, 1))) return 0;
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

const luaL_Reg yoltlua_log_rows[] = {
    {"ylog_get_logclasses", yoltlua_ylog_get_logclasses},
    {"ylog_ylog", yoltlua_ylog_ylog},
    {"ylog_level_possible", yoltlua_ylog_level_possible},
    {nullptr, nullptr},
};
