// Fog volumes: planes and defaults, the fan geometry (table and seeded property checks), the
// rebuild decisions under moving lights and eyes, pixels on a real window, and FOG leaves in
// the graph (lifecycle, a pool overflow through the fake GL table).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "../graph/graphtest.h"
#include "drawtest.h"
#include "eye.h"
#include "fog.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "trimesh.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "ylayer.h"
#include "ytest_support.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A plain vector for checking results by hand, so the expected values come from arithmetic in this
// file and not from the code under test.
struct V {
  float x, y, z;
};
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The scalar triple product, six times the signed volume spanned by the three vectors. Its sign
// tells on which side of the plane through b and c the vector a lies. The seeded test below uses
// both the size and the sign.
float det(V a, V b, V c) { return dot(a, cross(b, c)); }

// Corners 0 to 2 lie in the plane z = -5 and corner 3 at (0, 0, -6). From the origin the line down
// -z enters at z = -5 and leaves at corner 3, so the thickness is 1 and the midpoint is (0, 0,
// -5.5).
const float kF1[12] = {-10, -10, -5, 10, -10, -5, 0, 10, -5, 0, 0, -6};
// A regular tetrahedron around the origin, from alternate corners of the cube with side 2. Edge
// 0-1 lies at x = 1 and edge 2-3 at x = -1, so from the +x axis the two edges cross and the line
// of sight is 2 long.
const float kR[12] = {1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1};

// Frees the volume when the scope ends, also after a failed ASSERT. It can't be copied, because
// two owners would free the same record twice.
struct FogPtr {
  fogstruct* f;
  explicit FogPtr(const float* c) : f(fog_new(c)) {}
  ~FogPtr() { fog_free(f); }
  FogPtr(const FogPtr&) = delete;
  FogPtr& operator=(const FogPtr&) = delete;
  fogstruct* operator->() const { return f; }
};

void colours(fogstruct* f, const float (*c)[4]) {
  for (int i = 0; i < 4; ++i) fog_set_colour(f, i, c[i][0], c[i][1], c[i][2], c[i][3]);
}

// Four different colours, so a fan vertex that takes its colour from the wrong corner shows up.
const float kRgbw[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
const float kRrbb[4][4] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};

// An eye with the default fov and 64 x 48 planes at a position, its position count new as
// after a set-up that saw it move.
YEye eye_at(float x, float y, float z) {
  // Shared by all tests in this program, so two eyes from this helper have different counts even
  // when they stand at the same place.
  static int32_t moves = 0;
  YEye e;
  eye_init(&e);
  eye_set_pos(&e, x, y, z);
  e.pos_changes = ++moves;
  // The window size is global and has to be set before the planes are computed.
  ywindow_width = 64;
  ywindow_height = 48;
  eye_perspective_planes(&e);
  return e;
}

float update(fogstruct* f, YEye* e) {
  YOrientation o;
  orientation_init(&o);
  // A squared distance can't be negative, so -1 coming back would mean that no depth was written.
  float depth = -1;
  fog_update(f, e, &o, 1, &depth);
  return depth;
}

TEST(FogVolume, NewVolumesHaveOnePlaneWindingAndTheDefaults) {
  const float corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Fixes the C random sequence, so default colours drawn from rand() are the same in each run.
  srand(1);
  FogPtr f(corners);
  ASSERT_NE(f.f, nullptr);
  EXPECT_EQ(yhandle_kind(f.f), YHANDLE_FOG);
  // Plane i goes through corners i, i+1 and i+2 (mod 4) and faces away from corner i+3. Plane 1
  // through (1,0,0), (0,1,0), (0,0,1) has normal (1, 1, 1), which also shows that normals keep
  // their cross-product length and are not scaled to 1.
  const float outward[4][3] = {{0, 0, -1}, {1, 1, 1}, {-1, 0, 0}, {0, -1, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(f->planes[i].nx, outward[i][0]);
    EXPECT_FLOAT_EQ(f->planes[i].ny, outward[i][1]);
    EXPECT_FLOAT_EQ(f->planes[i].nz, outward[i][2]);
    EXPECT_EQ(f->planes[i].px, corners[i * 3]);
    for (int k = 0; k < 3; ++k) {
      // Default colour channels are whole steps of 1/255, so scaling back by 255 has to give an
      // integer.
      const float c = f->colours[i][k] * 255.0f;
      EXPECT_FLOAT_EQ(c, std::round(c));
      EXPECT_GE(c, 0);
      EXPECT_LE(c, 255);
    }
    EXPECT_EQ(f->colours[i][3], 1.0f);
  }
  EXPECT_EQ(f->density, 0.5f);
  EXPECT_EQ(f->flags, 0u);
  EXPECT_EQ(f->fan_count, 0);
  EXPECT_EQ(f->light_stamp, 0u);
  // From (3, 3, 3) the slanted face 1-2-3 is the one in view, so the outline is a triangle:
  // centre, three corners and the first corner again make 5 vertices.
  YEye e = eye_at(3, 3, 3);
  update(f.f, &e);
  EXPECT_EQ(f->fan_count, 5);  // the first update builds

  // The other winding: every normal inward.
  float swapped[12];
  memcpy(swapped, corners, sizeof swapped);
  // Exchanges corners 0 and 1, which turns the winding round and with it the sign of all four
  // normals.
  std::swap_ranges(swapped, swapped + 3, swapped + 3);
  FogPtr g(swapped);
  for (int i = 0; i < 4; ++i) {
    const V n = {g->planes[i].nx, g->planes[i].ny, g->planes[i].nz};
    // The corner that isn't on plane i. With inward normals it lies on the positive side of the
    // plane.
    const V c = {g->corners[(i + 3) % 4][0], g->corners[(i + 3) % 4][1], g->corners[(i + 3) % 4][2]};
    const V p = {g->planes[i].px, g->planes[i].py, g->planes[i].pz};
    EXPECT_GT(dot(sub(c, p), n), 0) << i;
  }
}

TEST(FogVolume, RefusesNonFiniteCornersAndBadArguments) {
  // Pairs of array index and bad value: the first float, one in the middle and the last, so a
  // check that stops early is caught.
  const float bad[][2] = {{0, kNaN}, {5, kInf}, {11, -kInf}};
  FogPtr f(kF1);
  fog_set_colour(f.f, 0, 0.25f, 0.5f, 0.75f, 1);
  // A copy of the whole record. The memcmp at the end shows that refused calls leave no trace in
  // any field, including the bookkeeping for rebuilds.
  const fogstruct before = *f.f;
  for (const auto& b : bad) {
    float c[12];
    memcpy(c, kF1, sizeof c);
    c[static_cast<int>(b[0])] = b[1];
    EXPECT_EQ(fog_new(c), nullptr);
    EXPECT_EQ(fog_set_corners(f.f, c), 0);
  }
  EXPECT_EQ(fog_set_colour(f.f, 4, 1, 1, 1, 1), 0);
  EXPECT_EQ(fog_set_colour(f.f, -1, 1, 1, 1, 1), 0);
  EXPECT_EQ(fog_new(nullptr), nullptr);
  EXPECT_EQ(memcmp(&before, f.f, sizeof before), 0);
}

// What the fan should look like. With a count of 0 there is no fan and the other members are not
// read.
struct Expect {
  int count;
  V centre;
  float r, g, b, a;
};

void expect_centre(const fogstruct* f, const Expect& x) {
  // A failed ASSERT leaves this helper but not the calling test. It also keeps the code below from
  // reading a centre that isn't there.
  ASSERT_EQ(f->fan_count, x.count);
  if (!x.count) return;
  const fogvertex& c = f->fan[0];
  EXPECT_NEAR(c.x, x.centre.x, 1e-5f);
  EXPECT_NEAR(c.y, x.centre.y, 1e-5f);
  EXPECT_NEAR(c.z, x.centre.z, 1e-5f);
  EXPECT_NEAR(c.r, x.r, 1e-5f);
  EXPECT_NEAR(c.g, x.g, 1e-5f);
  EXPECT_NEAR(c.b, x.b, 1e-5f);
  EXPECT_NEAR(c.a, x.a, 1e-5f);
}

TEST(FogVolume, FanGeometry) {
  float swapped[12];
  memcpy(swapped, kF1, sizeof swapped);
  std::swap_ranges(swapped, swapped + 3, swapped + 3);
  // The colours move with their corners, so the swapped volume is the same coloured solid and must
  // give the same centre.
  const float swapped_colours[4][4] = {{0, 1, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  // F1 from the origin: the entry point (0, 0, -5) has weights 0.25, 0.25, 0.5 on corners 0 to 2,
  // giving (0.25, 0.25, 0.5). The exit is white corner 3. Their mean is (0.625, 0.625, 0.75), and
  // density 0.5 over thickness 1 gives alpha 1 - 0.5 = 0.5.
  struct Row {
    const char* what;
    const float* corners;
    const float (*colours)[4];
    V eye;
    Expect want;
    std::vector<int> outline;  // corners of fan vertices 1..
  } rows[] = {
      {"F1, origin", kF1, kRgbw, {0, 0, 0}, {5, {0, 0, -5.5f}, 0.625f, 0.625f, 0.75f, 0.5f}, {0, 1, 2, 0}},
      {"F1, other winding", swapped, swapped_colours, {0, 0, 0},
       {5, {0, 0, -5.5f}, 0.625f, 0.625f, 0.75f, 0.5f}, {0, 1, 2, 0}},
      {"F1, beyond corner 3", kF1, kRgbw, {0, 0, -20}, {5, {0, 0, -5.5f}, 0.625f, 0.625f, 0.75f, 0.5f}, {0, 1, 2, 0}},
      {"F1, inside", kF1, kRgbw, {0, 0, -5.5f}, {0, {}, 0, 0, 0, 0}, {}},
      {"R, facing pair", kR, kRrbb, {10, 0, 0}, {6, {0, 0, 0}, 0.5f, 0, 0.5f, 0.75f}, {0, 2, 1, 3, 0}},
      {"R, beyond corner 0", kR, kRrbb, {5, 5, 5},
       {5, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, 0.6666667f, 0, 0.3333333f, 0.7982558f}, {1, 2, 3, 1}},
  };
  // R from (5, 5, 5): the line enters at corner 0 and leaves at the middle of face 1-2-3, (-1/3,
  // -1/3, -1/3). That is 2.3094 long with midpoint 1/3 on each axis, so alpha is 1 - 0.5^2.3094 =
  // 0.798. Red is the mean of 1 and 1/3, which is 2/3.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FogPtr f(r.corners);
    colours(f.f, r.colours);
    YEye e = eye_at(r.eye.x, r.eye.y, r.eye.z);
    const float depth = update(f.f, &e);
    const V c0 = {r.corners[0], r.corners[1], r.corners[2]};
    // The depth is the squared distance from the eye to corner 0, for F1 from the origin 100 + 100
    // + 25 = 225. It is reported for the eye inside the volume too, where no fan is built.
    EXPECT_FLOAT_EQ(depth, dot(sub(c0, r.eye), sub(c0, r.eye)));
    expect_centre(f.f, r.want);
    // Outline vertices are compared exactly because they have to be the corners themselves. Their
    // alpha of 0 fades the fog out towards the rim, and the first corner comes again at the end to
    // close the fan.
    for (size_t k = 0; k < r.outline.size(); ++k) {
      const fogvertex& v = f->fan[1 + k];
      const float* c = f->corners[r.outline[k]];
      EXPECT_EQ(v.x, c[0]) << k;
      EXPECT_EQ(v.y, c[1]) << k;
      EXPECT_EQ(v.z, c[2]) << k;
      EXPECT_EQ(v.a, 0.0f) << k;
      EXPECT_EQ(v.r, f->colours[r.outline[k]][0]) << k;
    }
  }
  // Density: the centre alpha is 1 - (1 - density)^2 at a thickness of 2, kept in [0, 1].
  const float densities[][2] = {{0, 0}, {1, 1}, {0.25f, 0.4375f}, {1.5f, 1}, {-1, 0}, {kNaN, 0}};
  for (const auto& d : densities) {
    SCOPED_TRACE(d[0]);
    FogPtr f(kR);
    colours(f.f, kRrbb);
    // NaN has to act like density 0. A density of 0 makes the centre transparent but keeps the
    // fan, as the count of 6 shows.
    fog_set_density(f.f, d[0]);
    YEye e = eye_at(10, 0, 0);
    update(f.f, &e);
    ASSERT_EQ(f->fan_count, 6);
    EXPECT_NEAR(f->fan[0].a, d[1], 1e-6f);
  }
}

// Chord length of the line of sight from e through p inside the tetrahedron (in double).
double chord(const fogstruct* f, V e, V p) {
  const double dir[3] = {double(p.x) - e.x, double(p.y) - e.y, double(p.z) - e.z};
  // Starts with the whole line and cuts it at the four planes. What remains between lo and hi is
  // the part inside; t = 0 is the eye and t = 1 is p.
  double lo = -1e30, hi = 1e30;
  for (int i = 0; i < 4; ++i) {
    const fogplane& pl = f->planes[i];
    const double n[3] = {pl.nx, pl.ny, pl.nz};
    // The corner opposite the plane tells which side is inside, so the result holds for both
    // windings.
    const float* oc = f->corners[(i + 3) % 4];
    const double inner =
        n[0] * (oc[0] - pl.px) + n[1] * (oc[1] - pl.py) + n[2] * (oc[2] - pl.pz) > 0 ? 1 : -1;
    // inside: inner * n.(e + t dir - q) >= 0
    const double a = inner * (n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2]);
    const double b =
        inner * (n[0] * (double(e.x) - pl.px) + n[1] * (double(e.y) - pl.py) + n[2] * (double(e.z) - pl.pz));
    // A positive a means the line enters through this plane, a negative one that it leaves. With a
    // = 0 it runs parallel to the plane and the plane sets no bound.
    if (a > 0)
      lo = std::max(lo, -b / a);
    else if (a < 0)
      hi = std::min(hi, -b / a);
  }
  // Turns the range of t into a length, since dir is not a unit vector.
  return (hi - lo) * std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
}

// The chord is ill-conditioned for lines of sight grazing a face: a float-sized nudge of the
// centre moves it by more than the tolerance.
bool well_conditioned(const fogstruct* f, V e, V p) {
  const double c = chord(f, e, p);
  // Moves p by 0.00001 in each of the six axis directions. If the chord changes by more than
  // 0.0003 for one of them, the view is too sensitive to compare.
  const float h = 1e-5f;
  const V nudges[] = {{h, 0, 0}, {0, h, 0}, {0, 0, h}, {-h, 0, 0}, {0, -h, 0}, {0, 0, -h}};
  for (const V& n : nudges)
    if (std::fabs(chord(f, e, {p.x + n.x, p.y + n.y, p.z + n.z}) - c) > 3e-4) return false;
  return true;
}

TEST(FogVolume, SeededTetrahedraGiveConsistentFans) {
  // A fixed seed, so a failing volume and view come back on the next run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::set<std::vector<int>> outlines;
  int checked = 0;
  for (int t = 0; t < 1000; ++t) {
    float c[12];
    V p[4];
    // Draws again while six times the volume is below 0.3, which keeps out nearly flat shapes
    // whose planes would be badly defined.
    do {
      for (float& v : c) v = unit(rng);
      for (int i = 0; i < 4; ++i) p[i] = {c[i * 3], c[i * 3 + 1], c[i * 3 + 2]};
    } while (std::fabs(det(sub(p[1], p[0]), sub(p[2], p[0]), sub(p[3], p[0]))) < 0.3f);
    FogPtr f(c);
    // With one colour at all corners, interpolation must give that colour back whatever the point,
    // as long as the weights add up to 1.
    const float same[4][4] = {{0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 1},
                              {0.3f, 0.6f, 0.9f, 1}};
    colours(f.f, same);
    // A low density keeps 1 - alpha far from 0. The longest chord in the cube is about 3.46 and
    // 0.99^3.46 is 0.966, so the logarithm below can recover the thickness.
    fog_set_density(f.f, 0.01f);
    for (int k = 0; k < 50; ++k) {
      V dir = {unit(rng), unit(rng), unit(rng)};
      const float len = std::sqrt(dot(dir, dir));
      if (len < 0.1f) continue;
      // Between 3 and 10. The corners are at most 1.73 from the origin, so the eye is outside the
      // volume and a fan has to exist.
      const float dist = 3 + 7 * (unit(rng) + 1) / 2;
      const V eye = {dir.x / len * dist, dir.y / len * dist, dir.z / len * dist};
      YEye e = eye_at(eye.x, eye.y, eye.z);
      update(f.f, &e);
      SCOPED_TRACE(t);
      SCOPED_TRACE(k);
      ASSERT_TRUE(f->fan_count == 5 || f->fan_count == 6);
      const int n = f->fan_count - 2;  // outline corners
      std::vector<int> order;
      V o[4];
      for (int m = 0; m < n; ++m) {
        const fogvertex& v = f->fan[1 + m];
        o[m] = {v.x, v.y, v.z};
        // Finds the corner index again by exact comparison, which works because the fan holds
        // unchanged corner coordinates.
        for (int q = 0; q < 4; ++q)
          if (f->corners[q][0] == v.x && f->corners[q][1] == v.y && f->corners[q][2] == v.z)
            order.push_back(q);
      }
      if (n == 4) outlines.insert(order);
      // The centre's line of sight lies inside the outline, and a quadrilateral is convex.
      const fogvertex& cv = f->fan[0];
      const V centre = {cv.x, cv.y, cv.z};
      int pos = 0, neg = 0, cpos = 0, cneg = 0;
      for (int m = 0; m < n; ++m) {
        // The sign tells on which side of the outline edge, seen from the eye, the centre lies.
        // The same sign for all edges means it is inside.
        const float s = det(sub(o[m], eye), sub(o[(m + 1) % n], eye), sub(centre, eye));
        (s > 0 ? pos : neg)++;
        // The same test with the next outline corner in place of the centre. One common sign means
        // that the outline turns one way throughout.
        const float cs = det(sub(o[m], eye), sub(o[(m + 1) % n], eye), sub(o[(m + 2) % n], eye));
        (cs > 0 ? cpos : cneg)++;
      }
      EXPECT_TRUE(pos == 0 || neg == 0);
      EXPECT_TRUE(cpos == 0 || cneg == 0);
      EXPECT_NEAR(cv.r, 0.3f, 1e-5f);
      EXPECT_NEAR(cv.g, 0.6f, 1e-5f);
      EXPECT_NEAR(cv.b, 0.9f, 1e-5f);
      if (!well_conditioned(f.f, eye, centre)) continue;
      // Solves alpha = 1 - (1 - density)^thickness for the thickness, with 1 - density = 0.99.
      const double d = std::log(1.0 - cv.a) / std::log(double(0.99f));
      EXPECT_NEAR(d, chord(f.f, eye, centre), 2e-4);
      ++checked;
    }
  }
  // At most 50000 views are possible. This keeps the skips above from quietly emptying the test.
  EXPECT_GT(checked, 40000) << checked;
  // Start corner and direction count as part of a sequence. Four corners form 3 rings, or 6 with
  // direction, and a seventh sequence would fail here as well as a missing one.
  EXPECT_EQ(outlines.size(), 6u);
}

TEST(FogVolume, DegenerateVolumesGiveAFiniteFanOrNone) {
  const float shapes[][12] = {
      {0, 0, -5, 1, 0, -5, 0, 1, -5, 1, 1, -5},       // flat
      {0, 0, -5, 0, 0, -5, 0, 0, -5, 0, 0, -5},       // one point
      {0, 0, -5, 0, 0, -6, 0, 0, -7, 1e-6f, 0, -8},   // needle
      {-1, -1, -5, 1, -1, -5, 0, 1, -5, 0, 0, 1},     // reaching behind the eye
  };
  // Several of these eyes lie on a corner, an edge or the plane of one of the shapes, where
  // distances and side tests become zero.
  const V eyes[] = {{0, 0, 0}, {0, 0, -5}, {0.5f, 0, -5}, {0, 0, -6}, {10, 0, -5}};
  for (const auto& s : shapes) {
    for (const V& at : eyes) {
      FogPtr f(s);
      for (float d : {-1.0f, 0.0f, 1.0f, 2.0f, kNaN}) {
        fog_set_density(f.f, d);
        YEye e = eye_at(at.x, at.y, at.z);
        update(f.f, &e);
        // Having no fan passes; what must not happen is a vertex with NaN or infinity in it.
        for (int i = 0; i < f->fan_count; ++i)
          for (float v : {f->fan[i].x, f->fan[i].y, f->fan[i].z, f->fan[i].r, f->fan[i].a})
            EXPECT_TRUE(std::isfinite(v));
      }
    }
  }
}

// Lights for one frame: the walk's collection over a graph, stamped with the frame number.
class FogLights : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makegraphNopNode();
    // Exactly at corner 3 of kF1, far from the other three corners.
    light_t_ = add_light(0, 0, -6);
  }
  void TearDown() override {
    light_free_octree();
    graphnodeUnref(root_);
    graphnodeDestroyPending();
  }
  graphnode* add_light(float x, float y, float z) {
    return drawtest::light_under(root_, x, y, z, 1);
  }
  // The node must be the translate node that add_light returns, since the payload is cast without
  // a check.
  static void move(graphnode* t, float x, float y, float z) {
    *static_cast<translatenode*>(t->payload) = {x, y, z};
  }
  // One frame; true when the fan was rebuilt (corner 3's red takes a new value before every
  // frame, written directly so nothing else learns of it).
  bool frame(fogstruct* f, YEye* e) {
    ++yframe_number;
    // Steps of 0.001 within 0.5 to 0.999, so two frames in a row differ and a rebuild shows in the
    // red of the centre.
    f->colours[3][0] = 0.5f + 0.001f * static_cast<float>(yframe_number % 500);
    const float before = f->fan[0].r;
    // The lights have to be collected under the new frame number before the fog asks for them. The
    // tree is freed again after the update.
    light_collect_graph(e, root_);
    YOrientation o;
    orientation_init(&o);
    float depth;
    fog_leafwork_update(f, e, &o, &depth);
    light_free_octree();
    return f->fan[0].r != before;
  }
  static void fog_leafwork_update(fogstruct* f, YEye* e, YOrientation* o, float* depth) {
    fog_update(f, e, o, 1, depth);
  }
  graphnode* root_ = nullptr;
  graphnode* light_t_ = nullptr;
};

// A change in the lights costs two rebuilds, one in its own frame and one in the next, before the
// fan settles. A change of eye position, density or flags costs one.
TEST_F(FogLights, RebuildsOnlyWhenTheLightingChanges) {
  FogPtr f(kF1);
  colours(f.f, kRgbw);
  fog_set_flags(f.f, FOG_LIT);
  YEye e = eye_at(0, 0, 0);
  yframe_number = 100;
  struct Step {
    const char* what;
    int event;
    bool rebuilt;
  } steps[] = {
      {"first update", 0, true},
      {"light stamped this frame", 0, true},
      {"steady", 0, false},
      {"light moved", 1, true},
      {"after the move", 0, true},
      {"steady after the move", 0, false},
      {"a second light near corner 0", 2, true},
      {"after the second light", 0, true},
      {"steady again", 0, false},
      {"eye turned only", 3, false},
      {"eye moved", 4, true},
      {"eye steady", 0, false},
      {"density set", 5, true},
      {"density steady", 0, false},
      {"unlit", 6, true},
      {"unlit steady", 0, false},
      {"light moves near the unlit volume", 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.event) {
      case 1: {
        const translatenode* t = static_cast<const translatenode*>(light_t_->payload);
        // Moves the light from where it is now, so the event is a real move each time, also in the
        // last step, where the unlit volume has to ignore it.
        move(light_t_, t->x, t->y, t->z + 0.5f);
        break;
      }
      case 2: light_set_power(drawtest::light_of(add_light(-5, -5, -5)), 2); break;
      case 3:
        // Turns the eye and leaves its position count alone. The fan depends on where the eye is,
        // not on where it looks.
        eye_set_rot(&e, 0, 0, 0.2f);
        eye_world_planes(&e);
        break;
      // The count alone stands for movement; the coordinates stay the same and the fan is still
      // rebuilt.
      case 4: ++e.pos_changes; break;
      case 5: fog_set_density(f.f, 0.6f); break;
      case 6: fog_set_flags(f.f, 0); break;
      default: break;
    }
    EXPECT_EQ(frame(f.f, &e), s.rebuilt);
  }
}

TEST_F(FogLights, CornersLitByTheLightOctree) {
  FogPtr f(kF1);
  colours(f.f, kRgbw);
  fog_set_flags(f.f, FOG_LIT);
  YEye e = eye_at(0, 0, 0);
  frame(f.f, &e);
  fog_set_density(f.f, 0.5f);
  frame(f.f, &e);
  // Only corner 3 is within the light's range.
  expect_centre(f.f, {5, {0, 0, -5.5f}, 0.5f * f->colours[3][0], 0.5f, 0.5f, 0.5f});
  // Corners 0 to 2 get no light and turn black, so the entry point adds nothing. White corner 3
  // supplies half of the mean, which is the 0.5 in green and blue above.
  EXPECT_EQ(f->light_counts[0], 0);
  EXPECT_EQ(f->light_counts[3], 1);
  EXPECT_EQ(f->light_stamp, yframe_number);
}

// A corner with more than 255 lights in range settles like any other.
TEST_F(FogLights, ManyLightsStopRebuildingOnceSteady) {
  // Together with the light from SetUp that makes 301 near corner 3, more than the stored count
  // can hold. It stops at 255 and must then compare as unchanged.
  for (int i = 0; i < 300; ++i) add_light(0.001f * static_cast<float>(i), 0, -6);
  FogPtr f(kF1);
  fog_set_flags(f.f, FOG_LIT);
  YEye e = eye_at(0, 0, 0);
  yframe_number = 500;
  frame(f.f, &e);
  frame(f.f, &e);
  EXPECT_EQ(f->light_counts[3], 255);
  EXPECT_FALSE(frame(f.f, &e));
  EXPECT_FALSE(frame(f.f, &e));
}

// ---- Pixels ----

void corner13(float* v, float x, float y, float z, float c) {
  // Position, one grey value for three colour channels, and a 1 in the last place. The target
  // needs room for 13 floats.
  const float a[13] = {x, y, z, c, c, c, 0, 0, 0, 0, 0, 0, 1};
  memcpy(v, a, sizeof a);
}

class FogPixels : public drawtest::Window {
 protected:
  // Has to come first in a test. It returns false when the window can't be opened, and then
  // nothing else has been set up.
  bool begin() {
    if (!start(64, 48)) return false;
    texture_init(8000000);
    root_ = drawtest::layer0_3d(&eye_, 5, 0.2f);
    fog_ = fog_new(kF1);
    colours(fog_, kRgbw);
    graphnode* leaf = makegraphFogLeaf(fog_);
    makegraphLinkChild(leaf, root_);
    // The parent keeps the leaf alive from here on. The fog record belongs to the leaf, so fog_ is
    // a borrowed pointer.
    graphnodeUnref(leaf);
    return true;
  }
  void TearDown() override {
    // The layers go first and the window last, so nodes and textures are released while there is
    // still a GL context.
    layers_release();
    graphnodeDestroyPending();
    texture_shutdown();
    drawtest::Window::TearDown();
  }
  void frame() {
    ++yframe_number;
    layers_frame(0, 0);
  }
  YEye eye_;
  graphnode* root_ = nullptr;
  fogstruct* fog_ = nullptr;
};

TEST_F(FogPixels, BlendsTheCentreOverTheLayer) {
  ASSERT_TRUE(begin()) << server_->error();
  frame();
  // The layer is 0.2 grey, or 51. Red is 0.5 * 0.625 * 255 + 0.5 * 51 = 105 and blue 0.5 * 0.75 *
  // 255 + 25.5 = 121.
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 105, 105, 121);
  drawtest::expect_gl_matches_cache(false);
  fog_set_flags(fog_, FOG_ADDITIVE);
  frame();
  // Additive blending keeps the full 51 of the layer: 51 + 79.7 = 131 for red and 51 + 95.6 = 147
  // for blue.
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 131, 131, 147);

  // Lit by a power-1 light at corner 3, then with the light out of reach.
  fog_set_flags(fog_, FOG_LIT);
  graphnode* t = drawtest::light_under(root_, 0, 0, -6, 1);
  frame();
  // With corner 3 alone lit the centre is 0.5 grey, so 0.5 * 0.5 * 255 + 25.5 = 89.
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 89, 89, 89);
  *static_cast<translatenode*>(t->payload) = {0, 0, -106};
  frame();
  // Unlit fog is black but still covers half of the layer, which leaves 25.5.
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 26, 26, 26);

  eye_set_pos(&eye_, 0, 0, -5.5f);  // inside
  frame();
  // From inside no fan is drawn and the plain layer colour is left.
  EXPECT_RGB_NEAR(drawtest::pixel(32, 24), 51, 51, 51);
}

TEST_F(FogPixels, OpaqueGeometryHidesTheFogBehindIt) {
  ASSERT_TRUE(begin()) << server_->error();
  trimesh* m = trimesh_alloc();
  trimesh_init(m);
  m->set.kind = 12;
  m->tri_count = 2;
  m->tris = static_cast<trimeshtri*>(calloc(2, sizeof(trimeshtri)));
  const float c = 77 / 255.0f;
  // Two triangles form a quad at z = -3, in front of the fog, from x = -2 to 0. It covers the left
  // of the view and leaves the right open.
  corner13(m->tris[0].v[0], -2, -2, -3, c);
  corner13(m->tris[0].v[1], 0, -2, -3, c);
  corner13(m->tris[0].v[2], 0, 2, -3, c);
  corner13(m->tris[1].v[0], -2, -2, -3, c);
  corner13(m->tris[1].v[1], 0, 2, -3, c);
  corner13(m->tris[1].v[2], -2, 2, -3, c);
  trimesh_calc_oobb(m);
  YTexture* white = drawtest::white_texture();
  trimesh_set_texture(m, 0, white);
  // Gives up the test's own reference once the mesh has the texture.
  texture_unref(white);
  graphnode* leaf = makegraphTrimeshLeaf(m);
  makegraphLinkChild(leaf, root_);
  graphnodeUnref(leaf);
  frame();
  EXPECT_RGB_NEAR(drawtest::pixel(28, 24), 77, 77, 77);
  EXPECT_GT(drawtest::pixel(36, 24).b, 100);  // the fog beside the quad
}

// ---- FOG leaves in the graph ----

class FogLeaves : public graphtest::GraphTest {};

TEST_F(FogLeaves, NodesOwnTheirRecordAndCopiesAreRefused) {
  const int32_t start = yhandle_live_count(YHANDLE_FOG);
  graphnode* leaf = makegraphFogLeaf(fog_new(kF1));
  EXPECT_EQ(yhandle_live_count(YHANDLE_FOG), start + 1);
  {
    ytest::LogCapture log;
    // A copy is refused with null and one message, so two nodes don't end up with the same fog
    // record.
    EXPECT_EQ(makegraphCopyNode(leaf), nullptr);
    EXPECT_EQ(log.count("Currently unimplemented type (6) for a node copy source."), 1);
  }
  graphnodeUnref(leaf);
  graphnodeDestroyPending();
  EXPECT_EQ(yhandle_live_count(YHANDLE_FOG), start);
}

TEST_F(FogLeaves, PoolOverflowDrawsEveryLeaf) {
  drawtest::install_fake();
  const int32_t start = yhandle_live_count(YHANDLE_FOG);
  graphnode* root = makegraphNopNode();
  graphnode* empty = makegraphFogLeaf(nullptr);  // no record: draws nothing, logs nothing
  makegraphLinkChild(empty, root);
  graphnodeUnref(empty);
  // Enough leaves to overflow the draw pool in one walk. The fake GL table records the calls, so
  // no window is needed.
  for (int i = 0; i < 2000; ++i) {
    graphnode* leaf = makegraphFogLeaf(fog_new(kF1));
    makegraphLinkChild(leaf, root);
    graphnodeUnref(leaf);
  }
  YEye e = eye_at(0, 0, 0);
  draw_setup_perspective(&e);
  YOrientation o;
  orientation_init(&o);
  ytest::LogCapture log;
  // Drops calls made during set-up, so the count below covers just the walk and the flush.
  fakegl::clear_calls();
  do_graphwork(root, &e, &o);
  draw_flush(&e, 1);
  // One glBegin per leaf with a record. The empty leaf adds none, and no leaf is lost when the
  // pool runs full.
  EXPECT_EQ(drawtest::count_calls(fakegl::calls(), "glBegin"), 2000);
  EXPECT_EQ(log.lines().size(), 0u);
  graphnodeUnref(root);
  graphnodeDestroyPending();
  EXPECT_EQ(yhandle_live_count(YHANDLE_FOG), start);
}

}  // namespace
