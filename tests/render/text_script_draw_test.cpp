// Text made from script draws: font_string_graph through the real interpreter, its node linked
// under a 2D layer over the whole window (cleared to black), one layer pass on a real window,
// and the back buffer read: lit pixels inside the text's box only, none once it is released.
#include <gtest/gtest.h>
#include <physfs.h>

#include <lua.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "drawtest.h"
#include "graphnode.h"
#include "makegraph.h"
#include "yhandles.h"
#include "ylayer.h"
#include "yscript.h"
#include "ybindings.h"
#include "ytext.h"

namespace {

const char* const kPak = YOLT_PROGRAM_DIR "/resource/font.pak";

struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1, lit = 0;
};

// The lit pixels of a w x h read-back, in the layer's coordinates (origin bottom left).
Box lit_box(int w, int h) {
  const std::vector<unsigned char> img = drawtest::image(w, h);
  Box b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &img[(static_cast<size_t>(y) * w + x) * 4];
      if (p[0] + p[1] + p[2] < 3 * 96) continue;
      ++b.lit;
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
    }
  return b;
}

class TextScriptDraw : public drawtest::Window {
 protected:
  void TearDown() override {
    yscript_shutdown();
    yservices_release_script_objects();
    layers_release();
    graphnodeDestroyPending();
    ytext_shutdown();
    texture_shutdown();
    PHYSFS_deinit();
    drawtest::Window::TearDown();
  }
  std::string eval(const std::string& code) {
    lua_State* L = yscript_state();
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      const std::string e = lua_tostring(L, -1);
      lua_pop(L, 1);
      return e;
    }
    return "ok";
  }
};

TEST_F(TextScriptDraw, AStringGraphDrawsInsideItsBox) {
  ASSERT_TRUE(start(320, 240)) << server_->error();
  ASSERT_NE(PHYSFS_init(nullptr), 0);
  ASSERT_NE(PHYSFS_mount(kPak, nullptr, 1), 0) << kPak;
  texture_init(8000000);
  ASSERT_TRUE(ytext_init());
  ASSERT_EQ(yscript_init("script"), 1);
  layers_init();
  layer_set_kind(6, LAYER_2D);
  layer2d_set_flags(6, LAYER2D_DEPTH_CLEAR | LAYER2D_COLOUR_CLEAR | LAYER2D_ORTHO |
                           LAYER2D_WHOLE_WINDOW);
  layer2d_set_clear_colour(6, 0, 0, 0);
  graphnode* root = makegraphNopNode();
  layer2d_set_graph(6, root);
  layer_enable(6, 1);

  ASSERT_EQ(eval("f = yolt.font_create() yolt.font_set_fontname(f, 'fonts/DejaVuSans.ttf#p24') "
                 "node, w, h = yolt.font_string_graph(f, 'Hg', 'X10Y20')"),
            "ok");
  lua_State* L = yscript_state();
  lua_getglobal(L, "node");
  graphnode* node = static_cast<graphnode*>(lua_touserdata(L, -1));
  lua_getglobal(L, "w");
  const double w = lua_tonumber(L, -1);
  lua_getglobal(L, "h");
  const double h = lua_tonumber(L, -1);
  lua_pop(L, 3);
  ASSERT_NE(node, nullptr);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  ASSERT_EQ(makegraphLinkChild(node, root), 1);
  graphnodeUnref(node);  // the script's creation reference, as graph_unref drops it

  layers_frame(0, 0);
  const Box b = lit_box(320, 240);
  ASSERT_GT(b.lit, 20);
  // Inside the text's box on its baseline at (10, 20): "g" reaches below it, "H" above, and
  // nothing is more than a line away.
  EXPECT_GE(b.x0, 10 - 3);
  EXPECT_LE(b.x1, 10 + static_cast<int>(w) + 3);
  EXPECT_LT(b.y0, 20);
  EXPECT_GT(b.y1, 20);
  EXPECT_GE(b.y0, 20 - static_cast<int>(h));
  EXPECT_LE(b.y1, 20 + static_cast<int>(h));

  // Released and destroyed after the frame: the pass draws nothing there.
  makegraphUnlinkAllChildren(root);
  graphnodeDestroyPending();
  EXPECT_FALSE(yhandle_is(node, YHANDLE_GRAPHNODE));
  layers_frame(0, 0);
  EXPECT_EQ(lit_box(320, 240).lit, 0);
  graphnodeUnref(root);
}

}  // namespace
