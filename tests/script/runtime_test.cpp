// The shipped script runtime (data/scripts) on the in-process host: modules, generator
// dispatch, finalisers, the driver rules of glbugs, the guard of ylua_protect and the demo boot.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "../../render/gl_init.h"
#include "graphnode.h"
#include "resnode.h"
#include "ycore.h"
#include "yeye.h"
#include "ylayer.h"
#include "ylogic.h"
#include "makegraph.h"
#include "script_fixture.h"
#include "ypayload.h"
#include "ytrigger.h"

namespace {

using yscript_test::ScriptTest;
using yscript_test::notes;

class RuntimeTest : public ScriptTest {
 protected:
  // The shipped scripts must be mounted before start(), because ylua_init runs during the
  // start-up. Modules that a test writes to dir_ later are looked up when they are included.
  void SetUp() override {
    ScriptTest::SetUp();
    mount(YOLT_SOURCE_DIR "/data/scripts");
    start();
  }
  void TearDown() override {
    ScriptTest::TearDown();
    graphnodeShutdown();
  }
  // Counts from the last log_.clear(). A test that never clears therefore also asserts that the
  // start-up raised nothing.
  int stops() const { return log_.count(" STOP."); }
};

TEST_F(RuntimeTest, InitDefinesTheContract) {
  // The three ylua members are the ones the host calls by name; DTC is the global it calls for
  // finalised objects.
  EXPECT_EQ(eval("return type(ylua.include_module) .. type(ylua.unref_module) .. "
                 "type(ylua.generator_invoker) .. type(DTC)"),
            "functionfunctionfunctionfunction");
  EXPECT_EQ(stops(), 0);
}

TEST_F(RuntimeTest, ModulesRunOnceAndShutDownAtTheLastRelease) {
  // The chunk gets its module name as its only argument, and the table it returns supplies the
  // shutdown function.
  dir_.write("counted.lua",
             "yolt.note('run ' .. tostring(...))\n"
             "return { shutdown = function() yolt.note('shutdown') end }");
  yscript_include_module("counted");
  // The second include only raises the count to 2. The first release brings it to 1 without a
  // note, and the second to 0, which runs shutdown.
  yscript_include_module("counted");
  EXPECT_EQ(notes(), std::vector<std::string>{"run counted"});
  yscript_unref_module("counted");
  EXPECT_EQ(notes().size(), 1u);
  yscript_unref_module("counted");
  yscript_unref_module("counted");  // one release too many: nothing
  EXPECT_EQ(notes(), (std::vector<std::string>{"run counted", "shutdown"}));
  EXPECT_EQ(stops(), 0);
}

TEST_F(RuntimeTest, MissingOrBrokenModuleIsOneLogLine) {
  dir_.write("broken.lua", "return = 1");
  log_.clear();
  yscript_include_module("absent");
  yscript_include_module("broken");
  EXPECT_EQ(exact("module 'absent' missing or does not compile (absent.lua, absent.luac)"), 1);
  EXPECT_EQ(exact("module 'broken' missing or does not compile (broken.lua, broken.luac)"), 1);
  EXPECT_EQ(stops(), 0);
  EXPECT_EQ(log_.count("Loading script 'absent"), 0);
}

TEST_F(RuntimeTest, IncludeCycleIsRefused) {
  // The module includes itself while its own chunk is still running, with nil as first argument
  // just as the host passes it.
  dir_.write("loop.lua", "yolt.note('loop') ylua.include_module(nil, 'loop') return {}");
  log_.clear();
  yscript_include_module("loop");
  EXPECT_EQ(notes(), std::vector<std::string>{"loop"});
  EXPECT_EQ(exact("module 'loop' is already being loaded; include cycle refused"), 1);
  // The refused inner include adds nothing to the count, so a single release is enough to shut the
  // module down.
  EXPECT_EQ(eval("return ylua.module_count('loop')"), "1");
}

TEST_F(RuntimeTest, RaisingModuleIsLoggedAndNotKept) {
  dir_.write("fails.lua", "error('module failed', 0)");
  log_.clear();
  yscript_include_module("fails");
  EXPECT_EQ(exact("(#1) / module failed STOP."), 1);
  // A count of 0 means that the failed include leaves no reference behind, so there is nothing to
  // release.
  EXPECT_EQ(eval("return ylua.module_count('fails')"), "0");
}

TEST_F(RuntimeTest, GeneratorDispatch) {
  graphnode* node = makegraphNopNode();
  set_handle("node", node);
  int key_storage = 0;
  // Only the address matters: it gives a pointer that no other key shares while the test runs.
  void* key = &key_storage;
  set_handle("key", key);
  EXPECT_EQ(yscript_invoke_generator(key, 1, nullptr), nullptr);  // unknown key
  // The null third parameter of the C call reaches Lua as the null handle, and the function gets
  // the key handle as its last argument, not key_object. The note records both comparisons.
  eval("local key_object = {}\n"
       "ylua.set_generator(key, key_object, function(mode, third, k)\n"
       "  yolt.note('mode ' .. mode .. ' ' .. tostring(third == yolt.get_null()) .. ' ' .. tostring(k == key))\n"
       "  return node end)");
  EXPECT_EQ(yscript_invoke_generator(key, 2, nullptr), node);
  EXPECT_EQ(yscript_invoke_generator(key, 1, nullptr), node);
  // Mode 0 still calls the generator and hands back its node, and only then is the entry dropped;
  // the next call finds no generator and gives null.
  EXPECT_EQ(yscript_invoke_generator(key, 0, nullptr), node);
  EXPECT_EQ(yscript_invoke_generator(key, 1, nullptr), nullptr);  // gone after mode 0
  EXPECT_EQ(notes(), (std::vector<std::string>{"mode 2 true true", "mode 1 true true",
                                               "mode 0 true true"}));
  EXPECT_EQ(stops(), 0);
  // A generator that gives something other than a live node gives none.
  eval("ylua.set_generator(key, {}, function() return 5 end)");
  EXPECT_EQ(yscript_invoke_generator(key, 1, nullptr), nullptr);
  // Gives up the test's own reference, after the last call in which a generator could return the
  // node.
  graphnodeUnref(node);
}

TEST_F(RuntimeTest, FinaliserDispatch) {
  // Both objects lose their only references in this chunk, so one collection finalises the two of
  // them. The raising one must not keep the other from its note, whichever comes first.
  eval("local o = ylua.new_finaliser(function(obj) yolt.note('finalised ' .. type(obj)) end)\n"
       "local p = ylua.new_finaliser(function() error('raising finaliser') end)\n"
       "o, p = nil, nil");
  log_.clear();
  yscript_collect_garbage();
  EXPECT_EQ(notes(), std::vector<std::string>{"finalised userdata"});
  // The shipped DTC catches the error and logs it under its own text, where the bare host would
  // write a STOP line.
  EXPECT_EQ(log_.count("finaliser failed: "), 1);
  EXPECT_EQ(stops(), 0);  // DTC does not raise
  // Held by a global, so no collection takes it before yscript_shutdown closes the state.
  eval("keep = ylua.new_finaliser(function() yolt.note('at close') end)");
  yscript_shutdown();
  EXPECT_EQ(notes().back(), "at close");
}

// The "GLst" record: four driver texts.
struct DriverTexts {
  const char* vendor;
  const char* renderer;
  const char* version;
  const char* extensions;
};

// Maps the field names that scripts ask for to the char pointers in DriverTexts. offsetof lets the
// members be reordered freely, but a new member stays invisible to scripts until it has an entry
// here, ahead of the end mark.
const YPayloadField kDriverFields[] = {
    {"vendor_string", YPT_TEXT, offsetof(DriverTexts, vendor), nullptr, 0, YPC_NONE, 0},
    {"renderer_string", YPT_TEXT, offsetof(DriverTexts, renderer), nullptr, 0, YPC_NONE, 0},
    {"version_string", YPT_TEXT, offsetof(DriverTexts, version), nullptr, 0, YPC_NONE, 0},
    {"extensions_string", YPT_TEXT, offsetof(DriverTexts, extensions), nullptr, 0, YPC_NONE, 0},
    YPAYLOAD_END,
};

// Record and payload live in this stack frame, so listeners may read them only during
// trigger_fire. Vendor, version and extensions stay the same in every call, which leaves the
// renderer as the only cause of a different result.
void fire_glst(const char* renderer) {
  DriverTexts t{"Mesa/X.org", renderer, "4.5 (Compatibility Profile) Mesa", "GL_ARB_multitexture"};
  YPayload p{&t, kDriverFields};
  gl_driver_bugs = 0;  // cleared before every "GLst"
  trigger_fire(ycore_app_trigger(), "GLst", &p);
}

TEST_F(RuntimeTest, GlbugsDeclaresNothingForSoftwareMesa) {
  yscript_include_module("glbugs");
  yscript_unref_module("glbugs");  // released at once, as the host does
  fire_glst("llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_EQ(gl_driver_bugs, 0u);
  fire_glst("softpipe");
  EXPECT_EQ(gl_driver_bugs, 0u);
  // The listener still runs after the release: a rule's renderer declares its flags through
  // the shipped gl_declare_bug.
  fire_glst("GDI Generic");
  EXPECT_EQ(gl_driver_bugs, 0x10u);
  EXPECT_EQ(stops(), 0);
}

TEST_F(RuntimeTest, GlbugsRules) {
  yscript_include_module("glbugs");
  yscript_unref_module("glbugs");
  // "Mesa Intel(R) UHD Graphics" shares its first word with the rule "Mesa GLX Indirect" and must
  // still give 0, so a rule has to match on more than "Mesa".
  struct Case {
    const char* renderer;
    uint32_t bits;
  } cases[] = {
      {"GDI Generic", 0x10u},
      {"Mesa GLX Indirect", 0x8u},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 0u},
      {"Mesa Intel(R) UHD Graphics", 0u},
      {"", 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer);
    fire_glst(c.renderer);
    // fire_glst clears the flags first, so each case shows its own bits only: 0x8 appears without
    // the 0x10 of the case before it.
    EXPECT_EQ(gl_driver_bugs, c.bits);
  }
  // Every rule of the table is one of the cases above.
  EXPECT_EQ(eval("local m = ylua.include_module(nil, 'glbugs') ylua.unref_module('glbugs')\n"
                 "local names = {} for i, r in ipairs(m.rules) do names[#names + 1] = r[1] end\n"
                 "return table.concat(names, '|')"),
            "GDI Generic|Mesa GLX Indirect");
  EXPECT_EQ(stops(), 0);
}

TEST_F(RuntimeTest, PostinitAndProtect) {
  log_.clear();
  // Load, run and clear go through one temporary slot for both chunks in turn. ylua_protect comes
  // second, since from then on the guarded globals can no longer be assigned.
  ASSERT_EQ(yscript_load("ylua_postinit", "_TMPCHUNKFUNC"), 1);
  EXPECT_EQ(yscript_run("_TMPCHUNKFUNC"), 1);
  yscript_clear("_TMPCHUNKFUNC");
  ASSERT_EQ(yscript_load("ylua_protect", "_TMPCHUNKFUNC"), 1);
  EXPECT_EQ(yscript_run("_TMPCHUNKFUNC"), 1);
  yscript_clear("_TMPCHUNKFUNC");
  EXPECT_EQ(stops(), 0);
  // pcall gives false for each of the four guarded names, and ylua is still a table afterwards. An
  // ordinary new global can still be created.
  EXPECT_EQ(eval("local r = {}\n"
                 "for _, n in ipairs({'ylua', 'yolt', 'script', 'DTC'}) do\n"
                 "  r[#r + 1] = tostring(pcall(function() _G[n] = 5 end)) end\n"
                 "free_global = 1\n"
                 "return table.concat(r, ',') .. ' ' .. type(ylua) .. ' ' .. free_global"),
            "false,false,false,false table 1");
  // The engine still finds everything through the guard.
  dir_.write("after.lua", "yolt.note('after protect') local d = ylua.new_finaliser(function() end)");
  yscript_include_module("after");
  EXPECT_EQ(notes(), std::vector<std::string>{"after protect"});
  // The guard stops `script` from being replaced but not from being filled: the host can still
  // store a function in a slot of it.
  EXPECT_EQ(yscript_load("after", "S"), 1);
  EXPECT_EQ(stops(), 0);
}

// Started by the built-in application, the demo sets up its camera and layers from script.
TEST_F(RuntimeTest, DemoBootStartsAndShutsDown) {
  ywindow_width = 640;
  ywindow_height = 480;
  layers_init();
  log_.clear();
  ASSERT_EQ(mainwork_init(), 1);  // includes "boot"
  EXPECT_EQ(eval("return ylua.module_count('boot')"), "1");
  EXPECT_EQ(log_.count("boot: running on Lua 5.1"), 1);
  const YEye* eye = logic_app_eye();
  EXPECT_FLOAT_EQ(eye->o.x, 0);
  EXPECT_FLOAT_EQ(eye->o.y, 8);
  EXPECT_FLOAT_EQ(eye->o.z, 24);
  EXPECT_FLOAT_EQ(eye->o.pitch, -0.32f);
  const YLayer* l0 = layer_get(0);
  EXPECT_EQ(l0->flags, LAYER3D_DEPTH_CLEAR | LAYER3D_SHADOWS | LAYER3D_COLOUR_CLEAR);
  EXPECT_FLOAT_EQ(l0->clear_b, 0.12f);
  const YLayer* l6 = layer_get(6);
  EXPECT_EQ(l6->flags, LAYER2D_ORTHO | LAYER2D_DEPTH_CLEAR);
  EXPECT_EQ(l6->enabled, 1);
  EXPECT_EQ(l6->right, 640);
  EXPECT_EQ(l6->bottom, 480);
  mainwork_shutdown();  // releases "boot"
  EXPECT_EQ(eval("return ylua.module_count('boot')"), "0");
  EXPECT_EQ(stops(), 0);
  layers_release();
  graphnodeDestroyPending();
  globalHandleClear();
  EXPECT_EQ(yscript_listener_records(), 0);
}

}  // namespace
