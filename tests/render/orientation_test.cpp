// Poses: the lazy sync between angles and vectors, rotations about world axes, conversions and
// the angle derivation over the whole pitch range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "yorientation.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = static_cast<float>(kPi);

struct V3 {
  double x, y, z;
};

// Ry(h) * Rx(p) * Rz(r) * v in double: the reference for the convention.
V3 ref_rotate(double r, double p, double h, V3 v) {
  // The roll is applied first, about z, then the pitch about x, then the head about y. A positive
  // pitch lowers forward: with p = pi/2 the vector (0, 0, 1) becomes (0, -1, 0). With h = pi/2
  // alone it becomes (1, 0, 0).
  V3 a = {v.x * std::cos(r) - v.y * std::sin(r), v.x * std::sin(r) + v.y * std::cos(r), v.z};
  V3 b = {a.x, a.y * std::cos(p) - a.z * std::sin(p), a.y * std::sin(p) + a.z * std::cos(p)};
  return {b.x * std::cos(h) + b.z * std::sin(h), b.y, -b.x * std::sin(h) + b.z * std::cos(h)};
}

::testing::AssertionResult AngleNear(const char* a_expr, const char* b_expr, const char*,
                                     double a, double b, double tol) {
  // remainder brings the difference into -pi to pi, so 0.3 and 0.3 - 2pi compare as equal. A NaN
  // angle gives a NaN difference, which fails the comparison below and so reports a failure.
  const double d = std::remainder(a - b, 2 * kPi);
  if (std::fabs(d) < tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a_expr << " = " << a << " and " << b_expr << " = " << b
                                       << " differ by " << d << " modulo 2pi (tolerance " << tol
                                       << ")";
}
#define EXPECT_ANGLE_NEAR(a, b, tol) EXPECT_PRED_FORMAT3(AngleNear, a, b, tol)

void expect_vec(float x, float y, float z, V3 want, double tol, const std::string& what) {
  EXPECT_NEAR(x, want.x, tol) << what;
  EXPECT_NEAR(y, want.y, tol) << what;
  EXPECT_NEAR(z, want.z, tol) << what;
}

YOrientation fresh() {
  YOrientation o;
  orientation_init(&o);
  return o;
}

// An angle-mode pose with all three angles in use (roll, then pitch, then head, all cheap).
YOrientation from_angles(float r, float p, float h) {
  // This order of rotations keeps the pose in angle mode, so the vectors are stale until
  // orientation_update_vectors runs; callers that read fx to uz do that first.
  YOrientation o = fresh();
  orientation_rotate(&o, r, p, h);
  return o;
}

// A vector-mode pose whose angles are stale.
YOrientation from_vectors(V3 f, V3 u) {
  // The vectors are stored as given, with no scaling or check that they are perpendicular, which
  // the degenerate cases rely on. The angle fields still hold the zeros of a fresh pose, so the
  // flags must mark them stale.
  YOrientation o = fresh();
  o.fx = static_cast<float>(f.x);
  o.fy = static_cast<float>(f.y);
  o.fz = static_cast<float>(f.z);
  o.ux = static_cast<float>(u.x);
  o.uy = static_cast<float>(u.y);
  o.uz = static_cast<float>(u.z);
  o.flags = YORIENT_TRIG_STALE | YORIENT_VECTOR_MODE | YORIENT_ANGLES_STALE;
  return o;
}

// Rebuilds the vectors of o's (derived) angles in a separate angle-mode pose.
YOrientation rebuilt(const YOrientation& o) {
  // The angles of o must be up to date before this call, since they are copied without a refresh.
  // Comparing the result with the vectors they were derived from tells whether the angles describe
  // the same pose, even where the numbers differ from those first put in.
  YOrientation r = fresh();
  r.roll = o.roll;
  r.pitch = o.pitch;
  r.head = o.head;
  r.flags = YORIENT_TRIG_STALE | YORIENT_VECTORS_STALE | YORIENT_ROLL_USED | YORIENT_PITCH_USED |
            YORIENT_HEAD_USED;
  orientation_update_vectors(&r);
  return r;
}

double max_vector_diff(const YOrientation& a, const YOrientation& b) {
  const double d[6] = {a.fx - b.fx, a.fy - b.fy, a.fz - b.fz, a.ux - b.ux, a.uy - b.uy, a.uz - b.uz};
  double m = 0;
  for (double v : d) m = std::max(m, std::fabs(v));
  return m;
}

TEST(Orientation, FreshConvertsExactlyAndDerivesZero) {
  YOrientation o = fresh();
  EXPECT_EQ(o.flags, 0u);
  // Comparisons are exact because an unrotated pose multiplies by 0 and 1 alone, which adds no
  // rounding even at 1e6.
  const float vs[][3] = {{1, 2, 3}, {-4.5f, 0.25f, 7}, {1e6f, -3, 0.125f}};
  for (const auto& v : vs) {
    float x, y, z;
    orientation_to_world(&o, &x, &y, &z, v[0], v[1], v[2]);
    EXPECT_EQ(x, v[0]);
    EXPECT_EQ(y, v[1]);
    EXPECT_EQ(z, v[2]);
    orientation_to_local(&o, &x, &y, &z, v[0], v[1], v[2]);
    EXPECT_EQ(x, v[0]);
    EXPECT_EQ(y, v[1]);
    EXPECT_EQ(z, v[2]);
  }
  orientation_update_angles(&o);
  EXPECT_EQ(o.roll, 0.0f);
  EXPECT_EQ(o.pitch, 0.0f);
  EXPECT_EQ(o.head, 0.0f);
}

TEST(Orientation, RollAloneStaysInAngleMode) {
  YOrientation o = fresh();
  orientation_roll(&o, 0.1f);
  // Updating the vectors takes the flags from 0x94 to 0x10: the bits 0x84 go and 0x10 stays, so
  // the pose still remembers that roll was used.
  EXPECT_EQ(o.flags, 0x94u);
  EXPECT_EQ(o.roll, 0.1f);
  orientation_update_vectors(&o);
  EXPECT_EQ(o.flags, 0x10u);
  // Rolling (0, 1, 0) about z by 0.1 gives (-sin, cos, 0), while forward lies on the axis and does
  // not move.
  EXPECT_EQ(o.ux, -sinf(0.1f));
  EXPECT_EQ(o.uy, cosf(0.1f));
  EXPECT_EQ(o.uz, 0.0f);
  EXPECT_EQ(o.fx, 0.0f);
  EXPECT_EQ(o.fy, 0.0f);
  EXPECT_EQ(o.fz, 1.0f);
}

TEST(Orientation, PitchAfterHeadTurnsAboutWorldX) {
  YOrientation o = fresh();
  orientation_head(&o, kPiF / 2);
  orientation_pitch(&o, 0.3f);
  EXPECT_EQ(o.flags, 0xc3u);
  // After the head turn forward lies along world x, so a pitch about that axis leaves it alone and
  // tilts only up. Read back as angles, the same pose is head pi/2, pitch 0 and a roll of 0.3,
  // which the derivation reports as 0.3 - 2pi.
  expect_vec(o.fx, o.fy, o.fz, {1, 0, 0}, 1e-6, "forward");
  expect_vec(o.ux, o.uy, o.uz, {0, std::cos(0.3), std::sin(0.3)}, 1e-6, "up");
  orientation_update_angles(&o);
  EXPECT_ANGLE_NEAR(o.head, kPi / 2, 1e-5);
  EXPECT_ANGLE_NEAR(o.pitch, 0, 1e-5);
  EXPECT_ANGLE_NEAR(o.roll, 0.3 - 2 * kPi, 1e-5);
  EXPECT_EQ(o.flags & YORIENT_ANGLES_STALE, 0u);
  // Deriving the angles does not refresh the sines and cosines; those stay stale until
  // orientation_update_trig or a conversion needs them.
  EXPECT_NE(o.flags & YORIENT_TRIG_STALE, 0u);
}

// Which rotations fold into one angle: the masks test in-use bits, not angle values.
TEST(Orientation, CheapFormOrVectorMode) {
  // The angle form applies roll, then pitch, then head, so a rotation folds in only if no later
  // one is in use. Pitch then roll breaks that order and goes to the vectors. Head 0 then pitch
  // does so too, although the head turn changed nothing.
  struct Row {
    const char* name;
    std::function<void(YOrientation*)> ops;
    bool vector_mode;
  };
  const Row rows[] = {
      {"roll, pitch, head", [](YOrientation* o) { orientation_rotate(o, 0.2f, 0.3f, 0.4f); }, false},
      {"roll then pitch", [](YOrientation* o) { orientation_roll(o, 0.2f); orientation_pitch(o, 0.3f); }, false},
      {"pitch then roll", [](YOrientation* o) { orientation_pitch(o, 0.3f); orientation_roll(o, 0.2f); }, true},
      {"head 0 then pitch", [](YOrientation* o) { orientation_head(o, 0); orientation_pitch(o, -0.1f); }, true},
      {"head then head", [](YOrientation* o) { orientation_head(o, 4); orientation_head(o, 4); }, false},
      {"head then roll", [](YOrientation* o) { orientation_head(o, 1); orientation_roll(o, 0.5f); }, true},
  };
  for (const Row& row : rows) {
    YOrientation o = fresh();
    row.ops(&o);
    EXPECT_EQ((o.flags & YORIENT_VECTOR_MODE) != 0, row.vector_mode) << row.name;
    // Whatever the path, the pose equals the world-axis rotations applied in order.
    YOrientation v = fresh();
    // A fresh pose has valid vectors, so setting this flag alone is enough to start from them. The
    // second pose then serves as a reference that never takes the cheap form.
    v.flags = YORIENT_VECTOR_MODE;  // force every step through the vectors
    row.ops(&v);
    if (orientation_needs_vectors(&o)) orientation_update_vectors(&o);
    EXPECT_LT(max_vector_diff(o, v), 1e-6) << row.name;
  }
}

TEST(Orientation, CheapAnglesAccumulateWithoutWrapping) {
  YOrientation o = fresh();
  orientation_head(&o, 4);
  orientation_head(&o, 4);
  // 4 + 4 stays 8 although that is more than 2pi; nothing wraps while the pose is in angle mode.
  EXPECT_EQ(o.head, 8.0f);
  EXPECT_EQ(o.flags, 0xc4u);

  YOrientation p = fresh();
  orientation_pitch(&p, -0.1f);
  EXPECT_EQ(p.pitch, -0.1f);

  YOrientation big = fresh();
  // A thousand steps of 1e30 sum to about 1e33, still below the float limit of about 3.4e38, so
  // the angle and its sine stay finite.
  for (int i = 0; i < 1000; ++i) orientation_roll(&big, 1e30f);
  EXPECT_TRUE(std::isfinite(big.roll));
  orientation_update_vectors(&big);
  EXPECT_TRUE(std::isfinite(big.ux) && std::isfinite(big.uy));
}

TEST(Orientation, NegativePitchFromVectorsIsCanonical) {
  YOrientation o = fresh();
  // The zero head turn is there to push the following pitch into vector mode. The pitch then has
  // to be derived, and comes back as 2pi - 0.1, about 6.18, where angle mode would have kept -0.1.
  orientation_head(&o, 0);
  orientation_pitch(&o, -0.1f);
  ASSERT_NE(o.flags & YORIENT_VECTOR_MODE, 0u);
  orientation_update_angles(&o);
  EXPECT_NEAR(o.pitch, 2 * kPi - 0.1, 1e-5);
  EXPECT_ANGLE_NEAR(o.head, 0, 1e-6);
  EXPECT_ANGLE_NEAR(o.roll, 0, 1e-6);
}

TEST(Orientation, TrigZeroAnglesAreExactInAngleMode) {
  YOrientation o = fresh();
  o.head = 0.5f;
  // Only the trigonometry is marked stale and no in-use bit is set, so the head value written by
  // hand must still be picked up. Angles of zero have to give exactly 0 and 1.
  o.flags = YORIENT_TRIG_STALE;
  orientation_update_trig(&o);
  EXPECT_EQ(o.sin_roll, 0.0f);
  EXPECT_EQ(o.cos_roll, 1.0f);
  EXPECT_EQ(o.sin_pitch, 0.0f);
  EXPECT_EQ(o.cos_pitch, 1.0f);
  EXPECT_EQ(o.sin_head, sinf(0.5f));
  EXPECT_EQ(o.cos_head, cosf(0.5f));
  EXPECT_EQ(o.flags, 0u);
}

TEST(Orientation, TrigInVectorModeDerivesTheAnglesFirst) {
  YOrientation o = fresh();
  orientation_head(&o, 0.7f);
  orientation_pitch(&o, 0.2f);  // vector mode, angles stale
  // The angles are stale at this point, so taking sines from them directly would describe the pose
  // before the pitch. They must be derived from the vectors first, and the sines then match the
  // stored angles exactly.
  orientation_update_trig(&o);
  EXPECT_EQ(o.flags & (YORIENT_ANGLES_STALE | YORIENT_TRIG_STALE), 0u);
  EXPECT_EQ(o.sin_head, sinf(o.head));
  EXPECT_EQ(o.cos_pitch, cosf(o.pitch));
  // The derived angles describe the rotated vectors.
  const YOrientation r = rebuilt(o);
  EXPECT_LT(max_vector_diff(o, r), 1e-6);
}

TEST(Orientation, ConversionsInVectorModeFollowTheVectors) {
  YOrientation o = fresh();
  orientation_pitch(&o, 0.4f);
  orientation_roll(&o, 0.9f);  // vector mode: roll about world z after the pitch
  float x, y, z;
  // Forward is where the pose sends local +z and up is where it sends local +y, so converting the
  // axes must reproduce the stored vectors.
  orientation_to_world(&o, &x, &y, &z, 0, 0, 1);
  expect_vec(x, y, z, {o.fx, o.fy, o.fz}, 1e-6, "forward");
  orientation_to_world(&o, &x, &y, &z, 0, 1, 0);
  expect_vec(x, y, z, {o.ux, o.uy, o.uz}, 1e-6, "up");
  // Rz(0.9) * Rx(0.4) applied to (1, 0, 0).
  const double c = std::cos(0.9), s = std::sin(0.9);
  orientation_to_world(&o, &x, &y, &z, 1, 0, 0);
  expect_vec(x, y, z, {c, s, 0}, 1e-6, "x axis");
}

// ~500 seeded poses away from the vertical band.
std::vector<std::array<float, 3>> sample_poses() {
  std::mt19937 rng(20061);
  std::uniform_real_distribution<float> ang(-7.0f, 7.0f);
  std::vector<std::array<float, 3>> out;
  while (out.size() < 500) {
    const float r = ang(rng), p = ang(rng), h = ang(rng);
    // The horizontal length of forward is |cos p|. Near zero, head and roll turn about almost the
    // same axis and cannot be told apart, so such poses are left to the tests of the vertical
    // band. The range of -7 to 7 goes past a full turn both ways.
    if (std::fabs(std::cos(static_cast<double>(p))) < 0.002) continue;
    out.push_back({r, p, h});
  }
  return out;
}

TEST(Orientation, ConversionProperties) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-30, 30);
  for (const auto& a : sample_poses()) {
    YOrientation o = from_angles(a[0], a[1], a[2]);
    orientation_update_vectors(&o);
    const std::string what = "pose " + std::to_string(a[0]) + " " + std::to_string(a[1]) + " " +
                             std::to_string(a[2]);
    // Vectors agree with the reference matrix and with to_world of the axes.
    const V3 f = ref_rotate(a[0], a[1], a[2], {0, 0, 1});
    const V3 u = ref_rotate(a[0], a[1], a[2], {0, 1, 0});
    expect_vec(o.fx, o.fy, o.fz, f, 1e-5, what);
    expect_vec(o.ux, o.uy, o.uz, u, 1e-5, what);
    float x, y, z;
    orientation_to_world(&o, &x, &y, &z, 0, 0, 1);
    expect_vec(x, y, z, {o.fx, o.fy, o.fz}, 1e-5, what);
    orientation_to_world(&o, &x, &y, &z, 0, 1, 0);
    expect_vec(x, y, z, {o.ux, o.uy, o.uz}, 1e-5, what);
    // Round trips of world-sized vectors.
    const float v[3] = {coord(rng), coord(rng), coord(rng)};
    float lx, ly, lz;
    orientation_to_world(&o, &x, &y, &z, v[0], v[1], v[2]);
    // The tolerance is ten times that of the unit vectors because the coordinates reach 30 and
    // rounding grows with them.
    expect_vec(x, y, z, ref_rotate(a[0], a[1], a[2], {v[0], v[1], v[2]}), 1e-4, what);
    orientation_to_local(&o, &lx, &ly, &lz, x, y, z);
    expect_vec(lx, ly, lz, {v[0], v[1], v[2]}, 1e-4, what);
    orientation_to_local(&o, &x, &y, &z, v[0], v[1], v[2]);
    orientation_to_world(&o, &lx, &ly, &lz, x, y, z);
    expect_vec(lx, ly, lz, {v[0], v[1], v[2]}, 1e-4, what);
    // A conversion on stale trigonometry refreshes it first, whichever way it goes.
    YOrientation stale = from_angles(a[0], a[1], a[2]);
    // x, y and z still hold the local vector computed from the refreshed pose. The stale pose has
    // to reach exactly the same floats, so an outdated sine or cosine would show at once.
    orientation_to_local(&stale, &lx, &ly, &lz, v[0], v[1], v[2]);
    EXPECT_EQ(stale.flags & YORIENT_TRIG_STALE, 0u);
    EXPECT_EQ(lx, x);
    EXPECT_EQ(ly, y);
    EXPECT_EQ(lz, z);
  }
}

TEST(Orientation, RotateThenUnrotateRestoresTheVectors) {
  for (const auto& a : sample_poses()) {
    // Start in vector mode from a turned pose so every step goes through the vectors.
    YOrientation o = fresh();
    orientation_head(&o, 0.6f);
    orientation_pitch(&o, -0.8f);
    const YOrientation before = o;
    orientation_rotate(&o, a[0], a[1], a[2]);
    // Rotations about different axes do not commute, so the steps must be undone in reverse: head,
    // then pitch, then roll.
    orientation_unrotate(&o, a[0], a[1], a[2]);
    EXPECT_LT(max_vector_diff(o, before), 1e-5) << a[0] << " " << a[1] << " " << a[2];

    YOrientation c = fresh();
    orientation_rotate(&c, a[0], a[1], a[2]);
    orientation_unrotate(&c, a[0], a[1], a[2]);
    // This pose starts in angle mode and may end in either one, so its vectors are refreshed only
    // if they are stale.
    if (orientation_needs_vectors(&c)) orientation_update_vectors(&c);
    EXPECT_LT(max_vector_diff(c, fresh()), 1e-5) << a[0] << " " << a[1] << " " << a[2];
  }
}

void expect_canonical(const YOrientation& o, const std::string& what) {
  const double eps = 1e-6;
  EXPECT_TRUE(o.head >= -eps && o.head <= 2 * kPi + eps) << what << " head " << o.head;
  // Both pitch ranges have a cosine of zero or more, so a pose tipped past vertical is expressed
  // in another way: a pitch of 2.0 becomes pi - 2.0, about 1.14, with half a turn added to head
  // and roll. The margin eps allows for float rounding, since 2pi as a float lies slightly above
  // the double value.
  const bool low = o.pitch >= -eps && o.pitch <= kPi / 2 + eps;
  const bool high = o.pitch >= 1.5 * kPi - eps && o.pitch <= 2 * kPi + eps;
  EXPECT_TRUE(low || high) << what << " pitch " << o.pitch;
  EXPECT_TRUE(o.roll >= -2 * kPi - eps && o.roll <= eps) << what << " roll " << o.roll;
}

TEST(Orientation, DerivedAnglesRebuildTheVectors) {
  for (const auto& a : sample_poses()) {
    YOrientation o = from_angles(a[0], a[1], a[2]);
    orientation_update_vectors(&o);
    const YOrientation before = o;
    // Marking the angles stale in vector mode makes the next call derive them from the vectors
    // instead of relying on the ones the pose was built with.
    o.flags |= YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE;
    orientation_update_angles(&o);
    const std::string what = std::to_string(a[0]) + " " + std::to_string(a[1]) + " " +
                             std::to_string(a[2]);
    expect_canonical(o, what);
    EXPECT_LT(max_vector_diff(rebuilt(o), before), 1e-5) << what;
  }
}

TEST(Orientation, StraightDownAndUpFoldHeadIntoRoll) {
  struct Row {
    double r, h;
  };
  const Row rows[] = {{0.3, 1.0}, {0, 0}, {-1.2, 2.5}, {2.0, -0.4}};
  for (const Row& row : rows) {
    // Forward -y: pitch pi/2, roll = r - h.
    YOrientation down = from_vectors({0, -1, 0}, {std::sin(row.h - row.r), 0, std::cos(row.h - row.r)});
    orientation_update_angles(&down);
    // With forward vertical, head and roll turn about one axis and only their combination matters,
    // so head is fixed at 0 and roll takes it all. For r = 0.3 and h = 1.0 that gives -0.7 looking
    // down and 1.3 looking up, modulo 2pi.
    EXPECT_EQ(down.head, 0.0f);
    EXPECT_ANGLE_NEAR(down.pitch, kPi / 2, 1e-6);
    EXPECT_ANGLE_NEAR(down.roll, row.r - row.h, 1e-5);
    EXPECT_LT(max_vector_diff(rebuilt(down), down), 1e-5);
    expect_canonical(down, "down");

    // Forward +y: pitch 3pi/2, roll = r + h.
    YOrientation up = from_vectors({0, 1, 0}, {-std::sin(row.r + row.h), 0, -std::cos(row.r + row.h)});
    orientation_update_angles(&up);
    EXPECT_EQ(up.head, 0.0f);
    EXPECT_ANGLE_NEAR(up.pitch, 1.5 * kPi, 1e-6);
    EXPECT_ANGLE_NEAR(up.roll, row.r + row.h, 1e-5);
    EXPECT_LT(max_vector_diff(rebuilt(up), up), 1e-5);
    expect_canonical(up, "up");
  }
  // The worked case: rotate(0.3, pi/2, 1.0) derives (head 0, pitch pi/2, roll -0.7).
  YOrientation o = from_angles(0.3f, kPiF / 2, 1.0f);
  // The pose is still in angle mode and holds a head of 1.0, yet 0 comes back: the angles are
  // derived again from the vectors, not returned as stored.
  orientation_update_angles(&o);
  EXPECT_EQ(o.head, 0.0f);
  EXPECT_NEAR(o.pitch, kPi / 2, 1e-6);
  EXPECT_ANGLE_NEAR(o.roll, -0.7, 1e-5);
}

TEST(Orientation, PoseInsideTheVerticalBand) {
  // The horizontal length of forward is about 0.0005 here, too short for a head to be derived from
  // it. A head of pi is the worst case: folding it to 0 turns that small part round, a difference
  // of about 2 * 0.0005 = 0.001.
  YOrientation o = from_angles(0.4f, kPiF / 2 - 0.0005f, kPiF);
  orientation_update_vectors(&o);
  const YOrientation before = o;
  o.flags |= YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE;
  orientation_update_angles(&o);
  EXPECT_EQ(o.head, 0.0f);
  EXPECT_LT(max_vector_diff(rebuilt(o), before), 2.5e-3);
}

TEST(Orientation, PitchSweepStaysFiniteAndClose) {
  std::vector<double> pitches;
  for (double p = -kPi / 2; p <= kPi / 2 + 1e-12; p += 0.01) pitches.push_back(p);
  // The two fine loops start exactly at straight up and straight down and place about ten pitches
  // inside the band where head is folded away, which steps of 0.01 would nearly miss.
  for (double p = -kPi / 2; p < -kPi / 2 + 0.01; p += 1e-4) pitches.push_back(p);
  for (double p = kPi / 2; p > kPi / 2 - 0.01; p -= 1e-4) pitches.push_back(p);
  const double heads[] = {0, 0.5, kPi, 4.0};
  const double rolls[] = {0, -0.3, 2.0};
  for (double p : pitches) {
    for (double h : heads) {
      for (double r : rolls) {
        YOrientation o = from_angles(static_cast<float>(r), static_cast<float>(p),
                                     static_cast<float>(h));
        orientation_update_vectors(&o);
        const YOrientation before = o;
        o.flags |= YORIENT_ANGLES_STALE | YORIENT_VECTOR_MODE;
        orientation_update_angles(&o);
        ASSERT_TRUE(std::isfinite(o.head) && std::isfinite(o.pitch) && std::isfinite(o.roll))
            << p << " " << h << " " << r;
        const double len = std::sqrt(double(before.fx) * before.fx + double(before.fz) * before.fz);
        // Inside the band, losing the head can move forward by up to twice its horizontal length:
        // for len = 0.0005 the limit is 0.00101. Outside it the rebuilt vectors must agree to
        // 1e-5.
        const double tol = len <= 0.001 ? 2 * len + 1e-5 : 1e-5;
        EXPECT_LE(max_vector_diff(rebuilt(o), before), tol) << p << " " << h << " " << r;
      }
    }
  }
}

TEST(Orientation, DegenerateVectorsDeriveFiniteAngles) {
  YOrientation zero = from_vectors({0, 0, 0}, {0, 0, 0});
  orientation_update_angles(&zero);
  EXPECT_EQ(zero.head, 0.0f);
  EXPECT_EQ(zero.pitch, 0.0f);
  EXPECT_NEAR(zero.roll, -kPi / 2, 1e-7);

  std::mt19937 rng(99);
  std::uniform_real_distribution<double> unit(-1, 1);
  // The exponents go from values whose squares vanish in float to values whose squares overflow
  // it, so a length computed carelessly would become 0 or infinity. The modulo cases mix in a flat
  // forward, a zero up and a purely vertical forward, at times together.
  std::uniform_int_distribution<int> expo(-40, 38);
  for (int i = 0; i < 5000; ++i) {
    V3 f = {unit(rng), unit(rng), unit(rng)}, u = {unit(rng), unit(rng), unit(rng)};
    const double scale = std::pow(10.0, expo(rng));
    f = {f.x * scale, f.y * scale, (i % 7 == 0) ? 0 : f.z * scale};
    if (i % 5 == 0) u = {0, 0, 0};
    if (i % 11 == 0) f = {0, f.y, 0};
    YOrientation o = from_vectors(f, u);
    orientation_update_angles(&o);
    ASSERT_TRUE(std::isfinite(o.head) && std::isfinite(o.pitch) && std::isfinite(o.roll)) << i;
    float x, y, z;
    orientation_to_world(&o, &x, &y, &z, 1, 2, 3);
    ASSERT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) << i;
  }
}

TEST(Orientation, NanAndInfinityDoNotTrap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A bad angle or vector shows in every result as NaN: no trap, no plausible-looking pose.
  auto all_nan = [](float x, float y, float z) {
    return std::isnan(x) && std::isnan(y) && std::isnan(z);
  };
  for (float bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    YOrientation o = fresh();
    orientation_rotate(&o, bad, 0.5f, bad);
    orientation_update_vectors(&o);
    // The outputs start at 0 so that a NaN can only come from the conversion.
    float x = 0, y = 0, z = 0;
    orientation_to_local(&o, &x, &y, &z, 1, 2, 3);
    EXPECT_TRUE(all_nan(x, y, z)) << x << " " << y << " " << z;
    YOrientation v = from_vectors({bad, 0, 1}, {0, bad, 0});
    orientation_head(&v, 0.2f);
    orientation_update_angles(&v);
    // Set back to 0 because the first half left NaN in them, which would let the second check pass
    // even if the conversion wrote nothing.
    x = y = z = 0;
    orientation_to_world(&v, &x, &y, &z, 1, 2, 3);
    EXPECT_TRUE(all_nan(x, y, z)) << x << " " << y << " " << z;
  }
}

}  // namespace
