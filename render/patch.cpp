// Patch records, the patch cache, the per-frame leaf work (culling, normals, facing, edge
// levels, mesh choice), patch groups and the generated channels (light vector, emboss,
// reflection, lit colours).
#include "patch.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "gl_draw.h"
#include "light.h"
#include "patchgroup.h"
#include "trimesh.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "yhandles.h"
#include "ylog.h"
#include "ylogic.h"

namespace {

YCache g_cache;
bool g_cache_live = false;
int32_t g_created = 0;
int32_t g_freed = 0;

// NaN compares equal to everything.
inline bool differs(float a, float b) { return a < b || a > b; }

inline bool point_ok(int32_t i) { return i >= 0 && i < PATCH_POINTS; }
// The count is compared with the room left after the first point, so first + n is not formed and
// cannot overflow. With nine points, first 7 accepts n up to 2. An empty run passes.
inline bool run_ok(int32_t first, int32_t n) {
  return point_ok(first) && n >= 0 && n <= PATCH_POINTS - first;
}

// Clamping comes before the cast, because converting an out-of-range float to an integer is
// undefined. The added half rounds to nearest: 0.5 becomes 127.5, then 128.
uint8_t colour_byte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
}

void or_dirty(patchdata* d, uint32_t mask) {
  for (uint32_t& m : d->dirty) m |= mask;
}

// Stores the components of one point that differ; 1 when any did.
int32_t store_each(float* dst, const float* v, int32_t width) {
  // A NaN in v does not count as a difference, so the component keeps its old value and the change
  // goes unreported.
  int32_t changed = 0;
  for (int32_t j = 0; j < width; ++j)
    if (differs(dst[j], v[j])) {
      dst[j] = v[j];
      changed = 1;
    }
  return changed;
}

// A run of n points of `width` floats each at dst(k): compared up to the first difference,
// the rest stored without comparing.
template <typename At>
int32_t store_run(int32_t n, int32_t width, const float* v, At at) {
  const int32_t total = n * width;
  // The index runs over single floats, not points: with width 3, i = 7 is component 1 of point 2.
  // Everything before the first difference already matches, so storing resumes there instead of at
  // the start.
  int32_t i = 0;
  while (i < total && !differs(at(i / width)[i % width], v[i])) ++i;
  if (i == total) return 0;
  for (; i < total; ++i) at(i / width)[i % width] = v[i];
  return 1;
}

// The float offset of a texture's coordinate channel, or 255.
uint8_t coord_slot(const patchstruct* p, int32_t texture) {
  // Texture 0 selects the first coordinate channel and any other number the second. Callers must
  // check for MATERIAL_NONE and for room in the control point before they use the result as an
  // index.
  const YMaterial* row = material_row(p->set.kind);
  return material_row_byte(row, texture == 0 ? 4 : 5);
}

int32_t coord_mask(const patchstruct* p, int32_t texture) {
  const YMaterial* row = material_row(p->set.kind);
  if (!row) return 0;
  return texture == 0 ? row->coord1_mask : row->coord2_mask;
}

// New normals invalidate the reflection coordinates and the lit colours but leave positions and
// levels alone. Without a record there is nothing to mark, since patchdata_init starts a new one
// fully dirty with stale colours.
void normals_changed(patchstruct* p) {
  if (!p->data) return;
  const YMaterial* row = material_row(p->set.kind);
  if (row) or_dirty(p->data, static_cast<uint32_t>(row->reflect_mask));
  p->data->state |= PATCHDATA_COLOURS_STALE;
}

// The offsets tell the generic cache where the owner keeps its record pointer and where the record
// keeps its link. Moving either field is covered by offsetof, but the callbacks must keep matching
// these two types.
YCacheClass patch_class() {
  YCacheClass c;
  c.slot_offset = static_cast<int32_t>(offsetof(patchstruct, data));
  c.link_offset = static_cast<int32_t>(offsetof(patchdata, link));
  c.free_fn = patchdata_free;
  c.create_fn = patchdata_new;
  c.size_fn = patchdata_cost;
  c.object_size = static_cast<int32_t>(sizeof(patchdata));
  return c;
}

// ---- small vector helpers ----

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void cross3(float* out, const float* a, const float* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Unit vector; a zero (or non-finite) length gives the zero vector.
inline void normalise3(float* v) {
  const float len = sqrtf(dot3(v, v));
  if (len > 0.0f && std::isfinite(len)) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  } else {
    v[0] = v[1] = v[2] = 0.0f;
  }
}

inline void to_world(YOrientation* o, float* out, const float* v) {
  orientation_to_world(o, &out[0], &out[1], &out[2], v[0], v[1], v[2]);
}

// ---- the local eye, shared by the facing test and the levels of one visit ----

struct LocalEye {
  // Nothing here records which eye or placement the position belongs to. Whoever moves on to
  // another pair must set this flag, or the facing test and the levels would use the previous
  // patch's eye.
  bool stale = true;
  float x = 0, y = 0, z = 0;
};
LocalEye g_local_eye;

const float* eye_world(const YEye* e) { return &e->view.world_x; }

// The placement's position is subtracted in world space before the rotation, so the result can be
// compared directly with control points. In a group, the second pass reuses the value left by the
// first, which holds because its members share one eye and one placement.
const LocalEye& local_eye(const YEye* e, YOrientation* o) {
  if (g_local_eye.stale) {
    const float* w = eye_world(e);
    orientation_to_local(o, &g_local_eye.x, &g_local_eye.y, &g_local_eye.z, w[0] - o->x,
                         w[1] - o->y, w[2] - o->z);
    g_local_eye.stale = false;
  }
  return g_local_eye;
}

// The eye's clip planes moved into a placement's frame. Sibling patches share a placement, so
// the last set is kept while the planes and the placement are bit for bit the same.
struct LocalPlanes {
  // The world planes and the pose are the key of the kept set, and the point and normal arrays are
  // the result. The eye pointer alone would not do, since the same eye object can carry new
  // planes.
  const YEye* eye = nullptr;
  YPlane world[YEYE_MAX_PLANES];
  float pose[9];  // position and the placement's sines and cosines
  int32_t count = 0;
  float point[YEYE_MAX_PLANES][3];
  float normal[YEYE_MAX_PLANES][3];
};
LocalPlanes g_planes;

// Null means that there are no usable planes, either none or more than the arrays hold; patch_cull
// then treats the patch as visible. The returned pointer refers to shared storage that the next
// call may overwrite.
const LocalPlanes* local_planes(const YEye* e, YOrientation* o) {
  const int32_t n = e->view.plane_count;
  if (n <= 0 || n > YEYE_MAX_PLANES) return nullptr;
  // The sines and cosines are part of the key below, so they must be current before the
  // comparison; stale ones could match the kept pose although the placement has turned.
  if (o->flags & YORIENT_TRIG_STALE) orientation_update_trig(o);
  const float pose[9] = {o->x,        o->y,        o->z,         o->sin_roll, o->cos_roll,
                         o->sin_pitch, o->cos_pitch, o->sin_head, o->cos_head};
  const size_t bytes = static_cast<size_t>(n) * sizeof(YPlane);
  LocalPlanes& c = g_planes;
  if (c.eye == e && c.count == n && memcmp(c.pose, pose, sizeof pose) == 0 &&
      memcmp(c.world, e->view.world_planes, bytes) == 0)
    return &c;
  for (int32_t i = 0; i < n; ++i) {
    const YPlane& w = e->view.world_planes[i];
    // A plane's point is a position and needs both the shift and the rotation, while its normal is
    // a direction and is only rotated.
    orientation_to_local(o, &c.point[i][0], &c.point[i][1], &c.point[i][2], w.px - o->x,
                         w.py - o->y, w.pz - o->z);
    orientation_to_local(o, &c.normal[i][0], &c.normal[i][1], &c.normal[i][2], w.nx, w.ny, w.nz);
  }
  c.eye = e;
  c.count = n;
  memcpy(c.pose, pose, sizeof pose);
  memcpy(c.world, e->view.world_planes, bytes);
  return &c;
}

// For each control point, the other eight in the order patch_calc_normals tries them when the
// point's own tangents give almost no normal.
const uint8_t kFallback[PATCH_POINTS][8] = {
    {1, 3, 4, 2, 6, 7, 5, 8}, {0, 2, 4, 3, 5, 7, 6, 8}, {1, 5, 4, 0, 8, 3, 7, 6},
    {0, 4, 6, 1, 7, 5, 2, 8}, {1, 3, 5, 7, 0, 2, 6, 8}, {8, 4, 2, 7, 1, 3, 6, 0},
    {7, 3, 4, 8, 0, 5, 1, 2}, {8, 6, 4, 5, 3, 1, 2, 0}, {7, 5, 4, 6, 2, 1, 3, 0}};

// The four corner points of each quadrant in the 3 by 3 grid. The row number is also the
// quadrant's mesh slot and its bit in the facing state, so the rows cannot be reordered alone.
const uint8_t kQuadrantPoints[4][4] = {{0, 1, 3, 4}, {1, 2, 4, 5}, {3, 4, 6, 7}, {4, 5, 7, 8}};

// Derivative at 0, 1/2 or 1 (index i) of the quadratic through p, q, w.
inline float derivative(float p, float q, float w, int32_t i) {
  // The middle value lies on the curve at one half; it is not a Bezier control value. For p, q, w
  // = 0, 1, 4, the curve 4t², the three results are 0, 4 and 8, which match 8t at 0, 1/2 and 1.
  if (i == 0) return 4.0f * q - 3.0f * p - w;
  if (i == 1) return w - p;
  return p + 3.0f * w - 4.0f * q;
}

// World positions of the control points, worked out once per refresh by the first step that
// needs them.
struct WorldPoints {
  bool done = false;
  float w[PATCH_POINTS][3];
};

// The done flag has a second reader: patch_refresh hands out a centre only if some step has asked
// for these points. The object must not outlive a change to the points or the placement.
const float (*world_points(WorldPoints* wp, const patchstruct* p, YOrientation* o))[3] {
  if (!wp->done) {
    for (int32_t k = 0; k < PATCH_POINTS; ++k) {
      to_world(o, wp->w[k], p->cv[k]);
      wp->w[k][0] += o->x;
      wp->w[k][1] += o->y;
      wp->w[k][2] += o->z;
    }
    wp->done = true;
  }
  return wp->w;
}

// Normals set by the caller win over computed ones. The computed ones must be valid by now, which
// normals_and_facing sees to before a refresh.
inline const float* control_normal(const patchstruct* p, const patchdata* d, int32_t k) {
  return (p->flags & PATCH_NORMALS) ? p->cnorm[k] : d->normals[k];
}

// ---- generated channels ----

void light_vector_channel(patchstruct* p, patchdata* d, YOrientation* o, const YMaterial* row) {
  const uint8_t slot = row->lightvec_slot;
  if (slot == MATERIAL_NONE || slot + 3 > PATCH_FLOATS) return;
  float far[3], lp[3];
  patch_far_light(yframe_number, far);
  // Moving the light into the patch's frame once avoids moving nine control points into the world.
  orientation_to_local(o, &lp[0], &lp[1], &lp[2], far[0] - o->x, far[1] - o->y, far[2] - o->z);
  static const float kDown[3] = {0.0f, 0.0f, -1.0f};
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    // The direction runs from the light to the point. The rotation that takes the normal to
    // straight down is then applied to it, so the result is relative to the surface: light
    // arriving head-on, opposite to the normal, ends as (0, 0, 1).
    float dv[3] = {p->cv[k][0] - lp[0], p->cv[k][1] - lp[1], p->cv[k][2] - lp[2]};
    normalise3(dv);
    float q[4];
    patch_rotation_arc(q, control_normal(p, d, k), kDown);
    // The rotation formula below assumes a unit quaternion, and a normal that is not of unit
    // length can spoil that. A zero or non-finite length is left undivided.
    const float ql = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (ql > 0.0f && std::isfinite(ql))
      for (float& c : q) c /= ql;
    // r = d + 2w (q x d) + 2 q x (q x d)
    float t[3], u[3];
    cross3(t, q, dv);
    cross3(u, q, t);
    float* ch = &p->cv[k][slot];
    // Components from -1 to 1 are packed into 0 to 1, so the head-on direction (0, 0, 1) is stored
    // as (0.5, 0.5, 1).
    for (int32_t i = 0; i < 3; ++i) ch[i] = (dv[i] + 2.0f * q[3] * t[i] + 2.0f * u[i]) * 0.5f + 0.5f;
  }
  or_dirty(d, static_cast<uint32_t>(row->lightvec_mask));
}

// The second bump coordinates are the first ones shifted along the surface towards the light. The
// shift is the light's share along each tangent times the coordinate's rate of change, divided by
// 255. If the two derivatives sum to 1 and the light lies along the tangent, the shift is 1/255.
void emboss_channel(patchstruct* p, patchdata* d, YOrientation* o, const YMaterial* row,
                    WorldPoints* wp) {
  const uint8_t b1 = row->bump1_slot, b2 = row->bump2_slot;
  if (b1 == MATERIAL_NONE || b2 == MATERIAL_NONE || b1 + 2 > PATCH_FLOATS ||
      b2 + 2 > PATCH_FLOATS)
    return;
  const float(*w)[3] = world_points(wp, p, o);
  float dub[PATCH_POINTS * 2], dvb[PATCH_POINTS * 2], dup[PATCH_POINTS * 3], dvp[PATCH_POINTS * 3];
  patch_calc_normals(p, d->normals, b1, b1 + 1, dub, dvb);
  // This range covers the position, so the call also rewrites d->normals besides filling the
  // tangents. The call before it covers two floats and leaves the normals alone.
  patch_calc_normals(p, d->normals, 0, 2, dup, dvp);
  float far[3];
  patch_far_light(yframe_number, far);
  const float k255 = 1.0f / 255.0f;
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    float l[3] = {far[0] - w[k][0], far[1] - w[k][1], far[2] - w[k][2]};
    normalise3(l);
    float tu[3] = {dup[3 * k], dup[3 * k + 1], dup[3 * k + 2]};
    float tv[3] = {dvp[3 * k], dvp[3 * k + 1], dvp[3 * k + 2]};
    normalise3(tu);
    normalise3(tv);
    float T[3], B[3];
    to_world(o, T, tu);
    to_world(o, B, tv);
    p->cv[k][b2] = p->cv[k][b1] + (dub[2 * k] + dub[2 * k + 1]) * dot3(l, T) * k255;
    p->cv[k][b2 + 1] = p->cv[k][b1 + 1] + (dvb[2 * k] + dvb[2 * k + 1]) * dot3(l, B) * k255;
  }
  or_dirty(d, static_cast<uint32_t>(row->bump2_mask));
}

// Reflects the direction from eye to point about the world normal and reduces it to two
// coordinates. A reflected vector (0.6, 0, 0.8) gives m = 0.5 * 0.6 = 0.3 and stores 0.18 and 0.
// The result depends on the eye, so it has to be redone when the eye moves.
void reflection_channel(patchstruct* p, patchdata* d, const YEye* e, YOrientation* o,
                        const YMaterial* row, WorldPoints* wp) {
  const uint8_t slot = row->reflect_slot;
  if (slot == MATERIAL_NONE || slot + 2 > PATCH_FLOATS) return;
  or_dirty(d, static_cast<uint32_t>(row->reflect_mask));
  const float(*w)[3] = world_points(wp, p, o);
  const float* eye = eye_world(e);
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    float n[3];
    to_world(o, n, control_normal(p, d, k));
    float v[3] = {w[k][0] - eye[0], w[k][1] - eye[1], w[k][2] - eye[2]};
    normalise3(v);
    const float nv = dot3(n, v);
    float r[3];
    for (int32_t i = 0; i < 3; ++i) r[i] = v[i] - 2.0f * nv * n[i];
    // Rounding can push the square slightly above 1, and the root of a negative number would put
    // NaN into the vertices.
    const float rad = 1.0f - r[2] * r[2];
    const float m = 0.5f * sqrtf(rad > 0.0f ? rad : 0.0f);
    p->cv[k][slot] = r[0] * m;
    p->cv[k][slot + 1] = r[1] * m;
  }
}

void light_test(const patchstruct* p, patchdata* d, YOrientation* o, int32_t mask,
                WorldPoints* wp) {
  // The world points are requested ahead of the early return, so a lit patch also yields a centre
  // when it has merely moved.
  const float(*w)[3] = world_points(wp, p, o);
  // A moved or turned patch needs new colours whatever the lights did, so the per-point search is
  // skipped. The counts can stay old here because control_colours writes them again for lit
  // materials with a colour channel.
  if (mask & (LIGHTCACHE_POSITION | LIGHTCACHE_ORIENTATION)) {
    d->state |= PATCHDATA_COLOURS_STALE;
    return;
  }
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    int32_t count = 0;
    if (light_changed_near(w[k], d->light_stamp, &count)) {
      d->state |= PATCHDATA_COLOURS_STALE;
      return;
    }
    // A different number of lights reveals one that has come or gone even when no light near the
    // point reports a change. The count is narrowed first because the stored one is a byte.
    if (static_cast<uint8_t>(count) != d->light_counts[k]) {
      d->light_counts[k] = static_cast<uint8_t>(count);
      d->state |= PATCHDATA_COLOURS_STALE;
      return;
    }
  }
}

// Lit colours are the patch's own bytes times the light sampled at the point, divided by 255: byte
// 128 under light 0.5 gives about 0.25. Unlit materials use the bytes alone and need no world
// points.
void control_colours(patchstruct* p, patchdata* d, YOrientation* o, const YMaterial* row,
                     WorldPoints* wp) {
  const uint8_t c = row->color_slot;
  if (c != MATERIAL_NONE && c + 3 <= PATCH_FLOATS) {
    const float k255 = 1.0f / 255.0f;
    const bool lit = (row->attribute_flags & 16) != 0;
    const float(*w)[3] = lit ? world_points(wp, p, o) : nullptr;
    bool any = false;
    for (int32_t k = 0; k < PATCH_POINTS; ++k) {
      float v[3];
      if (lit) {
        float n[3], l[3] = {0, 0, 0};
        to_world(o, n, control_normal(p, d, k));
        int32_t count = 0;
        light_sample_normal(w[k], n, &l[0], &l[1], &l[2], &count);
        d->light_counts[k] = static_cast<uint8_t>(count);
        for (int32_t i = 0; i < 3; ++i) v[i] = static_cast<float>(p->rgb[k][i]) * l[i] * k255;
      } else {
        for (int32_t i = 0; i < 3; ++i) v[i] = static_cast<float>(p->rgb[k][i]) * k255;
      }
      // Comparing before marking spares the meshes a rebuild when new sampling gives the same
      // colours.
      if (store_each(&p->cv[k][c], v, 3)) any = true;
    }
    if (any) or_dirty(d, static_cast<uint32_t>(row->color_mask));
  }
  // The stamp moves forward even if no colour changed, because light_test asks for light changes
  // relative to the last evaluation.
  d->light_stamp = yframe_number;
}

// ---- levels and meshes ----

// Row and column lines: three points and the half-edges of their two halves.
const uint8_t kLines[6][5] = {{0, 1, 2, 0, 4}, {3, 4, 5, 3, 6},  {6, 7, 8, 9, 11},
                              {0, 3, 6, 1, 7}, {1, 4, 7, 2, 8}, {2, 5, 8, 5, 10}};

// Stores each half-edge's length weighted by how sharply its line bends at the middle point. A
// straight line has c = 1 and weight 0.38, a right angle has c = 0 and weight 1.38, and a line
// folded back on itself reaches 2.38. Bent lines thus earn finer levels at the same distance.
void half_edge_sizes(const patchstruct* p, patchdata* d) {
  for (const uint8_t* line : kLines) {
    const float* U = p->cv[line[0]];
    const float* V = p->cv[line[1]];
    const float* W = p->cv[line[2]];
    const float e1[3] = {U[0] - V[0], U[1] - V[1], U[2] - V[2]};
    const float e2[3] = {V[0] - W[0], V[1] - W[1], V[2] - W[2]};
    const float l1 = sqrtf(dot3(e1, e1)), l2 = sqrtf(dot3(e2, e2));
    // Used when either half has no length, where the cosine would divide by zero; it equals the
    // weight of a straight line.
    float bend = 0.3800001f;
    if (l1 * l2 > 0.0f) {
      const float c = dot3(e1, e2) / (l1 * l2);
      bend = (1.0000001f - c * c * c) + 0.38f;
    }
    d->sizes[line[3]] = l1 * bend;
    d->sizes[line[4]] = l2 * bend;
  }
}

const uint8_t kLevelOrder[PATCH_HALF_EDGES] = {0, 1, 4, 5, 7, 9, 11, 10, 2, 3, 6, 8};

// Works in the patch's frame with the shared local eye, so half_edge_sizes and these distances use
// the same units. The loop does not stop at the first change, since patch_edge_lod also stores the
// level of each half-edge it is given.
bool levels_changed(patchstruct* p, patchdata* d, const YEye* e, YOrientation* o) {
  const LocalEye& le = local_eye(e, o);
  float dist[PATCH_POINTS];
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    const float dx = p->cv[k][0] - le.x, dy = p->cv[k][1] - le.y, dz = p->cv[k][2] - le.z;
    dist[k] = sqrtf(dx * dx + dy * dy + dz * dz);
  }
  const int32_t away = d->state & PATCHDATA_AWAY;
  bool changed = false;
  for (uint8_t h : kLevelOrder) {
    const PatchHalfEdge& he = patch_half_edges[h];
    // A half-edge whose quadrants all face away is not drawn, so it keeps its old level and causes
    // no rebuild.
    if ((he.quadrants & ~away) == 0) continue;
    const float num = patch_lod * d->sizes[h];
    const float den = (dist[he.a] + dist[he.b]) * e->tangent;
    if (patch_edge_lod(p, d, num, den, h, he.quadrants)) changed = true;
  }
  return changed;
}

void decide_meshes(patchdata* d) {
  const uint8_t* l = d->levels;
  // One mesh can replace the four quadrants if both halves of each outer line share a level and
  // neither middle line needs more than the average of the outer lines beside it. With outer
  // levels 2 and 4, the middle halves may go up to 3.
  const bool whole = l[0] == l[4] && l[9] == l[11] && l[4] + l[9] >= 2 * l[3] &&
                     l[4] + l[9] >= 2 * l[6] && l[1] == l[7] && l[5] == l[10] &&
                     l[1] + l[5] >= 2 * l[2] && l[1] + l[5] >= 2 * l[8];
  if (whole)
    d->state |= PATCHDATA_WHOLE;
  else
    d->state &= static_cast<uint8_t>(~PATCHDATA_WHOLE);
  for (int32_t s = 0; s < PATCH_SLOTS; ++s) {
    const uint8_t* e = patch_slot_regions[s].edge;
    // Level 1 on all four sides means no subdivision, and build_slot then takes the flat
    // generator.
    d->flat[s] = l[e[0]] == 1 && l[e[1]] == 1 && l[e[2]] == 1 && l[e[3]] == 1;
  }
}

void build_slot(patchstruct* p, patchdata* d, int32_t s) {
  if (!d->dirty[s]) return;
  if (d->flat[s]) {
    patch_gen_flat(p, s);
    return;
  }
  const PatchSlotRegion& r = patch_slot_regions[s];
  // Levels count steps along half an edge, but the sides of slot 4 span both halves. Doubling
  // keeps the density: level 3 per half becomes 6 along the whole side.
  const int32_t k = s == 4 ? 2 : 1;
  patch_gen_mesh(p, s, r.t0, r.s0, r.tw, r.sw, k * d->levels[r.edge[0]], k * d->levels[r.edge[1]],
                 k * d->levels[r.edge[2]], k * d->levels[r.edge[3]]);
}

// Common start of a visible patch's work: normals when invalid, facing when changed.
void normals_and_facing(const patchstruct* p, patchdata* d, const YEye* e, YOrientation* o,
                        bool changed) {
  // The previous patch may have had another placement, so the shared eye position is dropped
  // before the facing test reads it.
  g_local_eye.stale = true;
  if (!(d->state & PATCHDATA_NORMALS)) {
    patch_calc_normals(p, d->normals, 0, 2, nullptr, nullptr);
    d->state |= PATCHDATA_NORMALS;
    // Facing is derived from the normals, so new normals force the facing test even when the eye
    // and placement stood still.
    changed = true;
  }
  if (changed) patch_backface_quadrants(p, d, e, o);
}

}  // namespace

// ---- records ----

patchstruct* patch_alloc() { return static_cast<patchstruct*>(malloc(sizeof(patchstruct))); }

// Meant for raw memory such as patch_alloc returns: the old bytes are overwritten without
// releasing anything. A new patch is white, one-sided and uses levels of detail.
void patch_init(patchstruct* p) {
  memset(p, 0, sizeof *p);
  p->flags = PATCH_LOD;
  memset(p->rgb, 255, sizeof p->rgb);
  materialset_init(&p->set);
  p->data = nullptr;
}

void patch_release(patchstruct* p) {
  if (!p) return;
  // The cache must let go of the record while p->data still points to it. With no live cache the
  // pointer is simply cleared.
  if (p->data && g_cache_live) cache_drop(&g_cache, p);
  p->data = nullptr;
  materialset_release(&p->set);
}

void patch_free(patchstruct* p) {
  if (!p) return;
  // The handle is removed first, while the address still belongs to this patch. The final free
  // pairs with the malloc in patch_alloc, so a patch embedded in another object should go through
  // patch_release instead.
  yhandle_unregister(p);
  patch_release(p);
  free(p);
}

void patch_copy(patchstruct* dst, const patchstruct* src) {
  memcpy(dst->cv, src->cv, sizeof dst->cv);
  memcpy(dst->cnorm, src->cnorm, sizeof dst->cnorm);
  memcpy(dst->rgb, src->rgb, sizeof dst->rgb);
  dst->flags = src->flags;
  // The copy does not share the source's drawing record; patchdata_get makes one for it on demand.
  // The texture references of dst must already be initialised, since texref_copy works on them.
  dst->data = nullptr;
  for (int32_t i = 0; i < MATERIAL_SLOTS; ++i)
    texref_copy(&dst->set.textures[i], &src->set.textures[i]);
  dst->set.kind = src->set.kind;
}

int32_t patch_set_xyz(patchstruct* p, int32_t point, float x, float y, float z) {
  if (!point_ok(point)) return 0;
  const float v[3] = {x, y, z};
  if (!store_each(p->cv[point], v, 3)) return 0;
  // Clearing both bits makes the next visit recompute normals, facing, edge sizes and levels. An
  // unchanged point returns earlier and costs none of this.
  if (p->data) p->data->state &= static_cast<uint8_t>(~(PATCHDATA_GEOMETRY | PATCHDATA_NORMALS));
  return 1;
}

int32_t patch_set_xyz_n(patchstruct* p, int32_t first, int32_t n, const float* xyz) {
  if (!run_ok(first, n) || !xyz) return 0;
  if (!store_run(n, 3, xyz, [&](int32_t k) { return p->cv[first + k]; })) return 0;
  if (p->data) p->data->state &= static_cast<uint8_t>(~(PATCHDATA_GEOMETRY | PATCHDATA_NORMALS));
  return 1;
}

int32_t patch_set_rgb(patchstruct* p, int32_t point, float r, float g, float b) {
  if (!point_ok(point)) return 0;
  // The comparison is made on bytes, so a change smaller than one step reports 0: 0.5 and 0.501
  // both become 128.
  const uint8_t v[3] = {colour_byte(r), colour_byte(g), colour_byte(b)};
  int32_t changed = 0;
  for (int32_t i = 0; i < 3; ++i)
    if (p->rgb[point][i] != v[i]) {
      p->rgb[point][i] = v[i];
      changed = 1;
    }
  if (changed && p->data) p->data->state |= PATCHDATA_COLOURS_STALE;
  return changed;
}

int32_t patch_set_rgb_n(patchstruct* p, int32_t first, int32_t n, const float* rgb) {
  if (!run_ok(first, n) || !rgb) return 0;
  const int32_t total = n * 3;
  int32_t i = 0;
  while (i < total && p->rgb[first + i / 3][i % 3] == colour_byte(rgb[i])) ++i;
  if (i == total) return 0;
  // Past the first difference the bytes are written without comparing, as in store_run, but with
  // the conversion to bytes applied.
  for (; i < total; ++i) p->rgb[first + i / 3][i % 3] = colour_byte(rgb[i]);
  if (p->data) p->data->state |= PATCHDATA_COLOURS_STALE;
  return 1;
}

// Turns the computed normals into the patch's own set. This gives the setters a full starting set,
// so changing one normal leaves the other eight as they were drawn. A valid record saves the
// computation; without a record a local array serves.
void patch_take_normals(patchstruct* p) {
  if (patchdata* d = p->data) {
    if (!(d->state & PATCHDATA_NORMALS)) {
      patch_calc_normals(p, d->normals, 0, 2, nullptr, nullptr);
      d->state |= PATCHDATA_NORMALS;
    }
    memcpy(p->cnorm, d->normals, sizeof p->cnorm);
  } else {
    float n[PATCH_POINTS][3];
    patch_calc_normals(p, n, 0, 2, nullptr, nullptr);
    memcpy(p->cnorm, n, sizeof p->cnorm);
  }
  p->flags |= PATCH_NORMALS;
}

int32_t patch_set_cnorm(patchstruct* p, int32_t point, float x, float y, float z) {
  if (!point_ok(point)) return 0;
  int32_t changed = 0;
  if (!(p->flags & PATCH_NORMALS)) {
    patch_take_normals(p);
    // Switching from computed to own normals counts as a change even if the value given equals the
    // one already there.
    changed = 1;
  }
  const float v[3] = {x, y, z};
  if (store_each(p->cnorm[point], v, 3)) changed = 1;
  if (changed) normals_changed(p);
  return changed;
}

int32_t patch_set_cnorm_n(patchstruct* p, int32_t first, int32_t n, const float* xyz) {
  if (!run_ok(first, n) || !xyz) return 0;
  int32_t changed = 0;
  if (!(p->flags & PATCH_NORMALS)) {
    patch_take_normals(p);
    changed = 1;
  }
  if (store_run(n, 3, xyz, [&](int32_t k) { return p->cnorm[first + k]; })) changed = 1;
  if (changed) normals_changed(p);
  return changed;
}

int32_t patch_set_st(patchstruct* p, int32_t texture, int32_t point, float s, float t) {
  if (!point_ok(point)) return 0;
  const uint8_t slot = coord_slot(p, texture);
  if (slot == MATERIAL_NONE || slot + 2 > PATCH_FLOATS) return 0;
  const float v[2] = {s, t};
  if (!store_each(&p->cv[point][slot], v, 2)) return 0;
  // Only the vertex parts that hold this coordinate are marked; the shape, the normals and the
  // levels do not depend on it.
  if (p->data) or_dirty(p->data, static_cast<uint32_t>(coord_mask(p, texture)));
  return 1;
}

int32_t patch_set_st_n(patchstruct* p, int32_t texture, int32_t first, int32_t n,
                       const float* st) {
  if (!run_ok(first, n) || n == 0 || !st) return 0;
  const uint8_t slot = coord_slot(p, texture);
  if (slot == MATERIAL_NONE || slot + 2 > PATCH_FLOATS) return 0;
  if (!store_run(n, 2, st, [&](int32_t k) { return &p->cv[first + k][slot]; })) return 0;
  if (p->data) or_dirty(p->data, static_cast<uint32_t>(coord_mask(p, texture)));
  return 1;
}

int32_t patch_set_texname(patchstruct* p, int32_t slot, const char* name) {
  if (!material_slot_valid(p->set.kind, slot)) return 0;
  texref_set_name(&p->set.textures[slot], name);
  return 1;
}

int32_t patch_set_simple(patchstruct* p, int32_t simple) {
  // The flag has the opposite sense: a simple patch is one without PATCH_LOD. Comparing the whole
  // flag byte makes a repeated call return 0 and keep the record.
  const uint8_t flags = simple ? (p->flags & ~PATCH_LOD) : (p->flags | PATCH_LOD);
  if (flags == p->flags) return 0;
  p->flags = flags;
  // The old record may hold fine levels that a simple patch would not update again, because
  // patch_refresh skips the level steps without PATCH_LOD. A new record starts with level 1
  // everywhere.
  if (p->data && g_cache_live) cache_drop(&g_cache, p);
  return 1;
}

int32_t patch_set_two_sided(patchstruct* p, int32_t two_sided) {
  const uint8_t flags = two_sided ? (p->flags | PATCH_TWO_SIDED) : (p->flags & ~PATCH_TWO_SIDED);
  if (flags == p->flags) return 0;
  p->flags = flags;
  // Sidedness does not alter the normals, but invalidating them makes normals_and_facing repeat
  // the facing test, which is what depends on the flag.
  if (p->data) p->data->state &= static_cast<uint8_t>(~PATCHDATA_NORMALS);
  return 1;
}

int32_t patch_get_xyz(const patchstruct* p, int32_t point, float* out3) {
  if (!point_ok(point)) return 0;
  memcpy(out3, p->cv[point], 3 * sizeof(float));
  return 1;
}

int32_t patch_get_rgb(const patchstruct* p, int32_t point, float* out3) {
  if (!point_ok(point)) return 0;
  if (material_row_byte(material_row(p->set.kind), 3) == MATERIAL_NONE) return 0;
  for (int32_t i = 0; i < 3; ++i) out3[i] = p->rgb[point][i] * (1.0f / 255.0f);
  return 1;
}

int32_t patch_get_cnorm(const patchstruct* p, int32_t point, float* out3) {
  // Computed normals are not reported: the call returns 0 and leaves out3 alone until a setter or
  // patch_take_normals has given the patch its own set.
  if (!point_ok(point) || !(p->flags & PATCH_NORMALS)) return 0;
  memcpy(out3, p->cnorm[point], 3 * sizeof(float));
  return 1;
}

int32_t patch_get_st(const patchstruct* p, int32_t texture, int32_t point, float* out2) {
  if (!point_ok(point)) return 0;
  const uint8_t slot = coord_slot(p, texture);
  if (slot == MATERIAL_NONE || slot + 2 > PATCH_FLOATS) return 0;
  out2[0] = p->cv[point][slot];
  out2[1] = p->cv[point][slot + 1];
  return 1;
}

int32_t patch_get_texname(const patchstruct* p, int32_t slot, const char** out) {
  if (!material_slot_valid(p->set.kind, slot)) return 0;
  *out = texref_name(&p->set.textures[slot]);
  return 1;
}

// ---- patch cache ----

void patch_cache_init(int32_t budget) {
  // The live flag set below guards the cache wrappers. Before this call and after shutdown they do
  // nothing, and patchdata_get returns null, which makes the leaf work skip the patch.
  const YCacheClass cls = patch_class();
  cache_init(&g_cache, &cls, budget, 0);
  g_cache_live = true;
  YLOG("yolt", YLOG_VERBOSE, "patch", "Yolt: patch-cache initialized at %d bytes.", budget);
}

void patch_cache_shutdown() {
  if (!g_cache_live) return;
  cache_destroy(&g_cache);
  g_cache_live = false;
}

int32_t patch_cache_usage() { return g_cache_live ? cache_usage(&g_cache) : 0; }

void patch_cache_evict(int32_t amount) {
  if (g_cache_live) cache_evict_amount(&g_cache, amount);
}

void patch_cache_touch(patchstruct* p) {
  if (g_cache_live) cache_touch(&g_cache, p);
}

void patch_cache_resize(patchstruct* p) {
  if (g_cache_live) cache_update_size(&g_cache, p);
}

int32_t patch_cache_created() { return g_created; }
int32_t patch_cache_freed() { return g_freed; }

patchdata* patchdata_get(patchstruct* p) {
  return g_cache_live ? static_cast<patchdata*>(cache_get(&g_cache, p)) : nullptr;
}

patchdata* patchdata_fetch(patchstruct* p) {
  return g_cache_live ? static_cast<patchdata*>(cache_fetch(&g_cache, p)) : nullptr;
}

// Reads the pointer without going through the cache, so it neither creates a record nor touches
// its place there. The result may be null.
patchdata* patchdata_peek(const patchstruct* p) { return p->data; }

void* patchdata_new(void* owner) {
  // Zeroed memory matters because patchdata_init does not set every field. A failed allocation is
  // not counted and returns null.
  patchdata* d = static_cast<patchdata*>(calloc(1, sizeof(patchdata)));
  if (!d) return nullptr;
  patchdata_init(d, static_cast<const patchstruct*>(owner));
  ++g_created;
  return d;
}

void patchdata_init(patchdata* d, const patchstruct* p) {
  // The geometry and normals bits start clear, so the first visit computes everything.
  d->state = PATCHDATA_COLOURS_STALE;
  lightcache_init(&d->lights);
  // Levels, the whole bit and the flat marks must agree from the start, because decide_meshes runs
  // only after a level has changed. All levels at 1 satisfy its test (1 + 1 >= 2 * 1), hence whole
  // and flat.
  memset(d->levels, 1, sizeof d->levels);
  d->light_stamp = 0;
  memset(d->light_counts, 0, sizeof d->light_counts);
  d->state |= PATCHDATA_WHOLE;
  const uint32_t full = static_cast<uint32_t>(material_vertex_mask(p->set.kind));
  for (int32_t s = 0; s < PATCH_SLOTS; ++s) {
    memset(d->table[s], 99, sizeof d->table[s]);
    // Zero cannot be mistaken for a real level, since patch_edge_lod stores nothing below 1.
    memset(d->mesh_levels[s], 0, sizeof d->mesh_levels[s]);
    d->params[s] = nullptr;
    d->param_capacity[s] = 0;
    d->vertex_count[s] = 0;
    d->dirty[s] = full;
    vbuf_clear(&d->vbuf[s]);
    d->flat[s] = 1;
  }
  d->need_draw = 0;
  d->factor_used = 0.0f;
}

void patchdata_free(void* entry) {
  patchdata* d = static_cast<patchdata*>(entry);
  if (!d) return;
  for (int32_t s = 0; s < PATCH_SLOTS; ++s) {
    // A nonzero capacity marks the parameter array as heap memory owned by the record; otherwise
    // the pointer is left unfreed.
    if (d->param_capacity[s]) free(d->params[s]);
    d->params[s] = nullptr;
    d->param_capacity[s] = 0;
    d->vertex_count[s] = 0;
    vbuf_free(&d->vbuf[s]);
  }
  free(d);
  ++g_freed;
}

// The cost is the total number of vertices in all slots, so a new record costs 0. It grows as
// meshes are built, and patch_cache_resize is the call that has the cache measure it again.
int32_t patchdata_cost(void* entry) {
  const patchdata* d = static_cast<const patchdata*>(entry);
  int32_t sum = 0;
  for (int32_t n : d->vertex_count) sum += n;
  return sum;
}

// ---- drawing ----

void patch_eye_stale() { g_local_eye.stale = true; }

int32_t patch_change_mask(const patchstruct* p) {
  // A one-sided patch asks for every part, so its facing follows the eye.
  if (!(p->flags & PATCH_TWO_SIDED)) return 7;
  const bool lod = (p->flags & PATCH_LOD) != 0;
  // A two-sided patch asks only for what its material depends on. Without levels of detail and
  // with just attribute 16, it asks for position and orientation, so a moving eye causes no work.
  // The result can be 0.
  const int32_t a = material_attribute_flags(p->set.kind);
  int32_t m = 0;
  if (lod || (a & (4 | 32))) m |= LIGHTCACHE_EYE;
  if (lod || (a & (4 | 16))) m |= LIGHTCACHE_POSITION;
  if (lod || (a & (4 | 16 | 32))) m |= LIGHTCACHE_ORIENTATION;
  return m;
}

// Returns 2 when the patch is hidden and 1 when it may be visible; patchgroup_update and
// patch_leafwork compare with 2.
int32_t patch_cull(const patchstruct* p, const YEye* e, YOrientation* o) {
  const LocalPlanes* lp = local_planes(e, o);
  if (!lp) return 1;
  const int32_t n = lp->count;
  int32_t outside[YEYE_MAX_PLANES] = {0};
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    const float* P = p->cv[k];
    bool inside = true;
    for (int32_t i = 0; i < n; ++i) {
      const float q[3] = {lp->point[i][0] - P[0], lp->point[i][1] - P[1], lp->point[i][2] - P[2]};
      // A point is inside when it lies behind the plane, against its normal. For a plane at x = 10
      // with normal (1, 0, 0), x = 4 gives 6 and is inside, while x = 12 gives -2 and is outside.
      // A point exactly on the plane counts as outside, and so does NaN.
      if (!(dot3(q, lp->normal[i]) > 0.0f)) {
        inside = false;
        ++outside[i];
      }
    }
    if (inside) return 1;
  }
  // One plane must have all nine points outside. Points outside different planes prove nothing,
  // since the patch between them may still cross the view.
  for (int32_t i = 0; i < n; ++i)
    if (outside[i] == PATCH_POINTS) return 2;
  return 1;
}

void patch_calc_normals(const patchstruct* p, float (*normals)[3], int32_t first, int32_t last,
                        float* du, float* dv) {
  // The range names floats of a control point, both ends included. An invalid range leaves all
  // outputs untouched, so callers check their slots first.
  if (first < 0 || last >= PATCH_FLOATS || last < first) return;
  const int32_t width = last - first + 1;
  if (du && dv) {
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t k = 3 * r + c;
        for (int32_t f = first; f <= last; ++f) {
          // Results are packed point by point: with width 2, the second float of point 4 lands at
          // index 4 * 2 + 1 = 9. The buffers must hold nine times the width.
          du[k * width + f - first] =
              derivative(p->cv[3 * r][f], p->cv[3 * r + 1][f], p->cv[3 * r + 2][f], c);
          dv[k * width + f - first] = derivative(p->cv[c][f], p->cv[c + 3][f], p->cv[c + 6][f], r);
        }
      }
  }
  // Normals make sense only for the position floats, so other ranges end here with just the
  // derivatives.
  if (first != 0 || last != 2 || !normals) return;
  float pu[PATCH_POINTS][3], pv[PATCH_POINTS][3];
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t f = 0; f < 3; ++f) {
        pu[3 * r + c][f] = derivative(p->cv[3 * r][f], p->cv[3 * r + 1][f], p->cv[3 * r + 2][f], c);
        pv[3 * r + c][f] = derivative(p->cv[c][f], p->cv[c + 3][f], p->cv[c + 6][f], r);
      }
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    float n[3];
    cross3(n, pu[k], pv[k]);
    // Where an edge has collapsed to a point, the tangents vanish or run parallel and their cross
    // product is nearly zero. The loop then borrows the tangents of other points until one gives a
    // usable length. If none does, the last one tried still counts when it can be normalised.
    for (int32_t t = 0; t < 8 && dot3(n, n) <= 0.00001f; ++t) {
      const int32_t j = kFallback[k][t];
      cross3(n, pu[j], pv[j]);
    }
    const float len = sqrtf(dot3(n, n));
    if (len > 0.0f && std::isfinite(len) && std::isfinite(n[0] / len) &&
        std::isfinite(n[1] / len) && std::isfinite(n[2] / len)) {
      normals[k][0] = n[0] / len;
      normals[k][1] = n[1] / len;
      normals[k][2] = n[2] / len;
    } else {
      // A patch with no usable direction at all gets straight up, so later steps receive a unit
      // vector instead of NaN.
      normals[k][0] = 0.0f;
      normals[k][1] = 0.0f;
      normals[k][2] = 1.0f;
    }
  }
}

void patch_backface_quadrants(const patchstruct* p, patchdata* d, const YEye* e,
                              YOrientation* o) {
  // The old bits are cleared before the early return, so a patch that has become two-sided, or an
  // eye without perspective, shows all quadrants.
  d->state &= static_cast<uint8_t>(~PATCHDATA_AWAY);
  if ((p->flags & PATCH_TWO_SIDED) || e->perspective != 1) return;
  const LocalEye& le = local_eye(e, o);
  bool away[PATCH_POINTS];
  for (int32_t k = 0; k < PATCH_POINTS; ++k) {
    const float v[3] = {p->cv[k][0] - le.x, p->cv[k][1] - le.y, p->cv[k][2] - le.z};
    // The vector runs from the eye to the point, so a dot product of zero or more means facing
    // away; edge-on counts as away. The computed normals are used here even if the patch has its
    // own set, so facing follows the real shape.
    away[k] = dot3(v, d->normals[k]) >= 0.0f;
  }
  for (int32_t q = 0; q < 4; ++q) {
    const uint8_t* pts = kQuadrantPoints[q];
    // One corner facing the eye keeps the whole quadrant, because part of it may be visible.
    if (away[pts[0]] && away[pts[1]] && away[pts[2]] && away[pts[3]])
      d->state |= static_cast<uint8_t>(1 << q);
  }
}

int32_t patch_edge_lod(patchstruct* p, patchdata* d, double num, double den, int32_t half_edge,
                       int32_t quadrants) {
  if (half_edge < 0 || half_edge >= PATCH_HALF_EDGES) return 0;
  // Very close to the eye the divisor approaches zero, so the size is used undivided.
  const double x = den > 0.01 ? num / den : num;
  // The level grows with the natural logarithm of the size and is cut to a whole number between 1
  // and PATCH_MAX_LEVEL. With num 6 and den 0.5, x is 12, ln 13 is about 2.56 and the level is 2.
  const double l = log(x + 1.0);
  int32_t level = 1;
  if (l >= PATCH_MAX_LEVEL)
    level = PATCH_MAX_LEVEL;
  else if (l >= 1.0)
    level = static_cast<int32_t>(l);
  if (level == d->levels[half_edge]) return 0;
  // Another level changes the number and place of the vertices, so the touched quadrants need all
  // their vertex parts again. Slot 4 covers every half-edge and is marked too.
  const uint32_t full = static_cast<uint32_t>(material_vertex_mask(p->set.kind));
  for (int32_t i = 0; i < 4; ++i)
    if (quadrants & (1 << i)) d->dirty[i] = full;
  d->dirty[4] = full;
  d->levels[half_edge] = static_cast<uint8_t>(level);
  return 1;
}

// Expects valid normals and facing bits, as normals_and_facing leaves them. Generated channels,
// levels and colours come first and the meshes last, since the meshes are built from the control
// points and levels those steps write.
void patch_refresh(patchstruct* p, patchdata* d, YEye* e, YOrientation* o, int32_t mask,
                   float* centre) {
  const YMaterial* row = material_row(p->set.kind);
  d->need_draw = 0;
  if (!row) return;
  const int32_t a = row->attribute_flags;
  WorldPoints wp;
  if (a & 32) light_vector_channel(p, d, o, row);
  if (a & 8) emboss_channel(p, d, o, row, &wp);
  if (p->flags & PATCH_LOD) {
    const bool geometry = (d->state & PATCHDATA_GEOMETRY) != 0;
    if (!geometry) half_edge_sizes(p, d);
    // Levels depend on the shape, the eye and placement, and the global detail factor; the factor
    // is remembered because no bit of the mask reports its change.
    if (!geometry || (mask & 7) || differs(d->factor_used, patch_lod)) {
      if (levels_changed(p, d, e, o)) decide_meshes(d);
    }
    d->factor_used = patch_lod;
  }
  // This test reads the geometry bit, so the block that sets the bit has to come after it.
  if ((a & 4) && ((mask & 7) || !(d->state & PATCHDATA_GEOMETRY) ||
                  (d->state & PATCHDATA_COLOURS_STALE)))
    reflection_channel(p, d, e, o, row, &wp);
  if (!(d->state & PATCHDATA_GEOMETRY)) {
    or_dirty(d, 7);
    d->state |= PATCHDATA_GEOMETRY;
  }
  // The light test can mark the colours stale, so it must run before the check below reads that
  // bit.
  if (a & 16) light_test(p, d, o, mask, &wp);
  if ((d->state & PATCHDATA_COLOURS_STALE) && (a & 1)) control_colours(p, d, o, row, &wp);
  // Cleared even for materials without control colours; otherwise a reflective patch would
  // recompute its reflection on each refresh.
  d->state &= static_cast<uint8_t>(~PATCHDATA_COLOURS_STALE);

  // Slot 4 draws the whole patch with one mesh, which is possible only while no quadrant is
  // hidden. Otherwise each visible quadrant is built and drawn alone: with quadrants 0 and 1 away,
  // need_draw becomes 4 + 8 = 12.
  if ((d->state & PATCHDATA_WHOLE) && !(d->state & PATCHDATA_AWAY)) {
    d->need_draw = 16;
    build_slot(p, d, 4);
  } else {
    for (int32_t q = 0; q < 4; ++q) {
      if (d->state & (1 << q)) continue;
      d->need_draw |= static_cast<uint8_t>(1 << q);
      build_slot(p, d, q);
    }
  }
  if (centre && wp.done) {
    // The first element tells the caller that the centre is filled in; it stays untouched when no
    // step needed world points.
    centre[0] = 1.0f;
    centre[1] = wp.w[4][0];
    centre[2] = wp.w[4][1];
    centre[3] = wp.w[4][2];
  }
}

void patch_leafwork(patchstruct* p, YEye* e, graphworkstate* st, int32_t cull) {
  if (!p || !e || !st) return;
  YOrientation* o = &st->placement;
  if (cull == 1 && patch_cull(p, e, o) == 2) return;
  if (!material_row(p->set.kind)) return;
  patchdata* d = patchdata_get(p);
  if (!d) return;
  int32_t mask = patch_change_mask(p);
  // The mask goes in as the parts this patch cares about and comes back as the parts that changed.
  lightcache_test(&d->lights, e, o, &mask);
  normals_and_facing(p, d, e, o, mask != 0);
  // A patch facing away entirely leaves before patch_refresh and lightcache_update, so its light
  // cache is not brought up to date for work that was not done.
  if ((d->state & PATCHDATA_AWAY) == PATCHDATA_AWAY) return;
  patch_refresh(p, d, e, o, mask, nullptr);
  lightcache_update(&d->lights, e, o, mask);
  draw_queue_patch(p, e, o, 0.0f);
}

// Works in two passes: the first culls, fetches records and settles facing, the second refreshes
// and queues. Flag bit 1 means drawn in this update, bit 2 means the patch may rely on the group's
// light cache, and bits 4, 8 and 16 carry a patch's own change mask between the passes.
void patchgroup_update(patchgroup* g, YEye* e, graphworkstate* st, int32_t cull) {
  if (!g || !e || !st || !g->patches || !g->flags || g->count <= 0) return;
  YOrientation* o = &st->placement;
  int32_t gmask = 7;
  lightcache_test(&g->lights, e, o, &gmask);
  for (int32_t i = 0; i < g->count; ++i) {
    patchstruct* p = &g->patches[i];
    uint8_t& f = g->flags[i];
    const bool visible = cull != 1 || patch_cull(p, e, o) != 2;
    patchdata* d = visible && material_row(p->set.kind) ? patchdata_get(p) : nullptr;
    if (!d) {
      // A skipped patch misses the changes the group sees now, so it also loses bit 2 and must
      // consult its own light cache when it returns.
      f &= static_cast<uint8_t>(~3);
      continue;
    }
    bool changed;
    if (!(f & 2)) {
      int32_t m = patch_change_mask(p);
      lightcache_test(&d->lights, e, o, &m);
      // Mask bits 4, 1 and 2 are kept as flag bits 4, 8 and 16, clear of the two status bits. A
      // mask of 5 is stored as 4 + 8.
      f = static_cast<uint8_t>((f & ~(4 | 8 | 16)) | ((m & 4) ? 4 : 0) | ((m & 1) ? 8 : 0) |
                               ((m & 2) ? 16 : 0));
      changed = m != 0 || !(d->state & PATCHDATA_GEOMETRY);
    } else {
      changed = gmask != 0 || !(d->state & PATCHDATA_GEOMETRY);
    }
    normals_and_facing(p, d, e, o, changed);
    if ((d->state & PATCHDATA_AWAY) != PATCHDATA_AWAY)
      f |= 1;
    else
      f &= static_cast<uint8_t>(~1);
  }
  const float* eye = eye_world(e);
  for (int32_t i = 0; i < g->count; ++i) {
    uint8_t& f = g->flags[i];
    patchstruct* p = &g->patches[i];
    // The pointer is read again and checked, since records for later patches were fetched through
    // the same cache after this one.
    patchdata* d = p->data;
    if (!(f & 1) || !d) continue;
    float centre[4] = {0, 0, 0, 0};
    // Changed geometry sets bit 1 in the mask, so the refresh does its dependent work even if the
    // eye and placement have not moved.
    const int32_t stale = (d->state & PATCHDATA_GEOMETRY) ? 0 : 1;
    if (!(f & 2)) {
      const int32_t m = ((f & 4) ? 4 : 0) | ((f & 8) ? 1 : 0) | ((f & 16) ? 2 : 0) | stale;
      patch_refresh(p, d, e, o, m, centre);
      lightcache_update(&d->lights, e, o, gmask);
      f |= 2;
    } else {
      patch_refresh(p, d, e, o, gmask | stale, centre);
    }
    float depth = 0.0f;
    if (centre[0] != 0.0f) {
      const float dx = eye[0] - centre[1], dy = eye[1] - centre[2], dz = eye[2] - centre[3];
      // The squared distance from the eye to the middle control point: an eye at the origin and a
      // centre at (3, 0, 4) give 25. Patches that needed no world points keep depth 0.
      depth = dx * dx + dy * dy + dz * dz;
    }
    draw_queue_patch(p, e, o, depth);
  }
  // Updated after the loop, so all members have worked from the same group mask.
  lightcache_update(&g->lights, e, o, gmask);
}

void patchgroup_leafwork(patchgroup* g, YEye* e, graphworkstate* st, int32_t cull) {
  patchgroup_update(g, e, st, cull);
}

// ---- generated channels ----

int32_t patch_rotation_arc(float* q, const float* u, const float* v) {
  // Builds the quaternion (x, y, z, w) that turns u into v, both taken as unit vectors. Returns 1
  // for the direct arc and 0 when they are nearly opposite, where the cross product is too short
  // to give an axis and a half turn is used.
  const float d = dot3(u, v);
  const bool direct = static_cast<double>(d) >= -0.999;
  float axis[3];
  double h = M_PI / 2.0;
  if (direct) {
    cross3(axis, u, v);
    const double rad = 1.0 - static_cast<double>(d) * d;
    // The root is the sine of the angle and d its cosine, and a quaternion needs half the angle.
    // For perpendicular vectors that is 90 / 2 = 45 degrees. Equal vectors give a zero axis and w
    // = 1, which is no rotation.
    h = atan2(sqrt(rad > 0.0 ? rad : 0.0), static_cast<double>(d)) / 2.0;
  } else if (u[0] <= -0.5f || u[0] >= 0.5f) {  // any axis perpendicular to u
    axis[0] = 0.0f;
    axis[1] = u[2];
    axis[2] = -u[1];
  } else {
    axis[0] = -u[2];
    axis[1] = 0.0f;
    axis[2] = u[0];
  }
  normalise3(axis);
  const float s = static_cast<float>(sin(h));
  q[0] = axis[0] * s;
  q[1] = axis[1] * s;
  q[2] = axis[2] * s;
  q[3] = static_cast<float>(cos(h));
  return direct ? 1 : 0;
}

// The position depends on the frame number alone, so all patches of a frame share one light. Only
// y moves: it is -999999 at frame 0 and swings between about -1999999 and 1, with a full cycle in
// about 56.5 frames.
void patch_far_light(uint32_t frame, float* out3) {
  const float f = static_cast<float>(frame * (1.0 / 9.0));
  out3[0] = 320000.0f;
  out3[1] = static_cast<float>(1000000.0 * sin(static_cast<double>(f)) - 999999.0);
  out3[2] = 999999.0f;
}
