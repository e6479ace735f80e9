// Bounding volumes: spheres against real eyes' view volumes (faces, corner edges, the eye's
// back half-space), BOUNDS placement, and the BVOL block reader on written fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bvol.h"
#include "bvol_ops.h"
#include "eye.h"
#include "graphwriter.h"
#include "tagwriter.h"
#include "ycore.h"
#include "yeye.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = static_cast<float>(kPi);

// Double-precision vector for the expected geometry. Points stay in double until test_sphere
// narrows them to the float arguments of the code under test.
struct D3 {
  double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(double s, D3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Divides by the length, so a must not be the zero vector; that would yield infinities and NaN.
D3 unit(D3 a) { return (1 / std::sqrt(dot(a, a))) * a; }

// Window size for the eyes of one test, restored afterwards.
struct Window {
  // Saves the old size in the initialiser list before the body overwrites it. Declare a Window
  // ahead of the eyes in a test, so that it is in force while their planes are built.
  Window(int32_t w, int32_t h) : w_(ywindow_width), h_(ywindow_height) {
    ywindow_width = w;
    ywindow_height = h;
  }
  ~Window() {
    ywindow_width = w_;
    ywindow_height = h_;
  }
  int32_t w_, h_;
};

// The planes are computed last, once the field of view and pose are set.
YEye perspective_eye(float fov, bool app_pose) {
  YEye e;
  eye_init(&e);
  eye_set_fov(&e, fov);
  if (app_pose) {
    eye_set_pos(&e, 4.157644f, 32.191128f, 20.616026f);
    eye_set_rot(&e, 0.20158553f, -0.6856814f, 1.3060273f);
  } else {
    eye_set_rot(&e, 0, 0, 0);
  }
  eye_perspective_planes(&e);
  return e;
}

// The rectangle runs from x 0 to 640 and from y 0 to 480. The orthographic tests therefore give
// sphere centres straight in window units, without to_world.
YEye ortho_eye() {
  YEye e;
  eye_init(&e);
  eye_set_rot(&e, 0, 0, 0);
  eye_ortho_planes(&e, 0, 640, 480, 0);
  return e;
}

// Eye space to world space for eye e.
D3 to_world(YEye& e, D3 v) {
  float x, y, z;
  // This call only turns the vector; the eye's position is added below, in double.
  orientation_to_world(&e.o, &x, &y, &z, float(v.x), float(v.y), float(v.z));
  return {x + double(e.o.x), y + double(e.o.y), z + double(e.o.z)};
}

// The normal points out of the volume: adding a positive multiple of it to a point on the face
// moves that point outside.
D3 eye_normal(const YEye& e, int i) {
  const YPlane& p = e.view.eye_planes[i];
  return unit({p.nx, p.ny, p.nz});
}

// Result codes used throughout: 0 is inside, 1 is crossing or undecided, 2 is outside.
int32_t test_sphere(const YEye& e, D3 c, double r) {
  return bvol_sphere_in_frustum(&e.view, float(c.x), float(c.y), float(c.z), float(r));
}

TEST(BvolSphere, TableUnderPerspectiveEyes) {
  Window win(640, 480);
  for (bool app : {false, true}) {
    YEye e = perspective_eye(kPiF / 2, app);
    // The bottom-right corner edge (planes 0 and 1) and its neighbourhood, in eye space.
    const D3 edge = unit({e.view.clip_x[0], e.view.clip_y[0], -1});
    const D3 n0 = eye_normal(e, 0), n1 = eye_normal(e, 1);
    // Bisects the two outward normals, so it leads away from the corner edge on the outside of
    // both planes.
    const D3 out = unit(n0 + n1);
    D3 into = unit(cross(edge, n0));  // in the right plane, across the edge
    // Flipped where needed so that it runs against n1. Moving along it stays on the right face and
    // goes inwards from the bottom plane.
    if (dot(into, n1) > 0) into = -1 * into;
    const D3 x10 = 10 * edge;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
      const char* name;
      D3 centre;  // eye space
      double r;
      int32_t want;
    };
    // The row over the right face guards against culling by edge distance alone. Its centre is
    // sqrt(0.26² + 0.45²) = 0.52 from the edge, more than the radius 0.5, but only 0.45 from the
    // face, so the sphere still crosses. Behind the eye, a centre 2 units back is outside with
    // radius 1.9 and crossing with 2.1. A NaN must give 1, so that an undecidable sphere is not
    // culled.
    const Row rows[] = {
        {"ahead", {0, 0, -10}, 1, 0},
        {"at the eye", {0, 0, 0}, 1, 1},
        {"behind every plane", {0, 0, 5}, 1, 2},
        {"behind the eye, short", {0, 0, 2}, 1.9, 2},
        {"behind the eye, reaching", {0, 0, 2}, 2.1, 1},
        {"near the corner edge", x10 + 0.45 * out, 0.5, 1},
        {"off the corner edge", x10 + 0.6 * out, 0.5, 2},
        {"over the right face near the edge", x10 + 0.26 * into + 0.45 * n0, 0.5, 1},
        {"far off the right face", x10 + 3 * n0, 0.5, 2},
        {"straddling the right face", x10 + 2 * into + 0.2 * n0, 0.5, 1},
        {"inside near the right face", x10 + 2 * into - 0.6 * n0, 0.5, 0},
        {"NaN radius", {0, 0, -10}, nan, 1},
        {"NaN centre", {nan, 0, -10}, 1, 1},
        {"negative radius inside", {0, 0, -10}, -1, 0},
        {"negative radius outside", {0, 0, 5}, -1, 2},
    };
    for (const Row& row : rows) {
      // A NaN centre skips the transform, which would mix the NaN into the other coordinates.
      const D3 c = std::isnan(row.centre.x) ? row.centre : to_world(e, row.centre);
      EXPECT_EQ(test_sphere(e, c, row.r), row.want) << (app ? "app eye: " : "origin: ") << row.name;
      EXPECT_EQ(bvol_sphere_in_planes(&e.view, float(c.x), float(c.y), float(c.z), float(row.r)),
                row.want)
          << (app ? "app eye, in order: " : "origin, in order: ") << row.name;
    }
  }
}

TEST(BvolSphere, OrthographicWindowCorners) {
  YEye e = ortho_eye();
  const D3 corners[4] = {{640, 0, 0}, {0, 0, 0}, {0, 480, 0}, {640, 480, 0}};
  const D3 outward[4] = {{1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    // The offset is diagonal. At 11 units the centre is 11 / sqrt(2) = 7.8 beyond each of the two
    // side planes, less than the radius 10, so neither plane alone can cull it; the corner edge
    // has to. At 9 units the sphere still reaches the corner.
    EXPECT_EQ(test_sphere(e, corners[i] + 9 * unit(outward[i]), 10), 1) << "corner " << i;
    EXPECT_EQ(test_sphere(e, corners[i] + 11 * unit(outward[i]), 10), 2) << "corner " << i;
  }
  EXPECT_EQ(test_sphere(e, {320, 240, 0}, 10), 0);
  // The nearest sides are 240 away, so radius 10 fits inside and radius 300 crosses.
  EXPECT_EQ(test_sphere(e, {320, 240, 0}, 300), 1);
  EXPECT_EQ(test_sphere(e, {-20, 240, 0}, 10), 2);
  // With x at 0 the centre lies on the left side plane, which would give crossing; the half-space
  // behind the eye decides.
  EXPECT_EQ(test_sphere(e, {0, 240, 20}, 10), 2);  // behind the eye
}

TEST(BvolSphere, DegeneratePlaneSets) {
  // Zeroed, the volume has no planes, so nothing can put the sphere outside or across.
  YViewVolume v{};
  EXPECT_EQ(bvol_sphere_in_frustum(&v, 1, 2, 3, 1), 0);
  // Two parallel planes facing the same way: no corner edge, never a division by zero.
  v.plane_count = 2;
  v.world_planes[0] = {0, 0, 0, 1, 0, 0};
  v.world_planes[1] = {0, 0, 0, 1, 0, 0};
  // The world_f vector points backwards, out of the volume, so a centre at z = -3 is in front of
  // the eye. It is 0.5 beyond both planes with radius 1, hence crossing.
  v.world_fz = 1;
  EXPECT_EQ(bvol_sphere_in_frustum(&v, 0.5f, 0, -3, 1), 1);
  // Infinite values cause no trap.
  const float inf = std::numeric_limits<float>::infinity();
  YEye e = perspective_eye(kPiF / 2, true);
  // These results are not checked; the calls need only return.
  bvol_sphere_in_frustum(&e.view, inf, 0, 0, 1);
  bvol_sphere_in_frustum(&e.view, 0, 0, 0, inf);
  bvol_sphere_in_frustum(&e.view, -inf, inf, 0, -inf);
}

// Whether a sphere meets the set of points inside every plane and in front of the eye, found
// by alternating projections; returns a feasible point's distance, or -1 when the projection
// did not settle on a feasible point.
double distance_to_volume(const YEye& e, D3 s) {
  // A half-space with unit outward normal n through point p. A point x is inside when dot(n, x -
  // p) <= 0.
  struct H {
    D3 n, p;
  };
  std::vector<H> hs;
  for (int i = 0; i < e.view.plane_count; ++i) {
    const YPlane& p = e.view.world_planes[i];
    hs.push_back({unit({p.nx, p.ny, p.nz}), {p.px, p.py, p.pz}});
  }
  const D3 eye = {e.view.world_x, e.view.world_y, e.view.world_z};
  hs.push_back({unit({e.view.world_fx, e.view.world_fy, e.view.world_fz}), eye});
  // One correction per half-space, as in Dykstra's projection method. Without them the loop would
  // head for some point of the volume, not the one nearest to s.
  std::vector<D3> inc(hs.size(), D3{0, 0, 0});
  D3 x = s;
  for (int it = 0; it < 400; ++it) {
    const D3 before = x;
    for (size_t i = 0; i < hs.size(); ++i) {
      // Undo this half-space's last correction, project again, and store the new one. If y is 3
      // beyond the plane, proj is y - 3n and the correction becomes 3n.
      const D3 y = x + inc[i];
      const double over = dot(hs[i].n, y - hs[i].p);
      const D3 proj = over > 0 ? y - over * hs[i].n : y;
      inc[i] = y - proj;
      x = proj;
    }
    // The length is squared, so the loop stops once a full round moves x by less than 1e-10.
    if (dot(x - before, x - before) < 1e-20) break;
  }
  for (const H& h : hs)
    if (dot(h.n, x - h.p) > 1e-7) return -1;
  // Zero when s itself is inside. Since x is feasible within the tolerance, a distance below the
  // radius shows that the ball reaches the volume.
  return std::sqrt(dot(s - x, s - x));
}

// Whenever the ball reaches into the volume, the test must not say "outside".
TEST(BvolSphere, NeverCullsAVisibleSphere) {
  Window win(640, 480);
  // A fixed seed keeps the samples the same from run to run.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u01(0, 1);
  const auto u = [&](double a, double b) { return a + (b - a) * u01(rng); };
  struct Case {
    const char* name;
    YEye eye;
    bool ortho;
  };
  // The eyes are built here, after win has set the window size.
  Case cases[] = {{"fov pi/2", perspective_eye(kPiF / 2, false), false},
                  {"application eye", perspective_eye(0.57464963f, true), false},
                  {"orthographic", ortho_eye(), true}};
  for (Case& c : cases) {
    YEye& e = c.eye;
    int checked = 0, culled_misses = 0, misses = 0;
    for (int n = 0; n < 20000; ++n) {
      D3 centre;
      double r;
      if (c.ortho) {
        r = u(0.5, 60);
        if (n % 2) {
          // Odd n gives k = 0, 1, 2, 3 in turn (n % 8 is 1, 3, 5 or 7). The corners follow the
          // order used in OrthographicWindowCorners.
          const int k = n % 8 / 2;
          const D3 corner = {k == 0 || k == 3 ? 640.0 : 0.0, k >= 2 ? 480.0 : 0.0, 0};
          centre = corner + D3{u(-1.5, 1.5) * r, u(-1.5, 1.5) * r, u(-1.2, 0.5) * r};
        } else {
          centre = {u(-100, 740), u(-100, 580), u(-40, 20)};
        }
      } else {
        r = u(0.05, 4);
        if (n % 2) {
          // Near a random corner edge at a random depth.
          const int k = n % 8 / 2;
          const D3 edge = unit({e.view.clip_x[k], e.view.clip_y[k], -1});
          const D3 dir = unit({u(-1, 1), u(-1, 1), u(-1, 1)});
          // The centre lies 0.3 to 1.5 radii from a point on the edge, so both touching and
          // missing spheres turn up.
          centre = to_world(e, u(0, 30) * edge + u(0.3, 1.5) * r * dir);
        } else {
          centre = to_world(e, {u(-25, 25), u(-20, 20), u(-30, 5)});
        }
      }
      const double d = distance_to_volume(e, centre);
      // Samples without a settled reference are skipped; the check on checked below limits how
      // many may be lost.
      if (d < 0) continue;
      ++checked;
      const int32_t got = test_sphere(e, centre, r);
      // The four-plane form, the general form and edges worked out on the fly all agree.
      YViewVolume unprepared = e.view;
      // A count of -1 marks the edges as not prepared. It is set on a copy, so the eye keeps its
      // prepared edges for the next sample.
      unprepared.edge_count = -1;
      const float fx = float(centre.x), fy = float(centre.y), fz = float(centre.z), fr = float(r);
      ASSERT_EQ(bvol_sphere_in_planes(&e.view, fx, fy, fz, fr), got) << c.name << " " << n;
      ASSERT_EQ(bvol_sphere_in_planes(&unprepared, fx, fy, fz, fr), got) << c.name << " " << n;
      ASSERT_EQ(bvol_sphere_in_frustum(&unprepared, fx, fy, fz, fr), got) << c.name << " " << n;
      // Allows for rounding to float, which grows with the coordinates: a centre 99 from the
      // origin gets a margin of 0.01. Spheres closer than that to touching are not judged.
      const double margin = 1e-4 * (1 + std::sqrt(dot(centre, centre)));
      if (d < r - margin) {
        EXPECT_NE(got, 2) << c.name << " sample " << n << " r " << r << " distance " << d;
      } else if (d > r + margin) {
        ++misses;
        culled_misses += got == 2;
      }
    }
    EXPECT_GT(checked, 19000) << c.name;
    // Not a promise of the test (it may call a missing sphere crossing), but the edge step
    // should be doing its job.
    EXPECT_GT(culled_misses, misses * 9 / 10) << c.name;
  }
}

TEST(BvolBounds, PlacementOfTheSphere) {
  Window win(640, 480);
  YEye e = perspective_eye(kPiF / 4, false);
  boundsnode hull = {};
  bvol_init(&hull.vol);
  boundsnode ball = {};
  ball.vol.type = BVOL_SPHERE;
  ball.vol.sphere = {0, 0, -10, 1};
  boundsnode centred = {};
  centred.vol.type = BVOL_SPHERE;
  centred.vol.sphere = {0, 0, 0, 1};

  YOrientation at;
  orientation_init(&at);
  EXPECT_EQ(bvol_bounds_test(&ball, &e.view, &at), 0);
  at.x = 1000;
  // The sphere would be far outside at x = 1000, but this volume holds none, so the answer stays 1
  // and nothing is culled.
  EXPECT_EQ(bvol_bounds_test(&hull, &e.view, &at), 1);
  at.x = 0;

  orientation_head(&at, kPiF / 2);  // the offset turns to (-10, 0, 0)
  EXPECT_EQ(bvol_bounds_test(&ball, &e.view, &at), 2);
  at.z = -10;
  EXPECT_EQ(bvol_bounds_test(&centred, &e.view, &at), 0);  // a zero offset is not turned
  at.z = 10;
  // The turned offset puts the sphere at (-10, 0, 10), behind the eye.
  EXPECT_EQ(bvol_bounds_test(&ball, &e.view, &at), 2);

  // In vector mode the offset follows the vectors.
  YOrientation v;
  orientation_init(&v);
  orientation_head(&v, 0);
  orientation_pitch(&v, kPiF);  // vector mode, offset (0, 0, -10) becomes (0, 0, 10)
  EXPECT_EQ(bvol_bounds_test(&ball, &e.view, &v), 2);
  // A second half turn completes the circle and brings the offset back to (0, 0, -10).
  orientation_pitch(&v, kPiF);
  EXPECT_EQ(bvol_bounds_test(&ball, &e.view, &v), 0);
}

// ---- The BVOL block ----

using ytest::LeBytes;

using graphwriter::hull_block;
using graphwriter::hull_body;
using graphwriter::sphere_block;

// Passes blocks through a real file, so bvol_read sees them as it would in use. The caller owns
// what ends up in v and must clear it, after a failed read too.
class BvolRead : public ytest::VfsDir {
 protected:
  int32_t read(const LeBytes& bytes, bvol* v) { return read(bytes.str(), v); }
  int32_t read(const std::string& bytes, bvol* v) {
    write("block.bin", bytes);
    PHYSFS_File* f = open("block.bin");
    EXPECT_NE(f, nullptr);
    // -2 is distinct from the reader's own 0 and -1, so a file that fails to open cannot pass for
    // a rejected block.
    if (!f) return -2;
    const int32_t r = bvol_read(f, v);
    close(f);
    return r;
  }
  static bvol empty() {
    bvol v;
    bvol_init(&v);
    return v;
  }
};

TEST_F(BvolRead, Sphere) {
  bvol v = empty();
  ASSERT_EQ(read(sphere_block(1, 2, 3, 0.5f), &v), 0);
  EXPECT_EQ(v.type, BVOL_SPHERE);
  EXPECT_EQ(v.sphere.x, 1.0f);
  EXPECT_EQ(v.sphere.y, 2.0f);
  EXPECT_EQ(v.sphere.z, 3.0f);
  EXPECT_EQ(v.sphere.r, 0.5f);
  bvol_clear(&v);
}

TEST_F(BvolRead, SphereWordsAreKeptRaw) {
  // A NaN with payload bits and a negative zero come back bit for bit.
  LeBytes body;
  body.tag("BVSP").u32(0x7fc01234u).u32(0x80000000u).f32(3).f32(-2);
  bvol v = empty();
  ASSERT_EQ(read(ytest::fixed("BVOL", body, "BVTE"), &v), 0);
  uint32_t wx, wy;
  // Compared as words, because a NaN never equals itself and -0.0 equals 0.0 as floats.
  memcpy(&wx, &v.sphere.x, 4);
  memcpy(&wy, &v.sphere.y, 4);
  EXPECT_EQ(wx, 0x7fc01234u);
  EXPECT_EQ(wy, 0x80000000u);
  EXPECT_EQ(v.sphere.r, -2.0f);
}

TEST_F(BvolRead, EmptyHullEqualsTheNewRecord) {
  bvol v;
  memset(&v, 0x5a, sizeof v);
  // A sphere owns no storage, so the reader does not take the 0x5a filler for hull pointers to
  // release. The filler also exposes bytes that the read leaves unset, through the memcmp below.
  v.type = BVOL_SPHERE;
  ASSERT_EQ(read(hull_block(0, 0, 0, 0), &v), 0);
  bvol* fresh = bvol_new();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(memcmp(&v, fresh, sizeof v), 0);
  free(fresh);
}

TEST_F(BvolRead, HullEntriesAndRaster) {
  bvol v = empty();
  ASSERT_EQ(read(hull_block(1, 2, 2, 4), &v), 0);
  EXPECT_EQ(v.type, BVOL_HULL);
  ASSERT_EQ(v.hull.n, 1u);
  ASSERT_NE(v.hull.entries, nullptr);
  const float* e = v.hull.entries;
  for (int k = 0; k < 9; ++k) EXPECT_EQ(e[k], float(k + 1)) << k;
  for (int k = 9; k < 12; ++k) EXPECT_EQ(e[k], 0.0f) << k;
  // An entry takes 15 floats in memory. The values 1 to 12 fill slots 0 to 8 and 12 to 14, so slot
  // 12 holds 10; slots 9 to 11 are zero.
  for (int k = 12; k < 15; ++k) EXPECT_EQ(e[k], float(k - 2)) << k;
  EXPECT_EQ(v.hull.w, 2);
  EXPECT_EQ(v.hull.h, 2);
  ASSERT_NE(v.hull.raster, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v.hull.raster[i], uint8_t(7 * i + 1));
  bvol_clear(&v);
  EXPECT_EQ(v.hull.entries, nullptr);
  EXPECT_EQ(v.hull.raster, nullptr);
  bvol_clear(&v);  // a second clear is harmless
}

TEST_F(BvolRead, HullWithSeveralEntriesAndAnEmptyRaster) {
  bvol v = empty();
  ASSERT_EQ(read(hull_block(3, 0, 5, 0), &v), 0);
  ASSERT_EQ(v.hull.n, 3u);
  // The last float of the third entry, index 44. The fixture's values go up by 100 per entry, so
  // 12 becomes 212.
  EXPECT_EQ(v.hull.entries[2 * 15 + 14], 212.0f);
  EXPECT_EQ(v.hull.raster, nullptr);
  bvol_clear(&v);
}

TEST_F(BvolRead, WrongTags) {
  struct Row {
    const char* name;
    LeBytes bytes;
  };
  // The rows with a wrong tag are otherwise complete, so the tag is what must make them fail.
  const Row rows[] = {
      {"first tag", ytest::fixed("BVOX", LeBytes().tag("BVSP").f32(1).f32(2).f32(3).f32(4), "BVTE")},
      {"second tag", ytest::fixed("BVOL", LeBytes().tag("BVXX").f32(1).f32(2).f32(3).f32(4), "BVTE")},
      {"closing tag", sphere_block(1, 2, 3, 4, "BVTX")},
      {"hull closing tag", ytest::fixed("BVOL", hull_body(1, 1, 1, 1), "BVTX")},
      {"empty file", LeBytes()},
  };
  for (const Row& row : rows) {
    bvol v = empty();
    EXPECT_EQ(read(row.bytes, &v), -1) << row.name;
    bvol_clear(&v);
  }
  // A sphere whose closing tag is wrong keeps what it read.
  bvol v = empty();
  ASSERT_EQ(read(sphere_block(1, 2, 3, 4, "BVTX"), &v), -1);
  EXPECT_EQ(v.type, BVOL_SPHERE);
  EXPECT_EQ(v.sphere.z, 3.0f);
  EXPECT_EQ(v.sphere.r, 4.0f);
}

TEST_F(BvolRead, EveryPrefixFails) {
  for (const LeBytes& full : {hull_block(2, 3, 2, 6), sphere_block(1, 2, 3, 4)}) {
    // Stops one byte short of the full block, the longest input that must still fail.
    for (size_t n = 0; n < full.size(); ++n) {
      bvol v = empty();
      EXPECT_EQ(read(full.prefix(n), &v), -1) << n;
      bvol_clear(&v);
    }
  }
}

TEST_F(BvolRead, HostileEntryCounts) {
  // The file is held to 100 bytes. Twelve floats take 48 bytes, so even two entries would end at
  // 12 + 96 = 108.
  for (uint32_t n : {1u << 24, 0xFFFFFFFFu, 1000u, 2u}) {
    LeBytes b = hull_block(1, 0, 0, 0);
    b.put_u32_at(8, n);  // after "BVOL" "BVHU"
    while (b.size() < 100) b.byte(0);
    bvol v = empty();
    EXPECT_EQ(read(b.prefix(100), &v), -1) << n;
    // The large counts must be refused before anything is stored. With 2 the read may fail
    // part-way, so the record's contents are left open.
    if (n != 2) {
      EXPECT_EQ(v.hull.n, 0u) << n;
      EXPECT_EQ(v.hull.entries, nullptr) << n;
    }
    bvol_clear(&v);
  }
}

TEST_F(BvolRead, HostileRasterSizes) {
  struct Row {
    int32_t w, h;
  };
  // Each size defeats a simple check. -2 x -3 has the positive product 6, 65536 x 65536 wraps to 0
  // in 32 bits, and 0x7fffffff x 2 wraps to -2. 5 x 1 asks for one byte more than the 4 supplied,
  // which would have to come from the closing tag.
  const Row rows[] = {{-1, 1}, {-2, -3}, {1, -1}, {65536, 65536}, {0x7fffffff, 2}, {10, 10}, {5, 1}};
  for (const Row& row : rows) {
    bvol v = empty();
    EXPECT_EQ(read(hull_block(1, row.w, row.h, 4), &v), -1) << row.w << "x" << row.h;
    EXPECT_EQ(v.hull.raster, nullptr) << row.w << "x" << row.h;
    bvol_clear(&v);
  }
}

TEST_F(BvolRead, RepeatedReadsAndCopiesReleaseStorage) {
  bvol v = empty();
  ASSERT_EQ(read(hull_block(2, 2, 3, 6), &v), 0);
  ASSERT_EQ(read(hull_block(1, 1, 1, 1), &v), 0);  // the first hull is released
  EXPECT_EQ(v.hull.n, 1u);
  // Left uninitialised: bvol_copy fills its target without relying on what was there. It returns 1
  // on success, unlike bvol_read's 0.
  bvol copy;
  ASSERT_EQ(bvol_copy(&copy, &v), 1);
  EXPECT_NE(copy.hull.entries, v.hull.entries);
  EXPECT_EQ(memcmp(copy.hull.entries, v.hull.entries, 15 * sizeof(float)), 0);
  EXPECT_EQ(copy.hull.raster[0], v.hull.raster[0]);
  ASSERT_EQ(read(sphere_block(1, 2, 3, 4), &v), 0);  // a sphere over a hull
  EXPECT_EQ(v.type, BVOL_SPHERE);
  bvol_clear(&copy);
  // Clearing also leaves v ready for the next read. The copy has its own storage, so both need a
  // clear.
  bvol_clear(&v);
  // A failed read part-way through a hull, then a clear.
  ASSERT_EQ(read(hull_block(2, 2, 3, 6).prefix(40), &v), -1);
  bvol_clear(&v);
}

// Seeded mutations of the valid fixtures: every input ends in 0 or -1 and leaks nothing.
TEST_F(BvolRead, MutatedBlocks) {
  const LeBytes seeds[] = {hull_block(2, 3, 2, 6), hull_block(0, 0, 0, 0), sphere_block(1, 2, 3, 4),
                           hull_block(1, 2, 2, 4)};
  const uint32_t fields[] = {0, 1, 1u << 24, 0x7fffffffu, 0xffffffffu};
  std::mt19937 rng(5);
  int ok = 0;
  for (int n = 0; n < 2000; ++n) {
    std::string b = seeds[n % 4].str();
    // Three kinds of damage: up to three flipped bits, a cut to a shorter length, or one aligned
    // word replaced by a boundary value.
    switch (rng() % 3) {
      case 0:
        for (int k = 0; k < 3; ++k) b[rng() % b.size()] ^= char(1 << (rng() % 8));
        break;
      case 1:
        b.resize(rng() % b.size());
        break;
      default: {
        // Tags, counts and sizes sit at multiples of 4, so a replaced word hits a whole field.
        // Dividing the size first keeps all four bytes inside the string.
        const size_t at = 4 * (rng() % (b.size() / 4));
        const uint32_t val = fields[rng() % 5];
        for (int k = 0; k < 4; ++k) b[at + k] = char(val >> (8 * k));
      }
    }
    bvol v = empty();
    const int32_t r = read(b, &v);
    EXPECT_TRUE(r == 0 || r == -1) << n;
    ok += r == 0;
    bvol_clear(&v);
  }
  // Some mutants must still be read in full, such as those with a bit flipped in a coordinate;
  // otherwise the loop would exercise rejection alone.
  EXPECT_GT(ok, 0);
}

}  // namespace
