// Frame drawing: vbuf_draw of a 10k-vertex mesh on each path against hand-written GL issuing
// the same calls on the same data; queueing, sorting and executing 2,000 items on a null GL
// table against std::sort plus direct state calls; the built-in application's empty frame
// against a bare clear and swap. The window cases run on a private Xvfb started here.
#include <SDL.h>
#include <physfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/engine_window.h"
#include "bench_ratio.h"
#include "eye.h"
#include "gl_draw.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_view.h"
#include "physicsworld.h"
#include "null_gl.h"
#include "private_x.h"
#include "ycore.h"
#include "yflags.h"
#include "ylayer.h"
#include "ylogic.h"
#include "ymaterial.h"
#include "yscript.h"
#include "yvbuf.h"

namespace {

// ---- A window on the private X server ----

// The engine's video start-up in a window of W x H (once per size).
bool window(benchmark::State& state, int32_t w, int32_t h) {
  // The statics hold the size of the window now open, with 0 standing for none yet. A call with
  // the same size returns at once, so consecutive cases of one size share a window.
  static int32_t open_w = 0, open_h = 0;
  if (!yolt_bench::use_private_x(state)) return false;
  if (open_w == w && open_h == h) return true;
  // A change of size shuts SDL down first, so the new window starts from a fresh video start-up.
  if (open_w) SDL_Quit();
  if (!ytest::open_engine_window(w, h)) {
    state.SkipWithError("no GL window");
    return false;
  }
  open_w = w;
  open_h = h;
  return true;
}

// ---- vbuf_draw of a 10k-vertex indexed mesh, 100 draws ----

constexpr int kGrid = 100;  // 100 x 100 vertices, 99 strips
// Each timed iteration issues this many draws and then one glFinish, which spreads the cost of the
// wait over 100 draws. The reported item count is scaled by the same constant.
constexpr int kDraws = 100;

// Builds 100 x 100 = 10,000 vertices and 99 strips of 200 indices each, 19,800 in all. The layout
// is chosen before the first vertex goes in, and the trim comes after the last index.
void build_mesh(YVertexBuffer* b, int32_t flags) {
  vbuf_clear(b);
  vbuf_init(b, flags, 0);
  vbuf_layout_from_material(b, material_row(12));
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      vbuf_set_colour(b, 0, i / 100.0f, j / 100.0f, 0.5f);
      vbuf_set_texcoord0(b, 0, i / 100.0f, j / 100.0f);
      // The last column lands at 99 * 0.64 = 63.36 and the last row at 99 * 0.48 = 47.52, so the
      // mesh stays inside the 64 x 48 view of set_view.
      vbuf_push_vertex(b, i * 0.64f, j * 0.48f, 0);
    }
  for (int j = 0; j + 1 < kGrid; ++j) {
    vbuf_begin_primitive(b, 0);
    for (int i = 0; i < kGrid; ++i) {
      // Each strip zigzags between row j + 1 and row j: strip 0 runs 100, 0, 101, 1 and so on. Its
      // 200 indices make 198 triangles. Swapping the two pushes would reverse the winding.
      vbuf_push_index(b, static_cast<uint32_t>((j + 1) * kGrid + i));
      vbuf_push_index(b, static_cast<uint32_t>(j * kGrid + i));
    }
  }
  vbuf_trim(b);
}

// Both mesh benchmarks call this after building the mesh, so they draw under the same projection
// and pose. The 64 x 48 units match the window's pixel size, one unit to a pixel.
void set_view() {
  YEye e;
  eye_init(&e);
  e.perspective = 0;
  draw_setup_ortho(&e, 0, 64, 48, 0);
  YOrientation pose;
  orientation_init(&pose);
  view_load_modelview(&e, &pose);
  yEnableTextureUnits(0);
}

// The values serve as the benchmark argument, as the index into kPathNames and as the suffix of
// the target names such as "vbuf_draw/1", so the three have to change together.
enum Path { kClient = 0, kBuffers = 1, kLists = 2 };
const char* const kPathNames[] = {"client", "buffers", "lists"};

void vbuf_draw_yolt(benchmark::State& state) {
  const Path path = static_cast<Path>(state.range(0));
  if (!window(state, 64, 48)) return;
  // gl_caps is shared by the whole program, so the flag is saved here and put back at the end.
  // With it off, the lists case still passes VBUF_PROMOTABLE but has no buffer objects to use.
  const int32_t vbo = gl_caps.vbo;
  gl_caps.vbo = path == kBuffers ? 1 : 0;
  YVertexBuffer b;
  build_mesh(&b, path == kClient ? (VBUF_INDEXED | VBUF_KEEP_CLIENT)
                                 : (VBUF_INDEXED | VBUF_KEEP_CLIENT | VBUF_PROMOTABLE));
  set_view();
  // Nine untimed draws, matched by nine in the base, keep first-draw work out of the measurement.
  // The glFinish after them drains that work before the clock starts.
  for (int i = 0; i < 9; ++i) vbuf_draw(&b, 0);
  yglFinish();
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) vbuf_draw(&b, 0);
    // Waiting inside the timed loop makes an iteration cover the finished drawing and not just the
    // queueing of commands.
    yglFinish();
  }
  state.SetLabel(kPathNames[path]);
  state.SetItemsProcessed(state.iterations() * kDraws);
  vbuf_free(&b);
  gl_caps.vbo = vbo;
}

// The same calls written out: the client-array draw, or a bound buffer draw, or a list.
void vbuf_draw_base(benchmark::State& state) {
  const Path path = static_cast<Path>(state.range(0));
  if (!window(state, 64, 48)) return;
  YVertexBuffer b;
  build_mesh(&b, VBUF_INDEXED | VBUF_KEEP_CLIENT);
  set_view();
  // The slots used are 0 for position, 3 for colour and 6 for texture coordinates. The pointers
  // are borrowed from b, so b must not grow or be freed while they are in use.
  const float* pos = b.arrays[0];
  const float* col = b.arrays[3];
  const float* st = b.arrays[6];
  const int32_t vertices = b.vertex_count;
  GLuint bufs[4] = {0, 0, 0, 0};
  GLuint list = 0;
  yEnableTexCoordArrays(1);
  yClientActiveTexture(0);
  // A stride of 0 means tightly packed data. The pointers are plain memory addresses, which holds
  // only while no array buffer is bound; with one bound, GL would read them as offsets into it.
  auto client_draw = [&]() {
    yglEnableClientState(GL_COLOR_ARRAY);
    yglColorPointer(3, GL_FLOAT, 0, col);
    yglTexCoordPointer(2, GL_FLOAT, 0, st);
    yglVertexPointer(3, GL_FLOAT, 0, pos);
    for (int32_t p = 0; p < b.prim_count; ++p)
      yglDrawRangeElements(GL_TRIANGLE_STRIP, 0, static_cast<GLuint>(vertices), b.prims[p].count,
                           GL_UNSIGNED_INT, b.indices + b.prims[p].first);
  };
  if (path == kBuffers) {
    // The order of data, sizes and bufs must agree: indices, colour, texture coordinates,
    // position. For 10,000 vertices that is 120,000 bytes of colour, 80,000 of texture coordinates
    // and 120,000 of position.
    const void* data[4] = {b.indices, col, st, pos};
    const size_t sizes[4] = {static_cast<size_t>(b.index_count) * 4,
                             static_cast<size_t>(vertices) * 12, static_cast<size_t>(vertices) * 8,
                             static_cast<size_t>(vertices) * 12};
    for (int i = 0; i < 4; ++i) {
      yglGenBuffersARB(1, &bufs[i]);
      // The index data is also uploaded through the array target. A buffer object is not tied to
      // the target it was filled through, so bufs[0] can be bound for elements later.
      yglBindBufferARB(GL_ARRAY_BUFFER_ARB, bufs[i]);
      yglBufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(sizes[i]), data[i],
                       GL_STATIC_DRAW_ARB);
    }
    // The warm-up draws below use client_draw on this path too, and its addresses need the array
    // binding to be zero.
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  } else if (path == kLists) {
    list = yglGenLists(1);
    // Compiling reads the client arrays at this point and stores the vertex data in the list, so
    // later calls do not go back to the arrays. GL_COMPILE records without drawing.
    yglNewList(list, GL_COMPILE);
    client_draw();
    yglEndList();
  }
  for (int i = 0; i < 9; ++i) {
    if (path == kLists)
      yglCallList(list);
    else
      client_draw();
  }
  yglFinish();
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      if (path == kClient) {
        client_draw();
      } else if (path == kLists) {
        yglCallList(list);
      } else {
        // Each gl*Pointer call captures the array buffer bound at that moment, so every bind has
        // to come just before its own pointer call. The null pointers then mean offset 0 in that
        // buffer.
        yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, bufs[0]);
        yglEnableClientState(GL_COLOR_ARRAY);
        yglBindBufferARB(GL_ARRAY_BUFFER_ARB, bufs[1]);
        yglColorPointer(3, GL_FLOAT, 12, nullptr);
        yglBindBufferARB(GL_ARRAY_BUFFER_ARB, bufs[2]);
        yglTexCoordPointer(2, GL_FLOAT, 8, nullptr);
        yglBindBufferARB(GL_ARRAY_BUFFER_ARB, bufs[3]);
        yglVertexPointer(3, GL_FLOAT, 12, nullptr);
        // With an element buffer bound, the last argument is a byte offset. Each index takes 4
        // bytes, so a strip whose first index is 200 starts at byte 800.
        for (int32_t p = 0; p < b.prim_count; ++p)
          yglDrawRangeElements(GL_TRIANGLE_STRIP, 0, static_cast<GLuint>(vertices),
                               b.prims[p].count, GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(
                                   static_cast<uintptr_t>(b.prims[p].first) * 4u));
        yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        yglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
      }
    }
    yglFinish();
  }
  state.SetLabel(kPathNames[path]);
  state.SetItemsProcessed(state.iterations() * kDraws);
  if (path == kBuffers) yglDeleteBuffersARB(4, bufs);
  if (list) yglDeleteLists(list, 1);
  vbuf_free(&b);
}

BENCHMARK(vbuf_draw_base)->Arg(kClient)->Arg(kBuffers)->Arg(kLists)->Unit(benchmark::kMillisecond);
BENCHMARK(vbuf_draw_yolt)->Arg(kClient)->Arg(kBuffers)->Arg(kLists)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("vbuf_draw/0", 1.1);
YOLT_BENCH_TARGET("vbuf_draw/1", 1.1);
YOLT_BENCH_TARGET("vbuf_draw/2", 1.1);

// ---- Queue, sort and execute 2,000 items on a null GL table ----

constexpr int kItems = 2000;

// One item's settings, worked out ahead of the timed loops. Both queue benchmarks fill their items
// from the same list, so they sort and execute equal data.
struct Spec {
  int32_t bits;
  int32_t pass;
  float key;
  YItemPose pose;
  uint32_t tex;
  int32_t blend;
};

std::vector<Spec> make_specs() {
  std::vector<Spec> v;
  uint32_t seed = 12345;
  auto next = [&seed]() {
    // The product wraps modulo 2^32, and the fixed seed repeats the same sequence on every run.
    // The low bits of such a generator have short periods, the lowest merely alternating, so the
    // shift drops eight of them before the % operations.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  YItemPose poses[50];
  for (int p = 0; p < 50; ++p) {
    // Headings run from 0 to 6.27 radians in steps of 0.01. The pose also carries the sine and
    // cosine of the heading, which must belong to the same angle.
    const double head = (next() % 628) / 100.0;
    poses[p] = YItemPose{static_cast<double>(next() % 100), static_cast<double>(next() % 100),
                         static_cast<double>(next() % 100), head, 0, 0, std::sin(head), 0,
                         std::cos(head), 0, 1, 0};
  }
  static const int32_t kBlends[4] = {1, 3, 11, 12};
  for (int i = 0; i < kItems; ++i) {
    Spec s;
    // Items 0 to 399 are opaque. Of the other 1,600, odd indices are blended and even ones late,
    // 800 each.
    s.bits = i < 400 ? 0 : (i % 2 ? DRAW_QUEUE_BLENDED : DRAW_QUEUE_LATE);
    s.pass = static_cast<int32_t>(next() % 2);
    s.key = static_cast<float>(next() % 10000);
    s.pose = poses[next() % 50];
    s.tex = 1 + next() % 8;
    s.blend = kBlends[next() % 4];
    v.push_back(s);
  }
  return v;
}

void fill(YDrawItem* it, const Spec& s) {
  // Clearing comes first so that the fields not set below hold zeros and not leftovers from an
  // earlier use of the slot. The cast to void* keeps compilers from warning about a raw clear of a
  // class type.
  memset(static_cast<void*>(it), 0, sizeof *it);
  it->pass = s.pass;
  it->depth_key = s.key;
  it->pose = s.pose;
  it->tex0 = 1;
  it->tex0_name = s.tex;
  it->env0 = 1;
  it->blend = s.blend;
  // Opaque items get 1 and the rest 2; direct_execute turns depth writes on for 1 alone.
  it->depth_write = s.bits ? 2 : 1;
  it->kind = 99;
}

void queue_execute_yolt(benchmark::State& state) {
  const std::vector<Spec> specs = make_specs();
  install_null_gl();
  draw_reset_for_tests();
  YEye e;
  eye_init(&e);
  // Zeroed after the setup, so the counter covers just the timed loop. The total is later divided
  // by kItems and averaged over the iterations.
  g_null_gl_calls = 0;
  for (auto _ : state) {
    for (const Spec& s : specs) fill(draw_alloc_item(&e, s.bits), s);
    draw_flush(&e, 1);
  }
  state.counters["gl_calls_per_item"] = benchmark::Counter(
      static_cast<double>(g_null_gl_calls) / kItems, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Every state and matrix setting issued for every item.
void direct_execute(const YEye* e, const YDrawItem& it) {
  // The matrix is rebuilt for each item as the inverse of the eye's pose followed by the item's
  // own pose. That is why the eye's angles are negated and its rotations come before the
  // translation.
  yglLoadIdentity();
  yglRotatef(-e->o.pitch, 1, 0, 0);
  yglRotatef(-e->o.head, 0, 1, 0);
  // The eye's position is subtracted in double and the difference then narrowed to float, which
  // keeps precision when both positions are large.
  yglTranslatef(static_cast<float>(it.pose.x - e->o.x), static_cast<float>(it.pose.y - e->o.y),
                static_cast<float>(it.pose.z - e->o.z));
  // The item's heading is in radians and glRotatef takes degrees, hence the factor 180 / pi: 6.27
  // becomes about 359.2.
  yglRotatef(static_cast<float>(it.pose.head * 57.29577951308232), 0, 1, 0);
  yglDepthMask(it.depth_write == 1);
  yglDisable(GL_ALPHA_TEST);
  yglBlendFunc(gl_blend_table[it.blend].src, gl_blend_table[it.blend].dst);
  yglEnable(GL_TEXTURE_2D);
  yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void queue_execute_base(benchmark::State& state) {
  const std::vector<Spec> specs = make_specs();
  install_null_gl();
  YEye e;
  eye_init(&e);
  std::vector<YDrawItem> opaque, late, blended;
  // Each queue has room for all 2,000 items up front, and clear() keeps the capacity, so the timed
  // loop does not allocate for growth.
  opaque.reserve(kItems);
  late.reserve(kItems);
  blended.reserve(kItems);
  g_null_gl_calls = 0;
  // The compare functions give a signed result, while std::sort needs a strict less-than. Testing
  // for < 0 makes equal items compare false both ways, as it requires.
  auto by_state = [](const YDrawItem& a, const YDrawItem& b) { return draw_compare_state(&a, &b) < 0; };
  auto by_depth = [](const YDrawItem& a, const YDrawItem& b) { return draw_compare_depth(&a, &b) < 0; };
  for (auto _ : state) {
    opaque.clear();
    late.clear();
    blended.clear();
    for (const Spec& s : specs) {
      std::vector<YDrawItem>& q = s.bits == 0 ? opaque : (s.bits & 1 ? blended : late);
      q.emplace_back();
      fill(&q.back(), s);
    }
    std::sort(opaque.begin(), opaque.end(), by_state);
    std::sort(late.begin(), late.end(), by_state);
    // Blended items go by depth because the result of blending depends on the order of drawing;
    // the other two queues are free to group items by state.
    std::sort(blended.begin(), blended.end(), by_depth);
    for (const YDrawItem& it : opaque) direct_execute(&e, it);
    for (const YDrawItem& it : late) direct_execute(&e, it);
    for (const YDrawItem& it : blended) direct_execute(&e, it);
    benchmark::ClobberMemory();
  }
  state.counters["gl_calls_per_item"] = benchmark::Counter(
      static_cast<double>(g_null_gl_calls) / kItems, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(queue_execute_base);
BENCHMARK(queue_execute_yolt);
YOLT_BENCH_TARGET("queue_execute", 1.3);

// ---- The built-in application's empty frame at 640 x 480 ----

constexpr int kFrames = 50;

// A script host whose module calls do nothing, so the built-in layers can be set up.
bool start_application() {
  static bool done = false, ok = false;
  if (done) return ok;
  // Set before any work, so a failed start is remembered: later calls return false without trying
  // again.
  done = true;
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array. On
  // success dir points into it.
  char tmpl[] = "/tmp/yolt-draw-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir || !PHYSFS_init(nullptr)) return false;
  const std::string path = std::string(dir) + "/ylua_init.lua";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fputs("ylua = {include_module = function() end, unref_module = function() end}\n", f);
  fclose(f);
  if (!PHYSFS_mount(dir, nullptr, 1) || !yscript_init("script")) return false;
  layers_init();
  if (!physics_init()) return false;  // the application's layers get worlds
  mainwork_init();
  draw_set_swap(nullptr);
  ok = true;
  return ok;
}

void empty_frame_base(benchmark::State& state) {
  if (!window(state, 640, 480)) return;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      yglClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      SDL_GL_SwapBuffers();
      // glGetError hands back one recorded error per call, so it is repeated until none is left.
      while (yglGetError() != GL_NO_ERROR) {
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// The per-frame hook's steps: LOD bias, the application's frame, the layer pass, end of frame.
// With `effects` off the post-processing layer 5 is disabled (its effects are measured in
// postprocess_bench).
void application_frames(benchmark::State& state, bool effects) {
  if (!window(state, 640, 480)) return;
  if (!start_application()) {
    state.SkipWithError("no script host");
    return;
  }
  // The layer is set both ways instead of just being turned off, so the result does not depend on
  // which case ran before. It is switched back on after the loop.
  layer_enable(5, effects ? 1 : 0);
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      draw_set_lod_bias(logic_app_eye());
      logic_run_frame();
      layers_frame(0.016f, 0.016f);
      draw_end_frame();
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  layer_enable(5, 1);
}
void empty_frame_yolt(benchmark::State& state) { application_frames(state, true); }
// Repeats the same baseline under a second name, which gives the run without effects a _base
// partner with its own stem.
void empty_frame_without_effects_base(benchmark::State& state) { empty_frame_base(state); }
void empty_frame_without_effects_yolt(benchmark::State& state) { application_frames(state, false); }

BENCHMARK(empty_frame_base)->Unit(benchmark::kMillisecond);
BENCHMARK(empty_frame_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("empty_frame", 1.15);
BENCHMARK(empty_frame_without_effects_base)->Unit(benchmark::kMillisecond);
BENCHMARK(empty_frame_without_effects_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("empty_frame_without_effects", 1.15);

}  // namespace
