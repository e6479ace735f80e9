// Draw queues (fixed pools, state and depth sorts, flushes, item execution) and the frame
// operations: clears, projections, LOD bias, end of frame.
#include "gl_draw.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "eye.h"
#include "fog.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_view.h"
#include "patch.h"
#include "ycore.h"
#include "ygl.h"
#include "ylog.h"
#include "ymaterial.h"
#include "ytexture.h"
#include "ytrimesh.h"
#include "yvbuf.h"

namespace {

YDrawItem g_opaque[DRAW_OPAQUE_POOL];
// One pool shared from both ends: blended items grow up from index 0 and late items grow down from
// the last slot. It is full when the two counts add up to DRAW_SHARED_POOL.
YDrawItem g_shared[DRAW_SHARED_POOL];
int32_t g_opaque_count = 0;
int32_t g_blended_count = 0;
int32_t g_late_count = 0;

// Sort scratch: pointers into the pools, so the sorts move 8 bytes per item.
YDrawItem* g_order[DRAW_SHARED_POOL];

uint32_t g_error_count = 0;
// Stays false until one swap has returned, and limits the start-up log lines in draw_end_frame to
// that first frame.
bool g_first_swap_done = false;

void default_swap() { SDL_GL_SwapBuffers(); }
YSwapFunc g_swap = default_swap;

// A total order with NaN after every number.
template <class T>
inline int order_of(T a, T b) {
  // std::sort requires a consistent order, and a plain < does not give one with NaN, so NaNs are
  // equal to each other and come after all numbers.
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}
template <>
inline int order_of<int32_t>(int32_t a, int32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}
template <>
inline int order_of<uint32_t>(uint32_t a, uint32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A unit that is not in use counts as 0 here and in the three helpers below, so leftover names or
// environments do not separate items that draw alike.
inline uint32_t name0(const YDrawItem* i) { return i->tex0 ? i->tex0_name : 0; }
inline uint32_t name1(const YDrawItem* i) { return i->tex1 ? i->tex1_name : 0; }
inline int32_t env0(const YDrawItem* i) { return i->tex0 ? i->env0 : 0; }
inline int32_t env1(const YDrawItem* i) { return i->tex1 ? i->env1 : 0; }

// Returns from the enclosing function at the first key that differs, so the order of the lines is
// the order of importance. The expression is evaluated once.
#define DRAW_KEY(expr)            \
  do {                            \
    const int r_ = (expr);        \
    if (r_) return r_;            \
  } while (0)

// The forward and up keys, then the texture names: shared by both orders.
inline int compare_vectors_textures(const YDrawItem* a, const YDrawItem* b) {
  DRAW_KEY(order_of(a->pose.fx, b->pose.fx));
  DRAW_KEY(order_of(a->pose.fy, b->pose.fy));
  DRAW_KEY(order_of(a->pose.ux, b->pose.ux));
  DRAW_KEY(order_of(a->pose.uy, b->pose.uy));
  DRAW_KEY(order_of(name0(a), name0(b)));
  return order_of(name1(a), name1(b));
}

// The blend and environment keys, then depth writes: both orders end with them.
inline int compare_blending(const YDrawItem* a, const YDrawItem* b) {
  DRAW_KEY(order_of(a->blend, b->blend));
  DRAW_KEY(order_of(env0(a), env0(b)));
  DRAW_KEY(order_of(env1(a), env1(b)));
  return order_of(a->depth_write, b->depth_write);
}

// Pass comes first, so every pass 0 item of a flush is drawn before any pass 1 item. Pose follows,
// which puts items with the same pose side by side and lets draw_execute_item skip reloading the
// modelview.
inline int compare_state(const YDrawItem* a, const YDrawItem* b) {
  DRAW_KEY(order_of(a->pass, b->pass));
  DRAW_KEY(order_of(a->pose.x, b->pose.x));
  DRAW_KEY(order_of(a->pose.z, b->pose.z));
  DRAW_KEY(order_of(a->pose.y, b->pose.y));
  DRAW_KEY(compare_vectors_textures(a, b));
  DRAW_KEY(order_of(a->alpha_test, b->alpha_test));
  return compare_blending(a, b);
}

inline int compare_depth(const YDrawItem* a, const YDrawItem* b) {
  // Descending, NaN still last.
  const bool an = std::isnan(a->depth_key), bn = std::isnan(b->depth_key);
  if (an || bn) {
    if (an != bn) return an ? 1 : -1;
  } else {
    // Arguments are swapped to sort larger keys first, so with distances as keys the far items are
    // drawn before the near ones, as blending needs.
    DRAW_KEY(order_of(b->depth_key, a->depth_key));
  }
  // The passes of one surface share a depth key, so this key is what keeps them in pass order.
  DRAW_KEY(order_of(a->pass, b->pass));
  DRAW_KEY(compare_vectors_textures(a, b));
  return compare_blending(a, b);
}

#undef DRAW_KEY

// Sorts `n` items starting at `first` and executes them in that order.
void execute_sorted(YEye* e, YDrawItem* first, int32_t n, bool by_depth) {
  if (n <= 0) return;
  // g_order has DRAW_SHARED_POOL entries, so the opaque pool must not be larger than the shared
  // one. The items themselves stay where they are.
  for (int32_t i = 0; i < n; ++i) g_order[i] = first + i;
  if (by_depth)
    std::sort(g_order, g_order + n,
              [](const YDrawItem* a, const YDrawItem* b) { return compare_depth(a, b) < 0; });
  else
    std::sort(g_order, g_order + n,
              [](const YDrawItem* a, const YDrawItem* b) { return compare_state(a, b) < 0; });
  for (int32_t i = 0; i < n; ++i) draw_execute_item(e, g_order[i]);
}

void flush_late(YEye* e) {
  const int32_t n = g_late_count;
  // The late items fill the last n slots of the shared pool, so the newest is at the lowest index.
  // They are sorted by state, not depth.
  execute_sorted(e, g_shared + (DRAW_SHARED_POOL - n), n, false);
  g_late_count = 0;
}

void flush_blended(YEye* e) {
  execute_sorted(e, g_shared, g_blended_count, true);
  // Reset only after the items have been executed, as the slots are free for reuse from here on.
  g_blended_count = 0;
}

void draw_mesh_item(YDrawItem* it) {
  trimesh* m = static_cast<trimesh*>(it->object);
  const YMaterial* row = material_row(m->set.kind);
  const int32_t p = it->pass;
  // The material is looked up again at draw time, so the pass stored when the item was queued is
  // checked against the table bounds before it is used as an index.
  if (!row || p < 0 || p >= MATERIAL_PASSES) return;
  if (it->tex0 && row->unit0_texture[p] >= 0 && row->unit0_texture[p] < MATERIAL_SLOTS)
    texref_bind(&m->set.textures[row->unit0_texture[p]], 0);
  if (it->tex1 && row->unit1_texture[p] >= 0 && row->unit1_texture[p] < MATERIAL_SLOTS)
    texref_bind(&m->set.textures[row->unit1_texture[p]], 1);
  yEnableTextureUnits((it->tex0 ? 1 : 0) | (it->tex1 ? 2 : 0));
  yCullFace(m->two_sided ? 0 : 1);
  // Without a colour array the pass takes the current colour, which an immediate-mode draw
  // may have left anything.
  if (row->pass_color[p] == 255) yglColor3ub(255, 255, 255);
  vbuf_draw(&m->vbuf, p);
}

// A cleared item with the pose (angles derived when stale) and the depth key.
YDrawItem item_for_pose(YOrientation* pose, float depth_key) {
  // Vectors and angles are computed on demand in the pose, and the copies below need both to be
  // current.
  if (orientation_needs_vectors(pose)) orientation_update_vectors(pose);
  if (orientation_needs_angles(pose)) orientation_update_angles(pose);
  YDrawItem t;
  // Zero means no textures, pass 0 and no alpha test; callers fill in only what differs.
  memset(&t, 0, sizeof t);
  t.depth_key = depth_key;
  t.pose.x = pose->x;
  t.pose.y = pose->y;
  t.pose.z = pose->z;
  t.pose.fx = pose->fx;
  t.pose.fy = pose->fy;
  t.pose.fz = pose->fz;
  t.pose.ux = pose->ux;
  t.pose.uy = pose->uy;
  t.pose.uz = pose->uz;
  t.pose.head = pose->head;
  t.pose.pitch = pose->pitch;
  t.pose.roll = pose->roll;
  return t;
}

// Draws the meshes the patch's refresh chose; a patch without derived data draws nothing.
void draw_patch_item(YDrawItem* it) {
  patchstruct* p = static_cast<patchstruct*>(it->object);
  patchdata* d = patchdata_peek(p);
  if (!d) return;
  patch_cache_touch(p);
  // The value 16 selects slot 4 alone, while 1 to 15 is a bit mask over slots 0 to 3. So 5 draws
  // slots 0 and 2. A value out of range is logged and the loop still runs.
  const int32_t need = d->need_draw;
  if (need < 1 || need > 16)
    YLOG_UNCOUNTED("yolt", YLOG_ERROR, "gl_draw", "Bad need_draw mask %d\n", need);
  const YMaterial* row = material_row(p->set.kind);
  const int32_t pass = it->pass;
  if (!row || pass < 0 || pass >= MATERIAL_PASSES) return;
  // -1 stands for no colour array, in which case white is set before each slot is drawn.
  int32_t colour = -1;
  if (it->tex0 && row->unit0_texture[pass] >= 0 && row->unit0_texture[pass] < MATERIAL_SLOTS) {
    texref_bind(&p->set.textures[row->unit0_texture[pass]], 0);
    colour = row->pass_color[pass] == 255 ? -1 : row->pass_color[pass];
  }
  if (it->tex1 && row->unit1_texture[pass] >= 0 && row->unit1_texture[pass] < MATERIAL_SLOTS)
    texref_bind(&p->set.textures[row->unit1_texture[pass]], 1);
  yCullFace(0);
  for (int32_t s = 0; s < PATCH_SLOTS; ++s) {
    if (need == 16 ? s != 4 : (s == 4 || !(need & (1 << s)))) continue;
    if (colour < 0) yglColor3ub(255, 255, 255);
    vbuf_draw(&d->vbuf[s], pass);
  }
}

void set_up_done(YEye* e) {
  eye_note_changes(e);
}

}  // namespace

void draw_init() {}

// Only bits equal to DRAW_QUEUE_OPAQUE go to the opaque pool. The slot still holds its previous
// contents, so the caller must overwrite it, and must finish with it before the next allocation,
// which may flush and reuse the pool.
YDrawItem* draw_alloc_item(YEye* e, int32_t bits) {
  if (bits == DRAW_QUEUE_OPAQUE) {
    if (g_opaque_count >= DRAW_OPAQUE_POOL) draw_flush_opaque(e);
    return &g_opaque[g_opaque_count++];
  }
  return draw_alloc_blended(e, bits);
}

YDrawItem* draw_alloc_blended(YEye* e, int32_t bits) {
  // When the pool is full, opaque items are drawn first so that blended ones land on top of them.
  // Then one end is emptied: the late end if it has anything, otherwise the blended end, which
  // must then fill the pool. Either way at least one slot becomes free.
  if (g_blended_count + g_late_count >= DRAW_SHARED_POOL) {
    draw_flush_opaque(e);
    if (g_late_count > 0)
      flush_late(e);
    else
      flush_blended(e);
  }
  // The blended bit decides: an item marked both blended and late goes to the blended end and is
  // sorted by depth.
  if (bits & DRAW_QUEUE_BLENDED) return &g_shared[g_blended_count++];
  ++g_late_count;
  // The count is raised first, so the first late item gets the last slot, DRAW_SHARED_POOL - 1.
  return &g_shared[DRAW_SHARED_POOL - g_late_count];
}

void draw_flush_opaque(YEye* e) {
  const int32_t n = g_opaque_count;
  execute_sorted(e, g_opaque, n, false);
  g_opaque_count = 0;
}

// A flush that is not final draws only the opaque items and leaves the others queued. The final
// one draws late items before blended ones.
void draw_flush(YEye* e, int32_t final_flush) {
  // A null item makes the view forget its cached modelview, so the first item drawn loads its own.
  draw_execute_item(e, nullptr);
  draw_flush_opaque(e);
  if (final_flush) {
    flush_late(e);
    flush_blended(e);
  }
}

// Takes pointers to the items themselves, as qsort would pass them, not the pointers to pointers
// held in g_order.
int draw_compare_state(const void* a, const void* b) {
  return compare_state(static_cast<const YDrawItem*>(a), static_cast<const YDrawItem*>(b));
}

int draw_compare_depth(const void* a, const void* b) {
  return compare_depth(static_cast<const YDrawItem*>(a), static_cast<const YDrawItem*>(b));
}

// Queues one item per material pass, each a full copy of the pose, so the pose may change
// afterwards. The object is kept by pointer and must live until the flush. A missing row or a pass
// count out of range queues nothing.
void draw_queue_surface(int32_t kind, void* object, const YMaterial* row, const YMaterialSet* set,
                        const float* ref, YEye* e, YOrientation* pose, float depth_key) {
  if (!row || row->pass_count < 1 || row->pass_count > MATERIAL_PASSES) return;
  if (orientation_needs_vectors(pose)) orientation_update_vectors(pose);
  const int32_t passes = row->pass_count;
  const int32_t first_blended = row->first_blended;
  const int32_t first_late = row->first_late;
  // A depth key of 0 means the caller gave none. It is worked out only when a blended pass exists,
  // since opaque and late items are not sorted by depth.
  if (passes > first_blended && depth_key == 0.0f) {
    float rx = 0, ry = 0, rz = 0;
    if (ref) orientation_to_world(pose, &rx, &ry, &rz, ref[0], ref[1], ref[2]);
    const float px = pose->x + rx, py = pose->y + ry, pz = pose->z + rz;
    const float dx = e->o.x - px, dy = e->o.y - py, dz = e->o.z - pz;
    if (e->perspective == 1) {
      // Squared distance sorts the same as distance and saves a root.
      depth_key = dx * dx + dy * dy + dz * dz;
    } else {
      if (orientation_needs_vectors(&e->o)) orientation_update_vectors(&e->o);
      const float d = dx * e->o.fx + dy * e->o.fy + dz * e->o.fz;
      // Squares the distance along the view direction but keeps its sign: 3 gives 9 and -3 gives
      // -9, so points on opposite sides of the eye's plane stay apart.
      depth_key = d * std::fabs(d);
    }
  }
  YDrawItem t = item_for_pose(pose, depth_key);
  t.depth_write = 1;
  t.kind = kind;
  t.object = object;

  for (int32_t i = 0; i < passes; ++i) {
    int32_t bits = 0;
    if (i >= first_blended) {
      bits |= DRAW_QUEUE_BLENDED;
      // 1 turns depth writes on and 2 turns them off. The template is changed, so every later pass
      // keeps 2 as well.
      t.depth_write = 2;
    }
    if (i >= first_late) bits |= DRAW_QUEUE_LATE;
    // The template is copied in straight after the allocation, so nothing left in a reused slot
    // survives.
    YDrawItem* it = draw_alloc_item(e, bits);
    *it = t;
    it->pass = i;
    it->blend = row->blend[i];
    it->alpha_test = row->alpha_test[i];
    const int32_t t0 = row->unit0_texture[i];
    it->tex0 = t0 >= 0;
    if (it->tex0) {
      // A slot number beyond the table keeps the unit switched on but gets the name 0; the draw
      // functions make the same check and bind nothing.
      it->tex0_name = t0 < MATERIAL_SLOTS ? texref_gl_name(&set->textures[t0]) : 0;
      it->env0 = row->unit0_env[i];
    }
    const int32_t t1 = row->unit1_texture[i];
    it->tex1 = t1 >= 0;
    if (it->tex1) {
      it->tex1_name = t1 < MATERIAL_SLOTS ? texref_gl_name(&set->textures[t1]) : 0;
      it->env1 = row->unit1_env[i];
    }
  }
}

void draw_queue_trimesh(trimesh* mesh, YEye* e, YOrientation* pose, float depth_key) {
  // The reference point for the depth key, in the mesh's own space: the first three box values,
  // else half the first vertex of the middle triangle (index 4 of 9), else the origin.
  float ref[3] = {0, 0, 0};
  if (mesh->box) {
    ref[0] = mesh->box[0];
    ref[1] = mesh->box[1];
    ref[2] = mesh->box[2];
  } else if (mesh->tris && mesh->tri_count > 0) {
    const float* v = mesh->tris[mesh->tri_count / 2].v[0];
    ref[0] = v[0] * 0.5f;
    ref[1] = v[1] * 0.5f;
    ref[2] = v[2] * 0.5f;
  }
  draw_queue_surface(DRAW_ITEM_MESH, mesh, material_row(mesh->set.kind), &mesh->set, ref, e, pose,
                     depth_key);
}

// The fog is kept by pointer and its fan is read only when the item is executed, so the fog must
// not be freed before the flush. Unlike for surfaces, a depth key of 0 is used as it is.
void draw_queue_fog(fogstruct* fog, YEye* e, YOrientation* pose, float depth_key) {
  YDrawItem* it = draw_alloc_item(e, DRAW_QUEUE_BLENDED);
  *it = item_for_pose(pose, depth_key);
  it->blend = (fog->flags & FOG_ADDITIVE) ? 10 : 11;
  // Fog does not write depth, so it cannot hide blended items drawn after it.
  it->depth_write = 2;
  it->kind = DRAW_ITEM_FOG;
  it->object = fog;
}

void draw_queue_patch(patchstruct* patch, YEye* e, YOrientation* pose, float depth_key) {
  draw_queue_surface(DRAW_ITEM_PATCH, patch, material_row(patch->set.kind), &patch->set,
                     patch->cv[4], e, pose, depth_key);
}

void draw_execute_item(YEye* e, YDrawItem* it) {
  if (!it) {
    view_forget_modelview();
    return;
  }
  // Neighbours with the same pose after sorting share one modelview load; this is why code that
  // changes the matrix elsewhere must call view_forget_modelview.
  if (!view_pose_key_equal(view_item_key(&it->pose), view_cached_pose()))
    view_load_item_modelview(e, &it->pose);
  // Any other value, such as the 0 of a cleared item, leaves the depth mask alone.
  if (it->depth_write == 1 || it->depth_write == 2) yDepthMask(it->depth_write == 1);
  yAlphaTest(it->alpha_test);
  yBlendMode(it->blend);
  yEnableTextureUnits((it->tex0 ? 1 : 0) | (it->tex1 ? 2 : 0));
  if (it->tex0) yTexEnvMode(0, it->env0);
  if (it->tex1) yTexEnvMode(1, it->env1);
  // The common state is set above, before the object draws, so each draw function can still
  // replace parts of it, as fog_draw does with culling.
  switch (it->kind) {
    case DRAW_ITEM_PATCH: draw_patch_item(it); break;
    case DRAW_ITEM_MESH: draw_mesh_item(it); break;
    case DRAW_ITEM_FOG: fog_draw(static_cast<fogstruct*>(it->object)); break;
    default: break;
  }
}

int32_t draw_clear(int32_t depth, int32_t stencil, int32_t colour, float r, float g, float b) {
  GLbitfield mask = 0;
  if (colour) {
    yglClearColor(r, g, b, 0.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (depth) {
    // glClear obeys the depth mask, and the last item drawn may have turned it off; without this
    // the depth buffer would keep its old values.
    yDepthMask(1);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  // A stencil request is ignored when no stencil buffer is in use, and with nothing left to clear
  // the GL call is skipped.
  if (stencil && gl_stencil_in_use) mask |= GL_STENCIL_BUFFER_BIT;
  if (mask) yglClear(mask);
  return 1;
}

int32_t draw_setup_perspective(YEye* e) {
  yglMatrixMode(GL_PROJECTION);
  yglLoadIdentity();
  view_forget_modelview();
  // A 640 by 480 window gives 1.333. The aspect stays 1 while either size is not positive, which
  // also avoids dividing by zero.
  float aspect = 1;
  if (ywindow_width > 0 && ywindow_height > 0)
    aspect = (1.0f / static_cast<float>(ywindow_height)) * static_cast<float>(ywindow_width);
  view_perspective_matrix(e->fov, aspect, 1.0f, 1000.0f);
  // Back to the modelview stack, so that later matrix loads do not land in the projection.
  yglMatrixMode(GL_MODELVIEW);
  eye_perspective_planes(e);
  view_forget_modelview();
  // Comes last, so that the change counts are compared after the planes have been set up for this
  // view.
  set_up_done(e);
  return 1;
}

int32_t draw_setup_ortho(YEye* e, float left, float right, float top, float bottom) {
  yglMatrixMode(GL_PROJECTION);
  yglLoadIdentity();
  view_forget_modelview();
  // glOrtho takes bottom before top, the reverse of this function's parameters. The depth range is
  // slightly wider than -1 to 1, so geometry exactly at those depths is not clipped.
  yglOrtho(left, right, bottom, top, -1.01f, 1.01f);
  yglMatrixMode(GL_MODELVIEW);
  eye_ortho_planes(e, left, right, top, bottom);
  view_forget_modelview();
  set_up_done(e);
  return 1;
}

int32_t draw_set_lod_bias(YEye* e) {
  if (gl_caps.lodbias && std::fabs(e->lod_bias) > 0.01f)
    yglTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, e->lod_bias);
  return 1;
}

int32_t draw_end_frame() {
  if (gl_driver_bugs & GL_DRIVER_UNBINDS_TEXTURE_ON_SWAP_WITHOUT_TEXENABLE) {
    // The enable masks cover GL_STATE_MASK_UNITS units, so a larger count changes nothing.
    const int32_t units = std::min<int32_t>(std::max<int32_t>(gl_texture_units, 0),
                                            GL_STATE_MASK_UNITS);
    // Switches on one bit per unit, so 4 units give the mask 15. The clamp also keeps the shift
    // within range.
    yEnableTextureUnits((1 << units) - 1);
  }
  if (gl_driver_bugs & GL_DRIVER_FIFO_CAUSES_BIG_LATENCY) {
    if (!g_first_swap_done) YLOG("yolt", YLOG_ALWAYS, "gl_draw", "About to do first yglFinish...");
    yglFinish();
    // These lines come in pairs around each driver call, so if the first one hangs or crashes, the
    // last line in the log tells which call it was.
    if (!g_first_swap_done) YLOG("yolt", YLOG_ALWAYS, "gl_draw", "Survived first yglFinish...");
  }
  if (!g_first_swap_done) YLOG("yolt", YLOG_ALWAYS, "gl_draw", "About to do first SwapBuffers...");
  g_swap();
  if (!g_first_swap_done) {
    YLOG("yolt", YLOG_ALWAYS, "gl_draw", "Survived first SwapBuffers.  Good!");
    g_first_swap_done = true;
  }
  // A driver stuck in an error state must not hang the frame.
  if (g_error_count >= DRAW_ERROR_LIMIT) {
    if (yglGetError() != GL_NO_ERROR && g_error_count < UINT32_MAX) ++g_error_count;
  } else {
    while (yglGetError() != GL_NO_ERROR) {
      ++g_error_count;
      if (g_error_count >= DRAW_ERROR_LIMIT) break;
    }
  }
  return 1;
}

// Null brings back the SDL swap, so g_swap can be called without a check.
void draw_set_swap(YSwapFunc swap) { g_swap = swap ? swap : default_swap; }

uint32_t draw_gl_error_count() { return g_error_count; }

int32_t draw_opaque_count() { return g_opaque_count; }
int32_t draw_blended_count() { return g_blended_count; }
int32_t draw_late_count() { return g_late_count; }
const YDrawItem* draw_opaque_items() { return g_opaque; }
// Blended items are at the front of this array, and the late ones are its last draw_late_count()
// entries.
const YDrawItem* draw_shared_items() { return g_shared; }

// Queued items are dropped without being drawn. Only the counts are reset; the pool contents stay
// until they are overwritten.
void draw_reset_for_tests() {
  g_opaque_count = g_blended_count = g_late_count = 0;
  g_error_count = 0;
  g_first_swap_done = false;
  g_swap = default_swap;
}
