// Lights and lit meshes: the octree queries against loops over the same records (8 to 512
// lights; the sizes between show the crossover), relighting a 10k-vertex mesh against a bare
// per-vertex loop of the same formula, a steady frame of 1,000 lit meshes against queueing
// alone (null GL), and the light walk against a bare traversal composing 3 x 3 matrices.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "eye.h"
#include "gl_draw.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "null_gl.h"
#include "trimesh.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "ymaterial.h"
#include "ytexture.h"
#include "ytrimesh.h"

namespace {

// An eye with no side planes: every light is seen.
YEye open_eye() {
  YEye e;
  eye_init(&e);
  e.view.plane_count = 0;
  return e;
}

// Defaults are written first, since light_set_defaults after the setters could undo the power and
// position. The returned leaf carries one reference, which the caller gives up with
// graphnodeUnref.
graphnode* new_light(float x, float y, float z, float power = 1) {
  lightstruct* l = lightAlloc();
  light_set_defaults(l);
  light_set_power(l, power);
  light_set_position(l, x, y, z);
  return makegraphLightLeaf(l);
}

// ---- Queries ----

struct QueryScene {
  // One reference per light is held here and dropped in the destructor. The records point at the
  // same leaves, so these must outlive the queries.
  std::vector<graphnode*> lights;
  std::vector<lightrecord> records;  // the baseline's copy
  // Flat arrays: points and normals run in parallel at 3 floats per sample. A box takes 6 floats,
  // the three minima and then the three maxima.
  std::vector<float> points, normals, boxes;
  explicit QueryScene(int n) {
    // The seed depends on n alone, so the base and yolt runs for one size draw the same lights,
    // points and boxes.
    std::mt19937 rng(4160 + n);
    std::uniform_real_distribution<float> u(-30, 30);
    for (int i = 0; i < n; ++i) lights.push_back(new_light(u(rng), u(rng), u(rng)));
    YEye e = open_eye();
    YOrientation o;
    orientation_init(&o);
    // The order matters: begin the list, add each light, build the tree, and only then copy the
    // records, so that the loops work on the same world positions and boxes as the queries.
    light_collect_begin();
    for (graphnode* l : lights) light_collect(&e, &o, l);
    light_build_octree();
    for (int i = 0; i < light_list_count(); ++i) records.push_back(*light_list_record(i));
    for (int i = 0; i < 10000; ++i) {
      float nv[3] = {u(rng), u(rng), u(rng)};
      // The small term keeps the division below defined when all three components are zero. It
      // leaves the normal a hair shorter than unit length.
      const float len = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]) + 1e-6f;
      for (int k = 0; k < 3; ++k) {
        points.push_back(u(rng));
        normals.push_back(nv[k] / len);
      }
    }
    // Each box is a cube of side 2 around a random centre: centre (5, -3, 0) is stored as 4, -4,
    // -1, 6, -2, 1.
    for (int i = 0; i < 1000; ++i) {
      const float c[3] = {u(rng), u(rng), u(rng)};
      for (int k = 0; k < 3; ++k) boxes.push_back(c[k] - 1);
      for (int k = 0; k < 3; ++k) boxes.push_back(c[k] + 1);
    }
  }
  ~QueryScene() {
    // The octree goes first, while the leaves that its records point to still hold their
    // references.
    light_free_octree();
    for (graphnode* l : lights) graphnodeUnref(l);
    graphnodeDestroyPending();
  }
};

void sample_normal_yolt(benchmark::State& state) {
  // The scene is built before the loop over state, so neither collecting nor building is timed.
  QueryScene s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    float sum = 0;
    int32_t count = 0;
    // size() counts floats, so the step of 3 over 30,000 of them gives 10,000 samples per
    // iteration.
    for (size_t i = 0; i < s.points.size(); i += 3) {
      float r, g, b;
      light_sample_normal(&s.points[i], &s.normals[i], &r, &g, &b, &count);
      sum += r + g + b;
    }
    // Both results are handed to the benchmark library so that the compiler cannot drop the
    // queries as dead code.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(count);
  }
}

void sample_normal_base(benchmark::State& state) {
  QueryScene s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    float sum = 0;
    int32_t count = 0;
    for (size_t i = 0; i < s.points.size(); i += 3) {
      const float* p = &s.points[i];
      const float* n = &s.normals[i];
      float r = 0, g = 0, b = 0;
      for (const lightrecord& rec : s.records) {
        const lightstruct* l = rec.leaf->light;
        const float dx = rec.world[0] - p[0], dy = rec.world[1] - p[1], dz = rec.world[2] - p[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        // Written as a negated less-than, so a light exactly at its range is skipped, and so is a
        // distance that is not a number.
        if (!(d2 < l->range2)) continue;
        ++count;
        const float c = dx * n[0] + dy * n[1] + dz * n[2];
        // For a unit normal, c * |c| / d2 is the squared cosine with its sign kept. The factor is
        // 1 / 1.4, so a light straight ahead gives power / (d2 + 1): power 1 at distance 2 gives
        // 1.4 * 0.714 / 5 = 0.2. Side on it gives about 0.057, and straight behind it is negative.
        const float v = (c * std::fabs(c) / d2 + 0.4f) * l->power * 0.71428573f / (d2 + 1.0f);
        // Drops faint and negative values. It also covers a sample exactly at the light: 0 / 0
        // makes v not a number, the comparison fails and nothing is added.
        if (v > 0.0001f) {
          r += v * l->colour[0];
          g += v * l->colour[1];
          b += v * l->colour[2];
        }
      }
      sum += r + g + b;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(count);
  }
}

void gather_box_yolt(benchmark::State& state) {
  QueryScene s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int32_t total = 0;
    // Six floats make one box, so this runs 1,000 gathers per iteration.
    for (size_t i = 0; i < s.boxes.size(); i += 6) {
      lightgather g;
      light_gather_box(&g, &s.boxes[i]);
      total += g.count;
    }
    benchmark::DoNotOptimize(total);
  }
}

void gather_box_base(benchmark::State& state) {
  QueryScene s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int32_t total = 0;
    for (size_t i = 0; i < s.boxes.size(); i += 6) {
      const float* q = &s.boxes[i];
      lightgather g;
      g.count = 0;
      for (const lightrecord& rec : s.records) {
        // The two layouts differ: a record's box holds minimum and maximum side by side for each
        // axis, while q holds three minima and then three maxima. All comparisons are strict, so
        // boxes that merely touch do not overlap.
        if (!(rec.box[0] < q[3] && q[0] < rec.box[1] && rec.box[2] < q[4] && q[1] < rec.box[3] &&
              rec.box[4] < q[5] && q[2] < rec.box[5]))
          continue;
        auto& e = g.entries[g.count++];
        e.leaf = rec.leaf;
        e.x = rec.world[0];
        e.y = rec.world[1];
        e.z = rec.world[2];
        // Tested right after the increment, so the next write can never land beyond the last
        // entry. When more lights overlap, the first ones in record order are kept.
        if (g.count == LIGHT_GATHER_MAX) break;
      }
      total += g.count;
    }
    benchmark::DoNotOptimize(total);
  }
}

// The octree build at 512 lights against the 10,000 queries it serves.
void build_share_yolt(benchmark::State& state) {
  // The constructor has already collected the lights and built the tree once. The loop repeats
  // just the build on that same list, without beginning a new one.
  QueryScene s(512);
  for (auto _ : state) light_build_octree();
}
// Runs the whole query benchmark under a second name, so that the build has a partner of the same
// stem. Its light count comes from Arg(512) and must match the 512 fixed in build_share_yolt.
void build_share_base(benchmark::State& state) { sample_normal_yolt(state); }

BENCHMARK(sample_normal_base)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(sample_normal_yolt)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(gather_box_base)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(gather_box_yolt)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(build_share_base)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(build_share_yolt)->Arg(512)->Unit(benchmark::kMicrosecond);
// The string is the shared stem of a _base and _yolt pair plus the argument, so renaming a
// function or changing an Arg means changing it here too. The limits tighten from 1.5 at 8 lights
// to 0.25 at 512.
YOLT_BENCH_TARGET("sample_normal/8", 1.5);
YOLT_BENCH_TARGET("sample_normal/64", 1.0);
YOLT_BENCH_TARGET("sample_normal/512", 0.25);
YOLT_BENCH_TARGET("gather_box/8", 1.5);
YOLT_BENCH_TARGET("gather_box/64", 1.0);
YOLT_BENCH_TARGET("gather_box/512", 0.25);
YOLT_BENCH_TARGET("build_share/512", 0.10);

// ---- Meshes ----

struct MeshEnv {
  // The null GL is installed before any drawing code runs, and the texture is made after
  // texture_init. The destructor goes the other way: the reference is dropped before
  // texture_shutdown.
  MeshEnv() {
    texture_init(8000000);
    material_build(1, 1);
    install_null_gl();
    draw_reset_for_tests();
    tex = texture_new();
    tex->gl_name = 1;
  }
  ~MeshEnv() {
    texture_unref(tex);
    texture_shutdown();
  }
  YTexture* tex;
};

// Writes one whole vertex of 13 floats: position, a colour of ones, the pair s, t twice, and the
// normal (0, 0, 1). relight_base relies on these places: colour at 3 to 5, normal at 10 to 12. v
// needs room for all 13.
void corner(float* v, float x, float y, float s, float t) {
  const float c[13] = {x, y, 0, 1, 1, 1, s, t, s, t, 0, 0, 1};
  memcpy(v, c, sizeof c);
}

// A lit row-0 mesh of `tris` triangles over the square [-1, 1]^2, with its box.
trimesh* lit_mesh(int tris, YTexture* tex) {
  trimesh* m = trimesh_alloc();
  trimesh_init(m);
  m->tri_count = tris;
  m->tris = static_cast<trimeshtri*>(calloc(static_cast<size_t>(tris), sizeof(trimeshtri)));
  // Two triangles make a square cell, and side is the smallest square grid that holds them all.
  // 3,334 triangles make 1,667 cells and a side of 41; the last row is then only partly filled,
  // with 27 cells.
  const int side = static_cast<int>(std::ceil(std::sqrt(tris / 2.0)));
  for (int i = 0; i < tris; ++i) {
    // With a side of 41, triangle 85 falls in cell 42, which is column 1 of row 1, and being odd
    // it is the upper left half.
    const int q = i / 2, cx = q % side, cy = q / side;
    const float x0 = -1 + 2.0f * cx / side, y0 = -1 + 2.0f * cy / side, d = 2.0f / side;
    float* a = m->tris[i].v[0];
    float* b = m->tris[i].v[1];
    float* c = m->tris[i].v[2];
    // Even triangles take the lower right half and odd ones the upper left. Both run
    // counter-clockwise seen from +z, in agreement with the normal that corner writes.
    if (i % 2 == 0) {
      corner(a, x0, y0, 0, 0);
      corner(b, x0 + d, y0, 1, 0);
      corner(c, x0 + d, y0 + d, 1, 1);
    } else {
      corner(a, x0, y0, 0, 0);
      corner(b, x0 + d, y0 + d, 1, 1);
      corner(c, x0, y0 + d, 0, 1);
    }
  }
  // The box is computed from the vertices, so it has to come after the loop that fills them.
  trimesh_calc_oobb(m);
  trimesh_set_texture(m, 0, tex);
  return m;
}

// 20 lights close over the mesh (15 gathered), collected and built.
struct RelightScene {
  // Being a member, env is ready before the constructor body asks for its texture, and it is torn
  // down after the destructor body has freed the mesh.
  MeshEnv env;
  std::vector<graphnode*> lights;
  trimesh* mesh;
  YEye eye = open_eye();
  YOrientation pose[2];
  RelightScene() {
    std::mt19937 rng(4143);
    std::uniform_real_distribution<float> u(-1, 1);
    // z falls between 0 and 1, so the lights sit on the side of the mesh that its normals face and
    // most of the formula's work is really done.
    for (int i = 0; i < 20; ++i) lights.push_back(new_light(u(rng), u(rng), 0.5f + 0.5f * u(rng)));
    YOrientation o;
    orientation_init(&o);
    light_collect_begin();
    for (graphnode* l : lights) light_collect(&eye, &o, l);
    light_build_octree();
    mesh = lit_mesh(3334, env.tex);
    // The two poses differ by 0.001 in x, enough to make the placement change on each timed call
    // while the gathered lights stay practically the same.
    for (int k = 0; k < 2; ++k) {
      orientation_init(&pose[k]);
      pose[k].x = 0.001f * k;
    }
    // This first prepare, at pose 0, takes any one-time work out of the timing.
    trimesh_prepare(mesh, &eye, &pose[0]);
  }
  ~RelightScene() {
    trimesh_free(mesh);
    light_free_octree();
    for (graphnode* l : lights) graphnodeUnref(l);
    graphnodeDestroyPending();
  }
};

void relight_yolt(benchmark::State& state) {
  RelightScene s;
  int k = 0;
  for (auto _ : state) {
    // k runs 1, 0, 1, and so on. The first timed call therefore already differs from the pose 0
    // that the constructor prepared, and no two calls in a row share a pose.
    k ^= 1;
    trimesh_prepare(s.mesh, &s.eye, &s.pose[k]);
  }
  benchmark::DoNotOptimize(s.mesh->vbuf.arrays[3][0]);
}

void relight_base(benchmark::State& state) {
  RelightScene s;
  lightgather g;
  float box[6];
  // Box, gather and conversion happen once, before the timed loop, so the loop prices the
  // per-vertex formula alone. After the conversion the entries share the mesh's own space and can
  // be compared directly with its vertices.
  trimesh_world_box(s.mesh->box, &s.pose[0], box);
  light_gather_box(&g, box);
  light_gathered_to_local(&g, &s.pose[0]);
  // Three corners with three colour values each make 9 floats per triangle.
  std::vector<float> out(static_cast<size_t>(s.mesh->tri_count) * 9);
  for (auto _ : state) {
    // Starts again at the front for each iteration; o moves on 3 floats per corner and ends
    // exactly at the end of out.
    float* o = out.data();
    for (int32_t t = 0; t < s.mesh->tri_count; ++t)
      for (int k = 0; k < 3; ++k) {
        const float* v = s.mesh->tris[t].v[k];
        float r = 0, gg = 0, b = 0;
        for (int i = 0; i < g.count; ++i) {
          const lightstruct* l = g.entries[i].leaf->light;
          const float dx = g.entries[i].x - v[0], dy = g.entries[i].y - v[1],
                      dz = g.entries[i].z - v[2];
          const float d2 = dx * dx + dy * dy + dz * dz;
          if (!(d2 < l->range2)) continue;
          const float c = dx * v[10] + dy * v[11] + dz * v[12];
          // The same formula as in sample_normal_base, with the normal taken from the vertex. The
          // two must stay in step.
          const float val = (c * std::fabs(c) / d2 + 0.4f) * l->power * 0.71428573f / (d2 + 1.0f);
          if (val > 0.0001f) {
            r += val * l->colour[0];
            gg += val * l->colour[1];
            b += val * l->colour[2];
          }
        }
        o[0] = v[3] * r;
        o[1] = v[4] * gg;
        o[2] = v[5] * b;
        o += 3;
      }
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the stored colours as read, so the writes to out stay in every
    // iteration.
    benchmark::ClobberMemory();
  }
}

BENCHMARK(relight_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(relight_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("relight", 1.3);

// 1,000 still two-triangle meshes on a 10 x 10 x 10 grid 20 units apart, one light over each
// (in a single plane every light box would cross the root's centre plane and stay there).
struct SteadyScene {
  MeshEnv env;
  std::vector<graphnode*> lights;
  std::vector<trimesh*> meshes;
  std::vector<graphworkstate> states;
  YEye eye = open_eye();
  SteadyScene() {
    YOrientation o;
    orientation_init(&o);
    light_collect_begin();
    for (int i = 0; i < 1000; ++i) {
      // The digits of i are the grid indices: i = 257 gives x = 140, y = 100 and z = -40, with its
      // light half a unit above at z = -39.5.
      const float x = 20.0f * (i % 10), y = 20.0f * (i / 10 % 10), z = -20.0f * (i / 100);
      lights.push_back(new_light(x, y, z + 0.5f));
      light_collect(&eye, &o, lights.back());
      meshes.push_back(lit_mesh(2, env.tex));
      graphworkstate st{};
      orientation_init(&st.placement);
      st.placement.x = x;
      st.placement.y = y;
      st.placement.z = z;
      // Each state points at this scene's own eye, so the scene must not be copied or moved while
      // its states are in use.
      st.eye = &eye;
      st.cull = 1;
      st.depth = 1;
      states.push_back(st);
    }
    light_build_octree();
    // Four untimed frames let the meshes settle at their placements before anything is measured.
    // The frame number advances before each round, so each counts as a new frame.
    for (int f = 0; f < 4; ++f) {
      ++yframe_number;
      for (size_t i = 0; i < meshes.size(); ++i) trimesh_prepare(meshes[i], &eye, &states[i].placement);
    }
  }
  ~SteadyScene() {
    for (trimesh* m : meshes) trimesh_free(m);
    light_free_octree();
    for (graphnode* l : lights) graphnodeUnref(l);
    graphnodeDestroyPending();
  }
};

void steady_frame_yolt(benchmark::State& state) {
  SteadyScene s;
  // Read after the settling frames. If mesh 0 still has this stamp at the end, the loop measured
  // the steady path; otherwise the run is reported as an error, as its time would mean something
  // else.
  const uint32_t stamp = s.meshes[0]->light_stamp;
  for (auto _ : state) {
    for (size_t i = 0; i < s.meshes.size(); ++i)
      trimesh_leafwork(s.meshes[i], &s.eye, &s.states[i], 1);
    draw_flush(&s.eye, 1);
  }
  if (s.meshes[0]->light_stamp != stamp) state.SkipWithError("the steady meshes were relit");
}

void steady_frame_base(benchmark::State& state) {
  SteadyScene s;
  for (auto _ : state) {
    // Queues each mesh directly, without trimesh_leafwork. The flush is the same on both sides, so
    // the difference is what the leaf work adds.
    for (size_t i = 0; i < s.meshes.size(); ++i)
      draw_queue_trimesh(s.meshes[i], &s.eye, &s.states[i].placement, 0);
    draw_flush(&s.eye, 1);
  }
}

BENCHMARK(steady_frame_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(steady_frame_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("steady_frame", 1.5);

// ---- The light walk ----

// A 4,096-node seeded random tree: a root, 3,583 TRANSLATE and ROTATE groups, 512 LIGHT leaves.
struct WalkScene {
  // The scene holds a reference to the root alone. Each other node loses its creation reference
  // once it is linked, so releasing the root lets go of the whole tree.
  graphnode* root;
  explicit WalkScene() {
    std::mt19937 rng(5105);
    std::uniform_real_distribution<float> u(-2, 2);
    root = makegraphNopNode();
    std::vector<graphnode*> groups = {root};
    for (int i = 0; i < 3583; ++i) {
      graphnode* n = rng() % 2 ? makegraphTranslateNode(u(rng), u(rng), u(rng))
                               : makegraphRotateNode(u(rng), u(rng), u(rng));
      // The parent is drawn from groups already in the tree, before n joins the list, so no cycle
      // can arise. The first node can only go under the root.
      makegraphLinkChild(n, groups[rng() % groups.size()]);
      graphnodeUnref(n);
      groups.push_back(n);
    }
    for (int i = 0; i < 512; ++i) {
      graphnode* l = new_light(u(rng), u(rng), u(rng));
      // Index 0 is the root and is left out: with 3,584 groups the pick lies in 1 to 3,583, so
      // each light has at least one translation or rotation above it.
      makegraphLinkChild(l, groups[1 + rng() % (groups.size() - 1)]);
      graphnodeUnref(l);
    }
  }
  ~WalkScene() {
    graphnodeUnref(root);
    graphnodeDestroyPending();
  }
};

struct Mat {
  // Row by row: element (i, j) is at 3 * i + j, and a vector is multiplied from the right.
  float m[9];
};

Mat mul(const Mat& a, const Mat& b) {
  Mat r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
  return r;
}

// Ry(head) * Rx(pitch) * Rz(roll).
Mat rotation(float roll, float pitch, float head) {
  const float cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch),
              ch = std::cos(head), sh = std::sin(head);
  const Mat z{{cr, -sr, 0, sr, cr, 0, 0, 0, 1}};
  const Mat x{{1, 0, 0, 0, cp, -sp, 0, sp, cp}};
  const Mat y{{ch, 0, sh, 0, 1, 0, -sh, 0, ch}};
  // Read from right to left: a vector is rolled about z first, then pitched about x, then turned
  // about y. Matrix products do not commute, so the order is part of the result.
  return mul(y, mul(x, z));
}

void bare_walk(const graphnode* n, const Mat& m, const float* p, std::vector<float>* out) {
  // Looks at the children and never at n itself, so the root's own type plays no part. m and p
  // hold the frame of n and are passed down unchanged or as new values, so siblings cannot affect
  // each other. Children of other types are passed over with all below them.
  for (int32_t i = 0; i < n->child_count; ++i) {
    const graphnode* c = n->children[i];
    if (c->type == GRAPH_LIGHT) {
      const float* lp = static_cast<const lightleaf*>(c->payload)->light->position;
      for (int k = 0; k < 3; ++k)
        out->push_back(p[k] + m.m[3 * k] * lp[0] + m.m[3 * k + 1] * lp[1] + m.m[3 * k + 2] * lp[2]);
    } else if (c->type == GRAPH_TRANSLATE) {
      const translatenode* t = static_cast<const translatenode*>(c->payload);
      // The offset is turned by the rotation gathered so far before it is added. Under a quarter
      // turn about z, a translation of (1, 0, 0) moves the position by (0, 1, 0).
      const float q[3] = {p[0] + m.m[0] * t->x + m.m[1] * t->y + m.m[2] * t->z,
                          p[1] + m.m[3] * t->x + m.m[4] * t->y + m.m[5] * t->z,
                          p[2] + m.m[6] * t->x + m.m[7] * t->y + m.m[8] * t->z};
      bare_walk(c, m, q, out);
    } else if (c->type == GRAPH_ROTATE) {
      const rotatenode* r = static_cast<const rotatenode*>(c->payload);
      // The parent's matrix stands on the left, so the node's own rotation acts first on what lies
      // below. A rotation leaves the position p as it is.
      bare_walk(c, mul(m, rotation(r->roll, r->pitch, r->heading)), p, out);
    }
  }
}

void light_walk_base(benchmark::State& state) {
  WalkScene s;
  std::vector<float> out;
  const Mat id{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  const float origin[3] = {0, 0, 0};
  for (auto _ : state) {
    // clear keeps the vector's capacity, so only the first pass pays for growing it to 1,536
    // floats.
    out.clear();
    bare_walk(s.root, id, origin, &out);
    benchmark::DoNotOptimize(out.data());
  }
}

void light_walk_yolt(benchmark::State& state) {
  WalkScene s;
  YEye e = open_eye();
  for (auto _ : state) light_collect_graph(&e, s.root);
  // Checked after many passes over the same tree: the count is 512 only if each pass starts a
  // fresh list and finds every light.
  if (light_list_count() != 512) state.SkipWithError("lights missing");
  // WalkScene does not free the octree itself, so it is done here, before s releases the tree.
  light_free_octree();
}

BENCHMARK(light_walk_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(light_walk_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("light_walk", 3.0);

}  // namespace
