// The built-in application in-process: the layers, eye and "sector0" it sets up, the boot
// module it includes (by default or by the s= flag) and releases, and a boot script that
// listens to the layer events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <lua.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "../render/eye.h"
#include "../render/gl_state.h"
#include "../physics/physicstest.h"
#include "fakegl.h"
#include "graphnode.h"
#include "resnode.h"
#include "ycore.h"
#include "yeye.h"
#include "yflags.h"
#include "yhandles.h"
#include "ylayer.h"
#include "ylog.h"
#include "ylogic.h"
#include "ymain.h"
#include "yscript.h"
#include "ytest_support.h"

namespace {

// Shared by the script callback, which gets nothing but the Lua state, and the tests. It outlives
// a test, so SetUp clears it.
std::vector<std::string>& notes() {
  static std::vector<std::string> v;
  return v;
}

// Called from scripts as yolt.note. A value that is neither string nor number converts to null and
// is kept as "(nil)", because a std::string cannot be built from null.
int note_row(lua_State* L) {
  const char* s = lua_tostring(L, 1);
  notes().push_back(s ? s : "(nil)");
  return 0;
}

// The null pair ends the table.
const luaL_Reg kRows[] = {{"note", note_row}, {nullptr, nullptr}};

// A runtime whose module calls note what they are asked and run the module's chunk.
const char* const kInit = R"(
ylua = {}
function ylua.include_module(_, name)
  yolt.note("include " .. name)
  if yolt.script_load(name, "_M") then
    local f = script["_M"]
    script["_M"] = nil
    f(name)
  end
end
function ylua.unref_module(name) yolt.note("unref " .. name) end
function ylua.generator_invoker() return nil end
)";

// Prepares all that the application needs except the script runtime, which each test starts itself
// once its files and flags are ready.
class BuiltInApp : public ::testing::Test {
 protected:
  void SetUp() override {
    notes().clear();
    ycore_init(0, nullptr);
    ycore_flags_reset();
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    // The temporary directory becomes the root of the search path, so the scripts written below
    // are found by bare name.
    ASSERT_NE(PHYSFS_mount(dir_.path().c_str(), nullptr, 1), 0);
    dir_.write("ylua_init.lua", kInit);
    dir_.write("boot.lua", "yolt.note('boot ran')\n");
    dir_.write("menu.lua", "yolt.note('menu ran')\n");
    yscript_set_extra_rows(kRows);
    // The 2D layers take their right and top edges from this size, so it is set before the
    // application starts.
    ywindow_width = 640;
    ywindow_height = 480;
    layers_init();
    globalHandleClear();
    // The baseline for the leak check in TearDown, taken before the application makes its nodes.
    start_nodes_ = yhandle_live_count(YHANDLE_GRAPHNODE);
    ASSERT_EQ(physics_init(), 1);  // before the application makes its worlds
  }
  void TearDown() override {
    // Order matters: the worlds are reached through the layers and need physics running, so they
    // go first. Released nodes are only queued for destruction, so the queue must be emptied
    // before the live count is compared with the baseline.
    free_worlds();
    physics_shutdown();
    layers_release();
    graphnodeDestroyPending();
    globalHandleClear();
    EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), start_nodes_);
    yscript_shutdown();
    yscript_set_extra_rows(nullptr);
    PHYSFS_deinit();
    ycore_flags_reset();
  }
  void start_scripts() { ASSERT_EQ(yscript_init("script"), 1); }
  // The engine never frees a world; the tests free the layers' worlds.
  static void free_worlds() {
    for (int32_t i = 0; i < LAYER_COUNT; ++i) {
      YLayer* l = layer_get(i);
      if (l->world) physicstest::physicsworld_destroy(l->world);
      // Clearing the pointer makes a second call harmless: BootModuleNames frees the worlds in its
      // loop and TearDown calls this again.
      l->world = nullptr;
    }
  }
  // Counts exact matches of text, level and module, so a test can tell one line from a repeated
  // one.
  int always(const std::string& text) const {
    int n = 0;
    for (const auto& l : log_.lines())
      n += l.message == text && l.level == YLOG_ALWAYS && l.module == "app";
    return n;
  }

  ytest::TempDir dir_;
  ytest::LogCapture log_;
  int32_t start_nodes_ = 0;
};

TEST_F(BuiltInApp, StartUpTable) {
  start_scripts();
  // Zero before the call and 220 after it, so the value comes from mainwork_init.
  EXPECT_EQ(patch_lod, 0);
  EXPECT_EQ(mainwork_init(), 1);
  EXPECT_EQ(patch_lod, 220);
  YEye* eye = logic_app_eye();
  const struct {
    int32_t kind, enabled, flags;
    float r, g, b;
    bool root;
    YEye* eye;
  } want[LAYER_COUNT] = {
      {LAYER_3D, 1, 3, 0.125f, 0.115f, 0.155f, true, eye},
      {LAYER_NONE, 0, 0, 0, 0, 0, false, nullptr},
      {LAYER_2D, 0, 5, 1, 1, 0, true, nullptr},
      {LAYER_2D, 0, 5, 1, 1, 0, true, nullptr},
      {LAYER_2D, 0, 5, 1, 1, 0, true, nullptr},
      {LAYER_POSTPROCESS, 1, 15, 0, 0, 0, false, eye},
      {LAYER_2D, 1, 4, 1, 1, 0, true, nullptr},
      {LAYER_NONE, 0, 0, 0, 0, 0, false, nullptr},
      {LAYER_NONE, 0, 0, 0, 0, 0, false, nullptr},
  };
  // Roots seen so far, to show that no two layers share one.
  std::vector<graphnode*> roots;
  for (int32_t i = 0; i < LAYER_COUNT; ++i) {
    const YLayer* l = layer_get(i);
    EXPECT_EQ(l->kind, want[i].kind) << i;
    EXPECT_EQ(l->enabled, want[i].enabled) << i;
    EXPECT_EQ(l->flags, want[i].flags) << i;
    EXPECT_EQ(l->eye, want[i].eye) << i;
    EXPECT_EQ(l->root != nullptr, want[i].root) << i;
    // Each 3D and 2D layer has a world of its own over its root.
    if (l->root) {
      ASSERT_TRUE(l->world) << i;
      EXPECT_EQ(l->world->root, l->root) << i;
      EXPECT_TRUE(yhandle_is(l->world, YHANDLE_PHYSICSWORLD)) << i;
      EXPECT_TRUE(yhandle_is(l->world->simulation, YHANDLE_SIMULATION)) << i;
      EXPECT_EQ(l->world->step_count, 10) << i;
      EXPECT_EQ(l->world->quality, 3) << i;
      // One thirtieth of a second as a float, compared exactly.
      EXPECT_EQ(l->world->step_size, 0.033333335f) << i;
      for (int32_t j = 0; j < i; ++j) EXPECT_NE(layer_get(j)->world, l->world) << i << " " << j;
    } else {
      // Empty and post-processing layers have no root, and so no world.
      EXPECT_EQ(l->world, nullptr) << i;
    }
    EXPECT_EQ(l->pickable, 1) << i;
    // The colours given for the other kinds in the table are placeholders and are not compared.
    if (l->kind == LAYER_3D || l->kind == LAYER_2D) {
      EXPECT_FLOAT_EQ(l->clear_r, want[i].r) << i;
      EXPECT_FLOAT_EQ(l->clear_g, want[i].g) << i;
      EXPECT_FLOAT_EQ(l->clear_b, want[i].b) << i;
    }
    if (l->kind == LAYER_2D) {
      EXPECT_EQ(l->left, 0);
      EXPECT_EQ(l->right, 640);
      EXPECT_EQ(l->top, 480);
      EXPECT_EQ(l->bottom, 0);
    }
    if (l->root) {
      EXPECT_EQ(l->root->type, static_cast<uint32_t>(GRAPH_NOP)) << i;
      // One holder per root: a further reference would keep the node alive after layers_release
      // and upset the count in TearDown.
      EXPECT_EQ(graphnodeRefCount(l->root), 1) << i;
      for (graphnode* r : roots) {
        EXPECT_NE(r, l->root);
      }
      roots.push_back(l->root);
    }
  }
  // Layer 0 is 3D and layers 2, 3, 4 and 6 are 2D, which makes five.
  EXPECT_EQ(roots.size(), 5u);
  EXPECT_EQ(layer_get(5)->settings.flags, 15);
  EXPECT_EQ(globalHandleFind("sector0"), layer3d_graph(0));
  EXPECT_FLOAT_EQ(eye->fov, 0.57464963f);
  float x, y, z, roll, pitch, head;
  eye_get_pos(eye, &x, &y, &z);
  eye_get_rot(eye, &roll, &pitch, &head);
  EXPECT_FLOAT_EQ(x, 4.157644f);
  EXPECT_FLOAT_EQ(y, 32.191128f);
  EXPECT_FLOAT_EQ(z, 20.616026f);
  EXPECT_FLOAT_EQ(roll, 0.20158553f);
  EXPECT_FLOAT_EQ(pitch, -0.6856814f);
  EXPECT_FLOAT_EQ(head, 1.3060273f);
  EXPECT_EQ(eye->lod_bias, 0);
  EXPECT_EQ(eye->perspective, 1);
  // The frame-rate line's LOD, FOV and patch-cache usage (no cache here: 0).
  YFrameReport r{};
  // Set to a non-zero value first, so the 0 expected below proves that the report writes the
  // field.
  r.patch_cache_usage = 17;
  logic_frame_report(&r);
  EXPECT_EQ(r.patch_lod, 220);
  // The field of view is in radians: 0.57464963 is about 32.93 degrees, which rounds to 33.
  EXPECT_EQ(std::lround(r.fov * 360.0 / (2.0 * M_PI)), 33);
  EXPECT_EQ(r.lod_bias, 0);
  EXPECT_EQ(r.patch_cache_usage, 0);
  // The log lines, in order.
  std::vector<std::string> app;
  for (const auto& l : log_.lines())
    if (l.module == "app") app.push_back(l.message);
  EXPECT_THAT(app, ::testing::ElementsAre("About to set up game logic", "Module 'boot' started."));
  EXPECT_EQ(mainwork_shutdown(), 1);
}

// The last case names a module with no script. The runtime still notes "include nothing_here", but
// script_load fails, so no chunk runs and no marker follows. The "started" line is logged all the
// same.
TEST_F(BuiltInApp, BootModuleNames) {
  const struct {
    const char* flag;
    const char* name;
    const char* marker;
  } cases[] = {
      {nullptr, "boot", "boot ran"},
      {"s=menu", "menu", "menu ran"},
      {"s=nothing_here", "nothing_here", nullptr},
  };
  // Each pass is a complete life of the application, from layers to runtime, so a module name
  // chosen by one case cannot reach the next.
  for (const auto& c : cases) {
    notes().clear();
    log_.clear();
    // Drops the s= flag of the previous case; the first case relies on no flag being set.
    ycore_flags_reset();
    if (c.flag) {
      ASSERT_EQ(ycore_flags_parse(c.flag), 1);
    }
    layers_init();
    start_scripts();
    mainwork_init();
    EXPECT_EQ(std::string(logic_boot_module_name()), c.name);
    EXPECT_EQ(always(std::string("Module '") + c.name + "' started."), 1) << c.name;
    std::vector<std::string> want = {std::string("include ") + c.name};
    if (c.marker) want.push_back(c.marker);
    EXPECT_EQ(notes(), want);
    mainwork_shutdown();
    // The release must be the last note, after everything the module's own chunk wrote.
    EXPECT_EQ(notes().back(), std::string("unref ") + c.name);
    // The same order as TearDown, because the next pass sets up layers and scripts anew.
    free_worlds();
    layers_release();
    graphnodeDestroyPending();
    globalHandleClear();
    yscript_shutdown();
  }
}

TEST_F(BuiltInApp, BootScriptSeesTheLayerEvents) {
  // Replaces the boot script from SetUp before mainwork_init runs it. The new one listens for the
  // start and end events of layers and notes each event's name with the integer in its data field,
  // which is the layer index.
  dir_.write("boot.lua", R"(
local function on(ev)
  yolt.note(yolt.payload_get_field("name", ev) .. " " ..
            yolt.userdata_to_int(yolt.payload_get_field("data", ev)))
end
local l = yolt.new_listener(on)
yolt.trigger_listen(yolt.get_app_trigger(), "LaSt", l)
yolt.trigger_listen(yolt.get_app_trigger(), "LaEn", l)
)");
  start_scripts();
  mainwork_init();
  // Layers 0 and 6 draw: through the recording fake.
  fakegl::install_core();
  gl_state_reset();
  for (int frame = 0; frame < 2; ++frame) {
    // Removes the "include" note, and later the first frame's notes, so each frame is compared
    // alone.
    notes().clear();
    layers_frame(0.016f, 0.016f);
    std::vector<std::string> want;
    // Every layer sends its pair in index order, disabled and empty ones too, and a layer ends
    // before the next begins.
    for (int i = 0; i < LAYER_COUNT; ++i) {
      want.push_back("LaSt " + std::to_string(i));
      want.push_back("LaEn " + std::to_string(i));
    }
    EXPECT_EQ(notes(), want);
  }
  // The first recorded call clears depth and stencil, not colour.
  EXPECT_EQ(fakegl::calls().front(), "glClear(GL_DEPTH_BUFFER_BIT|GL_STENCIL_BUFFER_BIT)");
  mainwork_shutdown();
}

}  // namespace
