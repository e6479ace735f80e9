// Modelview and projection loading through the recording fake GL table. The matrix calls are
// also applied to a CPU 4x4 matrix, so tests check where points land, not only the call text.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>

#include <cmath>
#include <memory>
#include <limits>
#include <tuple>
#include <string>
#include <vector>

#include "eye.h"
#include "fakegl.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_view.h"
#include "xvfb.h"
#include "ycore.h"
#include "yflags.h"
#include "ygl.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = static_cast<float>(kPi);

// Column-major, as GL keeps it.
struct Mat {
  // Element (row, column) is m[column * 4 + row], so a translation sits in 12, 13 and 14.
  double m[16];
};
// One matrix for every mode: the fake keeps no separate projection, so whichever load came last is
// what a test reads here.
Mat g_matrix;

Mat identity() {
  Mat r = {};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
  return r;
}

// Gives a * b, which applies b to a point first. GL multiplies new transforms on the right in the
// same way, so the callers pass g_matrix as a.
Mat mul(const Mat& a, const Mat& b) {
  Mat r = {};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}

// The recording entry points, saved before the cpu_ functions replace them. Each cpu_ function
// calls its recorder first, so the call log stays complete.
YGLPROC_LoadIdentity rec_load_identity;
YGLPROC_Rotatef rec_rotatef;
YGLPROC_Translatef rec_translatef;
YGLPROC_LoadMatrixf rec_load_matrixf;

void GLAPIENTRY cpu_load_identity() {
  rec_load_identity();
  g_matrix = identity();
}
void GLAPIENTRY cpu_rotatef(GLfloat deg, GLfloat x, GLfloat y, GLfloat z) {
  rec_rotatef(deg, x, y, z);
  // The axis is normalised as GL does it. It must not be zero, or the division gives NaN.
  const double len = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
  const double ax = x / len, ay = y / len, az = z / len;
  // GL takes degrees, while the maths functions here want radians.
  const double a = deg * kPi / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
  Mat r = identity();
  // Rotation about a unit axis, column-major.
  r.m[0] = t * ax * ax + c;
  r.m[1] = t * ax * ay + s * az;
  r.m[2] = t * ax * az - s * ay;
  r.m[4] = t * ax * ay - s * az;
  r.m[5] = t * ay * ay + c;
  r.m[6] = t * ay * az + s * ax;
  r.m[8] = t * ax * az + s * ay;
  r.m[9] = t * ay * az - s * ax;
  r.m[10] = t * az * az + c;
  g_matrix = mul(g_matrix, r);
}
void GLAPIENTRY cpu_translatef(GLfloat x, GLfloat y, GLfloat z) {
  rec_translatef(x, y, z);
  Mat t = identity();
  t.m[12] = x;
  t.m[13] = y;
  t.m[14] = z;
  g_matrix = mul(g_matrix, t);
}
void GLAPIENTRY cpu_load_matrixf(const GLfloat* m) {
  rec_load_matrixf(m);
  // A load replaces the matrix, where the rotation and translation above multiply onto it.
  for (int i = 0; i < 16; ++i) g_matrix.m[i] = m[i];
}

struct P3 {
  double x, y, z;
};
// Treats the point as having w = 1 and does not compute the bottom row, so it suits modelview
// matrices but not a projection.
P3 apply(const Mat& m, P3 v) {
  return {m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z + m.m[12],
          m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z + m.m[13],
          m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z + m.m[14]};
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakegl::install_core();
    // Saved after install_core has filled the table and before the next lines overwrite it. Saved
    // later, the pointers would lead each cpu_ function back to itself.
    rec_load_identity = yglLoadIdentity;
    rec_rotatef = yglRotatef;
    rec_translatef = yglTranslatef;
    rec_load_matrixf = yglLoadMatrixf;
    yglLoadIdentity = cpu_load_identity;
    yglRotatef = cpu_rotatef;
    yglTranslatef = cpu_translatef;
    yglLoadMatrixf = cpu_load_matrixf;
    g_matrix = identity();
    // The view code remembers the last pose loaded. Without this a test that begins with the
    // previous test's pose would see no calls.
    view_forget_modelview();
    saved_w_ = ywindow_width;
    saved_h_ = ywindow_height;
  }
  void TearDown() override {
    // The cache and the window size are globals shared with other tests, so both are put back.
    view_forget_modelview();
    ywindow_width = saved_w_;
    ywindow_height = saved_h_;
  }

  // Loads and returns the number of GL calls it made.
  size_t load(const YEye& e, YOrientation* o) {
    // Clearing first makes the count that of this load alone. A result of 0 means the cached pose
    // matched and GL was not touched.
    fakegl::clear_calls();
    view_load_modelview(&e, o);
    return fakegl::calls().size();
  }

  int32_t saved_w_ = 0, saved_h_ = 0;
};

// The built-in application's camera.
YEye app_eye(float roll = 0.20158553f) {
  YEye e;
  eye_init(&e);
  eye_set_fov(&e, 0.57464963f);
  eye_set_pos(&e, 4.157644f, 32.191128f, 20.616026f);
  // Pitch and head are not zero, so the eye gives two rotations, and a third when roll is not zero
  // either.
  eye_set_rot(&e, roll, -0.6856814f, 1.3060273f);
  return e;
}

// Turns the pose by angles. A test that reads the direction vectors calls
// orientation_update_vectors first.
YOrientation pose(float x, float y, float z, float roll, float pitch, float head) {
  YOrientation o;
  orientation_init(&o);
  o.x = x;
  o.y = y;
  o.z = z;
  orientation_rotate(&o, roll, pitch, head);
  return o;
}

// Sets the forward and up vectors directly, leaving the angles as initialised. Both should have
// length 1 and be perpendicular: (0.6, 0, 0.8) and (-0.48, 0.8, 0.36) give -0.288 + 0.288 = 0.
YOrientation vector_pose(float x, float y, float z, P3 f, P3 u) {
  YOrientation o;
  orientation_init(&o);
  o.x = x;
  o.y = y;
  o.z = z;
  o.fx = float(f.x);
  o.fy = float(f.y);
  o.fz = float(f.z);
  o.ux = float(u.x);
  o.uy = float(u.y);
  o.uz = float(u.z);
  o.flags = 0x83;
  return o;
}

int count_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
  int n = 0;
  for (const auto& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
  return n;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The length is compared first, because the unsigned subtraction would wrap for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Checks the order of the calls: identity, then eye roll, pitch and head, the translation, and
// object head, pitch and roll. The object's order mirrors the eye's because the eye's turn is
// undone. Rotations by zero are left out.
TEST_F(ViewTest, CallListForEyeAndPose) {
  struct Row {
    float eye_roll;
    float roll, pitch, head;
    std::vector<std::string> axes;  // axis tails of the glRotatef calls, in order
  };
  const Row rows[] = {
      {0.2f, 0, 0, 0, {", 0, 0, 1)", ", 1, 0, 0)", ", 0, 1, 0)"}},
      {0.0f, 0, 0, 0, {", 1, 0, 0)", ", 0, 1, 0)"}},
      {0.0f, 0, 0.5f, 0, {", 1, 0, 0)", ", 0, 1, 0)", ", 1, 0, 0)"}},
      {0.2f, 0.1f, 0.2f, 0.3f,
       {", 0, 0, 1)", ", 1, 0, 0)", ", 0, 1, 0)", ", 0, 1, 0)", ", 1, 0, 0)", ", 0, 0, 1)"}},
  };
  for (const Row& row : rows) {
    const YEye e = app_eye(row.eye_roll);
    YOrientation o = pose(1, 2, 3, row.roll, row.pitch, row.head);
    view_forget_modelview();
    load(e, &o);
    const auto calls = fakegl::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "glLoadIdentity()");
    std::vector<std::string> rotations;
    // Holds the number of rotations seen before the translation. That places it after the eye's
    // rotations, three with roll and two without, and before the object's.
    size_t translate_at = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].compare(0, 10, "glRotatef(") == 0) rotations.push_back(calls[i]);
      if (calls[i].compare(0, 13, "glTranslatef(") == 0) translate_at = rotations.size();
    }
    ASSERT_EQ(rotations.size(), row.axes.size()) << row.eye_roll << " " << row.pitch;
    for (size_t i = 0; i < rotations.size(); ++i)
      EXPECT_TRUE(ends_with(rotations[i], row.axes[i])) << rotations[i];
    EXPECT_EQ(translate_at, row.eye_roll != 0 ? 3u : 2u);
    EXPECT_EQ(count_prefix(calls, "glTranslatef("), 1);
  }
}

TEST_F(ViewTest, EyeOnlyMatrixPutsTheViewAlongMinusZ) {
  YEye e = app_eye();
  float fx, fy, fz;
  eye_get_fwd(&e, &fx, &fy, &fz);
  YOrientation o = pose(0, 0, 0, 0, 0, 0);
  load(e, &o);
  // Five units against the forward vector must land at z = -5, so the view looks opposite to what
  // eye_get_fwd returns. The pose sits at the origin unturned, so world and object points are the
  // same.
  const P3 world = {e.o.x - 5.0 * fx, e.o.y - 5.0 * fy, e.o.z - 5.0 * fz};
  const P3 got = apply(g_matrix, world);
  EXPECT_NEAR(got.x, 0, 1e-4);
  EXPECT_NEAR(got.y, 0, 1e-4);
  EXPECT_NEAR(got.z, -5, 1e-4);
}

TEST_F(ViewTest, ObjectPointsLandInEyeSpace) {
  YEye e = app_eye();
  struct Row {
    float x, y, z, roll, pitch, head;
    bool vectors;  // turn the pose through its vectors (vector mode)
  };
  const Row rows[] = {
      {10, 20, 30, 0, 0, 0, false},   {-3, 31, 18, 0.4f, -1.1f, 2.5f, false},
      {7, 28, 25, 0, 0.9f, 0, false}, {-3, 31, 18, 0.4f, -1.1f, 2.5f, true},
      {2, 40, 12, -2, 0.3f, 5, true},
  };
  // The origin tests the translation by itself; the other points bring in the rotation.
  const P3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 2, -1}, {3.5, -1, 4}};
  for (const Row& row : rows) {
    YOrientation o = pose(row.x, row.y, row.z, 0, 0, 0);
    if (row.vectors) {
      // Small turns about two axes take the pose out of angle mode, so the main rotation is
      // applied to its vectors.
      orientation_head(&o, 0.01f);
      orientation_pitch(&o, 0.01f);  // now in vector mode
      orientation_rotate(&o, row.roll, row.pitch, row.head);
    } else {
      orientation_rotate(&o, row.roll, row.pitch, row.head);
    }
    // Forces a real load, so the matrix compared below belongs to this row.
    view_forget_modelview();
    ASSERT_GT(load(e, &o), 0u);
    for (const P3& v : points) {
      // R_E^-1 (R_O v + O - E) through the orientation maths.
      float wx, wy, wz;
      // Works out the same point without matrices: out to the world by the object's turn, shifted
      // by the distance from object to eye, then into the eye's frame.
      orientation_to_world(&o, &wx, &wy, &wz, float(v.x), float(v.y), float(v.z));
      float lx, ly, lz;
      orientation_to_local(&e.o, &lx, &ly, &lz, wx + o.x - e.o.x, wy + o.y - e.o.y,
                           wz + o.z - e.o.z);
      const P3 got = apply(g_matrix, v);
      EXPECT_NEAR(got.x, lx, 1e-4) << row.x;
      EXPECT_NEAR(got.y, ly, 1e-4) << row.x;
      EXPECT_NEAR(got.z, lz, 1e-4) << row.x;
    }
  }
}

TEST_F(ViewTest, SamePoseTwiceLoadsOnce) {
  const YEye e = app_eye();
  YOrientation o = pose(1, 2, 3, 0.1f, 0.2f, 0.3f);
  EXPECT_GT(load(e, &o), 0u);
  EXPECT_EQ(load(e, &o), 0u);
  // A separate object with equal values also hits the cache, so the comparison is by value and not
  // by address.
  YOrientation same = pose(1, 2, 3, 0.1f, 0.2f, 0.3f);
  EXPECT_EQ(load(e, &same), 0u);
  view_forget_modelview();
  EXPECT_GT(load(e, &o), 0u);
  // A change in one coordinate is enough to load again.
  o.x = 1.5f;
  EXPECT_GT(load(e, &o), 0u);
}

// Pairs at one position: each second pose must load as well.
TEST_F(ViewTest, DifferentRotationsAtOnePositionBothLoad) {
  const YEye e = app_eye();
  struct Row {
    const char* name;
    YOrientation a, b;
  };
  // In the mirror pairs the poses differ just in the sign of z components, so a cache key without
  // those would take the second for the first and keep the wrong matrix.
  const Row rows[] = {
      // Mirror twins: same forward x/y and up x/y, opposite z components.
      {"mirror twins", vector_pose(5, 6, 7, {0.6, 0, 0.8}, {0, 1, 0}),
       vector_pose(5, 6, 7, {0.6, 0, -0.8}, {0, 1, 0})},
      {"mirror twins, tilted up", vector_pose(5, 6, 7, {0.6, 0, 0.8}, {-0.48, 0.8, 0.36}),
       vector_pose(5, 6, 7, {0.6, 0, -0.8}, {-0.48, 0.8, -0.36})},
      {"head 0 / head pi", pose(5, 6, 7, 0, 0, 0), pose(5, 6, 7, 0, 0, kPiF)},
  };
  for (const Row& row : rows) {
    YOrientation a = row.a, b = row.b;
    view_forget_modelview();
    EXPECT_GT(load(e, &a), 0u) << row.name;
    const Mat first = g_matrix;
    EXPECT_GT(load(e, &b), 0u) << row.name;
    // The two matrices really differ.
    double diff = 0;
    // The largest difference between elements. Without this check a row whose poses give one
    // matrix would prove nothing about the cache.
    for (int i = 0; i < 16; ++i) diff = std::max(diff, std::fabs(first.m[i] - g_matrix.m[i]));
    EXPECT_GT(diff, 0.1) << row.name;
    EXPECT_EQ(load(e, &b), 0u) << row.name;
  }
}

// NaN is unequal even to itself, so a pose holding one can never match the cache and is loaded
// again each time.
TEST_F(ViewTest, NanPoseReloadsEveryTime) {
  const YEye e = app_eye();
  YOrientation o = pose(std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0.2f, 0);
  EXPECT_GT(load(e, &o), 0u);
  EXPECT_GT(load(e, &o), 0u);
}

TEST_F(ViewTest, ItemLoadFillsTheCache) {
  const YEye e = app_eye();
  YOrientation o = pose(3, 4, 5, 0.25f, -0.5f, 1.25f);
  // An item carries both angles and vectors, so the vectors are brought up to date before they are
  // copied into it.
  orientation_update_vectors(&o);
  const YItemPose item = {o.x, o.y, o.z, o.head, o.pitch, o.roll,
                          o.fx, o.fy, o.fz, o.ux, o.uy, o.uz};
  fakegl::clear_calls();
  view_load_item_modelview(&e, &item);
  const auto calls = fakegl::calls();
  // Three rotations for the eye and three for the item, as no angle here is zero.
  EXPECT_EQ(count_prefix(calls, "glRotatef("), 6);
  const Mat item_matrix = g_matrix;
  // The same pose through the pose path: the cache already holds it.
  EXPECT_EQ(load(e, &o), 0u);
  // And the item matrix is the pose matrix.
  view_forget_modelview();
  // After forgetting, the pose path has to build its own matrix, which can then be compared with
  // the item's.
  ASSERT_GT(load(e, &o), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(item_matrix.m[i], g_matrix.m[i], 1e-5) << i;
  // An item always loads, even when the cache holds its pose.
  fakegl::clear_calls();
  view_load_item_modelview(&e, &item);
  EXPECT_GT(fakegl::calls().size(), 0u);
  // Its zero angles are left out.
  const YItemPose flat = {1, 2, 3, 0, 0, 0, 0, 0, 1, 0, 1, 0};
  fakegl::clear_calls();
  view_load_item_modelview(&e, &flat);
  // Just the eye's three rotations remain.
  EXPECT_EQ(count_prefix(fakegl::calls(), "glRotatef("), 3);
}

TEST_F(ViewTest, ForgetZeroesAllNineValues) {
  const YEye e = app_eye();
  YOrientation o = pose(3, 4, 5, 0.25f, -0.5f, 1.25f);
  load(e, &o);
  // Shows the cache held something first, so the zeros checked below come from the forget.
  EXPECT_NE(view_cached_pose().fz, 0.0f);
  view_forget_modelview();
  const ViewPoseKey& k = view_cached_pose();
  const float vals[] = {k.fx, k.fy, k.fz, k.ux, k.uy, k.uz, k.x, k.y, k.z};
  for (float v : vals) EXPECT_EQ(v, 0.0f);
}

TEST_F(ViewTest, PerspectiveMatrix) {
  fakegl::clear_calls();
  view_perspective_matrix(kPiF / 2, 4.0f / 3.0f, 1, 1000);
  ASSERT_EQ(fakegl::calls().size(), 1u);
  EXPECT_EQ(fakegl::calls()[0].compare(0, 14, "glLoadMatrixf("), 0);
  // Half of the 90 degree field has tangent 1, so element 5 is 1 and element 0 is 1 / (4 / 3) =
  // 0.75. With near 1 and far 1000, element 10 is -1001 / 999 and element 14 is -2000 / 999.
  const double want[16] = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.002002, -1, 0, 0, -2.002002, 0};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(g_matrix.m[i], want[i], 1e-6) << i;
}

TEST_F(ViewTest, AspectIsFloatAndNeverFromAnEmptyWindow) {
  struct Row {
    int32_t w, h;
    float aspect;
  };
  // A zero or negative size gives 1 instead of a division by zero or a negative ratio. The 3 x 2
  // window must give 1.5, where integer division would give 1.
  const Row rows[] = {{640, 480, 640.0f / 480.0f}, {1, 1, 1}, {0, 480, 1}, {640, 0, 1},
                      {0, 0, 1},                   {-5, 10, 1}, {3, 2, 1.5f}};
  for (const Row& row : rows) {
    ywindow_width = row.w;
    ywindow_height = row.h;
    EXPECT_EQ(view_aspect(), row.aspect) << row.w << "x" << row.h;
  }
}

// The CPU matrix of the fake agrees with Mesa's fixed-function stack after the same calls.
class RealModelview : public ::testing::Test {
 protected:
  // One virtual display serves the whole suite, since a test needs a real window for its GL
  // context.
  static void SetUpTestSuite() { server_ = std::make_unique<ytest::Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void TearDown() override {
    SDL_Quit();
    // The cached pose describes a matrix in a context that is now gone, so the next test must not
    // rely on it.
    view_forget_modelview();
  }
  static std::unique_ptr<ytest::Xvfb> server_;
};
std::unique_ptr<ytest::Xvfb> RealModelview::server_;

TEST_F(RealModelview, FakeMatrixMatchesMesa) {
  ASSERT_TRUE(server_->ok()) << server_->error();
  server_->use();
  // Flags and GL state are reset before gl_init_video, which opens the window with the size set
  // here.
  ycore_init(0, nullptr);
  ycore_flags_reset();
  yengine_flags.width = 64;
  yengine_flags.height = 48;
  yengine_flags.windowed = 1;
  gl_init_reset();
  gl_state_reset();
  ASSERT_NE(gl_init_video(), 0);
  ytest::pin_gl_driver();

  const YEye e = app_eye();
  struct Row {
    float x, y, z, roll, pitch, head;
  };
  const Row rows[] = {{0, 0, 0, 0, 0, 0}, {-3, 31, 18, 0.4f, -1.1f, 2.5f}, {7, 28, 25, 0, 0.9f, 0}};
  for (const Row& row : rows) {
    // Through the fake first, for its CPU matrix.
    const auto real = std::make_tuple(yglLoadIdentity, yglRotatef, yglTranslatef, yglLoadMatrixf);
    // Empty recorders keep the first pass away from the driver: the calls change the CPU matrix
    // alone.
    rec_load_identity = [](void) {};
    rec_rotatef = [](GLfloat, GLfloat, GLfloat, GLfloat) {};
    rec_translatef = [](GLfloat, GLfloat, GLfloat) {};
    yglLoadIdentity = cpu_load_identity;
    yglRotatef = cpu_rotatef;
    yglTranslatef = cpu_translatef;
    YOrientation o = pose(row.x, row.y, row.z, row.roll, row.pitch, row.head);
    view_forget_modelview();
    view_load_modelview(&e, &o);
    const Mat cpu = g_matrix;
    // Then through the real entry points.
    std::tie(yglLoadIdentity, yglRotatef, yglTranslatef, yglLoadMatrixf) = real;
    // The view code loads into whichever matrix is current, so the mode is chosen here.
    glMatrixMode(GL_MODELVIEW);
    YOrientation o2 = pose(row.x, row.y, row.z, row.roll, row.pitch, row.head);
    // The first pass left this very pose in the cache. Without forgetting it the load would be
    // skipped and the driver's matrix would stay as it was.
    view_forget_modelview();
    view_load_modelview(&e, &o2);
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], cpu.m[i], 1e-4) << row.x << " element " << i;
  }
  // view_perspective_matrix makes a single glLoadMatrixf call and does not select the projection
  // itself, so the test does.
  glMatrixMode(GL_PROJECTION);
  view_perspective_matrix(kPiF / 2, 4.0f / 3.0f, 1, 1000);
  GLfloat p[16];
  glGetFloatv(GL_PROJECTION_MATRIX, p);
  EXPECT_NEAR(p[0], 0.75, 1e-6);
  EXPECT_NEAR(p[14], -2.002002, 1e-5);
}

}  // namespace
