// The occlusion test: path choice over the recording fake, batches and results on both paths,
// the cases that issue no GL at all, and real pixels on Mesa's occlusion-query path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bvol.h"
#include "drawtest.h"
#include "graphnode.h"
#include "makegraph.h"
#include "occlusion.h"
#include "trimesh.h"
#include "ylayer.h"
#include "ytest_support.h"

namespace {

using drawtest::count_calls;
using drawtest::index_of;

int contexts_made = 0;  // GL start-ups in this process (Mesa reads its override once)

const char kNone[] = "Occlusion test: none; expensive bounds are always walked.";
const char kArb[] = "Occlusion test: GL_ARB_occlusion_query (GL_HP_occlusion_test missing).";
const char kHp[] = "Occlusion test: GL_HP_occlusion_test.";

// Searching with rfind from position 0 can match only at the front of a message, so this is a
// starts-with test. Returning the whole list lets a caller compare it with a one-element vector,
// which catches a second path line as well as a wrong one.
std::vector<std::string> occlusion_lines(const ytest::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.module == "gl" && l.message.rfind("Occlusion test:", 0) == 0) out.push_back(l.message);
  return out;
}

TEST(OcclusionPath, ChosenOnceAfterTheCapabilityLines) {
  // queries is the expected number of glGenQueriesARB(1, ...) calls. The query2 rows guard the
  // name match: GL_ARB_occlusion_query is a prefix of GL_ARB_occlusion_query2, so a plain
  // substring search would accept the longer name. The last row offers the extension with a 0-bit
  // counter, which has to end as no occlusion test.
  struct Row {
    const char* name;
    const char* extensions;
    GLint bits;
    int32_t path;
    const char* line;
    int queries;
  } rows[] = {
      {"HP only", "GL_HP_occlusion_test", 32, OCCLUSION_HP, kHp, 0},
      {"ARB only", "GL_ARB_occlusion_query", 32, OCCLUSION_ARB, kArb, 1},
      {"both", "GL_ARB_occlusion_query GL_HP_occlusion_test", 32, OCCLUSION_HP, kHp, 0},
      {"neither", "GL_EXT_abgr", 32, OCCLUSION_NONE, kNone, 0},
      {"query2 alone", "GL_ARB_occlusion_query2", 32, OCCLUSION_NONE, kNone, 0},
      {"query2 first", "GL_ARB_occlusion_query2 GL_ARB_occlusion_query", 32, OCCLUSION_ARB, kArb, 1},
      {"ARB without counter bits", "GL_ARB_occlusion_query", 0, OCCLUSION_NONE, kNone, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gl_init_reset();
    fakegl::install_core();
    fakegl::state().extensions = row.extensions;
    fakegl::state().query_ivs[GL_QUERY_COUNTER_BITS_ARB] = row.bits;
    ytest::LogCapture log;
    gl_probe_extensions(fakegl::resolver);
    EXPECT_EQ(occlusion_path, row.path);
    EXPECT_EQ(occlusion_lines(log), std::vector<std::string>{row.line});
    // Being the last line logged is what shows that the path is reported after the capability
    // lines.
    EXPECT_EQ(log.lines().back().message, row.line);
    const std::vector<std::string> calls = fakegl::calls(true);
    EXPECT_EQ(count_calls(calls, "glGenQueriesARB(1, "), row.queries);
    EXPECT_EQ(occlusion_query != 0, row.queries == 1);
    // The probe's own capability lines stay as they were.
    EXPECT_EQ(log.count("[hpotest]"), row.path == OCCLUSION_HP ? 1 : 0);
  }
  gl_init_reset();
}

// The fake as the GL table, the given path, query name 7.
void fake_path(int32_t path) {
  drawtest::install_fake();
  // Path and query name are set by hand, without a probe. The 7 comes back in the expected call
  // strings, such as glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 7).
  occlusion_path = path;
  occlusion_query = 7;
}

int result_reads(const std::vector<std::string>& calls) {
  // The two paths read their results through different GL calls; adding both counts lets one
  // expected number serve either path.
  return count_calls(calls, "glGetQueryObjectuivARB(") +
         count_calls(calls, "glGetBooleanv(GL_OCCLUSION_TEST_RESULT_HP");
}

TEST(OcclusionBox, BatchesStopAtTheFirstPixelOnBothPaths) {
  const long U = fakegl::kUntouched;
  // answers scripts the successive reads; result is 1 for hidden and 0 for visible. A batch is two
  // triangles, and a box has six batches. With {0, 1} the second batch shows a pixel, so the test
  // returns 0 after 2 reads and 12 vertices. Six zeros take 6 reads and 36 vertices and return 1.
  struct Row {
    std::vector<long> answers;
    int32_t result;
    int reads;
  } rows[] = {
      {{1}, 0, 1},
      {{0, 1}, 0, 2},
      {{0, 0, 0, 0, 0, 1}, 0, 6},
      {{0, 0, 0, 0, 0, 0}, 1, 6},
      {{U}, 0, 1},  // a failed read is never "hidden"
  };
  for (int32_t path : {int32_t{OCCLUSION_HP}, int32_t{OCCLUSION_ARB}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "path " << path << ", reads " << row.reads);
      fake_path(path);
      fakegl::state().result_reads = row.answers;
      EXPECT_EQ(occlusion_test_box(0, 0, -10, 1), row.result);
      const std::vector<std::string> calls = fakegl::calls(true);
      EXPECT_EQ(result_reads(calls), row.reads);
      EXPECT_EQ(count_calls(calls, "glBegin(GL_TRIANGLES)"), row.reads);
      EXPECT_EQ(count_calls(calls, "glVertex3f("), 6 * row.reads);
    }
  }
}

TEST(OcclusionBox, CallFrameOfEachPath) {
  for (int32_t path : {int32_t{OCCLUSION_HP}, int32_t{OCCLUSION_ARB}}) {
    SCOPED_TRACE(path);
    fake_path(path);
    // Alpha test and depth writes are turned on first so that the box test has state to change.
    // These setters go through a cache, and a state that already had the wanted value might
    // produce no GL call to look for. The log is then cleared so that this preparation is not
    // counted.
    yAlphaTest(1);
    yDepthMask(1);
    fakegl::clear_calls();
    fakegl::state().result_reads = {0, 1};
    occlusion_test_box(1, 2, 3, 0.5);
    const std::vector<std::string> c = fakegl::calls(true);
    ASSERT_FALSE(c.empty());
    // Cache calls first, colour writes back on (alpha off) last.
    const int first_begin = index_of(c, "glBegin(");
    for (const char* state : {"glDepthMask(GL_FALSE)", "glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE)",
                              "glEnable(GL_CULL_FACE)", "glDisable(GL_ALPHA_TEST)"}) {
      // A missing call gives a negative index, which would pass the less-than check by itself, so
      // presence is checked first.
      const int at = index_of(c, state);
      EXPECT_GE(at, 0) << state;
      EXPECT_LT(at, first_begin) << state;
    }
    EXPECT_EQ(c.back(), "glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE)");
    // The box has centre (1, 2, 3) and half size 0.5, so its corner on the positive side of each
    // axis is (1.5, 2.5, 3.5). That corner must directly follow the first glBegin.
    EXPECT_EQ(index_of(c, "glVertex3f(1.5, 2.5, 3.5)"), first_begin + 1);
    if (path == OCCLUSION_HP) {
      // The HP mode goes on directly before the first batch and off just before colour writes
      // return, so the state calls checked above come before it.
      EXPECT_EQ(index_of(c, "glEnable(GL_OCCLUSION_TEST_HP)"), first_begin - 1);
      EXPECT_EQ(c[c.size() - 2], "glDisable(GL_OCCLUSION_TEST_HP)");
      EXPECT_EQ(count_calls(c, "glBeginQueryARB"), 0);
    } else {
      for (const std::string& call : c) EXPECT_EQ(call.find("OCCLUSION_TEST_HP"), std::string::npos);
      // Each batch: begin query, begin, six vertices, end, end query, read.
      for (int b = 0, at = 0; b < 2; ++b) {
        // Offsets count from the begin-query call: +1 is glBegin, +2 to +7 are the six vertices,
        // +8 is glEnd, +9 ends the query and +10 reads it. Advancing by 10 leaves the index on the
        // read, so the next search finds the following batch.
        at = index_of(c, "glBeginQueryARB(GL_SAMPLES_PASSED_ARB, 7)", at);
        ASSERT_GE(at, 0);
        EXPECT_EQ(c[at + 1], "glBegin(GL_TRIANGLES)");
        EXPECT_EQ(c[at + 8], "glEnd()");
        EXPECT_EQ(c[at + 9], "glEndQueryARB(GL_SAMPLES_PASSED_ARB)");
        EXPECT_EQ(c[at + 10].rfind("glGetQueryObjectuivARB(7, GL_QUERY_RESULT_ARB", 0), 0u);
        at += 10;
      }
    }
  }
}

TEST(OcclusionBounds, CasesThatIssueNoGlAndKeepTheQueue) {
  struct Row {
    const char* name;
    int32_t path;
    uint32_t type;
    float r;
    float eye_z;  // the eye on the box's axis; the box is centred at z = -10 with radius r
  } rows[] = {
      {"path none", OCCLUSION_NONE, BVOL_SPHERE, 1, 0},
      {"hull", OCCLUSION_ARB, BVOL_HULL, 1, 0},
      {"radius 0", OCCLUSION_ARB, BVOL_SPHERE, 0, 0},
      {"negative radius", OCCLUSION_ARB, BVOL_SPHERE, -1, 0},
      {"NaN radius", OCCLUSION_ARB, BVOL_SPHERE, NAN, 0},
      {"eye inside", OCCLUSION_ARB, BVOL_SPHERE, 1, -10.5f},
      {"eye 0.5 outside a face", OCCLUSION_ARB, BVOL_SPHERE, 1, -8.5f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_path(row.path);
    YEye eye;
    eye_init(&eye);
    eye.o.z = row.eye_z;
    // One queued item acts as a witness: if a refused test flushed the opaque queue before
    // deciding, the count below would no longer be 1.
    draw_alloc_item(&eye, DRAW_QUEUE_OPAQUE);
    boundsnode b;
    memset(static_cast<void*>(&b), 0, sizeof b);
    b.vol.type = row.type;
    // Both flags are set in every row, so a result of 0 comes from the row's own condition. For
    // the last two rows the box spans z = -11 to -9: an eye at -10.5 is inside it, and one at -8.5
    // is 0.5 in front of the near face.
    b.flags = BOUNDS_VISUAL | BOUNDS_EXPENSIVE;
    if (row.type == BVOL_SPHERE) b.vol.sphere = {0, 0, -10, row.r};
    YOrientation pose;
    orientation_init(&pose);
    EXPECT_EQ(occlusion_test_bounds(&eye, &pose, &b), 0);
    EXPECT_TRUE(fakegl::calls(true).empty());
    EXPECT_EQ(draw_opaque_count(), 1);
    draw_reset_for_tests();
  }
}

// --- real pixels --------------------------------------------------------------------------

void corner(float* v, float x, float y, float r, float g, float b) {
  // Position comes first with z fixed at 0, then the colour, so a mesh gets its depth solely from
  // the TRANSLATE above it. The target must have room for 13 floats.
  const float c[13] = {x, y, 0, r, g, b, 0, 0, 0, 0, 0, 0, 1};
  memcpy(v, c, sizeof c);
}

constexpr float kBoxZ = -10;

// A 64 x 48 window, layer 0 (3D, depth and colour clears to black) with the eye at the origin
// looking along -z. The graph: a wall (a blue unlit mesh under a TRANSLATE) and an expensive
// BOUNDS node with a sphere of radius 1 at (0, 0, -10) over a red quad at the same place.
class OcclusionPixels : public drawtest::Window {
 protected:
  bool begin(int32_t w = 64, int32_t h = 48) {
    const bool ok = start(w, h);
    // Counted before the result is checked, so a failed start also makes the test that needs its
    // own process skip.
    ++contexts_made;
    if (!ok) return false;
    texture_init(8000000);
    layers_init();
    white_ = drawtest::white_texture();
    eye_init(&eye_);
    layer_set_kind(0, LAYER_3D);
    layer3d_set_eye(0, &eye_);
    layer3d_set_flags(0, LAYER3D_DEPTH_CLEAR | LAYER3D_COLOUR_CLEAR);
    layer3d_set_clear_colour(0, 0, 0, 0);
    root_ = makegraphNopNode();
    layer3d_set_graph(0, root_);
    // The layer keeps the graph alive from here on; root_ is then a borrowed pointer, usable until
    // the layers are released.
    graphnodeUnref(root_);
    layer_enable(0, 1);
    child_.quad(-1, -1, 1, 1, 0, 1, 0, 0);
    drawtest::leaf_drawable() = &child_;
    drawtest::leaf_visits() = 0;
    graphwork_leaf_observer = observe;
    return true;
  }
  void TearDown() override {
    // Runs after a failed begin() too, hence the check on white_. The observer and the drawable
    // pointer go first because they lead to this fixture. The graph is released and its pending
    // nodes destroyed before the texture system shuts down, since the wall meshes use white_.
    graphwork_leaf_observer = nullptr;
    drawtest::leaf_drawable() = nullptr;
    layers_release();
    graphnodeDestroyPending();
    if (white_) texture_unref(white_);
    texture_shutdown();
    drawtest::Window::TearDown();
  }
  // Child leaves are generator leaves without a callback; the wall is a real mesh leaf.
  static void observe(graphnode* leaf, YEye* e, graphworkstate* st, int32_t cull) {
    if (leaf->type == GRAPH_GENERATOR) drawtest::draw_at_leaf(leaf, e, st, cull);
  }
  // A blue wall from (x0, y0) to (x1, y1) under a TRANSLATE to z, linked into `parent`.
  graphnode* add_wall(graphnode* parent, float z, float x0 = -6, float x1 = 6) {
    trimesh* m = trimesh_alloc();
    trimesh_init(m);
    m->set.kind = 12;
    m->tri_count = 2;
    m->tris = static_cast<trimeshtri*>(calloc(2, sizeof(trimeshtri)));
    const float y0 = -6, y1 = 6;
    corner(m->tris[0].v[0], x0, y0, 0, 0, 1);
    corner(m->tris[0].v[1], x1, y0, 0, 0, 1);
    corner(m->tris[0].v[2], x1, y1, 0, 0, 1);
    corner(m->tris[1].v[0], x0, y0, 0, 0, 1);
    corner(m->tris[1].v[1], x1, y1, 0, 0, 1);
    corner(m->tris[1].v[2], x0, y1, 0, 0, 1);
    // The box is computed from the vertices, so it has to come after all six corners are written.
    trimesh_calc_oobb(m);
    trimesh_set_texture(m, 0, white_);
    graphnode* t = makegraphTranslateNode(0, 0, z);
    graphnode* leaf = makegraphTrimeshLeaf(m);
    makegraphLinkChild(leaf, t);
    makegraphLinkChild(t, parent);
    // Linking keeps the nodes alive through their parent, so the local references are dropped. The
    // returned TRANSLATE is borrowed and stays valid while the parent holds it.
    graphnodeUnref(leaf);
    graphnodeUnref(t);
    return t;
  }
  // The expensive BOUNDS node with its sphere at `centre` (node frame) over the red quad at
  // `child_at`, linked into `parent`.
  graphnode* add_bounds(graphnode* parent, bvolsphere sphere, float child_z = kBoxZ,
                        uint32_t flags = BOUNDS_VISUAL | BOUNDS_EXPENSIVE) {
    bvol v;
    v.type = BVOL_SPHERE;
    v.sphere = sphere;
    // The sphere belongs to the BOUNDS node and is not shifted by the TRANSLATE, which sits below
    // it and moves only the quad. Sphere centre and child_z must therefore be chosen to agree when
    // the quad is meant to lie inside the box.
    graphnode* b = makegraphBoundsNode(&v, flags);
    graphnode* t = makegraphTranslateNode(0, 0, child_z);
    graphnode* leaf = makegraphGeneratorLeaf(nullptr, nullptr);
    makegraphLinkChild(leaf, t);
    makegraphLinkChild(t, b);
    makegraphLinkChild(b, parent);
    graphnodeUnref(leaf);
    graphnodeUnref(t);
    graphnodeUnref(b);
    return b;
  }
  // The payload cast is valid only for a TRANSLATE node, such as the one add_wall returns.
  static void move(graphnode* t, float z) { static_cast<translatenode*>(t->payload)->z = z; }
  // One frame; the child's visits in it.
  int frame() {
    drawtest::leaf_visits() = 0;
    layers_frame(0, 0);
    return drawtest::leaf_visits();
  }
  YTexture* white_ = nullptr;
  YEye eye_;
  graphnode* root_ = nullptr;
  drawtest::Drawable child_;
};

const bvolsphere kAhead = {0, 0, kBoxZ, 1};

TEST_F(OcclusionPixels, WallsBeforeTheNodeHideItsChildren) {
  ASSERT_TRUE(begin()) << server_->error();
  ASSERT_EQ(occlusion_path, OCCLUSION_ARB);
  // At z = -5 the wall stands in front of the box, whose near face is at -9, and reaches well past
  // it on every side. Moved to -20 it lies behind the far face at -11, so the same graph then
  // visits the child once.
  graphnode* wall = add_wall(root_, -5);
  add_bounds(root_, kAhead);
  EXPECT_EQ(frame(), 0);
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 0, 255);
  move(wall, -20);
  EXPECT_EQ(frame(), 1);
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 255, 0, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OcclusionPixels, WallQueuedAfterTheNodeDoesNotHide) {
  ASSERT_TRUE(begin()) << server_->error();
  // Here the node is linked before the wall, so the wall's depth is not yet there when the box is
  // tested and the child is visited.
  add_bounds(root_, kAhead);
  add_wall(root_, -5);
  EXPECT_EQ(frame(), 1);
  // The layer's flush after the walk draws the nearer wall over the child.
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 0, 255);
}

TEST_F(OcclusionPixels, HalfWallLeavesTheChildInTheOpenHalf) {
  ASSERT_TRUE(begin()) << server_->error();
  // The wall starts at x = 0 and leaves the left half of the box open. One visible part is enough
  // to walk the child whole; the depth test then cuts away its right half.
  add_wall(root_, -5, 0, 6);
  add_bounds(root_, kAhead);
  EXPECT_EQ(frame(), 1);
  EXPECT_RGB_NEAR(drawtest::pixel(29, 24), 255, 0, 0);
  EXPECT_RGB_NEAR(drawtest::pixel(40, 24), 0, 0, 255);
}

TEST_F(OcclusionPixels, TestedAlsoBelowANodeFoundWhollyInside) {
  ASSERT_TRUE(begin()) << server_->error();
  add_wall(root_, -5);
  // A large visual sphere around everything: its subtree runs with the cull flag 0.
  bvol big;
  big.type = BVOL_SPHERE;
  big.sphere = {0, 0, -10, 0.5f};
  graphnode* outer = makegraphBoundsNode(&big, BOUNDS_VISUAL);
  makegraphLinkChild(outer, root_);
  graphnodeUnref(outer);
  add_bounds(outer, kAhead);
  EXPECT_EQ(frame(), 0);
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 0, 0, 255);
}

TEST_F(OcclusionPixels, AlphaTestLeftOnDoesNotHideAVisibleBox) {
  ASSERT_TRUE(begin()) << server_->error();
  yglClear(GL_DEPTH_BUFFER_BIT);
  draw_setup_perspective(&eye_);
  YOrientation pose;
  orientation_init(&pose);
  view_load_modelview(&eye_, &pose);
  yAlphaTest(1);
  // With alpha testing on, fragments of alpha 0 could be discarded and the box would yield no
  // samples, which reads as hidden. The result 0 shows that the box test turns alpha testing off
  // itself. Depth, projection and modelview are prepared by hand because no layer walk does it
  // here.
  yglColor4f(1, 1, 1, 0);
  EXPECT_EQ(occlusion_test_box(0, 0, kBoxZ, 1), 0);
}

TEST_F(OcclusionPixels, ReadsFollowTheFaceInView) {
  ASSERT_TRUE(begin()) << server_->error();
  graphnode* wall = add_wall(root_, -20);
  add_bounds(root_, kAhead);
  // Under a quarter turn of head, node +x faces the eye: the second batch shows it.
  graphnode* turn = makegraphRotateNode(0, static_cast<float>(-M_PI / 2), 0);
  makegraphLinkChild(turn, root_);
  graphnodeUnref(turn);
  // The turn carries (-10, 0, 0) to (0, 0, -10), so both boxes stand at the same place and differ
  // in the face they show. Visible, they cost 1 and 2 reads; behind the wall neither can stop
  // early, so each costs 6.
  add_bounds(turn, {-10, 0, 0, 1}, 0);
  drawtest::CountingGl counting;
  frame();
  EXPECT_EQ(counting.counts().reads, 1 + 2);
  move(wall, -5);
  counting.counts() = drawtest::GlCounts();
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(counting.counts().reads, 6 + 6);
}

TEST_F(OcclusionPixels, ThousandExpensiveNodesLeaveNoQueryActive) {
  ASSERT_TRUE(begin()) << server_->error();
  add_wall(root_, -5);
  // Each hidden node runs six batches, which makes 6000 begin and end pairs in one frame. A query
  // left active would make the next glBeginQueryARB raise a GL error, and the error count would
  // rise.
  for (int i = 0; i < 1000; ++i) add_bounds(root_, kAhead);
  const uint32_t errors = draw_gl_error_count();
  EXPECT_EQ(frame(), 0);
  draw_end_frame();
  EXPECT_EQ(draw_gl_error_count(), errors);
}

TEST_F(OcclusionPixels, AdvertisedButBrokenHpHidesNothing) {
  if (contexts_made > 0) GTEST_SKIP() << "needs a process of its own";
  setenv("MESA_EXTENSION_OVERRIDE", "+GL_HP_occlusion_test", 1);
  ytest::LogCapture log;
  const bool ok = begin();
  // Unset before the assertions, which could leave the test early with the variable still in
  // place.
  unsetenv("MESA_EXTENSION_OVERRIDE");
  ASSERT_TRUE(ok) << server_->error();
  ASSERT_EQ(occlusion_path, OCCLUSION_HP);
  EXPECT_EQ(occlusion_lines(log), std::vector<std::string>{kHp});
  add_wall(root_, -5);
  add_bounds(root_, kAhead);
  // The wall does cover the box, yet the child is visited: a read that fails counts as visible.
  // The GL errors this causes are picked up by draw_end_frame, so the counter rises and glGetError
  // has nothing left to report.
  EXPECT_EQ(frame(), 1);
  const uint32_t errors = draw_gl_error_count();
  draw_end_frame();
  EXPECT_GT(draw_gl_error_count(), errors);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
