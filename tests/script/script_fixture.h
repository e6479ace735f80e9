// The in-process script-host fixture: a log capture, the archive file system over a temporary
// folder (plus optional further mounts), a few test-only rows in `yolt`, and the interpreter.
#pragma once
#include <gtest/gtest.h>
#include <physfs.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "ycore.h"
#include "ylog.h"
#include "yscript.h"
#include "ytest_support.h"

namespace yscript_test {

// What scripts handed to yolt.note, in order.
inline std::vector<std::string>& notes() {
  static std::vector<std::string> v;
  return v;
}

inline int note_row(lua_State* L) {
  const char* s = lua_tostring(L, 1);
  notes().push_back(s ? s : "(nil)");
  return 0;
}

inline const luaL_Reg kTestRows[] = {
    {"note", note_row},
    {nullptr, nullptr},
};

// A ylua_init whose module calls run the module's chunk and release nothing: enough for the
// built-in application to include its boot module.
inline const char* const kModuleRunnerInit = R"(
ylua = {}
function ylua.include_module(_, name)
  if yolt.script_load(name, "_M") then
    local f = script["_M"]
    script["_M"] = nil
    f(name)
  end
end
function ylua.unref_module() end
function ylua.generator_invoker() return nil end
)";

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notes().clear();
    ycore_init(0, nullptr);
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    ASSERT_NE(PHYSFS_mount(dir_.path().c_str(), nullptr, 1), 0);
    yscript_set_extra_rows(kTestRows);
  }

  void TearDown() override {
    yscript_shutdown();
    yscript_set_extra_rows(nullptr);
    PHYSFS_deinit();
  }

  // Adds a mount after the temporary folder (later mounts lose to earlier ones).
  void mount(const std::string& dir) { ASSERT_NE(PHYSFS_mount(dir.c_str(), nullptr, 1), 0); }

  void start() {
    ASSERT_EQ(yscript_init("script"), 1);
    L = yscript_state();
    ASSERT_NE(L, nullptr);
  }

  // Runs the code as a chunk and returns its first result as text ("nil", "true", ...), or
  // "ERR: " and the message.
  std::string eval(const std::string& code) {
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      const char* m = lua_tostring(L, -1);
      out = std::string("ERR: ") + (m ? m : "(no message)");
    } else {
      lua_getglobal(L, "tostring");
      lua_pushvalue(L, -2);
      lua_call(L, 1, 1);
      out = lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return out;
  }

  // The message a call raises ("no error" when it returns).
  std::string raised(const std::string& call) {
    return eval("local ok, e = pcall(function() " + call +
                " end) if ok then return 'no error' end return e");
  }
  // What a call returns: "#<count>", then each value through tostring, comma-separated.
  std::string results(const std::string& call) {
    return eval("local function pack(...) return {n = select('#', ...), ...} end local r = pack(" +
                call +
                ") local s = '#' .. r.n for i = 1, r.n do s = s .. ',' .. tostring(r[i]) end "
                "return s");
  }

  void set_handle(const char* name, void* p) {
    lua_pushlightuserdata(L, p);
    lua_setglobal(L, name);
  }

  // Captured lines whose message is exactly the text.
  int exact(const std::string& text) const {
    int n = 0;
    for (const ytest::LogLine& l : log_.lines()) n += l.message == text;
    return n;
  }

  ytest::TempDir dir_;
  ytest::LogCapture log_;
  lua_State* L = nullptr;
};

}  // namespace yscript_test
