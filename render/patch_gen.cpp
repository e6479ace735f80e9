// Patch tessellation: a region of a patch becomes strips whose four edges are split into
// exactly their levels' segment counts (so neighbours agreeing on a level share their edge
// vertices), or a flat fan through the control points; stale channels are re-evaluated from
// the control vertices.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <initializer_list>

#include "patch.h"

namespace {

// The previous row, for the strips joining it to the next one.
struct RowJoin {
  // Vertices in that row, one more than its segments; first is the index of its first vertex in
  // the buffer.
  int32_t count = 0;
  int32_t first = 0;
};

// Mode 0 only records the first row, 1 joins and records, and 2 joins the last row without
// recording it. A join is one strip of 2 m indices, m being the longer row's count, that pairs
// each vertex of the longer row with the nearest one of the shorter. A joined row needs at least
// two vertices, or den is 0 and quot no longer tracks the row; levels of at least 1 guarantee
// that.
void join_rows(YVertexBuffer* b, RowJoin* prev, int32_t count, int32_t mode, int32_t first) {
  if (mode != 0) {
    const bool new_longer = count > prev->count;
    const int32_t m = new_longer ? count : prev->count;
    const int32_t e = new_longer ? prev->count : count;
    const int32_t longer = new_longer ? first : prev->first;
    const int32_t shorter = new_longer ? prev->first : first;
    vbuf_begin_primitive(b, 0);
    // shorter + ((m - 1) / 2 + i (e - 1)) div (m - 1), stepped without dividing: e <= m, so
    // the quotient grows by at most one per step.
    const int32_t den = m - 1;
    // Starting at half of den rounds to the nearest vertex. With m = 5 and e = 3, den is 4 and the
    // shorter row's offsets come out as 0, 1, 1, 2, 2, so both rows start and end together. With
    // equal counts quot grows every step and the rows pair one to one.
    int32_t quot = 0, rem = den / 2;
    for (int32_t i = 0; i < m; ++i) {
      vbuf_push_index(b, static_cast<uint32_t>(shorter + quot));
      vbuf_push_index(b, static_cast<uint32_t>(longer + i));
      rem += e - 1;
      if (rem >= den) {
        rem -= den;
        ++quot;
      }
    }
  }
  if (mode != 2) {
    prev->count = count;
    prev->first = first;
  }
}

// How the grid is laid over the region. The first row has A segments and the last B; R is both the
// number of row steps and the segments of the edge where rows end, S the segments of the edge
// where they start. x runs along a row from xs by xw, y across the rows from ys by yw, and table
// reorders the nine control vertices to suit these axes.
struct Orientation {
  uint8_t table[9];
  int32_t A, B, R, S;
  float xs, xw, ys, yw;
};

// L0 lies on the edge s = s0, L1 on t = t0, L2 on t = t0 + tw and L3 on s = s0 + sw. The eight
// cases put the largest level in A, its opposite edge in B, and the larger of the other two in R.
// So A >= B and R >= S hold, which the row loop and the parameter buffer size rely on. Levels 2,
// 8, 4, 6 take the first case: A = 8, B = 4, R = 6, S = 2.
Orientation choose(float t0, float s0, float tw, float sw, int32_t L0, int32_t L1, int32_t L2,
                   int32_t L3) {
  auto make = [](std::initializer_list<uint8_t> t, int32_t A, int32_t B, int32_t R, int32_t S,
                 float xs, float xw, float ys, float yw) {
    Orientation o;
    int32_t i = 0;
    for (uint8_t v : t) o.table[i++] = v;
    o.A = A;
    o.B = B;
    o.R = R;
    o.S = S;
    o.xs = xs;
    o.xw = xw;
    o.ys = ys;
    o.yw = yw;
    return o;
  };
  if (L1 >= L2) {
    if (L3 >= L0) {
      if (L1 >= L3) return make({0, 1, 2, 3, 4, 5, 6, 7, 8}, L1, L2, L3, L0, s0, sw, t0, tw);
      // Here x is t and y is 1 - s, so the region s0 = 0, sw = 0.5 begins at y = 0.5. The negative
      // width walks each row from t0 + tw back to t0, which makes rows start on the L2 edge and
      // end on the L1 edge, as S and R demand. The table must be permuted to match, or the surface
      // would come out turned.
      return make({6, 3, 0, 7, 4, 1, 8, 5, 2}, L3, L0, L1, L2, t0 + tw, -tw, 1 - (s0 + sw), sw);
    }
    if (L0 <= L1)
      return make({6, 7, 8, 3, 4, 5, 0, 1, 2}, L1, L2, L0, L3, 1 - (s0 + sw), sw, t0, tw);
    return make({0, 3, 6, 1, 4, 7, 2, 5, 8}, L0, L3, L1, L2, t0 + tw, -tw, s0, sw);
  }
  if (L0 < L3) {
    if (L3 < L2)
      return make({2, 1, 0, 5, 4, 3, 8, 7, 6}, L2, L1, L3, L0, s0, sw, 1 - (t0 + tw), tw);
    return make({8, 5, 2, 7, 4, 1, 6, 3, 0}, L3, L0, L2, L1, 1 - t0, -tw, 1 - (s0 + sw), sw);
  }
  if (L0 < L2)
    return make({8, 7, 6, 5, 4, 3, 2, 1, 0}, L2, L1, L0, L3, 1 - (s0 + sw), sw, 1 - (t0 + tw),
                tw);
  return make({2, 5, 8, 1, 4, 7, 0, 3, 6}, L0, L3, L2, L1, 1 - t0, -tw, s0, sw);
}

inline bool levels_differ(const uint8_t* stored, int32_t l0, int32_t l1, int32_t l2, int32_t l3) {
  return stored[0] != l0 || stored[1] != l1 || stored[2] != l2 || stored[3] != l3;
}

// Each fan starts at the centre vertex 4. Slots 0 to 3 take one quarter each; slot 4 takes the
// whole outline and repeats vertex 3 to close it. The unused tail of a short row is zero, and
// kFanCount keeps it from being read.
const uint8_t kFanOrder[PATCH_SLOTS][10] = {
    {4, 3, 0, 1}, {4, 1, 2, 5}, {4, 7, 6, 3}, {4, 5, 8, 7}, {4, 3, 0, 1, 2, 5, 8, 7, 6, 3}};
const int32_t kFanCount[PATCH_SLOTS] = {4, 4, 4, 4, 10};

// A missing material or a pass count beyond the per-pass arrays counts as no passes, so the loops
// over passes do nothing.
inline int32_t pass_count(const YMaterial* row) {
  if (!row || row->pass_count > MATERIAL_PASSES) return 0;
  return row->pass_count;
}

// The arrays an update rewrites: each distinct slot once, whichever passes share it (the
// buffer's edit has begun with vbuf_set_vertex_count, so the arrays are written directly).
struct WritePlan {
  struct Target {
    float* dst;
    int32_t first;  // float of the control vertex
    int32_t width;
  };
  Target targets[VBUF_SLOTS];
  int32_t count = 0;
};

void plan_target(WritePlan* plan, YVertexBuffer* b, uint32_t mask, int32_t first, int32_t width) {
  if (first < 0 || first + width > PATCH_FLOATS) return;
  if (!(mask & (((1u << width) - 1u) << first))) return;
  if (!b->arrays[first] || b->slot_width[first] != width) return;
  // Two passes may share a channel; the first entry is enough, since evaluating it again would
  // write the same values.
  for (int32_t i = 0; i < plan->count; ++i)
    if (plan->targets[i].first == first) return;
  plan->targets[plan->count++] = {b->arrays[first], first, width};
}

// W consecutive floats of every vertex. c[f][i][j] is the coefficient of s^i t^j of float f.
template <int W>
void evaluate(float* dst, const float (*c)[3][3], const float (*par)[2], int32_t n) {
  // Horner's scheme in t for each power of s, then in s. The target is packed W floats to a
  // vertex, so float f of vertex j is at j * W + f.
  for (int32_t j = 0; j < n; ++j) {
    const float s = par[j][0], t = par[j][1];
    for (int f = 0; f < W; ++f) {
      const float(*a)[3] = c[f];
      const float c0 = a[0][0] + t * (a[0][1] + t * a[0][2]);
      const float c1 = a[1][0] + t * (a[1][1] + t * a[1][2]);
      const float c2 = a[2][0] + t * (a[2][1] + t * a[2][2]);
      dst[j * W + f] = c0 + s * (c1 + s * c2);
    }
  }
}

void plan_writes(WritePlan* plan, const YMaterial* row, uint32_t mask, YVertexBuffer* b) {
  const int32_t passes = pass_count(row);
  for (int32_t p = 0; p < passes; ++p) {
    if (row->pass_color[p] != MATERIAL_NONE) plan_target(plan, b, mask, row->pass_color[p], 3);
    if (row->unit0_texture[p] >= 0 && row->unit0_coords[p] != MATERIAL_NONE)
      plan_target(plan, b, mask, row->unit0_coords[p], 2);
    if (row->unit1_texture[p] >= 0 && row->unit1_coords[p] != MATERIAL_NONE)
      plan_target(plan, b, mask, row->unit1_coords[p], 2);
  }
  // Positions belong to no pass, so they are planned separately, from floats 0 to 2 of the control
  // vertex.
  if (b->position_slot == 0) plan_target(plan, b, mask, 0, 3);
}

}  // namespace

void patch_gen_tessellate(patchdata* d, int32_t slot, float t0, float s0, float tw, float sw,
                          int32_t l0, int32_t l1, int32_t l2, int32_t l3) {
  assert(l0 >= 1 && l0 <= 196 && l1 >= 1 && l1 <= 196 && l2 >= 1 && l2 <= 196 && l3 >= 1 &&
         l3 <= 196 && tw != 0.0f && sw != 0.0f);
  uint8_t* stored = d->mesh_levels[slot];
  // The asserted limit of 196 fits a byte, and 0 is never a legal level, which leaves it free to
  // mean "no mesh".
  stored[0] = static_cast<uint8_t>(l0);
  stored[1] = static_cast<uint8_t>(l1);
  stored[2] = static_cast<uint8_t>(l2);
  stored[3] = static_cast<uint8_t>(l3);
  const Orientation o = choose(t0, s0, tw, sw, l0, l1, l2, l3);
  for (int32_t k = 0; k < 9; ++k) d->table[slot][k] = o.table[k];

  // Two floats for each vertex, in bytes, as param_capacity is. No row is longer than the first,
  // so R + 1 rows of A + 1 vertices are enough: all levels 4 need 25 vertices, 200 bytes. The old
  // contents are freed rather than kept because the loop below rewrites them all.
  const size_t need = static_cast<size_t>(o.R + 1) * static_cast<size_t>(o.A + 1) * 8u;
  if (need > static_cast<size_t>(d->param_capacity[slot])) {
    free(d->params[slot]);
    d->params[slot] = static_cast<float(*)[2]>(malloc(need));
    d->param_capacity[slot] = d->params[slot] ? static_cast<int32_t>(need) : 0;
    if (!d->params[slot]) {
      d->vertex_count[slot] = 0;
      return;
    }
  }
  float(*par)[2] = d->params[slot];
  YVertexBuffer* b = &d->vbuf[slot];
  RowJoin prev;
  // a is the fractional segment count of the current row; u and v are the offsets in y at which
  // the row starts and ends.
  float a = static_cast<float>(o.A), u = 0.0f, v = 0.0f;
  const float step_a = static_cast<float>(o.B - o.A) / static_cast<float>(o.R);
  const float end_step = o.yw / static_cast<float>(o.R);
  const float start_step = o.yw / static_cast<float>(o.S);
  int32_t counter = 0;
  for (int32_t i = 0; i <= o.R; ++i) {
    // Rounding spreads the change from A to B over the rows: A = 8, B = 4, R = 6 gives 8, 7, 7, 6,
    // 5, 5, 4 segments.
    const int32_t n = static_cast<int32_t>(a + 0.5f);
    float x = o.xs, y = o.ys + u;
    const float dx = o.xw / static_cast<float>(n), dy = (v - u) / static_cast<float>(n);
    for (int32_t k = 0; k <= n; ++k) {
      par[counter + k][0] = x;
      par[counter + k][1] = y;
      x += dx;
      y += dy;
    }
    join_rows(b, &prev, n + 1, i == 0 ? 0 : (i == o.R ? 2 : 1), counter);
    counter += n + 1;
    v += end_step;
    // The row ends advance every time, but the starts move only when v is more than half a start
    // step ahead, so that edge gets S segments. With R = 6, S = 2 and yw = 1, u runs 0, 0, 0.5,
    // 0.5, 0.5, 1, 1. One step per row suffices because R >= S.
    if (v > u + 0.5f * start_step) u += start_step;
    a += step_a;
  }
  d->vertex_count[slot] = counter;
}

void patch_gen_update(patchstruct* p, patchdata* d, int32_t slot, uint32_t mask) {
  const uint8_t* table = d->table[slot];
  // Each masked float over the reordered grid as a polynomial in s and t: the row quadratics
  // R_r(t) = q_r0 + q_r1 t + q_r2 t^2, then R_0 + s (4 R_1 - 3 R_0 - R_2) + s^2 (2 R_0 + 2 R_2
  // - 4 R_1) gathered by powers of s.
  float q[PATCH_FLOATS][3][3];
  for (int32_t i = 0; i < PATCH_FLOATS; ++i) {
    if (!(mask & (1u << i))) continue;
    float r[3][3];
    for (int32_t row = 0; row < 3; ++row) {
      const float P0 = p->cv[table[3 * row]][i], P1 = p->cv[table[3 * row + 1]][i],
                  P2 = p->cv[table[3 * row + 2]][i];
      // The quadratic passes through P0 at 0, P1 at 0.5 and P2 at 1, so the surface goes through
      // its control vertices. Values 0, 1, 0 give 0 + 4t - 4t^2, which is 1 at t = 0.5.
      r[row][0] = P0;
      r[row][1] = 4.0f * P1 - 3.0f * P0 - P2;
      r[row][2] = 2.0f * P0 + 2.0f * P2 - 4.0f * P1;
    }
    for (int32_t k = 0; k < 3; ++k) {
      q[i][0][k] = r[0][k];
      q[i][1][k] = 4.0f * r[1][k] - 3.0f * r[0][k] - r[2][k];
      q[i][2][k] = 2.0f * r[0][k] + 2.0f * r[2][k] - 4.0f * r[1][k];
    }
  }
  const int32_t n = d->vertex_count[slot];
  YVertexBuffer* b = &d->vbuf[slot];
  vbuf_set_vertex_count(b, n);
  const float(*par)[2] = d->params[slot];
  // Without parameters, or if the buffer did not take the count, the arrays cannot be filled for n
  // vertices.
  if (!par || b->vertex_count != n) return;
  WritePlan plan;
  plan_writes(&plan, material_row(p->set.kind), mask, b);
  for (int32_t a = 0; a < plan.count; ++a) {
    const WritePlan::Target& tg = plan.targets[a];
    if (tg.width == 3)
      evaluate<3>(tg.dst, q + tg.first, par, n);
    else
      evaluate<2>(tg.dst, q + tg.first, par, n);
  }
}

void patch_gen_mesh(patchstruct* p, int32_t slot, float t0, float s0, float tw, float sw,
                    int32_t l0, int32_t l1, int32_t l2, int32_t l3) {
  if (slot < 0 || slot >= PATCH_SLOTS) return;
  patchdata* d = patchdata_get(p);
  if (!d) return;
  // Only the levels are compared, so a slot has to keep the same region and material layout while
  // its levels stay the same. Otherwise the indices and parameters are reused and just the dirty
  // channels are evaluated.
  if (levels_differ(d->mesh_levels[slot], l0, l1, l2, l3)) {
    YVertexBuffer* b = &d->vbuf[slot];
    // Room for every strip index at once (rows <= L, 2 (L + 1) indices per join); the trim
    // gives back what is unused.
    const int32_t top = std::max(std::max(l0, l1), std::max(l2, l3));
    // The buffer must be set up before tessellation, which pushes indices straight into it; the
    // vertex arrays are filled later, by patch_gen_update.
    vbuf_init(b, VBUF_INDEXED | VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 2 * (top + 1) * top);
    vbuf_layout_from_material(b, material_row(p->set.kind));
    patch_gen_tessellate(d, slot, t0, s0, tw, sw, l0, l1, l2, l3);
    vbuf_trim(b);
    patch_cache_resize(p);
  }
  patch_gen_update(p, d, slot, d->dirty[slot]);
  d->dirty[slot] = 0;
}

void patch_gen_flat(patchstruct* p, int32_t slot) {
  if (slot < 0 || slot >= PATCH_SLOTS) return;
  patchdata* d = patchdata_get(p);
  if (!d) return;
  const YMaterial* row = material_row(p->set.kind);
  const int32_t passes = pass_count(row);
  YVertexBuffer* b = &d->vbuf[slot];
  vbuf_init(b, VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 5);
  vbuf_layout_from_material(b, row);
  vbuf_begin_primitive(b, 2);
  for (int32_t i = 0; i < kFanCount[slot]; ++i) {
    const float* cv = p->cv[kFanOrder[slot][i]];
    for (int32_t ps = 0; ps < passes; ++ps) {
      const uint8_t c = row->pass_color[ps];
      if (c != MATERIAL_NONE && c + 3 <= PATCH_FLOATS)
        vbuf_set_colour(b, ps, cv[c], cv[c + 1], cv[c + 2]);
      const uint8_t a0 = row->unit0_coords[ps];
      if (row->unit0_texture[ps] >= 0 && a0 + 2 <= PATCH_FLOATS)
        vbuf_set_texcoord0(b, ps, cv[a0], cv[a0 + 1]);
      const uint8_t a1 = row->unit1_coords[ps];
      if (row->unit1_texture[ps] >= 0 && a1 + 2 <= PATCH_FLOATS)
        vbuf_set_texcoord1(b, ps, cv[a1], cv[a1 + 1]);
    }
    vbuf_push_vertex(b, cv[0], cv[1], cv[2]);
  }
  vbuf_trim(b);
  // Every vertex was just read from the control vertices, so nothing is stale.
  d->dirty[slot] = 0;
  // Level 0 matches no real level, so the next patch_gen_mesh on this slot rebuilds the strips
  // instead of updating the fan.
  for (uint8_t& l : d->mesh_levels[slot]) l = 0;
}
