// Lit meshes on a real window: pixels through the layer pass as a light moves and changes
// colour, vertex writes counted through the buffer's draw counter, promotion of a steady mesh
// and copies drawn and freed in either order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "drawtest.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "trimesh.h"
#include "ylayer.h"

namespace {

void corner(float* v, float x, float y, float r, float g, float b, float s, float t) {
  const float c[13] = {x, y, 0, r, g, b, s, t, s, t, 0, 0, 1};
  memcpy(v, c, sizeof c);
}

class LitMeshes : public drawtest::Window {
 protected:
  bool begin() {
    if (!start(64, 48)) return false;
    texture_init(8000000);
    layers_init();
    white_ = drawtest::white_texture();
    eye_init(&eye_);
    layer_set_kind(0, LAYER_3D);
    layer3d_set_eye(0, &eye_);
    layer3d_set_flags(0, 5);
    layer3d_set_clear_colour(0, 0, 0, 1);
    root_ = makegraphNopNode();
    layer3d_set_graph(0, root_);
    graphnodeUnref(root_);
    layer_enable(0, 1);
    return true;
  }
  void TearDown() override {
    layers_release();
    graphnodeDestroyPending();
    if (white_) texture_unref(white_);
    texture_shutdown();
    drawtest::Window::TearDown();
  }
  // A quad of half size 0.5 (repeated `copies` times) of a kind and colour under a TRANSLATE.
  trimesh* add_mesh(int32_t kind, float x, float z, float r, float g, float b, int copies = 1,
                    graphnode* parent = nullptr) {
    trimesh* m = trimesh_alloc();
    trimesh_init(m);
    m->set.kind = static_cast<uint8_t>(kind);
    m->tri_count = 2 * copies;
    m->tris = static_cast<trimeshtri*>(calloc(static_cast<size_t>(m->tri_count), sizeof(trimeshtri)));
    for (int q = 0; q < copies; ++q) {
      trimeshtri* t = m->tris + 2 * q;
      corner(t[0].v[0], -0.5f, -0.5f, r, g, b, 0, 0);
      corner(t[0].v[1], 0.5f, -0.5f, r, g, b, 1, 0);
      corner(t[0].v[2], 0.5f, 0.5f, r, g, b, 1, 1);
      corner(t[1].v[0], -0.5f, -0.5f, r, g, b, 0, 0);
      corner(t[1].v[1], 0.5f, 0.5f, r, g, b, 1, 1);
      corner(t[1].v[2], -0.5f, 0.5f, r, g, b, 0, 1);
    }
    trimesh_calc_oobb(m);
    trimesh_set_texture(m, 0, white_);
    graphnode* t = makegraphTranslateNode(x, 0, z);
    graphnode* leaf = makegraphTrimeshLeaf(m);
    makegraphLinkChild(leaf, t);
    makegraphLinkChild(t, parent ? parent : root_);
    graphnodeUnref(leaf);
    graphnodeUnref(t);
    return m;
  }
  graphnode* add_light(float x, float y, float z, graphnode* parent = nullptr) {
    graphnode* t = makegraphTranslateNode(x, y, z);
    lightstruct* l = lightAlloc();
    light_set_defaults(l);
    light_ = makegraphLightLeaf(l);
    makegraphLinkChild(light_, t);
    makegraphLinkChild(t, parent ? parent : root_);
    graphnodeUnref(light_);
    graphnodeUnref(t);
    return t;
  }
  static void move(graphnode* t, float x, float y, float z) {
    *static_cast<translatenode*>(t->payload) = {x, y, z};
  }
  void frame() {
    ++yframe_number;
    layers_frame(0, 0);
  }
  YTexture* white_ = nullptr;
  YEye eye_;
  graphnode* root_ = nullptr;
  graphnode* light_ = nullptr;
};

TEST_F(LitMeshes, PixelsFollowTheLight) {
  ASSERT_TRUE(begin()) << server_->error();
  trimesh* lit = add_mesh(0, 0, -5, 1, 1, 1);
  add_mesh(12, 1.5f, -5, 0.2f, 0.4f, 0.6f);
  graphnode* t = add_light(0, 0, -4.5f);
  auto control = [] { EXPECT_RGB_NEAR(drawtest::pixel(49, 24), 51, 102, 153); };
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 76, 76, 76);
  control();
  move(t, 0, 0, -3);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 43, 43, 43);
  move(t, 0, 0, -4.5f);
  graphnodeLightSetColour(light_, 2, 1, 0);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 76, 38, 0);
  control();
  move(t, 10, 0, -4.5f);  // out of the mesh's reach: dark, not the clear colour
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 0, 0);
  move(t, -0.5f, 0, -4.5f);
  frame();
  const drawtest::Rgb left = drawtest::pixel(28, 24), right = drawtest::pixel(36, 24);
  EXPECT_GE(left.r - right.r, 30);
  control();

  // Unchanged frames leave the colours alone: the draw counter keeps rising.
  for (int i = 0; i < 4; ++i) frame();
  const int steady = lit->vbuf.draw_counter;
  EXPECT_GE(steady, 2);
  move(t, -0.4f, 0, -4.5f);
  int seen[5];
  for (int& s : seen) {
    frame();
    s = lit->vbuf.draw_counter;
  }
  const int want[5] = {1, 1, 1, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i], want[i]) << i;
  // Nothing of the light list outlives the layer.
  EXPECT_EQ(light_octree(), nullptr);
  EXPECT_EQ(light_list_count(), 0);
}

// A 2D layer collects with its own eye, and never sees the lights of the layer before it.
TEST_F(LitMeshes, EachLayerLightsWithItsOwnLights) {
  ASSERT_TRUE(begin()) << server_->error();
  add_light(0, 0, -4.5f);  // layer 0's
  layer_set_kind(6, LAYER_2D);
  layer2d_set_flags(6, LAYER2D_DEPTH_CLEAR | LAYER2D_COLOUR_CLEAR);
  layer2d_set_clear_colour(6, 0, 0, 1);
  graphnode* root6 = makegraphNopNode();
  layer2d_set_graph(6, root6);
  graphnodeUnref(root6);
  layer_enable(6, 1);
  add_mesh(0, 0, -5, 1, 1, 1, 1, root6);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 0, 0);
  add_light(0, 0, -4.5f, root6);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 76, 76, 76);
}

TEST_F(LitMeshes, SteadyMeshesPromoteAndCopiesDrawTheSame) {
  ASSERT_TRUE(begin()) << server_->error();
  const int32_t refs_before = white_->refcount;
  trimesh* m = add_mesh(0, 0, -5, 1, 1, 1, 14);  // 84 vertices
  graphnode* t = add_light(0, 0, -4.5f);
  for (int i = 0; i < 12; ++i) frame();
  ASSERT_EQ(m->vbuf.kind, VBUF_BUFFERS);
  EXPECT_TRUE(drawtest::is_buffer(m->vbuf.bufs[0]));
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 76, 76, 76);
  const uint32_t name = m->vbuf.bufs[0];
  move(t, 0, 0, -3);
  frame();
  EXPECT_NE(m->vbuf.kind, VBUF_BUFFERS);
  EXPECT_FALSE(drawtest::is_buffer(name));
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 43, 43, 43);
  move(t, 0, 0, -4.5f);
  for (int i = 0; i < 12; ++i) frame();
  ASSERT_EQ(m->vbuf.kind, VBUF_BUFFERS);

  // Copy the mesh's node in place of the original, in either freeing order.
  for (bool source_first : {true, false}) {
    graphnode* tm = root_->children[0];
    graphnode* leaf = tm->children[0];
    graphnode* copy = makegraphCopyNode(leaf);
    ASSERT_NE(copy, nullptr);
    trimesh* c = static_cast<trimeshleaf*>(copy->payload)->mesh;
    EXPECT_EQ(c->vbuf.kind, VBUF_CLIENT);
    EXPECT_EQ(c->vbuf.vertex_count, 84);
    graphnode* holder = makegraphNopNode();  // keeps the source alive off the layer
    makegraphLinkChild(leaf, holder);
    makegraphUnlinkChild(leaf, tm);
    makegraphLinkChild(copy, tm);
    frame();
    EXPECT_EQ(c->light_stamp, yframe_number);  // relit on its first draw
    EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 76, 76, 76);
    if (source_first) {
      graphnodeUnref(holder);
      graphnodeDestroyPending();
      graphnodeUnref(copy);  // the layer's link holds it
    } else {
      graphnodeUnref(copy);
      makegraphUnlinkChild(copy, tm);
      graphnodeDestroyPending();
      makegraphLinkChild(leaf, tm);
      graphnodeUnref(holder);
      graphnodeDestroyPending();
      frame();
    }
  }
  layers_release();
  graphnodeDestroyPending();
  EXPECT_EQ(white_->refcount, refs_before);
}

}  // namespace
