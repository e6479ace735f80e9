// The view family of `yolt` in-process, on the built-in application's layers and eye (no
// window, 640 x 480): layer setters read back from the records, refusals that leave every
// record unchanged, the getters' missing parts, the eye's values, key names, sleeping, the
// driver workaround word and engine information.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <vector>

#include "../../render/eye.h"
#include "../../render/gl_init.h"
#include "../script/script_fixture.h"
#include "graphnode.h"
#include "resnode.h"
#include "ycore.h"
#include "yeye.h"
#include "yflags.h"
#include "yhandles.h"
#include "yinput.h"
#include "ypayload.h"
#include "ylayer.h"
#include "ylogic.h"

namespace {

// Raw copies of the layer records and the application's eye, taken before a call and compared with
// the state after it.
struct Snapshot {
  YLayer layers[LAYER_COUNT];
  YEye eye;
};

// Brings up the built-in application without a window. Its raised and results are its own: results
// here takes a body with an explicit return and adds no count in front.
class ViewBindings : public yscript_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    dir_.write("ylua_init.lua", yscript_test::kModuleRunnerInit);
    dir_.write("boot.lua", "return {}\n");
    ycore_flags_reset();
    // The window size is part of the expected values: the pixel rays in EyeValues rely on the 4:3
    // shape, and EngineVariables reads the width back.
    ywindow_width = 640;
    ywindow_height = 480;
    layers_init();
    globalHandleClear();
    start();
    // A failed assertion in SetUp keeps the test body from running on an application that did not
    // start.
    ASSERT_EQ(mainwork_init(), 1);
    // Cleared after start-up, so bits that start-up may have set do not show in the tests.
    gl_driver_bugs = 0;
    // The eye belongs to the application, so its handle is published once mainwork_init has
    // succeeded. Scripts reach it as the global e.
    set_handle("e", logic_app_eye());
  }
  // The application stops before its layers are released. Pending graph nodes are destroyed after
  // that, and the handle table is cleared last of these, while the script fixture is still up.
  void TearDown() override {
    mainwork_shutdown();
    layers_release();
    graphnodeDestroyPending();
    globalHandleClear();
    ScriptTest::TearDown();
    // SleepAndHardexit installs a recorder, which must not stay in place for later tests.
    input_set_delay_fn(nullptr);
    ycore_flags_reset();
  }

  // memcpy brings padding bytes along with the fields, which matters because unchanged() compares
  // whole records with memcmp.
  static Snapshot snapshot() {
    Snapshot s;
    for (int32_t i = 0; i < LAYER_COUNT; ++i) memcpy(&s.layers[i], layer_get(i), sizeof(YLayer));
    memcpy(&s.eye, logic_app_eye(), sizeof(YEye));
    return s;
  }
  // Takes a fresh snapshot and compares it with the older one, so a changed field is caught even
  // if no test names it.
  static bool unchanged(const Snapshot& a) {
    const Snapshot b = snapshot();
    return memcmp(a.layers, b.layers, sizeof a.layers) == 0 &&
           memcmp(&a.eye, &b.eye, sizeof a.eye) == 0;
  }
  // The message a call raises ("no error" when it returns).
  std::string raised(const std::string& call) {
    // The text is placed inside a function body, so it may hold several statements, and values it
    // returns are dropped.
    return eval("local ok, e = pcall(function() " + call +
                " end) if ok then return 'no error' end return e");
  }
  // The results of a chunk body ending in a return, joined by commas (nils included).
  std::string results(const std::string& body) {
    // select('#') records how many values came back, so nils in the middle or at the end survive.
    // Each value then goes through tostring: a body returning 0 and 8 gives "0,8".
    return eval(
        "local function pack(...) return {n = select('#', ...), ...} end\n"
        "local r = pack((function() " +
        body +
        " end)())\n"
        "for i = 1, r.n do r[i] = tostring(r[i]) end return table.concat(r, ',', 1, r.n)");
  }
};

// One call on layer `index`, whose flags word starts at `before`; the word after, and the clear
// colour after (NaN: the colour as it was).
TEST_F(ViewBindings, SetterEffects) {
  // NaN marks a row that must leave the colour alone. Just the red value is tested for it, so a
  // row gives either three real numbers or three times this one.
  const float kept = NAN;
  // The flag bits depend on the layer's kind. On 3D layers 1 is depth clear, 2 shadows and 4
  // colour clear; on 2D layers 1 is depth clear and 2 colour clear; on post-processing layers 1 is
  // glow, 2 exposure, 4 noise and 8 the mouse cursor. Turning shadows off thus takes 7 to 5.
  // Switches follow Lua truth, so 0 and '' turn a flag on.
  const struct {
    // Layer numbers lose their fraction toward zero: 6.9 means layer 6 and -0.5 means layer 0.
    int32_t index, before;
    const char* call;
    int32_t after;
    // The colour setters replace the colour when three values are passed, with nil as 0. Without
    // them, no second argument or nil switches clearing on and false switches it off, and the
    // stored colour stays.
    float r, g, b;
  } rows[] = {
      {0, 3, "yolt.layer_3d_set_use_shadows(0, 0)", 3, kept, kept, kept},
      {0, 1, "yolt.layer_3d_set_use_shadows(0, 0)", 3, kept, kept, kept},  // 0 is true
      {0, 7, "yolt.layer_3d_set_use_shadows(0, nil)", 5, kept, kept, kept},
      {0, 7, "yolt.layer_3d_set_use_zclear(0, false)", 6, kept, kept, kept},
      {0, 3, "yolt.layer_3d_set_rgbclear(0)", 7, kept, kept, kept},
      {0, 3, "yolt.layer_3d_set_rgbclear(0, nil)", 7, kept, kept, kept},
      {0, 7, "yolt.layer_3d_set_rgbclear(0, false)", 3, kept, kept, kept},
      {0, 3, "yolt.layer_3d_set_rgbclear(0, 0.5, 0.25, 1)", 7, 0.5f, 0.25f, 1},
      {0, 3, "yolt.layer_3d_set_rgbclear(0, nil, nil, 1)", 7, 0, 0, 1},
      {0, 3, "yolt.layer_3d_set_rgbclear(-0.5, '0.5', 0, 0)", 7, 0.5f, 0, 0},
      {6, 4, "yolt.layer_2d_set_use_zclear(6, true)", 5, kept, kept, kept},
      {6, 4, "yolt.layer_2d_set_use_zclear(6.9, true)", 5, kept, kept, kept},
      {6, 4, "yolt.layer_2d_set_rgbclear(6, 1, 0, 0)", 6, 1, 0, 0},
      {6, 6, "yolt.layer_2d_set_rgbclear(6, false)", 4, kept, kept, kept},
      {5, 15, "yolt.layer_pp_set_use_glow(5, false)", 14, kept, kept, kept},
      {5, 15, "yolt.layer_pp_set_use_exposure(5, false)", 13, kept, kept, kept},
      {5, 15, "yolt.layer_pp_set_use_noise(5, false)", 11, kept, kept, kept},
      {5, 15, "yolt.layer_pp_set_use_mousecursor(5, false)", 7, kept, kept, kept},
      {5, 0, "yolt.layer_pp_set_use_noise(5, '')", 4, kept, kept, kept},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    YLayer* l = layer_get(row.index);
    l->flags = row.before;
    // A post-processing layer holds its flags twice, in the record and in its settings. Both start
    // from the same word here and both must carry the new one afterwards.
    if (l->kind == LAYER_POSTPROCESS) l->settings.flags = row.before;
    // The expected record begins as a copy of the real one, so the comparison also fails if a
    // setter touches a field the row does not mention.
    YLayer want = *l;
    want.flags = row.after;
    if (l->kind == LAYER_POSTPROCESS) want.settings.flags = row.after;
    if (!std::isnan(row.r)) {
      want.clear_r = row.r;
      want.clear_g = row.g;
      want.clear_b = row.b;
    }
    EXPECT_EQ(raised(row.call), "no error");
    EXPECT_EQ(memcmp(l, &want, sizeof want), 0) << "flags " << l->flags << " colour " << l->clear_r
                                                << "," << l->clear_g << "," << l->clear_b;
  }

  // After the layer number the values are left, right, top and bottom. The sixth argument is a
  // trailing nil, which this function ignores.
  EXPECT_EQ(raised("yolt.layer_2d_set_scale(6, 0, 100, 100, 0, nil)"), "no error");
  const YLayer* six = layer_get(6);
  EXPECT_EQ(six->left, 0);
  EXPECT_EQ(six->right, 100);
  EXPECT_EQ(six->top, 100);
  EXPECT_EQ(six->bottom, 0);

  EXPECT_EQ(raised("yolt.layer_pp_set_exposure(5, 3) yolt.layer_pp_set_glowsize(5, 2)"),
            "no error");
  // The single exposure value of 3 must reach all three colour channels.
  const YPostProcess& pp = layer_get(5)->settings;
  EXPECT_EQ(pp.exposure_r, 3);
  EXPECT_EQ(pp.exposure_g, 3);
  EXPECT_EQ(pp.exposure_b, 3);
  EXPECT_EQ(pp.glow_size, 2);

  EXPECT_EQ(results("yolt.layer_set_enabled(2, 1) return yolt.layer_get_enabled(2)"), "true");
  EXPECT_EQ(layer_get(2)->enabled, 1);
  EXPECT_EQ(results("yolt.layer_set_enabled(2, false) return yolt.layer_get_enabled(2)"), "false");
  EXPECT_EQ(layer_get(2)->enabled, 0);
  EXPECT_EQ(results("return yolt.layer_get_enabled(nil)"), "true");  // nil is layer 0
}

// Every refused call raises its exact text and leaves the layers and the eye byte-identical.
TEST_F(ViewBindings, RefusalsChangeNothing) {
  // A well-formed eye that is not one the engine knows. It must be refused by its address, since
  // its contents give no reason to.
  YEye stack_eye;
  eye_init(&stack_eye);
  set_handle("stack_eye", &stack_eye);
  // A live engine object of another type, for calls that expect an eye.
  set_handle("node", layer3d_graph(0));
  // Kept in a global so that it stays alive through the loop; the last line of the test releases
  // it.
  ASSERT_EQ(eval("listener = yolt.new_listener(print) return 1"), "1");

  std::vector<std::pair<std::string, std::string>> rows;
  // Builds the common message shape, so E("sleep", "x") would give "yoltlua_sleep: x." and a
  // newline. Texts that differ from this shape are spelled out in the rows.
  auto E = [](const std::string& fn, const std::string& reason) {
    return "yoltlua_" + fn + ": " + reason + ".\n";
  };
  // Layer numbers, through every layer-taking function with otherwise valid arguments.
  const std::pair<const char*, const char*> layer_fns[] = {
      {"layer_get_enabled", ""},
      {"layer_get_graph", ""},
      {"layer_get_sim", ""},
      {"layer_get_world", ""},
      {"layer_get_eye", ""},
      {"layer_set_enabled", ", true"},
      {"layer_3d_set_use_shadows", ", true"},
      {"layer_3d_set_use_zclear", ", true"},
      {"layer_3d_set_rgbclear", ""},
      {"layer_2d_set_use_zclear", ", true"},
      {"layer_2d_set_rgbclear", ", 1, 1, 1"},
      {"layer_2d_set_scale", ", 0, 1, 1, 0"},
      {"layer_pp_set_glowsize", ", 1"},
      {"layer_pp_set_exposure", ", 1"},
      {"layer_pp_set_use_mousecursor", ", true"},
      {"layer_pp_set_use_noise", ", true"},
      {"layer_pp_set_use_glow", ", true"},
      {"layer_pp_set_use_exposure", ", true"},
  };
  // Combines 18 functions with 7 bad numbers into 126 rows. -1 is outside the range, whereas -0.5
  // is accepted elsewhere because it becomes 0.
  for (const auto& f : layer_fns) {
    for (const char* n : {"9", "-1", "1e300", "-1e300", "0/0", "math.huge", "-math.huge"}) {
      rows.push_back({std::string("yolt.") + f.first + "(" + n + f.second + ")",
                      E(f.first, "layer number outside 0 to 8")});
    }
  }
  // A value of 1e39 is finite in Lua but exceeds what a float can hold, so it is reported as not
  // finite; 1e31 fits a float and fails the range check instead. Argument counts differ too: the
  // noise setter does not count a trailing nil and finds too few arguments, while sleep and
  // gl_declare_bug do count it and find too many.
  const std::vector<std::pair<std::string, std::string>> fixed = {
      // kinds
      {"yolt.layer_3d_set_use_shadows(6, true)", E("layer_3d_set_use_shadows", "not a 3D layer")},
      {"yolt.layer_3d_set_rgbclear(1)", E("layer_3d_set_rgbclear", "not a 3D layer")},
      {"yolt.layer_2d_set_scale(5, 0, 100, 100, 0)", E("layer_2d_set_scale", "not a 2D layer")},
      {"yolt.layer_2d_set_rgbclear(0)", E("layer_2d_set_rgbclear", "not a 2D layer")},
      {"yolt.layer_pp_set_use_noise(0, true)",
       E("layer_pp_set_use_noise", "not a post-processing layer")},
      {"yolt.layer_pp_set_exposure(1, 1)",
       E("layer_pp_set_exposure", "not a post-processing layer")},
      {"yolt.layer_get_graph(5)",
       "yoltlua_layer_get_graph: called for a layer type that doesn't have a graph.\n"},
      {"yolt.layer_get_world(1)",
       "yoltlua_layer_get_world: called for a layer type that doesn't have a physicsworld.\n"},
      {"yolt.layer_get_eye(6)",
       "yoltlua_layer_get_eye: called for a layer type that doesn't have an eye.\n"},
      {"yolt.layer_get_sim(8)",
       "yoltlua_layer_get_sim: called for a layer type that doesn't have a physicsworld.\n"},
      // values
      {"yolt.layer_pp_set_exposure(5, 0/0)", E("layer_pp_set_exposure", "value is not finite")},
      {"yolt.layer_pp_set_exposure(5, math.huge)",
       E("layer_pp_set_exposure", "value is not finite")},
      {"yolt.layer_pp_set_exposure(5, 1e31)", E("layer_pp_set_exposure", "value out of range")},
      {"yolt.layer_pp_set_glowsize(5, 1e7)", E("layer_pp_set_glowsize", "value out of range")},
      {"yolt.layer_pp_set_glowsize(5, 0/0)", E("layer_pp_set_glowsize", "value is not finite")},
      {"yolt.layer_2d_set_scale(6, 0/0, 1, 1, 0)", E("layer_2d_set_scale", "value is not finite")},
      {"yolt.layer_2d_set_scale(6, 0, 1, 1, 1e39)", E("layer_2d_set_scale", "value is not finite")},
      {"yolt.set_eye_pos(e, 0/0, 0, 0)", E("set_eye_pos", "value is not finite")},
      {"yolt.set_eye_pos(e, 1, 2, -math.huge)", E("set_eye_pos", "value is not finite")},
      {"yolt.set_eye_rot(e, 0, math.huge, 0)", E("set_eye_rot", "value is not finite")},
      {"yolt.set_eye_fov(e, 1e39)", E("set_eye_fov", "value is not finite")},
      // counts that trailing nils do not rescue
      {"yolt.layer_pp_set_use_noise(5, nil)", "function expects 2 parameters\n"},
      {"yolt.get_eye_pos(nil)", "function expects 1 parameter\n"},
      {"yolt.layer_2d_set_scale(6, 0)", "function expects 2/5 parameters\n"},
      {"yolt.layer_3d_set_rgbclear(0, 1, 1)", "function expects 1/2/4 parameters\n"},
      {"yolt.layer_get_number_min_and_max(nil)", "function expects no parameters\n"},
      {"yolt.gl_declare_bug()", "function expects exactly 1 parameter\n"},
      {"yolt.gl_declare_bug('GL_DRIVER_SOFTRENDER', nil)",
       "function expects exactly 1 parameter\n"},
      {"yolt.get_engine_var('YOLT_VAR_I_LAYER_MAX', nil)",
       "function expects exactly 1 parameter\n"},
      {"yolt.sleep(0.1, nil)", "function expects 1 parameter\n"},
      // key names
      {"yolt.userdata_to_keystring(yolt.get_null())",
       E("userdata_to_keystring", "pointer was NULL")},
      {"yolt.userdata_to_keystring(0)", E("userdata_to_keystring", "pointer was NULL")},
      {"yolt.userdata_to_keystring(e, nil)", "function expects 1 or 2 parameters\n"},
      {"yolt.userdata_to_keystring(yolt.dtud())", E("userdata_to_keystring", "not a raw pointer")},
      {"yolt.userdata_to_keystring(listener)", E("userdata_to_keystring", "not a raw pointer")},
  };
  rows.insert(rows.end(), fixed.begin(), fixed.end());
  // The nine eye functions: null-like values, then addresses that are not live eyes.
  const struct {
    const char *fn, *args, *null_text;
  } eye_fns[] = {
      {"get_eye_rot", "", "yoltlua_get_eye_rot: eye is NULL.\n"},
      {"get_eye_pos", "", "yoltlua_get_eye_pos: eye is NULL.\n"},
      {"get_eye_fwd", "", "yoltlua_get_eye_fwd: eye is NULL.\n"},
      {"get_eye_up", "", "yoltlua_get_eye_up: eye is NULL.\n"},
      {"set_eye_fov", ", 1", "yoltlua_set_eye_fov: eye is NULL.\n"},
      {"set_eye_pos", ", 1, 2, 3", "yoltlua_set_eye_pos: eye is NULL.\n"},
      {"set_eye_rot", ", 1, 2, 3", "yoltlua_set_eye_rot: eye is NULL.\n"},
      {"eye_pixel_to_world", ", 1, 2", "eye is NULL.\n"},
      {"eye_xyz_to_world", ", 1, 2, 3", "eye is NULL.\n"},
  };
  for (const auto& f : eye_fns) {
    // Values that yield no pointer, such as 0, text or true, are treated the same as a null
    // pointer.
    for (const char* v : {"yolt.get_null()", "0", "'x'", "true"})
      rows.push_back({std::string("yolt.") + f.fn + "(" + v + f.args + ")", f.null_text});
    // Each of these yields a real address, so the refusal has to come from checking which eyes are
    // live.
    for (const char* v : {"stack_eye", "node", "listener", "yolt.get_app_trigger()"})
      rows.push_back({std::string("yolt.") + f.fn + "(" + v + f.args + ")", E(f.fn, "not an eye")});
  }

  // The driver word is not part of a snapshot, so it is cleared here and checked once after the
  // loop.
  gl_driver_bugs = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    // Taken anew for each row, so a change is reported against the call that made it.
    const Snapshot before = snapshot();
    EXPECT_EQ(raised(row.first), row.second);
    EXPECT_TRUE(unchanged(before));
  }
  EXPECT_EQ(gl_driver_bugs, 0u);
  EXPECT_EQ(eval("yolt.listener_gc(listener) return 1"), "1");
}

// The parts a getter finds missing, on bare layers made here (no script can remove a part).
TEST_F(ViewBindings, GettersOnMissingParts) {
  // Setting the kind creates none of the parts that kind can have, which leaves layers whose
  // graph, world and eye are null.
  layer_set_kind(1, LAYER_3D);
  layer_set_kind(7, LAYER_2D);
  layer_set_kind(8, LAYER_POSTPROCESS);
  // The messages separate a part that this kind of layer can have but lacks from one that it does
  // not support. A 2D layer may have a graph and a world but no eye; a post-processing layer may
  // have an eye but no graph.
  const struct {
    const char* call;
    const char* text;
  } rows[] = {
      {"yolt.layer_get_graph(1)", "yoltlua_layer_get_graph layer's graph is NULL.\n"},
      {"yolt.layer_get_world(1)", "yoltlua_layer_get_world: layer's physicsworld is NULL.\n"},
      {"yolt.layer_get_sim(1)", "yoltlua_layer_get_sim: layer's physicsworld is NULL.\n"},
      {"yolt.layer_get_eye(1)", "yoltlua_layer_get_eye: layer's eye is NULL.\n"},
      {"yolt.layer_get_graph(7)", "yoltlua_layer_get_graph layer's graph is NULL.\n"},
      {"yolt.layer_get_world(7)", "yoltlua_layer_get_world: layer's physicsworld is NULL.\n"},
      {"yolt.layer_get_sim(7)", "yoltlua_layer_get_sim: layer's physicsworld is NULL.\n"},
      {"yolt.layer_get_eye(7)",
       "yoltlua_layer_get_eye: called for a layer type that doesn't have an eye.\n"},
      {"yolt.layer_get_eye(8)", "yoltlua_layer_get_eye: layer's eye is NULL.\n"},
      {"yolt.layer_get_graph(8)",
       "yoltlua_layer_get_graph: called for a layer type that doesn't have a graph.\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(raised(row.call), row.text) << row.call;
  // What the built-in layers hold, as light userdata of the records' own pointers.
  lua_getglobal(L, "yolt");
  // Layers 0 and 5 must return the same pointer, because the 3D layer and the post-processing
  // layer both use the application's eye.
  for (const auto& [fn, index, want] :
       {std::tuple<const char*, int, void*>{"layer_get_graph", 0, layer3d_graph(0)},
        {"layer_get_graph", 6, layer2d_graph(6)},
        {"layer_get_eye", 0, logic_app_eye()},
        {"layer_get_eye", 5, logic_app_eye()}}) {
    lua_getfield(L, -1, fn);
    lua_pushnumber(L, index);
    lua_call(L, 1, 1);
    // A light userdata is a plain pointer without ownership, so a script that drops it does not
    // free the engine's object.
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA) << fn << index;
    EXPECT_EQ(lua_touserdata(L, -1), want) << fn << index;
    // Removing the result puts the yolt table back on top, where the next lua_getfield expects it.
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  EXPECT_EQ(results("return yolt.layer_get_number_min_and_max()"), "0,8");
}

TEST_F(ViewBindings, EyeValues) {
  // Runs the set-up and the call as one chunk and compares three results within 1e-5. The eye is
  // shared and not reset between calls, so a rotation set by one call still holds for the next. An
  // assertion in here leaves just the lambda, and the test goes on with the following case.
  auto near3 = [&](const std::string& setup, const std::string& call, float x, float y, float z) {
    SCOPED_TRACE(setup + " / " + call);
    // Results are indexed from this mark, so the check works whatever is already on the stack.
    const int top = lua_gettop(L);
    const std::string code = setup + " return " + call;
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=eye"), 0);
    ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_gettop(L) - top, 3);
    EXPECT_NEAR(lua_tonumber(L, top + 1), x, 1e-5);
    EXPECT_NEAR(lua_tonumber(L, top + 2), y, 1e-5);
    EXPECT_NEAR(lua_tonumber(L, top + 3), z, 1e-5);
    lua_settop(L, top);
  };
  const std::string P = "local Y = yolt ";
  // The first two checks read the eye as the application set it up, so they must come before any
  // setter runs.
  near3(P, "Y.get_eye_pos(e)", 4.157644f, 32.191128f, 20.616026f);
  near3(P, "Y.get_eye_rot(e)", 0.20158553f, -0.6856814f, 1.3060273f);
  near3(P + "Y.set_eye_rot(e, 7, -1, 100)", "Y.get_eye_rot(e)", 7, -1, 100);
  const std::string half_pi = "1.5707963267948966";
  // A quarter turn in the third angle points the eye along +x and leaves up at +y, which the next
  // line reads from the same rotation.
  near3(P + "Y.set_eye_rot(e, 0, 0, " + half_pi + ")", "Y.get_eye_fwd(e)", 1, 0, 0);
  near3(P, "Y.get_eye_up(e)", 0, 1, 0);
  // A quarter turn in the first angle is a roll: forward stays at +z while up swings from +y to
  // -x.
  near3(P + "Y.set_eye_rot(e, " + half_pi + ", 0, 0)", "Y.get_eye_fwd(e)", 0, 0, 1);
  near3(P, "Y.get_eye_up(e)", -1, 0, 0);
  near3(P + "Y.set_eye_rot(e, 0, " + half_pi + ", " + half_pi + ")", "Y.get_eye_fwd(e)", 0, -1, 0);
  near3(P, "Y.get_eye_up(e)", 1, 0, 0);
  const std::string moved =
      P + "Y.set_eye_pos(e, 1, 2, 3) Y.set_eye_rot(e, 0, 0, " + half_pi + ") ";
  // Local -z lies opposite to forward. With forward at +x, the point is one unit back from (1, 2,
  // 3), giving (0, 2, 3).
  near3(moved, "Y.eye_xyz_to_world(e, 0, 0, -1)", 0, 2, 3);
  // Under this rotation local +x becomes world -z, so z drops from 3 to 2.
  near3(moved, "Y.eye_xyz_to_world(e, 1, 0, 0)", 1, 2, 2);
  // With the unrotated eye this pixel is (-4/3, -1, -1). Here local -z moves x from 1 to 0, local
  // -1 in y gives 1, and local -4/3 in x gives z = 3 + 4/3 = 13/3.
  near3(moved + "Y.set_eye_fov(e, " + half_pi + ")", "Y.eye_pixel_to_world(e, 0, 0)", 0, 1,
        13.0f / 3);
  const std::string origin =
      P + "Y.set_eye_pos(e, 0, 0, 0) Y.set_eye_rot(e, 0, 0, 0) Y.set_eye_fov(e, " + half_pi + ") ";
  // Pixels are mapped over width - 1 and height - 1, so the centre is 319.5, 239.5 and the corners
  // 0, 0 and 639, 479 land exactly on the edges.
  near3(origin, "Y.eye_pixel_to_world(e, 319.5, 239.5)", 0, 0, -1);
  // A field of view of a quarter turn has a half-angle tangent of 1, so y reaches -1 at the edge
  // and x reaches -4/3 through the 640 to 480 ratio.
  near3(origin, "Y.eye_pixel_to_world(e, 0, 0)", -4.0f / 3, -1, -1);
  // A nil depth gives the same default of -1 as leaving it out.
  near3(origin, "Y.eye_pixel_to_world(e, 0, 0, nil)", -4.0f / 3, -1, -1);
  // The depth replaces the local z value alone: x and y are 4/3 and 1, not twice that.
  near3(origin, "Y.eye_pixel_to_world(e, 639, 479, -2)", 4.0f / 3, 1, -2);
  // A fov of 0 unprojects every pixel to the point one unit behind the view: p - forward.
  near3(moved + "Y.set_eye_fov(e, 0)", "Y.eye_pixel_to_world(e, 0, 0)", 0, 2, 3);
  // Zero is stored as given and is not raised to some smallest angle.
  EXPECT_EQ(logic_app_eye()->fov, 0);
}

TEST_F(ViewBindings, KeyNames) {
  // 299 is an unnamed code within the range, and 357 comes directly after the last named one.
  // Both, like negative codes and the int32 limits, must give UNKNOWN and not read past the name
  // table.
  const struct {
    int32_t code;
    const char* name;
  } rows[] = {
      {0, "FIRST"},           {97, "a"},
      {326, "MOUSE4"},        {356, "KEYFOCUS_STATE"},
      {8, "BACKSPACE"},       {299, "UNKNOWN"},
      {357, "UNKNOWN"},       {-1, "UNKNOWN"},
      {INT32_MIN, "UNKNOWN"}, {INT32_MAX, "UNKNOWN"},
  };
  // Sixteen bytes leave room for a four-byte code at the largest offset, 3.
  alignas(8) unsigned char cells[16] = {};
  for (const auto& row : rows) {
    for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {  // aligned and misaligned
      // memcpy is needed because an int32_t may not be stored directly at a misaligned address.
      memcpy(cells + offset, &row.code, sizeof row.code);
      set_handle("p", cells + offset);
      // The payload counts as live for the lifetime of this object, which ends with each pass of
      // the loop. The script call must therefore happen inside the same scope.
      YLivePayload live(cells + offset, sizeof row.code);  // as during its key event
      EXPECT_EQ(eval("return yolt.userdata_to_keystring(p)"), row.name)
          << row.code << "+" << offset;
    }
  }
  // Every code the engine names comes back from the script under the same name.
  int32_t code = 0;
  // p points at the loop variable itself, so the script sees each new code without the handle
  // being set again.
  set_handle("p", &code);
  {
    YLivePayload live(&code, sizeof code);
    // Runs two codes past either end of the named range, 0 to 356.
    for (code = -2; code <= 358; ++code)
      ASSERT_EQ(eval("return yolt.userdata_to_keystring(p)"), input_key_name(code)) << code;
  }
  // Only the four bytes of a live payload are read.
  EXPECT_EQ(raised("yolt.userdata_to_keystring(p)"),
            "yoltlua_userdata_to_keystring: not inside a live event payload.\n");
  // The address is live but covers two of the four bytes a key code needs, which gives a different
  // refusal from an address outside any payload.
  YLivePayload two(cells, 2);
  set_handle("p", cells);
  EXPECT_EQ(raised("yolt.userdata_to_keystring(p)"),
            "yoltlua_userdata_to_keystring: read beyond the payload.\n");
}

// Global because the delay hook is a plain function pointer, and a lambda with captures could not
// be converted to one.
std::vector<uint32_t> g_delays;

TEST_F(ViewBindings, SleepAndHardexit) {
  g_delays.clear();
  input_set_delay_fn([](uint32_t ms) { g_delays.push_back(ms); });
  EXPECT_EQ(results("return select('#', yolt.sleep(0.2))"), "0");
  // Negative numbers and NaN wait 0 ms. A fraction of a millisecond is rounded up, so 0.0011 s
  // asks for 2 ms, and the text '0.5' is accepted as 500 ms.
  for (const char* s : {"-1", "0/0", "-math.huge", "0.0011", "'0.5'"})
    EXPECT_EQ(raised(std::string("yolt.sleep(") + s + ")"), "no error") << s;
  // The first entry comes from the 0.2 s call above, the other five from the loop in order.
  EXPECT_EQ(g_delays, (std::vector<uint32_t>{200, 0, 0, 0, 2, 500}));
  const Snapshot before = snapshot();
  // The call takes any arguments, returns nothing and comes back to the script; the layers and the
  // eye must be unchanged afterwards.
  for (const char* args : {"", "1", "nil", "1, 2, 3", "'x', {}, true, nil, 5"})
    EXPECT_EQ(results(std::string("return select('#', yolt.hardexit(") + args + "))"), "0") << args;
  EXPECT_TRUE(unchanged(before));
}

// Each name alone sets exactly its bit; names OR together; nothing else sets a bit.
TEST_F(ViewBindings, DeclaredDriverBugs) {
  for (int bit = 0; bit < GL_DRIVER_BIT_COUNT; ++bit) {
    // Names add to the word, so it has to start from zero for a single bit to be visible.
    gl_driver_bugs = 0;
    EXPECT_EQ(raised(std::string("yolt.gl_declare_bug('") + gl_driver_bug_name(bit) + "')"),
              "no error");
    EXPECT_EQ(gl_driver_bugs, 1u << bit) << gl_driver_bug_name(bit);
  }
  gl_driver_bugs = 0;
  EXPECT_EQ(raised("yolt.gl_declare_bug('GL_DRIVER_SOFTRENDER') "
                   "yolt.gl_declare_bug('GL_DRIVER_BROKEN_WINDOWED')"
                   " yolt.gl_declare_bug('GL_DRIVER_SOFTRENDER')"),
            "no error");
  // 0x80010 is bit 4 together with bit 19. The repeated name adds nothing, as its bit is already
  // set.
  EXPECT_EQ(gl_driver_bugs, 0x80010u);
  gl_driver_bugs = 0;
  // Names must match in full, including case and length, so a trailing space or a zero byte after
  // the name makes it unknown. The number 16 equals bit 4 but is not taken as a bit value. Unknown
  // names are ignored without an error.
  EXPECT_EQ(
      raised(
          "for _, v in ipairs({'gl_driver_softrender', 'GL_DRIVER_SOFTRENDER ', 'GL_DRIVER_SOFT',\n"
          "  'GL_DRIVER_SOFTRENDER\\0', '\\0GL_DRIVER_SOFTRENDER', 16, {}, true, '', "
          "yolt.get_null()}) do\n"
          "  yolt.gl_declare_bug(v) end"),
      "no error");
  EXPECT_EQ(gl_driver_bugs, 0u);
}

TEST_F(ViewBindings, EngineVariables) {
  // Indices 0 to 10 are texts and 21 to 24 are whole numbers, which decides the engine function
  // used for the expected value.
  const struct {
    const char* name;
    int index;
  } rows[] = {
      {"YOLT_VAR_S_PLATFORM_NAME", 0},        {"YOLT_VAR_S_PLATFORM_VERSION", 1},
      {"YOLT_VAR_S_PLATFORM_LONGVERSION", 2}, {"YOLT_VAR_S_PHYSICS_DRIVER_NAME", 3},
      {"YOLT_VAR_S_GRAPHICS_DRIVER_NAME", 4}, {"YOLT_VAR_S_GRAPHICS_RENDERER_NAME", 5},
      {"YOLT_VAR_S_SCRIPT_ENGINE_NAME", 6},   {"YOLT_VAR_S_SCRIPT_ENGINE_VERSION", 7},
      {"YOLT_VAR_S_LOCALE_LANG", 8},          {"YOLT_VAR_S_LOCALE_COUNTRY", 9},
      {"YOLT_VAR_S_LOCALE_VARIANT", 10},      {"YOLT_VAR_I_WINDOW_WIDTH", 21},
      {"YOLT_VAR_I_WINDOW_HEIGHT", 22},       {"YOLT_VAR_I_LAYER_MAX", 23},
      {"YOLT_VAR_I_LOCALE_CONFIDENCE", 24},
  };
  for (const auto& row : rows) {
    std::string want;
    if (row.index <= 10) {
      const char* s = ycore_info_string(row.index);
      // A null string from the engine must reach the script as nil, which results() shows as
      // "nil".
      want = s ? s : "nil";
    } else {
      want = std::to_string(ycore_info_int(row.index));
    }
    EXPECT_EQ(results(std::string("return yolt.get_engine_var('") + row.name + "')"), want)
        << row.name;
  }
  // The loop above compares the script with the engine's own getters; a literal value also catches
  // both being wrong together.
  EXPECT_EQ(results("return yolt.get_engine_var('YOLT_VAR_S_SCRIPT_ENGINE_VERSION')"), "Lua 5.1.5");
  EXPECT_EQ(results("return yolt.get_engine_var('YOLT_VAR_S_PHYSICS_DRIVER_NAME')"),
            "##PHYSICS_BACKEND##");
  // The layer maximum is the highest layer number, 8, and not the number of layers.
  EXPECT_EQ(results("return yolt.get_engine_var('YOLT_VAR_I_WINDOW_WIDTH'), "
                    "yolt.get_engine_var('YOLT_VAR_I_LAYER_MAX')"),
            "640,8");
  // Junk gives exactly one nil.
  EXPECT_EQ(
      eval("local out = {}\n"
           "for _, v in ipairs({'', 'yolt_var_i_layer_max', 'YOLT_VAR_I_LAYER_MAX ', "
           "'YOLT_VAR_I_LAYER_MAX\\0',\n"
           "  0, {}, true, yolt.get_null(), 'YOLT_VAR_S_PRODUCT_NAME'}) do\n"
           "  local n = select('#', yolt.get_engine_var(v))\n"
           "  if n ~= 1 or yolt.get_engine_var(v) ~= nil then out[#out + 1] = tostring(v) end\n"
           "end return table.concat(out, ',')"),
      "");
}

}  // namespace
