// Layers and the layer pass: events and skip rules, clears and 2D eyes through the recording
// fake, accessor refusals and root references, and the layer kinds' pixels on a real window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drawtest.h"
#include "graphnode.h"
#include "makegraph.h"
#include "../physics/physicstest.h"
#include "yhandles.h"
#include "ygraphwork.h"
#include "ylayer.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

using drawtest::count_calls;
using drawtest::index_of;

// Drives the layer table through its setters and layers_frame, then checks the outcome in two
// ways. Layers tests install a recording fake for GL and compare call lists, into which
// LayerListener also writes the LaSt and LaEn events, so GL calls can be placed between the events
// of one layer. LayerPixels tests open a real window and read pixels back. Both set up the table
// with layers_init and give a layer its kind, eye, flags and root before enabling it. Teardown
// releases the roots first and then destroys the pending nodes. The core is started once per
// process, as its trigger carries the events.
void ensure_core() {
  static bool started = false;
  if (!started) {
    started = true;
    ycore_init(0, nullptr);
  }
}

// Records "LaSt i" / "LaEn i" into the GL record, and runs an optional action.
struct LayerListener {
  YListener listener;
  std::vector<std::string> events;
  // A plain function pointer, so the lambdas assigned to it cannot capture; tests that need state
  // reach it through statics or globals.
  void (*action)(const char* name, int32_t index) = nullptr;
  // Static so that it fits the listener's callback type; the object comes back through the user
  // pointer. The payload is the index of the layer.
  static void on_event(const char* name4, void* payload, void* user) {
    LayerListener* self = static_cast<LayerListener*>(user);
    // The length is given because an event name is taken as exactly four characters.
    const std::string e = std::string(name4, 4) + " " + std::to_string(*static_cast<int32_t*>(payload));
    self->events.push_back(e);
    // The event goes into the GL record as well, before the action runs, so anything the action
    // causes is listed behind its event.
    fakegl::state().calls.push_back(e);
    if (self->action) self->action(name4, *static_cast<int32_t*>(payload));
  }
  LayerListener() {
    ensure_core();
    listener_init(&listener);
    listener_set_callback(&listener, on_event);
    // The listener stores the address of this object, so a LayerListener must stay where it was
    // built.
    listener_set_userdata(&listener, this);
    trigger_add_listener(ycore_app_trigger(), "LaSt", &listener);
    trigger_add_listener(ycore_app_trigger(), "LaEn", &listener);
  }
  // Detaches from the trigger, which outlives the object, so that later frames do not call into a
  // dead listener.
  ~LayerListener() { listener_destroy(&listener); }
};

std::vector<std::string> calls_between(const std::vector<std::string>& calls, const std::string& a,
                                       const std::string& b) {
  // Returns what was recorded strictly between the two markers. If either marker is absent the
  // result is empty, so a Contains check on it fails instead of passing by accident.
  const int i = index_of(calls, a);
  const int j = index_of(calls, b, i < 0 ? 0 : i);
  if (i < 0 || j < 0) return {};
  return std::vector<std::string>(calls.begin() + i + 1, calls.begin() + j);
}

class Layers : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_core();
    drawtest::install_fake();
    // Fixed window size, set before layers_init; the 2D defaults and the whole-window projection
    // are expected to use 640 x 480.
    ywindow_width = 640;
    ywindow_height = 480;
    layers_init();
    eye_init(&eye_);
    // Baseline for the leak check in TearDown. Nodes a test creates must be gone again by then.
    start_nodes_ = yhandle_live_count(YHANDLE_GRAPHNODE);
  }
  void TearDown() override {
    layers_release();
    // Dropping the last reference only queues a node. The queue has to be emptied after the roots
    // are released and before the count, or released nodes would still be counted as live.
    graphnodeDestroyPending();
    EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), start_nodes_);
  }
  // A NOP root held by the layer only.
  graphnode* give_root(int32_t index) {
    // The new node has one reference, the layer adds a second, and the unref drops the creator's.
    // The returned pointer is borrowed and is good only while the layer keeps this root.
    // layer3d_set_graph works here for 2D layers as well.
    graphnode* n = makegraphNopNode();
    layer3d_set_graph(index, n);
    graphnodeUnref(n);
    return n;
  }
  YEye eye_;
  int32_t start_nodes_ = 0;
};

TEST_F(Layers, Defaults) {
  for (int32_t i = 0; i < LAYER_COUNT; ++i) {
    const YLayer* l = layer_get(i);
    EXPECT_EQ(l->kind, 0);
    EXPECT_EQ(l->enabled, 0);
    EXPECT_EQ(l->pickable, 1);
    EXPECT_EQ(l->pick_lock, 0);
    EXPECT_EQ(l->root, nullptr);
  }
  EXPECT_EQ(layer_set_kind(1, LAYER_3D), 1);
  EXPECT_EQ(layer_get(1)->clear_r, 1);
  EXPECT_EQ(layer_get(1)->clear_g, 0);
  EXPECT_EQ(layer_get(1)->clear_b, 1);
  // The eye is set before the layer has a kind, to show that choosing 2D keeps it. The flags of
  // layer 3 below are also set early, but those are cleared by the kind change.
  layer3d_set_eye(2, &eye_);
  EXPECT_EQ(layer_set_kind(2, LAYER_2D), 1);
  const YLayer* l = layer_get(2);
  EXPECT_EQ(l->eye, &eye_);  // kept by the 2D reset
  EXPECT_EQ(l->clear_r, 1);
  EXPECT_EQ(l->clear_g, 1);
  EXPECT_EQ(l->clear_b, 0);
  EXPECT_EQ(l->left, 0);
  // The default 2D rectangle is the window itself, with the origin at the bottom left.
  EXPECT_EQ(l->right, 640);
  EXPECT_EQ(l->top, 480);
  EXPECT_EQ(l->bottom, 0);
  layerpp_set_flags(3, 15);
  EXPECT_EQ(layer_set_kind(3, LAYER_POSTPROCESS), 1);
  EXPECT_EQ(layerpp_flags(3), 0);
}

TEST_F(Layers, EventsForEveryIndexAndPendingNodesDestroyedAfter) {
  LayerListener rec;
  graphnode* doomed = makegraphNopNode();
  // Writes the destruction into the GL record, where its place relative to the events can be
  // compared.
  graphnodeDestroyObserver = [](graphnode*) { fakegl::state().calls.push_back("destroyed"); };
  // This drops the last reference, yet the node lives on until the frame ends: "destroyed" must
  // come after the 18 events.
  graphnodeUnref(doomed);
  EXPECT_EQ(layers_frame(0.016f, 0.016f), 1);
  // The observer is a global, so it is taken away before teardown destroys further nodes.
  graphnodeDestroyObserver = nullptr;
  std::vector<std::string> want;
  for (int i = 0; i < 9; ++i) {
    want.push_back("LaSt " + std::to_string(i));
    want.push_back("LaEn " + std::to_string(i));
  }
  EXPECT_EQ(rec.events, want);
  want.push_back("destroyed");
  // No layer has a kind or is enabled, so the record holds the events and the destruction but no
  // GL call.
  EXPECT_EQ(fakegl::calls(), want);
}

TEST_F(Layers, SkipRules) {
  LayerListener rec;
  // 3D enabled without a root, 3D with a root but disabled, 3D with a root and no eye,
  // 2D enabled without a root, post-processing without an eye.
  layer_set_kind(0, LAYER_3D);
  // Clear flags are set on the skipped layers on purpose: if one of them were drawn, it would show
  // up as a glClear.
  layer3d_set_flags(0, 7);
  layer_enable(0, 1);
  layer_set_kind(1, LAYER_3D);
  layer3d_set_flags(1, 7);
  layer3d_set_eye(1, &eye_);
  give_root(1);
  layer_set_kind(2, LAYER_3D);
  layer3d_set_flags(2, 7);
  give_root(2);
  layer_enable(2, 1);
  layer_set_kind(3, LAYER_2D);
  layer2d_set_flags(3, 3);
  layer_enable(3, 1);
  layer_set_kind(5, LAYER_POSTPROCESS);
  layer_enable(5, 1);
  layers_frame(0, 0);
  EXPECT_EQ(count_calls(fakegl::calls(), "glClear("), 0);
  // Skipping concerns drawing only. Nine layers still announce a start and an end, 9 * 2 = 18.
  EXPECT_EQ(rec.events.size(), 18u);
}

TEST_F(Layers, ListenerEnablesALaterLayerInTheSamePass) {
  LayerListener rec;
  rec.action = [](const char* name, int32_t index) {
    // Enabled while layer 2 starts, layer 4 is drawn in the same pass, so the enable state must be
    // looked at when a layer's turn comes and not collected up front.
    if (memcmp(name, "LaSt", 4) == 0 && index == 2) layer_enable(4, 1);
  };
  layer_set_kind(4, LAYER_2D);
  layer2d_set_flags(4, 1);
  give_root(4);
  layers_frame(0, 0);
  EXPECT_THAT(calls_between(fakegl::calls(), "LaSt 4", "LaEn 4"),
              ::testing::Contains("glClear(GL_DEPTH_BUFFER_BIT)"));
  // The one clear of the frame is the one found between layer 4's events.
  EXPECT_EQ(count_calls(fakegl::calls(), "glClear("), 1);
}

TEST_F(Layers, ClearMasksByKind) {
  // The flag bits differ by kind. For 3D, 1 is depth, 2 is stencil and 4 is colour; for 2D, 1 is
  // depth and 2 is colour. The stencil bit takes effect only while gl_stencil_in_use is set, so 3D
  // flags 7 without it clear colour and depth. 2D flags 12 hold neither clear bit and give no
  // glClear at all.
  const struct {
    int32_t kind, flags, stencil;
    const char* clear;
  } cases[] = {
      {LAYER_3D, 7, 1, "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT|GL_STENCIL_BUFFER_BIT)"},
      {LAYER_3D, 7, 0, "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT)"},
      {LAYER_3D, 2, 1, "glClear(GL_STENCIL_BUFFER_BIT)"},
      {LAYER_3D, 0, 1, nullptr},
      {LAYER_2D, 3, 1, "glClear(GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT)"},
      {LAYER_2D, 2, 1, "glClear(GL_COLOR_BUFFER_BIT)"},
      {LAYER_2D, 12, 1, nullptr},
  };
  for (const auto& c : cases) {
    layers_init();
    gl_stencil_in_use = c.stencil;
    layer_set_kind(0, c.kind);
    layer3d_set_eye(0, &eye_);
    layer3d_set_flags(0, c.flags);
    layer3d_set_clear_colour(0, 0.5f, 0.25f, 1);
    give_root(0);
    layer_enable(0, 1);
    // Forgets what the setup recorded, so the counts below belong to this one frame.
    fakegl::clear_calls();
    layers_frame(0, 0);
    const auto calls = fakegl::calls();
    if (c.clear) {
      EXPECT_EQ(count_calls(calls, c.clear), 1) << c.kind << " " << c.flags;
      // The first count finds the expected mask, this one proves that the masks are joined in a
      // single call. The open bracket keeps glClearColor out of the count.
      EXPECT_EQ(count_calls(calls, "glClear("), 1) << c.kind << " " << c.flags;
    } else {
      EXPECT_EQ(count_calls(calls, "glClear("), 0) << c.kind << " " << c.flags;
    }
    // Bit 4 is the colour clear for 3D and bit 2 for 2D. The clear colour is sent with alpha 0.
    if (c.flags & (c.kind == LAYER_3D ? 4 : 2)) {
      EXPECT_EQ(count_calls(calls, "glClearColor(0.5, 0.25, 1, 0)"), 1);
    }
    layers_release();
  }
}

// The eye a leaf is walked with.
YEye g_seen_eye;
int g_seen_count = 0;
void see_eye(graphnode*, YEye* e, graphworkstate*, int32_t) {
  // Copies the eye, so the test can look at it after the frame has ended.
  g_seen_eye = *e;
  ++g_seen_count;
}

// Keeps the arguments as doubles for exact comparison. The record gets the bare name, which is
// enough for counting calls.
double g_ortho[6];
void GLAPIENTRY capture_ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n,
                              GLdouble f) {
  const double v[6] = {l, r, b, t, n, f};
  memcpy(g_ortho, v, sizeof v);
  fakegl::state().calls.push_back("glOrtho");
}
float g_matrix[16];
void GLAPIENTRY capture_matrix(const GLfloat* m) {
  memcpy(g_matrix, m, sizeof g_matrix);
  fakegl::state().calls.push_back("glLoadMatrixf");
}

TEST_F(Layers, TwoDimensionalEyes) {
  yglOrtho = capture_ortho;
  yglLoadMatrixf = capture_matrix;
  graphwork_leaf_observer = see_eye;
  // Flag 4 selects a parallel projection, and 8 together with it uses the window instead of the
  // layer's rectangle. Without 4 a perspective matrix is loaded, whether or not 8 is set. The
  // rectangle is given as left, right, top, bottom while glOrtho takes bottom before top, so {10,
  // 20, 40, 30} arrives as 10, 20, 30, 40.
  const struct {
    int32_t flags;
    float rect[4];
    bool ortho;
    double l, r, b, t;
  } cases[] = {
      {4 | 8, {0, 100, 100, 0}, true, 0, 640, 0, 480},
      {4, {0, 100, 100, 0}, true, 0, 100, 0, 100},
      {4, {10, 20, 40, 30}, true, 10, 20, 30, 40},
      {8, {0, 100, 100, 0}, false, 0, 0, 0, 0},
      {0, {0, 100, 100, 0}, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    layers_init();
    layer_set_kind(6, LAYER_2D);
    layer2d_set_flags(6, c.flags);
    layer2d_set_scale(6, c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
    graphnode* root = give_root(6);
    // The leaf has no generator; it is there so that the walk reaches a leaf and calls see_eye
    // with the eye in use. Linking adds the parent's reference, and the unref leaves the tree as
    // sole owner.
    graphnode* leaf = makegraphGeneratorLeaf(nullptr, nullptr);
    makegraphLinkChild(leaf, root);
    graphnodeUnref(leaf);
    layer_enable(6, 1);
    g_seen_count = 0;
    fakegl::clear_calls();
    layers_frame(0, 0);
    // One visit means that g_seen_eye comes from this frame's walk and not from an earlier case.
    ASSERT_EQ(g_seen_count, 1);
    EXPECT_EQ(g_seen_eye.perspective, 0) << c.flags;
    EXPECT_EQ(g_seen_eye.o.x, 0);
    const auto calls = fakegl::calls();
    if (c.ortho) {
      EXPECT_EQ(count_calls(calls, "glOrtho"), 1);
      EXPECT_EQ(g_ortho[0], c.l);
      EXPECT_EQ(g_ortho[1], c.r);
      EXPECT_EQ(g_ortho[2], c.b);
      EXPECT_EQ(g_ortho[3], c.t);
      // The float 1.01 widened to double, which is why an exact comparison holds.
      EXPECT_EQ(g_ortho[4], -1.0099999904632568);
      EXPECT_EQ(g_ortho[5], 1.0099999904632568);
      EXPECT_EQ(g_seen_eye.fov, 0);
    } else {
      EXPECT_EQ(count_calls(calls, "glOrtho"), 0);
      // Element 5 is the cotangent of half the field of view: 2.0 means an angle of 2 * atan(0.5)
      // = 0.9272952. Element 0 is that value divided by the aspect ratio, 2.0 / (640 / 480) = 1.5.
      EXPECT_NEAR(g_matrix[0], 1.5, 1e-5);
      EXPECT_NEAR(g_matrix[5], 2.0, 1e-5);
      EXPECT_NEAR(g_seen_eye.fov, 0.9272952, 1e-6);
    }
    // Rebuilt on every draw.
    EXPECT_EQ(g_seen_eye.rot_changes, 11);
    layers_release();
  }
  // The observer is a global and would otherwise be called for the leaves of later tests.
  graphwork_leaf_observer = nullptr;
}

// Worlds are advanced before the layer's walk and stepped after its queues: the step count
// changes between the layer's own two events. Disabled layers do not step; layers without a
// world still draw.
TEST_F(Layers, WorldsStepInsideTheirOwnLayerDraw) {
  ASSERT_EQ(physics_init(), 1);
  std::vector<physicsworld*> worlds;
  // Worlds 0, 1 and 2 in the vector belong to layers 0, 2 and 6: a 3D layer, a disabled 2D layer
  // and an enabled 2D layer.
  for (int32_t index : {0, 2, 6}) {
    layer_set_kind(index, index == 0 ? LAYER_3D : LAYER_2D);
    give_root(index);
    physicsworld* w = physicsworld_new(layer_get(index)->root);
    worlds.push_back(w);
    if (index == 0) {
      layer3d_set_eye(0, &eye_);
      layer3d_set_world(0, w);
    } else {
      layer2d_set_world(index, w);
    }
    layer_enable(index, index != 2);
  }
  layer_set_kind(1, LAYER_3D);  // no world
  layer3d_set_eye(1, &eye_);
  layer3d_set_flags(1, LAYER3D_DEPTH_CLEAR);
  give_root(1);
  layer_enable(1, 1);
  // Statics, since the action below cannot capture the test's local vectors.
  static std::vector<std::string>* seen = nullptr;
  static std::vector<physicsworld*>* seen_worlds = nullptr;
  std::vector<std::string> counts;
  seen = &counts;
  seen_worlds = &worlds;
  LayerListener rec;
  rec.action = [](const char* name, int32_t index) {
    // Maps the layer index to its place in the vector; layers without a world give -1 and are not
    // noted.
    const int w = index == 0 ? 0 : index == 2 ? 1 : index == 6 ? 2 : -1;
    if (w >= 0)
      seen->push_back(std::string(name, 4) + " " + std::to_string(index) + " " +
                      std::to_string((*seen_worlds)[w]->step_count));
  };
  for (int frame = 0; frame < 3; ++frame) {
    // Cleared per frame, because the search for layer 1's events would otherwise find those of the
    // first frame again.
    fakegl::clear_calls();
    layers_frame(0.05f, 0.05f);
    EXPECT_THAT(calls_between(fakegl::calls(), "LaSt 1", "LaEn 1"),
                ::testing::Contains("glClear(GL_DEPTH_BUFFER_BIT)"));
  }
  // The counts start at 10. Layer 0 goes from 10 to 11 between its own LaSt and LaEn, then to 12
  // and 14: three equal frames give 1, 1 and 2 steps, so a frame is not a fixed number of steps.
  // Layer 2 is disabled and stays at 10 throughout.
  EXPECT_THAT(counts, ::testing::ElementsAre(
                          "LaSt 0 10", "LaEn 0 11", "LaSt 2 10", "LaEn 2 10", "LaSt 6 10", "LaEn 6 11",
                          "LaSt 0 11", "LaEn 0 12", "LaSt 2 10", "LaEn 2 10", "LaSt 6 11", "LaEn 6 12",
                          "LaSt 0 12", "LaEn 0 14", "LaSt 2 10", "LaEn 2 10", "LaSt 6 12", "LaEn 6 14"));
  seen = nullptr;
  seen_worlds = nullptr;
  // The worlds go before physics_shutdown, which ends the system they belong to.
  for (physicsworld* w : worlds) physicstest::physicsworld_destroy(w);
  physics_shutdown();
}

TEST_F(Layers, AccessorsRefuseOtherNumbers) {
  ytest::LogCapture log;
  graphnode* n = makegraphNopNode();
  // One below the range, the first index past the nine layers, and one far outside.
  for (int32_t i : {-1, 9, 1000000000}) {
    EXPECT_EQ(layer_set_kind(i, LAYER_3D), 0);
    EXPECT_EQ(layer_enable(i, 1), 0);
    EXPECT_EQ(layer_is_enabled(i), 0);
    EXPECT_EQ(layer_kind(i), 0);
    EXPECT_EQ(layer3d_set_graph(i, n), 0);
    EXPECT_EQ(layer2d_set_graph(i, n), 0);
    EXPECT_EQ(layer3d_graph(i), nullptr);
    EXPECT_EQ(layer2d_graph(i), nullptr);
    EXPECT_EQ(layer3d_set_eye(i, &eye_), 0);
    EXPECT_EQ(layer3d_eye(i), nullptr);
    EXPECT_EQ(layerpp_set_eye(i, &eye_), 0);
    EXPECT_EQ(layerpp_eye(i), nullptr);
    EXPECT_EQ(layer3d_set_world(i, nullptr), 0);
    EXPECT_EQ(layer2d_set_world(i, nullptr), 0);
    EXPECT_EQ(layer3d_world(i), nullptr);
    EXPECT_EQ(layer2d_world(i), nullptr);
    EXPECT_EQ(layer3d_set_flags(i, 1), 0);
    EXPECT_EQ(layer2d_set_flags(i, 1), 0);
    EXPECT_EQ(layer3d_flags(i), 0);
    EXPECT_EQ(layer2d_flags(i), 0);
    EXPECT_EQ(layer3d_set_clear_colour(i, 1, 1, 1), 0);
    EXPECT_EQ(layer2d_set_clear_colour(i, 1, 1, 1), 0);
    EXPECT_EQ(layer2d_set_scale(i, 1, 1, 1, 1), 0);
    EXPECT_EQ(layerpp_set_flags(i, 1), 0);
    EXPECT_EQ(layerpp_flags(i), 0);
    EXPECT_EQ(layerpp_set_exposure(i, 1, 1, 1), 0);
    EXPECT_EQ(layerpp_set_glowsize(i, 1), 0);
    EXPECT_EQ(layer_get(i), nullptr);
  }
  // The refused setters took no reference: the only one left is the test's own.
  EXPECT_EQ(graphnodeRefCount(n), 1);
  graphnodeUnref(n);
  // None of the refused calls may have reached a neighbouring entry of the table.
  for (int32_t i = 0; i < LAYER_COUNT; ++i) {
    EXPECT_EQ(layer_kind(i), 0);
    EXPECT_EQ(layer_is_enabled(i), 0);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Layers, KindsAndResets) {
  ytest::LogCapture log;
  // An unknown kind returns 0 and leaves this empty layer at kind 0. It does so silently: the two
  // messages expected at the end both come from the mismatched resets.
  EXPECT_EQ(layer_set_kind(0, 5), 0);
  EXPECT_EQ(layer_kind(0), 0);
  EXPECT_EQ(layer_set_kind(0, -1), 0);
  EXPECT_EQ(layer_set_kind(0, LAYER_2D), 1);
  layer2d_set_flags(0, 9);
  // A reset for the other kind must change nothing, so the flags 9 set above survive it. The
  // matching reset further down does bring them to 0.
  EXPECT_EQ(reset_3d_layer(layer_get(0)), 0);
  EXPECT_EQ(layer2d_flags(0), 9);
  layer_set_kind(1, LAYER_3D);
  EXPECT_EQ(reset_2d_layer(layer_get(1)), 0);
  EXPECT_EQ(reset_2d_layer(layer_get(0)), 1);
  EXPECT_EQ(layer2d_flags(0), 0);
  std::vector<std::string> messages;
  for (const auto& l : log.lines()) {
    EXPECT_EQ(l.module, "yolt");
    EXPECT_EQ(l.level, YLOG_ERROR);
    messages.push_back(l.message);
  }
  EXPECT_THAT(messages,
              ::testing::ElementsAre("tried to reset_3d_layer a layer of the wrong type.  skipping.",
                                     "tried to reset_2d_layer a layer of the wrong type.  skipping."));
}

TEST_F(Layers, RootReferences) {
  // A kind change releases the root, whatever the new kind.
  for (int32_t kind : {int32_t{LAYER_3D}, int32_t{LAYER_2D}, int32_t{LAYER_POSTPROCESS}, int32_t{LAYER_NONE}, int32_t{7}}) {
    // Back to 3D in each round, because the previous round left the layer with another kind. The
    // list also holds 7, which is none of the named kinds, and the root is dropped for it too.
    layer_set_kind(0, LAYER_3D);
    graphnode* n = makegraphNopNode();
    layer3d_set_graph(0, n);
    // One reference is held by the test and one by the layer; the kind change takes the layer's
    // away.
    EXPECT_EQ(graphnodeRefCount(n), 2);
    layer_set_kind(0, kind);
    EXPECT_EQ(graphnodeRefCount(n), 1) << kind;
    EXPECT_EQ(layer3d_graph(0), nullptr);
    graphnodeUnref(n);
  }
  graphnodeDestroyPending();
  // Setting the root the layer already holds keeps it alive.
  layer_set_kind(0, LAYER_3D);
  graphnode* n = give_root(0);
  const int32_t live = yhandle_live_count(YHANDLE_GRAPHNODE);
  // The layer holds the only reference here. Letting go of the old root before taking the new one
  // would bring the count to zero and queue a node that is still in use.
  layer3d_set_graph(0, n);
  graphnodeDestroyPending();
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), live);
  EXPECT_EQ(layer3d_graph(0), n);
  EXPECT_EQ(graphnodeRefCount(n), 1);
  // Replacing and clearing.
  graphnode* m = makegraphNopNode();
  // Replacing destroys n and keeps m, so the live count stays the same; clearing the root
  // afterwards lowers it by one. The 2D setter is used on a 3D layer, as the root slot does not
  // depend on the kind.
  layer2d_set_graph(0, m);
  graphnodeUnref(m);
  graphnodeDestroyPending();
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), live);
  layer3d_set_graph(0, nullptr);
  graphnodeDestroyPending();
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), live - 1);
  // layers_release leaves post-processing layers alone and releases the others' roots.
  layer_set_kind(1, LAYER_2D);
  give_root(1);
  layers_release();
  graphnodeDestroyPending();
  EXPECT_EQ(layer2d_graph(1), nullptr);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), live - 1);
}

TEST_F(Layers, ListenersEditingLayersAndNodes) {
  // A "LaSt" listener swaps layer 0's root; a "LaEn" listener releases layer 1's: nothing is
  // freed before the pass ends.
  static graphnode* g_other;
  LayerListener rec;
  rec.action = [](const char* name, int32_t index) {
    // The old root loses its last reference while its own layer is being processed. It may only be
    // queued at that point, as the pass can still touch it.
    if (memcmp(name, "LaSt", 4) == 0 && index == 0) layer3d_set_graph(0, g_other);
    if (memcmp(name, "LaEn", 4) == 0 && index == 1) layer2d_set_graph(1, nullptr);
  };
  layer_set_kind(0, LAYER_3D);
  layer3d_set_eye(0, &eye_);
  give_root(0);
  layer_enable(0, 1);
  layer_set_kind(1, LAYER_2D);
  give_root(1);
  layer_enable(1, 1);
  g_other = makegraphNopNode();
  layers_frame(0, 0);
  EXPECT_EQ(layer3d_graph(0), g_other);
  // The frame itself empties the queue once the pass is over; the test does not have to.
  EXPECT_EQ(graphnodePendingCount(), 0);
  // The layer keeps its own reference to g_other, which teardown releases.
  graphnodeUnref(g_other);
}

// Pixels.

class LayerPixels : public drawtest::Window {
 protected:
  bool begin(int32_t w, int32_t h) {
    // The window comes first: nothing else is set up if it cannot be opened, and the test then
    // stops with the server's error.
    if (!start(w, h)) return false;
    layers_init();
    // Leaves made here have no generator, so this observer draws the fixture's drawable wherever a
    // leaf is reached.
    graphwork_leaf_observer = drawtest::draw_at_leaf;
    drawtest::leaf_drawable() = &drawable_;
    return true;
  }
  void TearDown() override {
    // Both globals refer to this fixture and are cleared before it dies. Layers and nodes are
    // released while the window is still open.
    graphwork_leaf_observer = nullptr;
    drawtest::leaf_drawable() = nullptr;
    layers_release();
    graphnodeDestroyPending();
    drawtest::Window::TearDown();
  }
  // A root holding a TRANSLATE to (x, y, z) with one leaf.
  graphnode* root_with_leaf(float x, float y, float z) {
    graphnode* root = makegraphNopNode();
    graphnode* t = makegraphTranslateNode(x, y, z);
    graphnode* leaf = makegraphGeneratorLeaf(nullptr, nullptr);
    makegraphLinkChild(t, root);
    makegraphLinkChild(leaf, t);
    // Both inner nodes now belong to their parents. The root is returned with the caller's
    // reference, which set_root hands over to the layer.
    graphnodeUnref(t);
    graphnodeUnref(leaf);
    return root;
  }
  void set_root(int32_t index, graphnode* root) {
    layer3d_set_graph(index, root);
    graphnodeUnref(root);
  }
  drawtest::Drawable drawable_;
  YEye eye_;
};

TEST_F(LayerPixels, ClearsAndEnableFlags) {
  ASSERT_TRUE(begin(64, 48)) << server_->error();
  eye_init(&eye_);
  layer_set_kind(0, LAYER_3D);
  layer3d_set_eye(0, &eye_);
  layer3d_set_flags(0, 4 | 1);
  layer3d_set_clear_colour(0, 1, 0, 0);
  set_root(0, makegraphNopNode());
  layer_enable(0, 1);
  // Layer 6 comes after layer 0 in the pass, so its green clear covers the red one. Disabling it,
  // or enabling it without a root, lets the red show again.
  layer_set_kind(6, LAYER_2D);
  layer2d_set_flags(6, 2);
  layer2d_set_clear_colour(6, 0, 1, 0);
  set_root(6, makegraphNopNode());
  layer_enable(6, 1);
  layers_frame(0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(5, 5), 0, 255, 0);
  layer_enable(6, 0);
  layers_frame(0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(5, 5), 255, 0, 0);
  layer_enable(6, 1);
  layer2d_set_graph(6, nullptr);
  layers_frame(0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(5, 5), 255, 0, 0);
}

TEST_F(LayerPixels, WholeWindowPixels) {
  ASSERT_TRUE(begin(640, 480)) << server_->error();
  // With the leaf at (320, 240) the square covers 310 to 330 by 230 to 250 in window pixels. (311,
  // 231) is just inside and (300, 240) is outside.
  drawable_.quad(-10, -10, 10, 10, 0, 0, 0, 1);
  layer_set_kind(6, LAYER_2D);
  layer2d_set_flags(6, 1 | 2 | 4 | 8);
  layer2d_set_clear_colour(6, 0, 0, 0);
  set_root(6, root_with_leaf(320, 240, 0));
  layer_enable(6, 1);
  layers_frame(0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(320, 240), 0, 0, 255);
  EXPECT_RGB_NEAR(drawtest::pixel(311, 231), 0, 0, 255);
  EXPECT_RGB_NEAR(drawtest::pixel(300, 240), 0, 0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(0, 0), 0, 0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(639, 479), 0, 0, 0);
}

TEST_F(LayerPixels, RectangleUnits) {
  ASSERT_TRUE(begin(640, 480)) << server_->error();
  drawable_.quad(0, 0, 50, 100, 0, 1, 1, 1);
  layer_set_kind(6, LAYER_2D);
  layer2d_set_flags(6, 1 | 2 | 4);
  layer2d_set_clear_colour(6, 0, 0, 0);
  // The rectangle spans 100 units each way, so a unit is 6.4 by 4.8 pixels. The 50 x 100 quad
  // fills the left 320 columns over the full height: 310 is white and 330 is black.
  layer2d_set_scale(6, 0, 100, 100, 0);
  set_root(6, root_with_leaf(0, 0, 0));
  layer_enable(6, 1);
  layers_frame(0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(100, 100), 255, 255, 255);
  EXPECT_RGB_NEAR(drawtest::pixel(310, 470), 255, 255, 255);
  EXPECT_RGB_NEAR(drawtest::pixel(330, 100), 0, 0, 0);
}

TEST_F(LayerPixels, TwoDimensionalPerspective) {
  ASSERT_TRUE(begin(640, 480)) << server_->error();
  drawable_.quad(-1, 0.5f, 1, 1, 0, 1, 1, 0);
  layer_set_kind(6, LAYER_2D);
  layer2d_set_flags(6, 1 | 2);
  layer2d_set_clear_colour(6, 0, 0, 0);
  // Two units ahead, a matrix scale of 2 makes the visible half height 1, so the quad from y 0.5
  // to 1 covers window heights from 0.75 to 1. The probes at 0.87 and 0.62 lie on either side of
  // its lower edge at 360.
  set_root(6, root_with_leaf(0, 0, -2));
  layer_enable(6, 1);
  layers_frame(0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(320, static_cast<int>(480 * 0.87)), 255, 255, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(320, static_cast<int>(480 * 0.62)), 0, 0, 0);
}

TEST_F(LayerPixels, ThreeDimensionalEye) {
  ASSERT_TRUE(begin(64, 48)) << server_->error();
  eye_init(&eye_);
  eye_set_fov(&eye_, static_cast<float>(M_PI / 2));
  drawable_.quad(-1, -1, 1, 1, 0, 1, 0, 1);
  // The eye looks along negative z. At -5 the quad covers the centre pixel; at +5 it is behind the
  // eye and the black clear remains.
  for (float z : {-5.0f, 5.0f}) {
    layers_init();
    layer_set_kind(0, LAYER_3D);
    layer3d_set_eye(0, &eye_);
    layer3d_set_flags(0, 1 | 4);
    layer3d_set_clear_colour(0, 0, 0, 0);
    set_root(0, root_with_leaf(0, 0, z));
    layer_enable(0, 1);
    layers_frame(0, 0);
    if (z < 0)
      EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 255, 0, 255);
    else
      EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 0, 0);
    layers_release();
  }
}

TEST_F(LayerPixels, ShadowFlagClearsTheStencil) {
  ASSERT_TRUE(begin(64, 48)) << server_->error();
  eye_init(&eye_);
  for (int32_t in_use : {1, 0}) {
    // Fills the stencil with 0 and then makes 1 the clear value, so a stencil clear by the layer
    // leaves a 1 and no clear leaves the 0.
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glClearStencil(1);
    gl_stencil_in_use = in_use;
    layers_init();
    layer_set_kind(0, LAYER_3D);
    layer3d_set_eye(0, &eye_);
    layer3d_set_flags(0, 2);
    set_root(0, makegraphNopNode());
    layer_enable(0, 1);
    layers_frame(0, 0);
    // Starts at 9, neither of the expected values, so a read that stores nothing is noticed.
    GLubyte s = 9;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(10, 10, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
    EXPECT_EQ(s, in_use ? 1 : 0) << in_use;
    layers_release();
  }
}

}  // namespace
