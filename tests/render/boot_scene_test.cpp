// The shipped boot module in-process on a real window (private Xvfb, Mesa): the engine starts
// as the host starts it, the built-in application includes "boot", which builds its scene
// under "sector0", and the frames drawn are read back before each swap.
#include <gtest/gtest.h>
#include <physfs.h>

#include <cstdint>
#include <lua.hpp>
#include <string>
#include <vector>

#include "ybindings.h"
#include "drawtest.h"
#include "graphnode.h"
#include "patch.h"
#include "physicsworld.h"
#include "resnode.h"
#include "ycore.h"
#include "yhandles.h"
#include "ylayer.h"
#include "ylogic.h"
#include "ymainwork.h"
#include "yscript.h"
#include "ytest_support.h"
#include "ytexture.h"

namespace {

constexpr int kWidth = 160, kHeight = 120;

// What the last frame left in the back buffer, read at the swap.
std::vector<unsigned char> g_frame;
void read_at_swap() { g_frame = drawtest::image(kWidth, kHeight); }

class BootScene : public drawtest::Window {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start(kWidth, kHeight));
    ASSERT_NE(PHYSFS_init(nullptr), 0);
    ASSERT_NE(PHYSFS_mount(YOLT_SOURCE_DIR "/data/scripts", nullptr, 1), 0);
    ASSERT_NE(PHYSFS_mount(YOLT_PROGRAM_DIR "/resource/model.pak", nullptr, 1), 0);
    start_nodes_ = yhandle_live_count(YHANDLE_GRAPHNODE);
    ASSERT_EQ(yscript_init("script"), 1);
    layers_init();
    ASSERT_NE(texture_init(8000000), 0);
    globalHandleClear();
    draw_init();
    ASSERT_EQ(physics_init(), 1);
    patch_cache_init(10000);
    yframe_number = 1;
    yengine_started = 1;
    ASSERT_EQ(mainwork_init(), 1);
    // The frame as the 3D layer leaves it: post-processing's exposure adapts over frames.
    layer_enable(5, 0);
    draw_set_swap(read_at_swap);
  }
  void TearDown() override {
    mainwork_shutdown();
    yscript_shutdown();
    graph_bindings_release();
    layers_release();
    graphnodeShutdown();
    patch_cache_shutdown();
    physics_shutdown();
    texture_shutdown();
    globalHandleClear();
    EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), start_nodes_);
    yengine_started = 0;
    PHYSFS_deinit();
    drawtest::Window::TearDown();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      ++yframe_number;
      ASSERT_EQ(mainwork_frame(16666.668, 16666.668), 1);
    }
  }
  drawtest::Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
    return {g_frame[i], g_frame[i + 1], g_frame[i + 2]};
  }

  ytest::LogCapture log_;
  int32_t start_nodes_ = 0;
};

TEST_F(BootScene, BuildsItsSceneAndDraws) {
  frames(3);
  ASSERT_EQ(g_frame.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  // The boot module's clear colour (0.05, 0.06, 0.12) in a corner the scene leaves alone.
  const drawtest::Rgb corner = at(2, 2);
  EXPECT_NEAR(corner.r, 13, 2);
  EXPECT_NEAR(corner.g, 15, 2);
  EXPECT_NEAR(corner.b, 31, 2);
  // The scene hangs under sector0: a placement holding the turn and the light.
  graphnode* sector0 = globalHandleFind("sector0");
  ASSERT_NE(sector0, nullptr);
  ASSERT_GE(sector0->child_count, 1);
  graphnode* place = sector0->children[sector0->child_count - 1];
  ASSERT_EQ(place->type, GRAPH_TRANSLATE);
  ASSERT_EQ(place->child_count, 3);
  EXPECT_EQ(place->children[0]->type, GRAPH_ROTATE);
  EXPECT_EQ(place->children[1]->type, GRAPH_LIGHT);
  EXPECT_EQ(place->children[2]->type, GRAPH_PATCH);
  // The orange sheet (colour times the grey default texture) fills the middle of the view.
  const drawtest::Rgb middle = at(kWidth / 2, kHeight / 2);
  EXPECT_GT(middle.r, 2 * middle.b + 20) << middle.r << " " << middle.g << " " << middle.b;
  EXPECT_GT(middle.r, middle.g);
  // The sample scene hangs under the turn, as loaded.
  const graphnode* turn = place->children[0];
  ASSERT_EQ(turn->child_count, 1);
  EXPECT_EQ(turn->children[0]->type, GRAPH_NOP);
  EXPECT_GE(turn->children[0]->child_count, 2);
  EXPECT_EQ(log_.count(" STOP."), 0);
}

}  // namespace
