// Layers set up from script and drawn in a real window: the clear colour a boot script gives
// layer 0 is what the back buffer holds at the end of the pass.
#include <gtest/gtest.h>
#include <physfs.h>

#include <cstdint>
#include <cstring>

#include "../script/script_fixture.h"
#include "drawtest.h"
#include "graphnode.h"
#include "resnode.h"
#include "ylayer.h"
#include "ylogic.h"
#include "ytrigger.h"

namespace {

drawtest::Rgb g_centre{-1, -1, -1};

// A "LaEn" listener: reads the centre pixel once the last layer is done.
void read_after_last_layer(const char* name, void* payload, void*) {
  if (memcmp(name, "LaEn", 4) != 0 || !payload) return;  // also told of its own detachment
  int32_t index;
  memcpy(&index, payload, sizeof index);
  if (index == LAYER_HIGHEST) g_centre = drawtest::pixel(32, 24);
}

class ScriptedLayerPixels : public drawtest::Window {
 protected:
  void TearDown() override {
    if (listening_) listener_destroy(&listener_);
    mainwork_shutdown();
    layers_release();
    graphnodeDestroyPending();
    globalHandleClear();
    yscript_shutdown();
    PHYSFS_deinit();
    drawtest::Window::TearDown();
  }
  ytest::TempDir dir_;
  YListener listener_;
  bool listening_ = false;
};

TEST_F(ScriptedLayerPixels, ClearColourFromScript) {
  ASSERT_TRUE(start(64, 48)) << server_->error();
  ASSERT_NE(PHYSFS_init(nullptr), 0);
  ASSERT_NE(PHYSFS_mount(dir_.path().c_str(), nullptr, 1), 0);
  dir_.write("ylua_init.lua", yscript_test::kModuleRunnerInit);
  dir_.write("boot.lua",
             "yolt.layer_set_enabled(5, false)\n"  // no random glow and noise
             "yolt.layer_set_enabled(6, false)\n"
             "yolt.layer_3d_set_rgbclear(0, 1, 0, 0)\n");
  layers_init();
  ASSERT_EQ(yscript_init("script"), 1);
  ASSERT_EQ(mainwork_init(), 1);
  listener_init(&listener_);
  listener_set_callback(&listener_, read_after_last_layer);
  trigger_add_listener(ycore_app_trigger(), "LaEn", &listener_);
  listening_ = true;
  layers_frame(0, 0);
  EXPECT_RGB_NEAR(g_centre, 255, 0, 0);
}

}  // namespace
