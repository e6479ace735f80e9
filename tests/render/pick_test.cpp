// Picking: the leaf projection, the best candidate, the events of a whole layer pass, a source
// left from an earlier frame, and a pick under a real pointer moved with xdotool.
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../physics/walktest.h"
#include "drawtest.h"
#include "engine_window.h"
#include "eye.h"
#include "graphnode.h"
#include "makegraph.h"
#include "pick.h"
#include "ylayer.h"
#include "ymain.h"
#include "ytrigger.h"
#include "xvfb.h"

namespace {

using walktest::read_float;
using walktest::read_pointer;

// Holds one event in the order it arrived. For layer events the name carries the layer number and
// the coordinates and userdata stay zero.
struct PickEvent {
  std::string name;
  int who;  // which recorder
  float pointerx, pointery, projx, projy, projz;
  void* userdata;
};

// One list serves all recorders, so events from different listeners keep their relative order. It
// outlives a single test, and entries stay until clear() is called.
std::vector<PickEvent>& events() {
  static std::vector<PickEvent> v;
  return v;
}

// A listener that appends to the shared event list, tagged with its number.
struct PickRecorder {
  YListener listener;
  int who;
  explicit PickRecorder(int n) : who(n) {
    listener_init(&listener);
    listener_set_callback(&listener, &PickRecorder::callback);
    // The listener keeps a pointer back to its recorder, so a recorder has to stay at one address
    // from construction to destruction.
    listener_set_userdata(&listener, this);
  }
  ~PickRecorder() { listener_destroy(&listener); }
  void on(YTrigger* t) {
    for (const char* e : {"Proj", "Over", "PLay", "PTop"}) trigger_add_listener(t, e, &listener);
  }
  // The node must be a RESOURCE node: its payload is cast without a check.
  void on(graphnode* resource) {
    resourcegnodeListen(static_cast<resourcegnode*>(resource->payload), "Proj", &listener);
    resourcegnodeListen(static_cast<resourcegnode*>(resource->payload), "Over", &listener);
    resourcegnodeListen(static_cast<resourcegnode*>(resource->payload), "PLay", &listener);
    resourcegnodeListen(static_cast<resourcegnode*>(resource->payload), "PTop", &listener);
  }
  static void callback(const char* name4, void* payload, void* user) {
    // Names with a leading underscore are dropped before the payload is touched, so nothing is
    // assumed about its layout.
    if (name4[0] == '_') return;
    const PickRecorder* r = static_cast<const PickRecorder*>(user);
    PickEvent e{};
    // Exactly four characters are copied, so the name needs no terminator.
    e.name.assign(name4, 4);
    e.who = r->who;
    // Here the payload is a plain int32, the layer number, and not a YPayload, so the name has to
    // decide which cast is used. The start of layer 3 is stored as "LaSt3".
    if (e.name == "LaSt" || e.name == "LaEn") {
      e.name += std::to_string(*static_cast<int32_t*>(payload));
    } else {
      const YPayload* p = static_cast<const YPayload*>(payload);
      e.pointerx = read_float(p, "pointerx");
      e.pointery = read_float(p, "pointery");
      e.projx = read_float(p, "projx");
      e.projy = read_float(p, "projy");
      e.projz = read_float(p, "projz");
      e.userdata = read_pointer(p, "userdata");
      // These two checks run on each pick event of every test, so a projection that is not finite,
      // or a payload with a radius field, fails wherever it turns up.
      EXPECT_TRUE(std::isfinite(e.projx) && std::isfinite(e.projy) && std::isfinite(e.projz));
      EXPECT_EQ(payload_find_field(p, "radius", nullptr), nullptr);
    }
    events().push_back(e);
  }
};

// A negative who takes the events of all recorders; any other value keeps those tagged with that
// number.
std::vector<std::string> names(int who = -1) {
  std::vector<std::string> out;
  for (const PickEvent& e : events())
    if (who < 0 || e.who == who) out.push_back(e.name);
  return out;
}

class PickTest : public ::testing::Test {
 protected:
  // With a field of view of 90 degrees the 480 pixels of height cover 2 units at distance 1. At
  // distance 10 one unit is therefore 240 / 10 = 24 pixels, the scale behind the expected numbers
  // in the tests.
  void SetUp() override {
    ywindow_width = 640;
    ywindow_height = 480;
    events().clear();
    eye_init(&eye_);
    eye_set_fov(&eye_, static_cast<float>(M_PI / 2));
    pick_begin(&state_);
    eye_.pick = &state_;
    source_ = trigger_create();
  }
  void TearDown() override { trigger_destroy(source_); }
  // A leaf of radius r and priority p at (x, y, z) with the test's source.
  void test_leaf(float x, float y, float z, float r = 1, float p = 1, YTrigger* source = nullptr,
                 void* user = nullptr) {
    // The leaf and its orientation are gone once this method returns, so the tests look at state_
    // and the recorded events afterwards.
    pickleaf leaf{};
    leaf.shape = {PICKSHAPE_SPHERE, r};
    leaf.priority = p;
    leaf.user = user;
    // A null source falls back to source_, so this helper cannot make a leaf without one.
    pickleaf_set_source(&leaf, source ? source : source_);
    YOrientation at;
    orientation_init(&at);
    at.x = x;
    at.y = y;
    at.z = z;
    pick_leaf_test(&leaf, &eye_, &at);
  }
  YEye eye_;
  YPickState state_;
  YTrigger* source_ = nullptr;
};

TEST_F(PickTest, ProjectionTable) {
  PickRecorder rec(0);
  rec.on(source_);
  state_.pointer_x = 320;
  state_.pointer_y = 240;
  test_leaf(0, 0, -10);
  ASSERT_EQ(names(), std::vector<std::string>({"Proj", "Over"}));
  EXPECT_NEAR(events()[0].projx, 320, 0.01);
  EXPECT_NEAR(events()[0].projy, 240, 0.01);
  EXPECT_EQ(events()[0].projz, -10);
  EXPECT_NEAR(state_.best.screen_radius, 24, 0.01);
  events().clear();
  // Two units to the right at distance 10 are 2 * 24 = 48 pixels, which moves the centre from 320
  // to 368.
  test_leaf(2, 0, -10);
  ASSERT_FALSE(events().empty());
  EXPECT_NEAR(events()[0].projx, 368, 0.01);
  // At the eye, behind it, and just in front of its plane: nothing.
  for (float z : {0.0f, 5.0f, -0.0005f}) {
    events().clear();
    test_leaf(0, 0, z);
    EXPECT_TRUE(events().empty()) << z;
  }
  // The circle test includes its edge.
  for (const auto& row : {std::make_pair(23.99f, true), std::make_pair(24.01f, false)}) {
    events().clear();
    state_.pointer_x = 320 + row.first;
    test_leaf(0, 0, -10);
    // "Proj" arrives wherever the pointer is, and "Over" joins it when the pointer lies within the
    // projected radius of 24: two events at 23.99, one at 24.01.
    EXPECT_EQ(names().size(), row.second ? 2u : 1u) << row.first;
  }
  // The eye's rotation is applied.
  eye_set_rot(&eye_, 0, 0, static_cast<float>(M_PI / 2));
  events().clear();
  state_.pointer_x = 320;
  // After the quarter turn the eye looks along negative x, so this leaf lands in the middle of the
  // window.
  test_leaf(-10, 0, 0);
  ASSERT_FALSE(events().empty());
  EXPECT_NEAR(events()[0].projx, 320, 0.01);
  // 2D layer eyes: a perspective one (tangent 0.5) picks, an orthographic one (fov 0) never.
  eye_init(&eye_);
  eye_set_fov(&eye_, 2.0f * atanf(0.5f));
  // The eye has just been initialised again, so the pick state is attached again.
  eye_.pick = &state_;
  pick_begin(&state_);
  state_.pointer_x = 320;
  state_.pointer_y = 240;
  test_leaf(0, 0, -2, 0.1f);
  // Half the height times the radius, over distance times tangent: 240 * 0.1 / (2 * 0.5) = 24
  // pixels.
  EXPECT_NEAR(state_.best.screen_radius, 480 * 0.1f * 0.5f, 1e-3);
  eye_set_fov(&eye_, 0);
  events().clear();
  test_leaf(5, 5, -1);
  // Not even "Proj" is sent here, unlike for a leaf that is merely away from the pointer.
  EXPECT_TRUE(events().empty());
}

TEST_F(PickTest, CandidateTable) {
  YTrigger* second = trigger_create();
  PickRecorder a(1), b(2);
  a.on(source_);
  b.on(second);
  state_.pointer_x = 320;
  state_.pointer_y = 240;
  // Each row offers two leaves under the pointer, one after the other, and names the trigger that
  // must hold the pick afterwards.
  const struct {
    float z1, p1, z2, p2;
    bool second_has_source;
    YTrigger* winner;
  } rows[] = {
      {-5, 1, -10, 2, true, second},   // priority beats depth
      {-10, 1, -5, 1, true, second},   // equal priority: the nearer
      {-10, 1, -10, 1, true, source_}, // exact tie: the first met
      {-10, 1, -10, 2, false, nullptr},  // a sourceless winner announces nothing
  };
  for (const auto& row : rows) {
    // Every row starts from a fresh state, or the best leaf of the row before would compete with
    // its two leaves. The pointer is set after pick_begin, not before it.
    pick_begin(&state_);
    state_.pointer_x = 320;
    state_.pointer_y = 240;
    events().clear();
    test_leaf(0, 0, row.z1, 1, row.p1);
    // The second leaf is built by hand because test_leaf would replace a null source with source_.
    pickleaf leaf{};
    leaf.shape = {PICKSHAPE_SPHERE, 1};
    leaf.priority = row.p2;
    pickleaf_set_source(&leaf, row.second_has_source ? second : nullptr);
    YOrientation at;
    orientation_init(&at);
    at.z = row.z2;
    pick_leaf_test(&leaf, &eye_, &at);
    EXPECT_EQ(state_.source, row.winner);
    EXPECT_EQ(pick_fire_layer(&state_), row.winner ? 1 : 0);
    EXPECT_EQ(pick_fire_top(&state_), row.winner ? 1 : 0);
    // Both events come from the first leaf, which was the best one when it was met. The second
    // then wins by priority, and as it has no source the two fire calls return 0 and add nothing.
    if (!row.winner) {
      EXPECT_EQ(names(), std::vector<std::string>({"Proj", "Over"}));
    }
  }
  // A locked layer: "Proj" only, no candidate.
  pick_begin(&state_);
  state_.lock = 1;
  state_.pointer_x = 320;
  state_.pointer_y = 240;
  events().clear();
  test_leaf(0, 0, -10);
  EXPECT_EQ(names(), std::vector<std::string>({"Proj"}));
  EXPECT_EQ(state_.kind, 0);
  trigger_destroy(second);
}

// However many tests ask, ycore_init runs once per process; the flag is not reset on teardown.
void ensure_core() {
  static bool started = false;
  if (!started) {
    started = true;
    ycore_init(0, nullptr);
  }
}

// The real layer pass with the recording GL table; leaves under RESOURCE nodes with listeners.
class PickPass : public walktest::WalkTest {
 protected:
  // The core is started first because the recorder at the end attaches to its application trigger.
  // Recorder 0 hears the start and end of layers and no pick events.
  void SetUp() override {
    ensure_core();
    WalkTest::SetUp();
    drawtest::install_fake();
    layers_init();
    eye_set_fov(&eye_, static_cast<float>(M_PI / 2));
    ypointer_x = 320;
    ypointer_y = 240;
    app_ = std::make_unique<PickRecorder>(0);
    trigger_add_listener(ycore_app_trigger(), "LaSt", &app_->listener);
    trigger_add_listener(ycore_app_trigger(), "LaEn", &app_->listener);
  }
  void TearDown() override {
    // The recorder leaves the application trigger before the layers are released, so teardown adds
    // nothing to the list through it.
    app_.reset();
    layers_release();
    WalkTest::TearDown();
  }
  // Layer i draws a root with RESOURCE -> TRANSLATE(0, 0, z) -> PICK of the priority.
  graphnode* pick_layer(int32_t i, float z, float priority, physicsworld* w = nullptr) {
    // The returned RESOURCE node is borrowed: the layer's graph keeps it alive, and the caller
    // must not release it.
    graphnode* root = makegraphNopNode();
    graphnode* res = under(root, makegraphResourceNode());
    graphnode* t = under(res, makegraphTranslateNode(0, 0, z));
    YPickShape shape{PICKSHAPE_SPHERE, 1};
    // The leaf is given no source of its own. The walk supplies the RESOURCE node above it, which
    // is why a recorder on that node hears the pick.
    under(t, makegraphPickLeaf(&shape, nullptr, priority));
    layer_set_kind(i, LAYER_3D);
    layer3d_set_eye(i, &eye_);
    layer3d_set_graph(i, root);
    layer3d_set_world(i, w);
    if (w) w->root = root;
    layer_enable(i, 1);
    // This drops the creator's reference; the layer holds the graph from here on.
    graphnodeUnref(root);
    return res;
  }
  std::unique_ptr<PickRecorder> app_;
};

// Merges the application's layer events with those of one recorder, in order of arrival, so a test
// can check where a pick event falls between "LaSt" and "LaEn".
std::vector<std::string> pass_names(int who) {
  std::vector<std::string> out;
  for (const PickEvent& e : events())
    if (e.who == 0 || e.who == who) out.push_back(e.name);
  return out;
}

// A pass covers nine layers, 0 to 8. The best leaf so far carries over from layer to layer, so a
// leaf in layer 0 gets "PLay" before each "LaEn", even for layers that draw nothing, and "PTop"
// once after the last layer.
TEST_F(PickPass, EventsOfOnePass) {
  graphnode* first = pick_layer(0, -10, 1, w_);
  PickRecorder r1(1);
  r1.on(first);
  layers_frame(1.0f / 30, 1.0f / 30);
  std::vector<std::string> want = {"LaSt0", "Proj", "Over", "PLay", "LaEn0"};
  for (int i = 1; i < 9; ++i) {
    want.push_back("LaSt" + std::to_string(i));
    want.push_back("PLay");
    want.push_back("LaEn" + std::to_string(i));
  }
  want.push_back("PTop");
  EXPECT_EQ(pass_names(1), want);

  // A better leaf in layer 6, in a layer without a world: layers 6 to 8 and "PTop" go to it.
  graphnode* better = pick_layer(6, -10, 2);
  PickRecorder r2(2);
  r2.on(better);
  events().clear();
  ++yframe_number;
  layers_frame(1.0f / 30, 1.0f / 30);
  std::vector<std::string> got1 = names(1), got2 = names(2);
  // The first leaf leads in layers 0 to 5 and the second in 6 to 8, so the nine "PLay" events
  // split into 6 and 3.
  EXPECT_EQ(std::count(got1.begin(), got1.end(), "PLay"), 6);
  EXPECT_EQ(std::count(got1.begin(), got1.end(), "PTop"), 0);
  EXPECT_EQ(std::count(got2.begin(), got2.end(), "PLay"), 3);
  EXPECT_EQ(std::count(got2.begin(), got2.end(), "PTop"), 1);

  // Locked: "Proj" only; not pickable: nothing.
  layer_enable(6, 0);
  layer_get(0)->pick_lock = 1;
  events().clear();
  ++yframe_number;
  layers_frame(1.0f / 30, 1.0f / 30);
  EXPECT_EQ(names(1), std::vector<std::string>({"Proj"}));
  // The lock is taken off first, so the silence that follows comes from pickable alone.
  layer_get(0)->pick_lock = 0;
  layer_get(0)->pickable = 0;
  events().clear();
  ++yframe_number;
  layers_frame(1.0f / 30, 1.0f / 30);
  EXPECT_TRUE(names(1).empty());
}

graphnode* g_mode1_only = nullptr;
// Hands out the leaf for walks in mode 1 and null for other modes. No reference is added, so the
// test must keep the leaf alive itself.
graphnode* mode1_generator(void*, int32_t mode, void*) { return mode == 1 ? g_mode1_only : nullptr; }

TEST_F(PickPass, ASourceFromAnEarlierFrameIsNotUsed) {
  // Frame N: the leaf under R is walked and drawn. Frame N + 1: only a mode-1 generator reaches
  // it, and R goes. Frame N + 2 draws it again: no event, nothing freed is read.
  graphnode* res = pick_layer(0, -10, 1, w_);
  PickRecorder r(1);
  r.on(res);
  graphnode* t = res->children[0];
  graphnode* leaf = t->children[0];
  // The tree under R is about to go, and this extra reference is what lets the leaf outlive it.
  graphnodeAddRef(leaf);
  layers_frame(1.0f / 30, 1.0f / 30);
  ++yframe_number;
  EXPECT_EQ(names(1).size(), 12u);  // Proj, Over, 9 x PLay, PTop
  g_mode1_only = leaf;
  graphnode* root = layer3d_graph(0);
  // Unlinking takes R out with its TRANSLATE node. The leaf is then reachable through the
  // generator alone, at the same position as before and with no RESOURCE node above it.
  makegraphUnlinkChild(res, root);
  under(under(root, makegraphTranslateNode(0, 0, -10)),
        makegraphGeneratorLeaf(mode1_generator, nullptr));
  events().clear();
  layers_frame(1.0f / 30, 1.0f / 30);  // the flush at its end destroys R
  ++yframe_number;
  layers_frame(1.0f / 30, 1.0f / 30);
  ++yframe_number;
  EXPECT_TRUE(names(1).empty());
  // The generator stays in the graph until teardown, so its pointer is cleared before the leaf's
  // reference is given up.
  g_mode1_only = nullptr;
  graphnodeUnref(leaf);
}

// ---- A real window and pointer ----

std::string window_id() {
  // SDL needs the version filled in before the query. An empty string reports failure; otherwise
  // the X11 window id is returned in decimal, ready for the xdotool command line.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1) return "";
  return std::to_string(static_cast<unsigned long>(info.info.x11.window));
}

// Motion reaches the program some time after xdotool has exited, so events are pumped every 5 ms
// for up to 2 seconds. The new position must differ from (x0, y0); moving the pointer to where it
// already is would end in a timeout and false.
bool pump_until_pointer_moves(float x0, float y0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    main_pump_events();
    if (ypointer_x != x0 || ypointer_y != y0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(PickWindow, APickUnderTheRealPointer) {
  ytest::Xvfb server("1600x1200x24");
  ASSERT_TRUE(server.ok()) << server.error();
  // The display has to be selected before the window is opened on it.
  server.use();
  ASSERT_EQ(ytest::open_engine_window(640, 480), 1);
  ytest::pin_gl_driver();
  ASSERT_EQ(physics_init(), 1);
  ypointer_x = ypointer_y = 0;
  main_pump_events();  // the pointer starts outside the window: no motion yet
  layers_init();
  YEye eye;
  eye_init(&eye);
  eye_set_fov(&eye, static_cast<float>(M_PI / 2));
  graphnode* root = makegraphNopNode();
  physicsworld* w = physicsworld_new(root);
  ASSERT_TRUE(w);
  graphnode* target = makegraphResourceNode();
  globalHandleAdd("target", target);
  makegraphLinkChild(target, root);
  graphnode* t = makegraphTranslateNode(0, 0, -10);
  makegraphLinkChild(t, target);
  YPickShape shape{PICKSHAPE_SPHERE, 1};
  // The userdata is a marker that is compared later and never dereferenced.
  graphnode* pick = makegraphPickLeaf(&shape, reinterpret_cast<void*>(0x1234), 1);
  makegraphLinkChild(pick, t);
  // The falling ball in the same world.
  graphnode* ball_res = makegraphResourceNode();
  makegraphLinkChild(ball_res, root);
  // The ball starts 3 units up, above a floor at y = 0, and well behind the picked leaf.
  graphnode* drop = makegraphTranslateNode(0, 3, -20);
  makegraphLinkChild(drop, ball_res);
  graphnode* ball = makegraphPhysicsNode();
  makegraphLinkChild(ball, drop);
  // The ball is mobilized first, as the mass below is added to the body that physicsnode_get_body
  // returns.
  physicsnode_mobilize(ball, w->simulation);
  physicsnode_add_geom(ball, odephys_geom_new_sphere(0.5f, nullptr, nullptr));
  odephys_body_add_sphere_mass(physicsnode_get_body(ball), 1, 0.5f, nullptr, nullptr);
  graphnode* floor = makegraphPhysicsNode();
  makegraphLinkChild(floor, root);
  physicsnode_add_geom(floor, odephys_geom_new_plane(0, 1, 0, 0));
  // The tree now owns these nodes, so the raw pointers stay usable while it stands. The test keeps
  // its own references to root, target and ball_res until the end.
  for (graphnode* n : {t, pick, drop, ball, floor}) graphnodeUnref(n);
  layer_set_kind(0, LAYER_3D);
  layer3d_set_eye(0, &eye);
  layer3d_set_graph(0, root);
  layer3d_set_world(0, w);
  layer_enable(0, 1);
  events().clear();
  PickRecorder rec(1);
  rec.on(globalHandleFind("target"));
  walktest::Recorder contacts;
  contacts.on(ball_res, "ctct");

  layers_frame(1.0f / 30, 1.0f / 30);
  ++yframe_number;
  // The pointer is still at (0, 0), far outside the 24 pixel circle around (320, 240), so the leaf
  // is projected but not hit.
  ASSERT_EQ(names(1), std::vector<std::string>({"Proj"}));
  EXPECT_EQ(events()[0].pointerx, 0);
  EXPECT_EQ(events()[0].pointery, 0);

  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // The DISPLAY prefix sends xdotool to the test's own server, whatever the environment says.
  const std::string xdo = "DISPLAY=" + server.display() + " xdotool mousemove --window " + id;
  ASSERT_EQ(system((xdo + " 320 240").c_str()), 0);
  ASSERT_TRUE(pump_until_pointer_moves(0, 0));
  events().clear();
  layers_frame(1.0f / 30, 1.0f / 30);
  ++yframe_number;
  std::vector<std::string> want = {"Proj", "Over"};
  for (int i = 0; i < 9; ++i) want.push_back("PLay");
  want.push_back("PTop");
  ASSERT_EQ(names(1), want);
  EXPECT_EQ(events()[1].pointerx, 320);
  // Window y runs downwards and ypointer_y upwards: 480 - 1 - 240 = 239. That is one pixel off the
  // projected centre and well inside the circle.
  EXPECT_EQ(events()[1].pointery, 239);
  EXPECT_NEAR(events()[1].projx, 320, 0.01);
  EXPECT_NEAR(events()[1].projy, 240, 0.01);
  EXPECT_EQ(events()[1].userdata, reinterpret_cast<void*>(0x1234));

  ASSERT_EQ(system((xdo + " 600 50").c_str()), 0);
  // The wait starts from the flipped position (320, 239), not from the coordinates given to
  // xdotool.
  ASSERT_TRUE(pump_until_pointer_moves(320, 239));
  events().clear();
  layers_frame(1.0f / 30, 1.0f / 30);
  ++yframe_number;
  EXPECT_EQ(names(1), std::vector<std::string>({"Proj"}));

  // The ball lands, reports and sleeps in the same frames.
  for (int f = 0; f < 150; ++f) {
    layers_frame(1.0f / 30, 1.0f / 30);
    ++yframe_number;
  }
  EXPECT_FALSE(contacts.events.empty());
  // A body that is no longer enabled has gone to sleep. It rests with its centre one radius, 0.5,
  // above the floor.
  EXPECT_EQ(odephys_body_is_enabled(physicsnode_get_body(ball)), 0);
  float x, y, z;
  odephys_body_get_position(physicsnode_get_body(ball), &x, &y, &z);
  EXPECT_NEAR(y, 0.5f, 0.05f);

  // Order matters here: the layers let go of the graph, the test drops its references, and
  // graphnodeDestroyPending destroys the nodes that are then unowned. The world and the physics
  // library go after the nodes that used them.
  layers_release();
  graphnodeUnref(ball_res);
  graphnodeUnref(target);
  graphnodeUnref(root);
  graphnodeDestroyPending();
  physicstest::physicsworld_destroy(w);
  physics_shutdown();
  globalHandleClear();
  SDL_Quit();
}

}  // namespace
