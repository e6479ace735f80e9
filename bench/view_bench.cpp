// Pose conversions against a hand-written 3x3 multiply, the sphere-against-view-volume test
// against a bare loop over the four side planes, and the angle derivation against the
// textbook extraction.
#include <cmath>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "bvol_ops.h"
#include "eye.h"
#include "ycore.h"
#include "yorientation.h"

namespace {

// Times three pieces of view maths against plain versions of the same work. The inputs come from
// fixed seeds and are built once, on first use and ahead of the timed loop, so both sides of a
// pair walk identical data. The sphere sets are placed around the pose of bench_eye, which they
// call first, and both sphere tests read the view volume of that same eye. Results go to arrays or
// into a sum passed to DoNotOptimize, so the compiler can't drop the work.
constexpr float kPiF = 3.14159265f;

struct Vec {
  float x, y, z;
};

// At 12 bytes a vector this is 12 MB of input and 24 MB of output per pass, so memory traffic is
// part of both timings.
constexpr size_t kVectors = 1000000;

const std::vector<Vec>& vectors() {
  static const std::vector<Vec> v = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-30, 30);
    std::vector<Vec> out(kVectors);
    for (Vec& p : out) p = {u(rng), u(rng), u(rng)};
    return out;
  }();
  return v;
}

YOrientation bench_pose() {
  YOrientation o;
  orientation_init(&o);
  orientation_rotate(&o, 0.3f, -0.7f, 1.9f);
  // Brought up to date before the loop, so the timing covers the conversions and not this step.
  orientation_update_trig(&o);
  return o;
}

// Times convert(v, &world, &local) over every vector.
template <class Convert>
void run_vectors(benchmark::State& state, Convert convert) {
  const std::vector<Vec>& in = vectors();
  std::vector<Vec> w(in.size()), l(in.size());
  const Vec* src = in.data();
  const size_t n = in.size();
  Vec* wd = w.data();
  Vec* ld = l.data();
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) convert(src[i], &wd[i], &ld[i]);
    benchmark::DoNotOptimize(w.data());
    benchmark::DoNotOptimize(l.data());
    // Makes the stores count as observed; otherwise a pass could be dropped because the next one
    // overwrites it.
    benchmark::ClobberMemory();
  }
}

void orientation_base(benchmark::State& state) {
  YOrientation o = bench_pose();
  // The same R as a matrix, columns R*x, R*y, R*z.
  float m[9];
  // Converting the three unit axes yields the columns: the image of (1, 0, 0) lands in m[0], m[3],
  // m[6]. The base thus follows the library's own convention.
  orientation_to_world(&o, &m[0], &m[3], &m[6], 1, 0, 0);
  orientation_to_world(&o, &m[1], &m[4], &m[7], 0, 1, 0);
  orientation_to_world(&o, &m[2], &m[5], &m[8], 0, 0, 1);
  // World uses the rows of m and local its columns, because the transpose of a rotation is its
  // inverse.
  run_vectors(state, [&m](const Vec v, Vec* wd, Vec* ld) {
    *wd = {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
           m[6] * v.x + m[7] * v.y + m[8] * v.z};
    *ld = {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
           m[2] * v.x + m[5] * v.y + m[8] * v.z};
  });
}
void orientation_yolt(benchmark::State& state) {
  YOrientation o = bench_pose();
  run_vectors(state, [&o](const Vec v, Vec* wd, Vec* ld) {
    orientation_to_world(&o, &wd->x, &wd->y, &wd->z, v.x, v.y, v.z);
    orientation_to_local(&o, &ld->x, &ld->y, &ld->z, v.x, v.y, v.z);
  });
}
BENCHMARK(orientation_base)->Unit(benchmark::kMillisecond);
BENCHMARK(orientation_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("orientation", 1.2);

// ---- spheres ----

struct Sphere {
  float x, y, z, r;
};

YEye& bench_eye() {
  static YEye e = [] {
    // Window size, field of view and pose are all set before eye_perspective_planes. The 640 by
    // 480 shape is used again in view_spheres and has to match.
    ywindow_width = 640;
    ywindow_height = 480;
    YEye eye;
    eye_init(&eye);
    eye_set_fov(&eye, kPiF / 4);
    eye_set_pos(&eye, 10, 5, -20);
    eye_set_rot(&eye, 0.05f, -0.2f, 0.8f);
    eye_perspective_planes(&eye);
    return eye;
  }();
  return e;
}

// Rotates a point from the eye's axes, then adds the eye's position. Depth ahead of the eye is
// negative z, which is why view_spheres passes -d.
Vec eye_to_world(YEye& e, float x, float y, float z) {
  Vec w;
  orientation_to_world(&e.o, &w.x, &w.y, &w.z, x, y, z);
  return {w.x + e.o.x, w.y + e.o.y, w.z + e.o.z};
}

// Centres uniform in a 200 x 40 x 200 box around the eye, radii 0.5 to 2.
const std::vector<Sphere>& scene_spheres() {
  static const std::vector<Sphere> s = [] {
    YEye& e = bench_eye();
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<Sphere> out(1000000);
    for (Sphere& p : out)
      p = {e.o.x + 200 * (u(rng) - 0.5f), e.o.y + 40 * (u(rng) - 0.5f),
           e.o.z + 200 * (u(rng) - 0.5f), 0.5f + 1.5f * u(rng)};
    return out;
  }();
  return s;
}

// Centres over 1.5 times the view's extent at depths 0.5 to 100, radii 0.05 to 3.
const std::vector<Sphere>& view_spheres() {
  static const std::vector<Sphere> s = [] {
    YEye& e = bench_eye();
    const float t = e.tangent, a = 640.0f / 480.0f;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::uniform_real_distribution<float> depth(0.5f, 100);
    std::uniform_real_distribution<float> rad(0.05f, 3);
    std::vector<Sphere> out(1000000);
    for (Sphere& p : out) {
      const float d = depth(rng);
      // The view's half-height at depth d is t * d and its half-width a * t * d. With d = 10 and t
      // = 0.5 that is 5 and 6.67, while centres range over 7.5 and 10, so some fall outside each
      // side.
      const Vec w = eye_to_world(e, 1.5f * a * t * d * u(rng), 1.5f * t * d * u(rng), -d);
      p = {w.x, w.y, w.z, rad(rng)};
    }
    return out;
  }();
  return s;
}

// Returns 2 when the sphere is wholly outside some plane, 1 when it crosses at least one, 0 when
// it is inside all four. The normals point outwards and must have unit length, as d is compared
// with the radius. For r = 1, a d of 1.5 gives 2, 0.2 gives 1 and -3 leaves 0.
int32_t bare_four_planes(const YViewVolume& v, const Sphere& s) {
  int32_t crossing = 0;
  for (int i = 0; i < 4; ++i) {
    const YPlane& p = v.world_planes[i];
    const float d = p.nx * (s.x - p.px) + p.ny * (s.y - p.py) + p.nz * (s.z - p.pz);
    // An outside verdict is final and overrides a crossing found earlier, so the loop can stop; a
    // sphere that just touches from outside counts as outside.
    if (d >= s.r) return 2;
    if (d > -s.r) crossing = 1;
  }
  return crossing;
}

void run_base(benchmark::State& state, const std::vector<Sphere>& spheres) {
  const YViewVolume& v = bench_eye().view;
  for (auto _ : state) {
    // The sum only keeps the results in use; it is not compared between the two sides.
    int64_t sum = 0;
    for (const Sphere& s : spheres) sum += bare_four_planes(v, s);
    benchmark::DoNotOptimize(sum);
  }
}
void run_yolt(benchmark::State& state, const std::vector<Sphere>& spheres) {
  const YViewVolume& v = bench_eye().view;
  for (auto _ : state) {
    int64_t sum = 0;
    for (const Sphere& s : spheres) sum += bvol_sphere_in_frustum(&v, s.x, s.y, s.z, s.r);
    benchmark::DoNotOptimize(sum);
  }
}

void sphere_scene_base(benchmark::State& state) { run_base(state, scene_spheres()); }
void sphere_scene_yolt(benchmark::State& state) { run_yolt(state, scene_spheres()); }
void sphere_view_base(benchmark::State& state) { run_base(state, view_spheres()); }
void sphere_view_yolt(benchmark::State& state) { run_yolt(state, view_spheres()); }
BENCHMARK(sphere_scene_base)->Unit(benchmark::kMillisecond);
BENCHMARK(sphere_scene_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("sphere_scene", 1.2);
BENCHMARK(sphere_view_base)->Unit(benchmark::kMillisecond);
BENCHMARK(sphere_view_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("sphere_view", 1.7);

// ---- angle derivation ----

struct Frame {
  float fx, fy, fz, ux, uy, uz;
};

const std::vector<Frame>& frames() {
  static const std::vector<Frame> f = [] {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-3.1f, 3.1f);
    std::vector<Frame> out(200000);
    for (Frame& p : out) {
      YOrientation o;
      orientation_init(&o);
      // The middle angle is halved to within 1.55 either way, inside the 1.5708 limit of what asin
      // can return.
      orientation_rotate(&o, u(rng), u(rng) / 2, u(rng));
      orientation_update_vectors(&o);
      p = {o.fx, o.fy, o.fz, o.ux, o.uy, o.uz};
    }
    return out;
  }();
  return f;
}

void derive_angles_base(benchmark::State& state) {
  const std::vector<Frame>& in = frames();
  std::vector<Vec> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) {
      const Frame& f = in[i];
      const double fx = f.fx, fy = f.fy, fz = f.fz, ux = f.ux, uy = f.uy, uz = f.uz;
      // right = up x forward
      const double ry = uz * fx - ux * fz;
      // Looking down (fy below 0) gives a positive pitch; facing +z gives head 0 and facing +x
      // gives 1.5708. The order roll, pitch, head matches the other side.
      out[i] = {static_cast<float>(std::atan2(ry, uy)), static_cast<float>(std::asin(-fy)),
                static_cast<float>(std::atan2(fx, fz))};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void derive_angles_yolt(benchmark::State& state) {
  const std::vector<Frame>& in = frames();
  std::vector<Vec> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) {
      const Frame& f = in[i];
      YOrientation o;
      o.fx = f.fx;
      o.fy = f.fy;
      o.fz = f.fz;
      o.ux = f.ux;
      o.uy = f.uy;
      o.uz = f.uz;
      // Marks the vectors as the source and the angles as out of date, so the update has to derive
      // them. Set afresh for each frame, so nothing carries over from the last.
      o.flags = YORIENT_TRIG_STALE | YORIENT_VECTOR_MODE | YORIENT_ANGLES_STALE;
      orientation_update_angles(&o);
      out[i] = {o.roll, o.pitch, o.head};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(derive_angles_base)->Unit(benchmark::kMillisecond);
BENCHMARK(derive_angles_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("derive_angles", 2.0);

}  // namespace
