// The eye: defaults, setters and getters, change counters, view-volume planes, the clip
// polygon and pixel unprojection. Pure maths: the window size is injected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "eye.h"
#include "gl_view.h"
#include "ycore.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = static_cast<float>(kPi);

// The aspect ratio comes from the global window size, so each test starts from 640x480, which
// gives the 4/3 used in the expected corners. The globals outlive a test; TearDown puts back the
// size that SetUp saved.
class EyeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_w_ = ywindow_width;
    saved_h_ = ywindow_height;
    window(640, 480);
  }
  void TearDown() override { window(saved_w_, saved_h_); }
  static void window(int32_t w, int32_t h) {
    ywindow_width = w;
    ywindow_height = h;
  }

 private:
  int32_t saved_w_ = 0, saved_h_ = 0;
};

YEye new_eye() {
  YEye e;
  eye_init(&e);
  return e;
}

// An eye away from the origin and turned on all three angles, with a field of view of about 33
// degrees. A swapped axis or wrong sign that cancels out at the origin shows up here.
YEye app_eye() {
  YEye e = new_eye();
  eye_set_fov(&e, 0.57464963f);
  eye_set_pos(&e, 4.157644f, 32.191128f, 20.616026f);
  eye_set_rot(&e, 0.20158553f, -0.6856814f, 1.3060273f);
  return e;
}

// n.(X - P) for world plane i.
double side(const YViewVolume& v, int i, double x, double y, double z) {
  const YPlane& p = v.world_planes[i];
  return p.nx * (x - p.px) + p.ny * (y - p.py) + p.nz * (z - p.pz);
}

// Bit i set when the point is outside (or on) world plane i.
int outside_mask(const YViewVolume& v, double x, double y, double z) {
  // With four planes, 0 means inside all of them and 0xf outside all of them. A point exactly on a
  // plane counts as outside, so the probes stay well clear of the edges.
  int m = 0;
  for (int i = 0; i < v.plane_count; ++i)
    if (side(v, i, x, y, z) >= 0) m |= 1 << i;
  return m;
}

void setup(YEye* e) {
  eye_perspective_planes(e);
  eye_note_changes(e);
}

TEST_F(EyeTest, NewEyeDefaults) {
  YEye e = new_eye();
  EXPECT_EQ(e.fov, 0.7853982f);
  EXPECT_NEAR(e.tangent, 0.41421357f, 1e-7);
  EXPECT_EQ(e.o.flags, 0xf4u);
  EXPECT_EQ(e.rot_changes, 10);
  EXPECT_EQ(e.pos_changes, 10);
  EXPECT_EQ(e.perspective, 1);
  EXPECT_EQ(e.lod_bias, 0.0f);
  EXPECT_EQ(e.pick, nullptr);
  // The last seen pose starts out unlike the eye's real pose at the origin. That is why the first
  // eye_note_changes moves both counters from 10 to 11 although nothing was set.
  EXPECT_EQ(e.seen_pitch, 771.1f);
  EXPECT_EQ(e.seen_z, 771.6f);
  // Value-initialised, and eye_init leaves the volume alone.
  EXPECT_EQ(e.view.plane_count, 0);
  e.view.plane_count = 3;
  eye_init(&e);
  EXPECT_EQ(e.view.plane_count, 3);
}

TEST_F(EyeTest, ChangeCountersOverSuccessiveSetups) {
  YEye e = new_eye();
  // All steps act on one eye, so each expected count builds on the row before and the rows cannot
  // be reordered. One changed angle out of three is enough to count, and a set-up adds at most one
  // to each counter however many values moved.
  struct Step {
    const char* name;
    void (*change)(YEye*);
    int32_t rot, pos;
  };
  const Step steps[] = {
      {"first set-up at the origin", [](YEye*) {}, 11, 11},
      {"nothing changed", [](YEye*) {}, 11, 11},
      {"position", [](YEye* x) { eye_set_pos(x, 1, 2, 3); }, 11, 12},
      {"same position", [](YEye* x) { eye_set_pos(x, 1, 2, 3); }, 11, 12},
      {"rotation", [](YEye* x) { eye_set_rot(x, 0.1f, 0.2f, 0.3f); }, 12, 12},
      {"same rotation", [](YEye* x) { eye_set_rot(x, 0.1f, 0.2f, 0.3f); }, 12, 12},
      {"head only", [](YEye* x) { eye_set_rot(x, 0.1f, 0.2f, 0.4f); }, 13, 12},
      {"both", [](YEye* x) { eye_set_rot(x, 0, 0, 0); eye_set_pos(x, 0, 0, 1); }, 14, 13},
  };
  for (const Step& s : steps) {
    s.change(&e);
    setup(&e);
    EXPECT_EQ(e.rot_changes, s.rot) << s.name;
    EXPECT_EQ(e.pos_changes, s.pos) << s.name;
  }
}

// A fresh eye counts as changed, so one call steps both counters past INT32_MAX. Signed overflow
// is undefined in C++, so a plain signed increment could not be relied on for this wrap.
TEST_F(EyeTest, ChangeCountersWrap) {
  YEye e = new_eye();
  e.rot_changes = INT32_MAX;
  e.pos_changes = INT32_MAX;
  eye_note_changes(&e);
  EXPECT_EQ(e.rot_changes, INT32_MIN);
  EXPECT_EQ(e.pos_changes, INT32_MIN);
}

TEST_F(EyeTest, FovSetter) {
  YEye e = new_eye();
  eye_set_fov(&e, 0);
  EXPECT_EQ(e.fov, 0.0f);
  EXPECT_EQ(e.tangent, 0.0f);
  // The tangent is that of half the angle: pi/2 gives tan(pi/4) = 1.
  eye_set_fov(&e, kPiF / 2);
  EXPECT_NEAR(e.tangent, 1.0, 1e-6);
  eye_set_fov(&e, 1.2f);
  // Exact equality works because 1.2f / 2 is exactly 0.6f, and it ties the setter to
  // single-precision tanf.
  EXPECT_EQ(e.tangent, tanf(0.6f));
}

TEST_F(EyeTest, Getters) {
  YEye e = new_eye();
  float a, b, c;
  eye_set_rot(&e, 0.1f, 0.2f, 0.3f);
  eye_get_rot(&e, &a, &b, &c);
  EXPECT_EQ(a, 0.1f);
  EXPECT_EQ(b, 0.2f);
  EXPECT_EQ(c, 0.3f);
  // Angles come back as they were set, with no wrapping into one turn: 7 is more than 2 pi and is
  // still read as 7.
  eye_set_rot(&e, -1, 7, 0);
  eye_get_rot(&e, &a, &b, &c);
  EXPECT_EQ(a, -1.0f);
  EXPECT_EQ(b, 7.0f);
  EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(e.o.flags & YORIENT_VECTOR_MODE, 0u);

  // A quarter turn of the first angle tips the up vector from +y to -x.
  eye_set_rot(&e, kPiF / 2, 0, 0);
  eye_get_up(&e, &a, &b, &c);
  EXPECT_NEAR(a, -1, 1e-6);
  EXPECT_NEAR(b, 0, 1e-6);
  EXPECT_NEAR(c, 0, 1e-6);
  // A quarter turn of the third angle swings forward from +z to +x.
  eye_set_rot(&e, 0, 0, kPiF / 2);
  eye_get_fwd(&e, &a, &b, &c);
  EXPECT_NEAR(a, 1, 1e-6);
  EXPECT_NEAR(b, 0, 1e-6);
  EXPECT_NEAR(c, 0, 1e-6);

  eye_set_pos(&e, 4, 5, 6);
  eye_get_pos(&e, &a, &b, &c);
  EXPECT_EQ(a, 4.0f);
  EXPECT_EQ(b, 5.0f);
  EXPECT_EQ(c, 6.0f);
}

TEST_F(EyeTest, PerspectivePlanesAtTheOrigin) {
  YEye e = new_eye();
  eye_set_fov(&e, kPiF / 2);
  eye_perspective_planes(&e);
  const YViewVolume& v = e.view;
  ASSERT_EQ(v.plane_count, 4);
  // The tangent is 1, so at unit distance the half height is 1 and the half width 640/480 = 4/3.
  // Corner i is where planes i and i + 1 meet, starting at right with bottom and ending at top
  // with right.
  const double want[4][2] = {{4.0 / 3, -1}, {-4.0 / 3, -1}, {-4.0 / 3, 1}, {4.0 / 3, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v.clip_x[i], want[i][0], 1e-5) << i;
    EXPECT_NEAR(v.clip_y[i], want[i][1], 1e-5) << i;
  }
  EXPECT_EQ(outside_mask(v, 0, 0, -5), 0);
  // A point behind the eye is outside all four planes, so no separate near plane is needed to
  // reject it.
  EXPECT_EQ(outside_mask(v, 0, 0, 5), 0xf);
  // Each side of the view is cut by the plane of its name.
  EXPECT_EQ(outside_mask(v, 10, 0, -5), 1 << 0);   // right
  EXPECT_EQ(outside_mask(v, 0, -10, -5), 1 << 1);  // bottom
  EXPECT_EQ(outside_mask(v, -10, 0, -5), 1 << 2);  // left
  EXPECT_EQ(outside_mask(v, 0, 10, -5), 1 << 3);   // top
  // The polygon's corners at unit distance lie on both of their planes.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(side(v, i, v.clip_x[i], v.clip_y[i], -1), 0, 1e-5);
    EXPECT_NEAR(side(v, (i + 1) % 4, v.clip_x[i], v.clip_y[i], -1), 0, 1e-5);
  }
  // Forward is +z while the visible points have negative z: the forward vector points away from
  // what the eye sees.
  EXPECT_EQ(v.world_fz, 1.0f);
}

TEST_F(EyeTest, WorldPlanesOfTheApplicationEye) {
  YEye e = app_eye();
  eye_perspective_planes(&e);
  const YViewVolume& v = e.view;
  float fx, fy, fz;
  eye_get_fwd(&e, &fx, &fy, &fz);
  EXPECT_EQ(v.world_x, e.o.x);
  EXPECT_EQ(v.world_fx, fx);
  EXPECT_EQ(v.world_fy, fy);
  EXPECT_EQ(v.world_fz, fz);
  for (int i = 0; i < 4; ++i) {
    const YPlane& p = v.world_planes[i];
    // All four side planes of a perspective view pass through the eye itself.
    EXPECT_NEAR(side(v, i, e.o.x, e.o.y, e.o.z), 0, 1e-4) << i;
    // Unit normals make side() a true distance in world units.
    EXPECT_NEAR(std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz), 1, 1e-5) << i;
  }
  // Visible points lie against the forward vector, so ten units in front is the position minus 10
  // times forward.
  EXPECT_EQ(outside_mask(v, e.o.x - 10 * fx, e.o.y - 10 * fy, e.o.z - 10 * fz), 0);
  EXPECT_EQ(outside_mask(v, e.o.x + 10 * fx, e.o.y + 10 * fy, e.o.z + 10 * fz), 0xf);
}

TEST_F(EyeTest, UnprojectMatchesTheClipPolygon) {
  for (const auto& size : {std::pair<int, int>{640, 480}, {641, 481}}) {
    window(size.first, size.second);
    YEye e = app_eye();
    eye_perspective_planes(&e);
    const float w1 = float(size.first - 1), h1 = float(size.second - 1);
    // Pixels run from 0 to size - 1, and y = 0 pairs with clip_y = -tangent, the bottom edge. The
    // order follows the clip polygon, so index i names the same corner in both.
    const float pixels[4][2] = {{w1, 0}, {0, 0}, {0, h1}, {w1, h1}};
    for (int i = 0; i < 4; ++i) {
      float x, y, z, rx, ry, rz;
      eye_unproject_pixel(&e, &x, &y, &z, pixels[i][0], pixels[i][1], -1);
      // orientation_to_world only rotates, so the eye position is added in the comparisons below.
      orientation_to_world(&e.o, &rx, &ry, &rz, e.view.clip_x[i], e.view.clip_y[i], -1);
      EXPECT_NEAR(x, rx + e.o.x, 1e-4) << size.first << " corner " << i;
      EXPECT_NEAR(y, ry + e.o.y, 1e-4) << size.first << " corner " << i;
      EXPECT_NEAR(z, rz + e.o.z, 1e-4) << size.first << " corner " << i;
      // Depth -2 moves the point along the eye axis only.
      float x2, y2, z2;
      eye_unproject_pixel(&e, &x2, &y2, &z2, pixels[i][0], pixels[i][1], -2);
      float lx, ly, lz;
      orientation_to_local(&e.o, &lx, &ly, &lz, x2 - x, y2 - y, z2 - z);
      // The sideways offset stays the one for unit distance whatever the depth. The points at -1
      // and -2 therefore do not lie on one ray from the eye; they differ by exactly one unit along
      // its axis.
      EXPECT_NEAR(lx, 0, 1e-4);
      EXPECT_NEAR(ly, 0, 1e-4);
      EXPECT_NEAR(lz, -1, 1e-4);
    }
  }
  // Odd sizes have a true middle pixel: (641 - 1) / 2 = 320 and (481 - 1) / 2 = 240, which must
  // land on the eye's axis.
  window(641, 481);
  YEye e = app_eye();
  float fx, fy, fz, x, y, z;
  eye_get_fwd(&e, &fx, &fy, &fz);
  eye_unproject_pixel(&e, &x, &y, &z, 320, 240, -1);
  EXPECT_NEAR(x, e.o.x - fx, 1e-4);
  EXPECT_NEAR(y, e.o.y - fy, 1e-4);
  EXPECT_NEAR(z, e.o.z - fz, 1e-4);
}

TEST_F(EyeTest, UnprojectInTinyAndEmptyWindows) {
  YEye e = app_eye();
  // A side of one pixel makes size - 1 zero, the span that pixel coordinates are measured against,
  // and an empty window has no pixel at all. The result still has to be finite.
  const int sizes[][2] = {{1, 1}, {1, 480}, {640, 1}, {0, 0}};
  for (const auto& s : sizes) {
    window(s[0], s[1]);
    float x, y, z;
    eye_unproject_pixel(&e, &x, &y, &z, 0, 0, -3);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << s[0] << "x" << s[1];
  }
  // The only pixel of a 1x1 window is taken as the centre, so the point has no sideways offset and
  // sits at depth -3 on the axis.
  window(1, 1);
  float x, y, z, rx, ry, rz;
  eye_unproject_pixel(&e, &x, &y, &z, 0, 0, -3);
  orientation_to_world(&e.o, &rx, &ry, &rz, 0, 0, -3);
  EXPECT_NEAR(x, e.o.x + rx, 1e-4);
  EXPECT_NEAR(y, e.o.y + ry, 1e-4);
  EXPECT_NEAR(z, e.o.z + rz, 1e-4);
}

TEST_F(EyeTest, OrthographicPlanes) {
  YEye e = new_eye();
  eye_set_rot(&e, 0, 0, 0);
  // The arguments are left, right, top, bottom. The planes keep the perspective order of right,
  // bottom, left, top, with normals pointing outwards.
  eye_ortho_planes(&e, 0, 640, 480, 0);
  const YViewVolume& v = e.view;
  ASSERT_EQ(v.plane_count, 4);
  const float want[4][6] = {
      {640, 0, 0, 1, 0, 0}, {0, 0, 0, 0, -1, 0}, {0, 0, 0, -1, 0, 0}, {0, 480, 0, 0, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    const YPlane& p = v.eye_planes[i];
    const float got[6] = {p.px, p.py, p.pz, p.nx, p.ny, p.nz};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[i][k]) << i << " " << k;
    // An orthographic view has no clip polygon at unit distance, so its corners are zero.
    EXPECT_EQ(v.clip_x[i], 0.0f);
    EXPECT_EQ(v.clip_y[i], 0.0f);
  }
  // With no rotation and the eye at the origin, world planes equal eye planes, so window
  // coordinates can be tested directly.
  EXPECT_EQ(outside_mask(v, 320, 240, 0), 0);
  EXPECT_EQ(outside_mask(v, -1, 240, 0), 1 << 2);
  EXPECT_EQ(outside_mask(v, 641, 240, 0), 1 << 0);
  EXPECT_EQ(outside_mask(v, 320, 481, 0), 1 << 3);
}

TEST_F(EyeTest, DegenerateSetupsStayQuiet) {
  // Zero gives a zero tangent, pi puts the half angle at the tangent's pole, and 4 goes past it:
  // tan(2) is about -2.19. Only the plane count is checked for these.
  const float fovs[] = {0, kPiF, 4, 1e-8f};
  for (float fov : fovs) {
    YEye e = app_eye();
    eye_set_fov(&e, fov);
    setup(&e);
    EXPECT_EQ(e.view.plane_count, 4);
  }
  // A window with no size yet: aspect 1, every plane finite.
  const int sizes[][2] = {{0, 0}, {640, 0}, {0, 480}};
  for (const auto& s : sizes) {
    window(s[0], s[1]);
    YEye e = app_eye();
    setup(&e);
    for (int i = 0; i < 4; ++i) {
      const YPlane& p = e.view.world_planes[i];
      const float vals[6] = {p.px, p.py, p.pz, p.nx, p.ny, p.nz};
      for (float f : vals) EXPECT_TRUE(std::isfinite(f)) << s[0] << "x" << s[1];
      EXPECT_TRUE(std::isfinite(e.view.clip_x[i]) && std::isfinite(e.view.clip_y[i]));
    }
    EXPECT_NEAR(e.view.clip_x[0], e.tangent, 1e-6);  // aspect 1
  }
}

}  // namespace
