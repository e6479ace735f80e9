// Triangle meshes: records, boxes, the lightcache and the per-frame vertex-buffer preparation.
#include "trimesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gl_draw.h"
#include "light.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "ymaterial.h"
#include "yorientation.h"
#include "ytrimesh.h"

// Keeps triangle mesh records and, on each trimesh_leafwork, brings a mesh's vertex buffer up to
// date before queueing it for drawing. The first trimesh_prepare pushes the positions and fills
// the attributes its material row names; later calls rewrite just reflection coordinates and lit
// colours, when the eye, the placement or the lights call for it. The lightcache holds the eye
// stamp and placement of the last preparation, so it must be tested before it is updated. Stored
// boxes are a centre and half extents, while incoming bounds and world boxes are a minimum and a
// maximum.
static_assert(sizeof(trimeshtri) == 156, "39 floats");

namespace {

// Vertex layout of trimeshtri, by role.
constexpr int kPos = 0, kColour = 3, kFirst = 6, kSecond = 8, kNormal = 10;
// Put in an empty lightcache so that the first comparison with an ordinary placement reports a
// change.
constexpr float kEmpty = 43210.0f;

// Unlike a != b, this is false when either side is NaN, so a NaN placement counts as unchanged.
inline bool differs(float a, float b) { return a < b || a > b; }

inline void bring_vectors(YOrientation* o) {
  if (orientation_needs_vectors(o)) orientation_update_vectors(o);
}

// The parts of `mask` that differ.
int32_t differing(const lightcache* c, const YEye* e, YOrientation* o, int32_t mask) {
  int32_t out = 0;
  if ((mask & LIGHTCACHE_EYE) && e->pos_changes != c->eye_stamp) out |= LIGHTCACHE_EYE;
  if ((mask & LIGHTCACHE_POSITION) &&
      (differs(o->x, c->x) || differs(o->y, c->y) || differs(o->z, c->z)))
    out |= LIGHTCACHE_POSITION;
  if (mask & LIGHTCACHE_ORIENTATION) {
    bring_vectors(o);
    if (differs(o->fx, c->fx) || differs(o->fy, c->fy) || differs(o->fz, c->fz) ||
        differs(o->ux, c->ux) || differs(o->uy, c->uy) || differs(o->uz, c->uz))
      out |= LIGHTCACHE_ORIENTATION;
  }
  return out;
}

// Triangles that can be read: none without an array.
inline int32_t triangles(const trimesh* m) {
  return m->tris && m->tri_count > 0 ? m->tri_count : 0;
}

// Six zeroed floats, centre then half extents. The mesh owns them until trimesh_set_oobb or
// trimesh_free frees them.
float* new_box() { return static_cast<float*>(calloc(6, sizeof(float))); }

// Per-axis bounds of every vertex position; false without triangles.
bool vertex_bounds(const trimesh* m, float* lo, float* hi) {
  if (triangles(m) == 0) return false;
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = m->tris[0].v[0][a];
  for (int32_t t = 0; t < triangles(m); ++t)
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) {
        const float v = m->tris[t].v[k][a];
        if (v < lo[a]) lo[a] = v;
        if (v > hi[a]) hi[a] = v;
      }
  return true;
}

// The box lights are gathered with: the mesh's own, else its vertices' bounds; none without
// either.
const float* lighting_box(trimesh* m) {
  if (m->box) return m->box;
  // State 0 means not tried, 1 a usable box, -1 no triangles. The answer is kept, so the bounds
  // are not measured again while the state stays nonzero.
  if (m->gather_box_state == 0) {
    float lo[3], hi[3];
    m->gather_box_state = -1;
    if (vertex_bounds(m, lo, hi)) {
      memset(m->gather_box, 0, sizeof m->gather_box);
      oobb_set_from_bounds(m->gather_box, lo, hi);
      m->gather_box_state = 1;
    }
  }
  return m->gather_box_state == 1 ? m->gather_box : nullptr;
}

// Pushes positions only, three per triangle in array order. trimesh_prepare writes the other
// attributes by vertex index and relies on this same order.
void build_buffer(trimesh* m, const YMaterial* row) {
  YVertexBuffer* b = &m->vbuf;
  vbuf_init(b, VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 4);
  vbuf_layout_from_material(b, row);
  vbuf_begin_primitive(b, 1);
  for (int32_t t = 0; t < triangles(m); ++t)
    for (int k = 0; k < 3; ++k) {
      const float* v = m->tris[t].v[k];
      vbuf_push_vertex(b, v[kPos], v[kPos + 1], v[kPos + 2]);
    }
  vbuf_trim(b);
}

inline bool has(uint8_t slot) { return slot != MATERIAL_NONE; }

}  // namespace

// ---- Lightcache ----

void lightcache_init(lightcache* c) {
  c->x = c->y = c->z = kEmpty;
  c->fx = c->fy = c->fz = kEmpty;
  c->ux = c->uy = c->uz = kEmpty;
  c->eye_stamp = -1;
}

// Narrows *mask in place to the parts that changed: asked for eye and position when just the eye
// moved, it leaves LIGHTCACHE_EYE. The cache itself is not touched.
void lightcache_test(const lightcache* c, const YEye* e, YOrientation* o, int32_t* mask) {
  *mask = differing(c, e, o, *mask);
}

// Tests one part at a time and stops at the first change, so the orientation vectors are brought
// up to date only if the cheaper parts match.
int32_t lightcache_changed(const lightcache* c, const YEye* e, YOrientation* o, int32_t mask) {
  for (int32_t part : {LIGHTCACHE_EYE, LIGHTCACHE_POSITION, LIGHTCACHE_ORIENTATION})
    if ((mask & part) && differing(c, e, o, part)) return 1;
  return 0;
}

void lightcache_update(lightcache* c, const YEye* e, YOrientation* o, int32_t mask) {
  if (mask & LIGHTCACHE_EYE) c->eye_stamp = e->pos_changes;
  if (mask & LIGHTCACHE_POSITION) {
    c->x = o->x;
    c->y = o->y;
    c->z = o->z;
  }
  if (mask & LIGHTCACHE_ORIENTATION) {
    bring_vectors(o);
    c->fx = o->fx;
    c->fy = o->fy;
    c->fz = o->fz;
    c->ux = o->ux;
    c->uy = o->uy;
    c->uz = o->uz;
  }
}

// ---- Records ----

trimesh* trimesh_alloc() { return static_cast<trimesh*>(calloc(1, sizeof(trimesh))); }

// Overwrites the pointers without freeing them, so it is for a record that owns nothing yet.
void trimesh_init(trimesh* m) {
  m->tris = nullptr;
  m->tri_count = 0;
  materialset_init(&m->set);
  m->two_sided = 0;
  m->box = nullptr;
  vbuf_clear(&m->vbuf);
  m->light_stamp = 0;
  m->light_count = 0;
  lightcache_init(&m->lights);
  memset(m->gather_box, 0, sizeof m->gather_box);
  m->gather_box_state = 0;
}

void trimesh_copy(trimesh* dst, const trimesh* src) {
  dst->tri_count = src->tri_count;
  dst->tris = nullptr;
  if (src->tris && src->tri_count > 0) {
    const size_t bytes = sizeof(trimeshtri) * static_cast<size_t>(src->tri_count);
    dst->tris = static_cast<trimeshtri*>(malloc(bytes));
    memcpy(dst->tris, src->tris, bytes);
  }
  vbuf_copy(&dst->vbuf, &src->vbuf);
  dst->box = nullptr;
  if (src->box) {
    dst->box = new_box();
    memcpy(dst->box, src->box, 6 * sizeof(float));
  }
  memcpy(dst->gather_box, src->gather_box, sizeof dst->gather_box);
  dst->gather_box_state = src->gather_box_state;
  dst->two_sided = src->two_sided;
  // An empty cache makes the copy's first trimesh_prepare see the parts its material asks for as
  // changed, so it works from its own placement and not the source's.
  lightcache_init(&dst->lights);
  dst->light_stamp = 0;
  dst->light_count = 0;
  // The destination holds nothing yet: its references start as the source's plain values and
  // are then taken as counted ones.
  dst->set = src->set;
  materialset_copy(&dst->set, &src->set);
}

// Frees the record itself too, so m must come from trimesh_alloc; null is accepted.
void trimesh_free(trimesh* m) {
  if (!m) return;
  free(m->tris);
  vbuf_free(&m->vbuf);
  materialset_release(&m->set);
  free(m->box);
  free(m);
}

int32_t trimesh_set_texname(trimesh* m, int32_t slot, const char* name) {
  if (!name || !material_slot_valid(m->set.kind, slot)) return 0;
  texref_set_name(&m->set.textures[slot], name);
  return 1;
}

int32_t trimesh_set_texture(trimesh* m, int32_t slot, YTexture* tex) {
  if (!material_slot_valid(m->set.kind, slot)) return 0;
  texref_set_texture(&m->set.textures[slot], tex);
  return 1;
}

int32_t trimesh_set_two_sided(trimesh* m, int32_t two_sided) {
  if (m->two_sided == two_sided) return 0;
  m->two_sided = two_sided;
  return 1;
}

// Bounds of -1 and 3 on an axis give centre 1 and half extent 2. Returns 1 if any of the six
// values changed.
int32_t oobb_set_from_bounds(float* box, const float* min3, const float* max3) {
  int32_t changed = 0;
  for (int a = 0; a < 3; ++a) {
    const float c = (min3[a] + max3[a]) * 0.5f;
    const float h = (max3[a] - min3[a]) * 0.5f;
    if (box[a] != c || box[3 + a] != h) changed = 1;
    box[a] = c;
    box[3 + a] = h;
  }
  return changed;
}

// box6 is a minimum then a maximum, not the stored form. Null removes the box, which counts as a
// change only if there was one.
int32_t trimesh_set_oobb(trimesh* m, const float* box6) {
  if (!box6) {
    if (!m->box) return 0;
    free(m->box);
    m->box = nullptr;
    return 1;
  }
  int32_t changed = 0;
  if (!m->box) {
    m->box = new_box();
    // A new box is all zeros, so all-zero bounds would otherwise report no change.
    changed = 1;
  }
  return oobb_set_from_bounds(m->box, box6, box6 + 3) | changed;
}

int32_t trimesh_calc_oobb(trimesh* m) {
  float lo[3], hi[3];
  if (!vertex_bounds(m, lo, hi)) return trimesh_set_oobb(m, nullptr);
  if (!m->box) m->box = new_box();
  return oobb_set_from_bounds(m->box, lo, hi);
}

void trimesh_world_box(const float* box, YOrientation* o, float* out6) {
  float c[3] = {o->x, o->y, o->z};
  if (box[0] != 0.0f || box[1] != 0.0f || box[2] != 0.0f) {
    float w[3];
    orientation_to_world(o, &w[0], &w[1], &w[2], box[0], box[1], box[2]);
    for (int a = 0; a < 3; ++a) c[a] += w[a];
  }
  const float hx = box[3], hy = box[4], hz = box[5];
  // Four corners are enough: the other four are their negatives and give the same absolute values.
  // With half extents (2, 1, 0) turned 45 degrees about z, two corners reach 0.71 and 2.12 along
  // x, so the x extent is 2.12.
  const float corners[4][3] = {{hx, hy, hz}, {hx, -hy, hz}, {hx, hy, -hz}, {hx, -hy, -hz}};
  float e[3] = {0, 0, 0};
  for (const auto& k : corners) {
    float w[3];
    orientation_to_world(o, &w[0], &w[1], &w[2], k[0], k[1], k[2]);
    for (int a = 0; a < 3; ++a) {
      const float v = fabsf(w[a]);
      if (v > e[a]) e[a] = v;
    }
  }
  for (int a = 0; a < 3; ++a) {
    out6[a] = c[a] - e[a];
    out6[3 + a] = c[a] + e[a];
  }
}

// ---- Per-frame preparation ----

int32_t trimesh_prepare(trimesh* m, YEye* e, YOrientation* o) {
  const YMaterial* row = material_row(m->set.kind);
  if (!row) return 1;  // an undefined row builds and draws nothing
  const int32_t attr = row->attribute_flags;
  const bool lit = row->lit != 0;
  int32_t mask = 0;
  // Narrows the test to what this material depends on: bit 16 alone asks for position and
  // orientation, bit 32 alone for eye and orientation, and bit 4 for all three.
  if (attr & (4 | 32)) mask |= LIGHTCACHE_EYE;
  if (attr & (4 | 16)) mask |= LIGHTCACHE_POSITION;
  if (attr & (4 | 16 | 32)) mask |= LIGHTCACHE_ORIENTATION;
  lightcache_test(&m->lights, e, o, &mask);
  const bool built = m->vbuf.kind != VBUF_EMPTY;
  // A lit mesh can't leave here even when nothing moved, since the lights around it may have
  // changed.
  if (built && mask == 0 && !lit) {
    lightcache_update(&m->lights, e, o, mask);
    return 1;
  }

  int32_t dirty = 0;
  bool reflect, relight;
  if (!built) {
    build_buffer(m, row);
    // Only a fresh build marks every attribute. Later calls start from 0 and add just lit colour
    // bits, so texture pairs and unlit colours are written once.
    dirty = row->vertex_mask;
    reflect = (attr & 4) != 0;
    relight = lit;
  } else {
    relight = lit && (mask & 3);
    reflect = (attr & 4) && (mask & 7);
  }

  // Stays 0 for a lit mesh without any box, which is then sampled with no gathered lights.
  lightgather gather;
  gather.count = 0;
  if (lit) {
    const float* box = lighting_box(m);
    float wbox[6];
    if (box) trimesh_world_box(box, o, wbox);
    // Only a mesh with its own box can skip relighting; one using the gathered vertex bounds
    // relights on every call.
    if (!m->box) {
      relight = true;
    } else if (!relight) {
      int32_t n = 0;
      if (light_changed_in_box(wbox, m->light_stamp, &n)) {
        // No stored count can equal 255, so the next call relights once more. If that call finds
        // no change and 3 lights, it stores 3 and relights; after that a steady 3 leaves the
        // colours alone.
        m->light_count = 255;
        relight = true;
      } else {
        // 255 stays the change mark: a count that high would otherwise wrap and never settle.
        const uint8_t count = static_cast<uint8_t>(n > 254 ? 254 : n);
        if (count != m->light_count) {
          m->light_count = count;
          relight = true;
        }
      }
    }
    if (relight) {
      if (box) {
        light_gather_box(&gather, wbox);
        // Done after the world-space gather, because the sampling below passes untransformed mesh
        // positions and normals.
        light_gathered_to_local(&gather, o);
      }
      // Passes without a colour array take no lit colour.
      for (int p = 0; p < row->pass_count && p < MATERIAL_PASSES; ++p)
        if (has(row->pass_color[p])) dirty |= (7 << row->pass_color[p]) & row->vertex_mask;
    }
  }

  YVertexBuffer* b = &m->vbuf;
  const int passes = row->pass_count < MATERIAL_PASSES ? row->pass_count : MATERIAL_PASSES;
  const bool unlit_colours = !lit && has(row->color_slot) && (dirty & row->color_mask);
  const bool pairs = (has(row->coord1_slot) || has(row->coord2_slot)) &&
                     (dirty & (row->coord1_mask | row->coord2_mask));
  const float ex = e->o.x, ey = e->o.y, ez = e->o.z;
  const int32_t vertices = triangles(m) * 3;
  if (relight && vertices > 0) m->light_stamp = yframe_number;
  for (int32_t v = 0; v < vertices; ++v) {
    // Matches build_buffer's order: vertex 7 is corner 1 of triangle 2.
    const float* src = m->tris[v / 3].v[v % 3];
    if (reflect && has(row->reflect_slot)) {
      float w[3], n[3];
      orientation_to_world(o, &w[0], &w[1], &w[2], src[kPos], src[kPos + 1], src[kPos + 2]);
      orientation_to_world(o, &n[0], &n[1], &n[2], src[kNormal], src[kNormal + 1],
                           src[kNormal + 2]);
      float d[3] = {w[0] + o->x - ex, w[1] + o->y - ey, w[2] + o->z - ez};
      const float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // A vertex at the eye has no direction: it gets (0, 0).
      for (float& c : d) c = len > 0.0f ? c / len : 0.0f;
      const float nd = 2.0f * (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]);
      const float r[3] = {d[0] - nd * n[0], d[1] - nd * n[1], d[2] - nd * n[2]};
      // A non-unit normal can push |r.z| past 1.
      const float radicand = 1.0f - r[2] * r[2];
      // For a unit r this keeps s and t within -0.5 to 0.5. With r = (0.6, 0, 0.8) the radicand is
      // 0.36, k is 0.3 and (s, t) is (0.18, 0).
      const float k = 0.5f * sqrtf(radicand > 0.0f ? radicand : 0.0f);
      const float s = r[0] * k, t = r[1] * k;
      for (int p = 0; p < passes; ++p) {
        if (row->unit0_coords[p] == row->reflect_slot) vbuf_write_texcoord0(b, p, v, s, t);
        if (row->unit1_coords[p] == row->reflect_slot) vbuf_write_texcoord1(b, p, v, s, t);
      }
    }
    if (relight) {
      float lr, lg, lb;
      int32_t count = 0;
      light_sample_gathered(src + kPos, src + kNormal, &lr, &lg, &lb, &count, &gather);
      // Starts from the mesh's own colour, not the buffer's, so repeated relighting doesn't
      // accumulate.
      const float cr = src[kColour] * lr, cg = src[kColour + 1] * lg, cb = src[kColour + 2] * lb;
      for (int p = 0; p < passes; ++p) {
        const uint8_t c = row->pass_color[p];
        // A colour takes three consecutive bits from its slot: slot 3 gives 7 << 3 = 56, bits 3 to
        // 5. Nothing is written unless all three are dirty.
        if (has(c) && (dirty & (7 << c)) == (7 << c)) vbuf_write_colour(b, p, v, cr, cg, cb);
      }
    } else if (unlit_colours) {
      for (int p = 0; p < passes; ++p) {
        const uint8_t c = row->pass_color[p];
        if (has(c) && (dirty & (7 << c)) == (7 << c))
          vbuf_write_colour(b, p, v, src[kColour], src[kColour + 1], src[kColour + 2]);
      }
    }
    if (pairs) {
      // Each unit takes the pair its slot names, first or second.
      const float* first = src + kFirst;
      const float* second = src + kSecond;
      for (int p = 0; p < passes; ++p) {
        const uint8_t s0 = row->unit0_coords[p], s1 = row->unit1_coords[p];
        // The has() test matters because an absent unit slot would equal an absent coordinate
        // slot.
        if (has(s0) && s0 == row->coord1_slot) vbuf_write_texcoord0(b, p, v, first[0], first[1]);
        if (has(s0) && s0 == row->coord2_slot) vbuf_write_texcoord0(b, p, v, second[0], second[1]);
        if (has(s1) && s1 == row->coord1_slot) vbuf_write_texcoord1(b, p, v, first[0], first[1]);
        if (has(s1) && s1 == row->coord2_slot) vbuf_write_texcoord1(b, p, v, second[0], second[1]);
      }
    }
  }
  // Must follow the test above, which compares with the old values; mask now holds only the
  // changed parts.
  lightcache_update(&m->lights, e, o, mask);
  return 1;
}

void trimesh_leafwork(trimesh* m, YEye* e, graphworkstate* state, int32_t cull) {
  (void)cull;  // meshes are culled by the BOUNDS groups above them
  // Preparation comes first so that the queued mesh has a current buffer. Its result is 1 on every
  // path, so it is ignored.
  trimesh_prepare(m, e, &state->placement);
  draw_queue_trimesh(m, e, &state->placement, 0);
}
