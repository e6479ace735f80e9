// Patches: rebuilding a whole-patch mesh at 40/41 segments against a bare loop building the
// same rows, strips and ten floats per vertex; rewriting one stale channel against the bare
// evaluate-and-store loop; and a still frame of 1,024 patches against a bare loop doing the
// same culling, change test and item copy. A moving eye and detail factors 0 and 220 are
// reported as absolute numbers.
#include <cmath>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "eye.h"
#include "gl_draw.h"
#include "null_gl.h"
#include "patch.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "ylogic.h"
#include "ymaterial.h"
#include "ytexture.h"

namespace {

// Compares the patch code's tessellation and per-frame work with hand-written loops that do like
// arithmetic on the same control points. A PatchEnv, made directly or inside Grid, sets up
// textures, materials, the null GL and the patch cache, and must exist before new_patch, which
// takes its texture through g_env. The rebuild benchmarks run patch_gen_mesh on one side and
// quads_of with eval on the other, while the frame benchmarks walk the patches of a Grid. Patches
// are freed before the environment shuts the cache down.
struct PatchEnv;
PatchEnv* g_env = nullptr;

struct PatchEnv {
  PatchEnv() {
    g_env = this;
    texture_init(8000000);
    material_build(1, 1);
    install_null_gl();
    draw_reset_for_tests();
    patch_cache_init(10000);
    patch_lod = 220;
    ywindow_width = 640;
    ywindow_height = 480;
    tex = texture_new();
    tex->gl_name = 1;
  }
  ~PatchEnv() {
    // The cache goes first, then the environment's texture reference, and the texture system last,
    // since the unref still needs it.
    patch_cache_shutdown();
    texture_unref(tex);
    texture_shutdown();
  }
  YTexture* tex;
};

// A gently curved patch of a kind, with every channel filled.
patchstruct* new_patch(int32_t kind, float x = 0, float y = 0) {
  patchstruct* p = patch_alloc();
  patch_init(p);
  p->set.kind = static_cast<uint8_t>(kind);
  // Row-major control points one unit apart: k = 5 is row 1, column 2, at (x + 2, y + 1). A patch
  // therefore spans 2 x 2 units.
  for (int k = 0; k < 9; ++k) {
    const int r = k / 3, c = k % 3;
    float* v = p->cv[k];
    v[0] = x + c;
    v[1] = y + r;
    // Raising only the centre point keeps the patch from being flat; its four borders stay at z =
    // 0.
    v[2] = (k == 4) ? 0.3f : 0.0f;
    for (int i = 3; i < 13; ++i) v[i] = 0.1f * (i + k);
  }
  for (YTextureRef& r : p->set.textures) texref_set_texture(&r, g_env->tex);
  return p;
}

// ---- The bare evaluation of a biquadratic grid ----

struct RowQuads {
  float q[3][3];  // per row: value, linear, square coefficients in t
};

RowQuads quads_of(const patchstruct* p, int f) {
  RowQuads r;
  for (int row = 0; row < 3; ++row) {
    const float P0 = p->cv[3 * row][f], P1 = p->cv[3 * row + 1][f], P2 = p->cv[3 * row + 2][f];
    r.q[row][0] = P0;
    r.q[row][1] = 4 * P1 - 3 * P0 - P2;
    r.q[row][2] = 2 * P0 + 2 * P2 - 4 * P1;
  }
  return r;
}

// Evaluates the three rows at t, then puts the same quadratic through those results along s. So t
// runs along a row of control points and s from row to row.
inline float eval(const RowQuads& r, float s, float t) {
  const float R0 = r.q[0][0] + t * (r.q[0][1] + t * r.q[0][2]);
  const float R1 = r.q[1][0] + t * (r.q[1][1] + t * r.q[1][2]);
  const float R2 = r.q[2][0] + t * (r.q[2][1] + t * r.q[2][2]);
  return R0 + s * ((4 * R1 - 3 * R0 - R2) + s * (2 * R0 + 2 * R2 - 4 * R1));
}

// Arrays laid out as the vertex buffer's: position, colour, two coordinate pairs.
struct BareMesh {
  std::vector<float> st, pos, colour, set0, set1;
  std::vector<uint32_t> indices;
};

// Makes (n + 1)^2 vertices and one strip of 2(n + 1) indices per row of cells: 1,681 vertices and
// 3,280 indices at n = 40. The vectors keep their capacity between calls, so once the larger level
// has been built nothing is allocated again.
void bare_rebuild(const patchstruct* p, int n, BareMesh* m) {
  const int verts = (n + 1) * (n + 1);
  m->st.resize(2 * verts);
  m->indices.clear();
  int v = 0;
  for (int i = 0; i <= n; ++i) {
    float x = 0, y = static_cast<float>(i) / n;
    for (int k = 0; k <= n; ++k, ++v) {
      m->st[2 * v] = x;
      m->st[2 * v + 1] = y;
      x += 1.0f / n;
    }
    // A strip joins row i to the row before it, so row 0 adds none. At n = 40 the first strip
    // begins 0, 41, 1, 42.
    if (i > 0)
      for (int k = 0; k <= n; ++k) {
        m->indices.push_back(static_cast<uint32_t>((i - 1) * (n + 1) + k));
        m->indices.push_back(static_cast<uint32_t>(i * (n + 1) + k));
      }
  }
  m->pos.resize(3 * verts);
  m->colour.resize(3 * verts);
  m->set0.resize(2 * verts);
  m->set1.resize(2 * verts);
  RowQuads q[10];
  // Coefficients depend only on the control points, so each of the ten channels is fitted once and
  // then evaluated at all vertices.
  for (int f = 0; f < 10; ++f) q[f] = quads_of(p, f);
  for (int j = 0; j < verts; ++j) {
    const float s = m->st[2 * j], t = m->st[2 * j + 1];
    for (int f = 0; f < 3; ++f) m->pos[3 * j + f] = eval(q[f], s, t);
    for (int f = 0; f < 3; ++f) m->colour[3 * j + f] = eval(q[3 + f], s, t);
    for (int f = 0; f < 2; ++f) m->set0[2 * j + f] = eval(q[6 + f], s, t);
    for (int f = 0; f < 2; ++f) m->set1[2 * j + f] = eval(q[8 + f], s, t);
  }
}

// Marks all of the material's vertex channels stale before regenerating mesh slot 4 over the whole
// unit square, with the same level on its four sides. Callers read p->data only after this has
// run.
void rebuild_gen(patchstruct* p, int level) {
  patchdata_get(p)->dirty[4] = static_cast<uint32_t>(material_vertex_mask(p->set.kind));
  patch_gen_mesh(p, 4, 0, 0, 1, 1, level, level, level, level);
}

void tess_rebuild_yolt(benchmark::State& state) {
  PatchEnv env;
  patchstruct* p = new_patch(1);
  int64_t vertices = 0;
  int level = 40;
  for (auto _ : state) {
    rebuild_gen(p, level);
    vertices += p->data->vertex_count[4];
    // Alternating levels means no call asks for the size that the previous one built, so the row
    // and strip work recurs. The two sizes have 1,681 and 1,764 vertices, hence the running count
    // instead of a fixed figure per iteration.
    level = level == 40 ? 41 : 40;
  }
  state.SetItemsProcessed(vertices);
  patch_free(p);
}

void tess_rebuild_base(benchmark::State& state) {
  PatchEnv env;
  patchstruct* p = new_patch(1);
  BareMesh m;
  int64_t vertices = 0;
  int level = 40;
  for (auto _ : state) {
    bare_rebuild(p, level, &m);
    benchmark::DoNotOptimize(m.pos.data());
    vertices += (level + 1) * (level + 1);
    level = level == 40 ? 41 : 40;
  }
  state.SetItemsProcessed(vertices);
  patch_free(p);
}

BENCHMARK(tess_rebuild_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(tess_rebuild_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("tess_rebuild", 2.0);

// ---- A stale colour channel only ----

void channel_update_yolt(benchmark::State& state) {
  PatchEnv env;
  patchstruct* p = new_patch(1);
  // Builds the full mesh before timing, so the loop starts with its 40-segment vertices present
  // and only the colour marked stale.
  rebuild_gen(p, 40);
  patchdata* d = p->data;
  const int32_t colour = material_row(1)->color_mask;
  for (auto _ : state) {
    d->dirty[4] = static_cast<uint32_t>(colour);
    patch_gen_mesh(p, 4, 0, 0, 1, 1, 40, 40, 40, 40);
    benchmark::DoNotOptimize(d->vbuf[4].arrays[3]);
  }
  state.SetItemsProcessed(state.iterations() * d->vertex_count[4]);
  patch_free(p);
}

void channel_update_base(benchmark::State& state) {
  PatchEnv env;
  patchstruct* p = new_patch(1);
  BareMesh m;
  bare_rebuild(p, 40, &m);
  // Must match the level 40 given to bare_rebuild, which sized the st and colour arrays indexed
  // below.
  const int verts = 41 * 41;
  for (auto _ : state) {
    RowQuads q[3];
    for (int f = 0; f < 3; ++f) q[f] = quads_of(p, 3 + f);
    for (int j = 0; j < verts; ++j) {
      const float s = m.st[2 * j], t = m.st[2 * j + 1];
      for (int f = 0; f < 3; ++f) m.colour[3 * j + f] = eval(q[f], s, t);
    }
    benchmark::DoNotOptimize(m.colour.data());
  }
  state.SetItemsProcessed(state.iterations() * verts);
  patch_free(p);
}

BENCHMARK(channel_update_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(channel_update_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("channel_update", 1.5);

// ---- A still frame of 1,024 patches ----

struct Grid {
  // Declared first, so it is built before the constructor makes patches and destroyed after the
  // destructor has freed them.
  PatchEnv env;
  std::vector<patchstruct*> patches;
  YEye eye;
  graphworkstate st{};
  Grid() {
    // Lays out 32 x 32 patches with their origins 3 units apart: i = 33 starts at (3, 3). As each
    // is 2 wide, there are gaps of 1.
    for (int i = 0; i < 1024; ++i)
      patches.push_back(new_patch(12, 3.0f * (i % 32), 3.0f * (i / 32)));
    eye_init(&eye);
    eye_set_fov(&eye, static_cast<float>(M_PI / 2));
    place(48, 48, 60);
    orientation_init(&st.placement);
    st.eye = &eye;
    st.cull = 1;
    st.depth = 1;
    // Warm-up frames do the first-time work, so timing starts from a settled state.
    for (int f = 0; f < 3; ++f) frame();
  }
  ~Grid() {
    for (patchstruct* p : patches) patch_free(p);
    draw_reset_for_tests();
  }
  void place(float x, float y, float z) {
    eye_set_pos(&eye, x, y, z);
    eye_perspective_planes(&eye);
    eye_note_changes(&eye);
  }
  // The leaf work of every patch; the queue is emptied before it would flush.
  void frame() {
    for (patchstruct* p : patches) {
      patch_leafwork(p, &eye, &st, 1);
      if (draw_opaque_count() >= DRAW_OPAQUE_POOL - 1) draw_reset_for_tests();
    }
    draw_reset_for_tests();
  }
};

void still_frame_yolt(benchmark::State& state) {
  Grid g;
  for (auto _ : state) g.frame();
  // Inverting the rate gives elapsed time over frames x 1,024: a frame of 1.024 ms comes out as
  // 1e-6 seconds per patch.
  state.counters["us_per_patch"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1024, benchmark::Counter::kIsRate |
                                                          benchmark::Counter::kInvert);
}

// Per patch: the four planes moved into the frame, the nine-point test, seven floats and a
// stamp compared, one item copied.
void still_frame_base(benchmark::State& state) {
  Grid g;
  struct Cache {
    float v[7];
    int32_t stamp;
  };
  std::vector<Cache> caches(1024, Cache{{0, 0, 0, 0, 1, 0, 1}, g.eye.pos_changes});
  std::vector<YDrawItem> items(1024);
  YOrientation o = g.st.placement;
  // Lets the pose's address escape, so that with the clobber below the compiler must reload it for
  // each patch and cannot move the plane transforms out of the loop.
  benchmark::DoNotOptimize(&o);
  for (auto _ : state) {
    int32_t queued = 0;
    for (size_t i = 0; i < g.patches.size(); ++i) {
      benchmark::ClobberMemory();  // each patch moves the planes itself, as the leaf work does
      const patchstruct* p = g.patches[i];
      float pt[4][3], nm[4][3];
      for (int k = 0; k < 4; ++k) {
        const YPlane& w = g.eye.view.world_planes[k];
        // The plane's point has the pose's position taken off before it is turned; the normal
        // below is a direction and is only turned.
        orientation_to_local(&o, &pt[k][0], &pt[k][1], &pt[k][2], w.px - o.x, w.py - o.y,
                             w.pz - o.z);
        orientation_to_local(&o, &nm[k][0], &nm[k][1], &nm[k][2], w.nx, w.ny, w.nz);
      }
      bool visible = false;
      for (int k = 0; k < 9 && !visible; ++k) {
        bool in = true;
        for (int q = 0; q < 4; ++q) {
          // Distance from the control point to the plane along its normal, positive on the inner
          // side. With a plane point at x = 10 and normal +x, a control point at x = 3 gives 7.
          // One point inside all four planes makes the patch visible and ends the search.
          const float d = (pt[q][0] - p->cv[k][0]) * nm[q][0] + (pt[q][1] - p->cv[k][1]) * nm[q][1] +
                          (pt[q][2] - p->cv[k][2]) * nm[q][2];
          in = in && d > 0;
        }
        visible = in;
      }
      if (!visible) continue;
      const float now[7] = {o.x, o.y, o.z, o.fx, o.fy, o.ux, o.uy};
      // The result goes only to DoNotOptimize: the comparison is paid for, but an item is queued
      // either way.
      bool changed = caches[i].stamp != g.eye.pos_changes;
      for (int k = 0; k < 7; ++k) changed = changed || now[k] != caches[i].v[k];
      benchmark::DoNotOptimize(changed);
      items[queued].object = g.patches[i];
      items[queued].pose.x = o.x;
      ++queued;
    }
    benchmark::DoNotOptimize(items.data());
  }
  state.counters["us_per_patch"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1024, benchmark::Counter::kIsRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(still_frame_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(still_frame_yolt)->Unit(benchmark::kMicrosecond);
YOLT_BENCH_TARGET("still_frame", 1.5);

// Absolute numbers: a moving eye (levels recomputed, some rebuilds) and detail factor 0.
void moving_frame(benchmark::State& state) {
  Grid g;
  float z = 60;
  for (auto _ : state) {
    // Steps from 60 down to 40 by 0.5 and then jumps back, a cycle of 41 positions.
    z = z > 40 ? z - 0.5f : 60;
    g.place(48, 48, z);
    g.frame();
  }
  state.counters["us_per_patch"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1024, benchmark::Counter::kIsRate |
                                                          benchmark::Counter::kInvert);
}

void still_frame_lod(benchmark::State& state) {
  Grid g;
  // Set after the Grid is made, because the PatchEnv constructor writes 220. The three frames that
  // follow settle the patches at the new factor before timing.
  patch_lod = static_cast<float>(state.range(0));
  for (int f = 0; f < 3; ++f) g.frame();
  for (auto _ : state) g.frame();
  patch_lod = 220;
}

BENCHMARK(moving_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(still_frame_lod)->Arg(0)->Arg(220)->Unit(benchmark::kMicrosecond);

}  // namespace
