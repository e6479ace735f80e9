// Point-light records and their setters.
#include "light.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "../graph/bvol_ops.h"
#include "graphnode.h"
#include "octree.h"
#include "physicsnode.h"
#include "ycore.h"
#include "ygraphwork.h"
#include "yhandles.h"
#include "ylog.h"

static_assert(sizeof(lightstruct) == 52, "thirteen 32-bit fields");

namespace {

// Keeps point-light records whose setters compare the new value with the stored one, write and
// stamp the current frame number only on a difference, and return 1 for a change and 0 for none.
// The range is derived from the power in store_power.
inline void stamp(lightstruct* l) { l->stamp = yframe_number; }

// Stores the power with its range; no stamp.
void store_power(lightstruct* l, float power) {
  l->power = power;
  // Power 1 gives range2 = 0.975 * 40 = 39 and a range of about 6.245. At 0.025 or below the range
  // is 0, which also keeps sqrtf off negative input.
  l->range2 = power > 0.025f ? (power - 0.025f) * 40.0f : 0.0f;
  l->range = sqrtf(l->range2);
}

}  // namespace

lightstruct* lightAlloc() {
  lightstruct* l = static_cast<lightstruct*>(calloc(1, sizeof(lightstruct)));
  yhandle_register(l, YHANDLE_LIGHT);
  return l;
}

void light_set_defaults(lightstruct* l) {
  light_set_colour(l, 1.0f, 1.0f, 1.0f);
  if (l->power != 1.0f) store_power(l, 1.0f);
  if (l->position[0] != 0.0f || l->position[1] != 0.0f || l->position[2] != 0.0f)
    l->position[0] = l->position[1] = l->position[2] = 0.0f;
  const float pi2 = 9.869604f;
  l->last_world[0] = l->last_world[1] = l->last_world[2] = pi2;
  stamp(l);
}

void light_free(lightstruct* l) {
  yhandle_unregister(l);
  free(l);
}

void light_copy(lightstruct* dst, const lightstruct* src) { memcpy(dst, src, sizeof *dst); }

int32_t light_set_colour(lightstruct* l, float r, float g, float b) {
  float c[3] = {r, g, b};
  // The sum is tested, so (1, -1, 0) turns white just as black does.
  if (fabsf((r + g + b) * 0.33333334f) <= 0.0001f) {
    c[0] = c[1] = c[2] = 1.0f;
  } else if (r == g && g == b) {
    if (r >= 0.0f) c[0] = c[1] = c[2] = 1.0f;
  } else if (r >= 0.0f && g >= 0.0f && b >= 0.0f) {
    // (0.5, 0.25, 0) becomes (1, 0.5, 0).
    const float m = fmaxf(r, fmaxf(g, b));
    c[0] = r / m;
    c[1] = g / m;
    c[2] = b / m;
  }
  if (c[0] == l->colour[0] && c[1] == l->colour[1] && c[2] == l->colour[2]) return 0;
  memcpy(l->colour, c, sizeof c);
  stamp(l);
  return 1;
}

int32_t light_set_power(lightstruct* l, float power) {
  if (power == l->power) return 0;
  store_power(l, power);
  stamp(l);
  return 1;
}

int32_t light_set_position(lightstruct* l, float x, float y, float z) {
  if (x == l->position[0] && y == l->position[1] && z == l->position[2]) return 0;
  l->position[0] = x;
  l->position[1] = y;
  l->position[2] = z;
  stamp(l);
  return 1;
}

// Inverts store_power: distance 10 gives power 2.525, hence range2 100 and range 10.
int32_t light_set_effective_distance(lightstruct* l, float distance) {
  return light_set_power(l, (distance * distance + 1.0f) * 0.025f);
}

// ---- Lights of one layer draw ----

namespace {

std::vector<lightrecord> g_records;  // capacity kept from layer to layer
double g_bounds[6];                  // xmin, xmax, ymin, ymax, zmin, zmax of the boxes
YOctree* g_octree = nullptr;

// The tree flattened for the queries: nodes in walk order (a node, then its subtrees 0 to 7),
// each with its tight bounds, its own records copied contiguously in stored order, and the
// index just past its subtree. Walking it gives the tree's order without pointer chasing.
struct FlatNode {
  double tight[6];
  int32_t first, last;  // its records in g_walk_records
  int32_t skip;         // the next node outside its subtree
};
std::vector<FlatNode> g_flat;
std::vector<lightrecord> g_walk_records;

void flatten(const YOctree* n) {
  const size_t at = g_flat.size();
  FlatNode f;
  memcpy(f.tight, n->tight, sizeof f.tight);
  f.first = static_cast<int32_t>(g_walk_records.size());
  for (void* item : n->items) g_walk_records.push_back(*static_cast<const lightrecord*>(item));
  f.last = static_cast<int32_t>(g_walk_records.size());
  f.skip = 0;
  g_flat.push_back(f);  // the subtrees follow; its skip is known after them
  for (const auto& c : n->children)
    if (c) flatten(c.get());
  g_flat[at].skip = static_cast<int32_t>(g_flat.size());
}

void reset_bounds() {
  for (int a = 0; a < 3; ++a) {
    g_bounds[2 * a] = 1e9;
    g_bounds[2 * a + 1] = -1e9;
  }
}

inline bool finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// One light at a point: counts it when in range and adds its value times its colour.
inline void add_light(const lightstruct* l, float lx, float ly, float lz, const float* p,
                      const float* n, float* r, float* g, float* b, int32_t* count) {
  const float dx = lx - p[0], dy = ly - p[1], dz = lz - p[2];
  const float d2 = dx * dx + dy * dy + dz * dz;
  if (!(d2 < l->range2)) return;
  ++*count;
  float v;
  if (n) {
    const float c = dx * n[0] + dy * n[1] + dz * n[2];
    v = (c * fabsf(c) / d2 + 0.4f) * l->power * 0.71428573f / (d2 + 1.0f);
  } else {
    v = l->power / (d2 + 1.0f);
  }
  if (v > 0.0001f) {
    *r += v * l->colour[0];
    *g += v * l->colour[1];
    *b += v * l->colour[2];
  }
}

inline bool in_range(const lightrecord* rec, const float* p) {
  const float dx = rec->world[0] - p[0], dy = rec->world[1] - p[1], dz = rec->world[2] - p[2];
  return dx * dx + dy * dy + dz * dz < rec->leaf->light->range2;
}

// Point strictly inside a node's tight bounds; box (min, max corners) strictly overlapping.
// Against a node's bounds, with the query already widened to double (exactly). The point
// test runs branch-free, which measured faster; the box test exits early.
inline bool holds_point(const double* t, const double* p) {
  return (t[0] < p[0]) & (p[0] < t[1]) & (t[2] < p[1]) & (p[1] < t[3]) & (t[4] < p[2]) &
         (p[2] < t[5]);
}
inline bool meets_box(const double* t, const double* q) {
  return t[0] < q[3] && q[0] < t[1] && t[2] < q[4] && q[1] < t[3] && t[4] < q[5] && q[2] < t[5];
}
// One branch per axis pair: most lights already fail on x.
inline bool box_meets(const lightrecord* rec, const float* q) {
  const float* b = rec->box;
  if (!((b[0] < q[3]) & (q[0] < b[1]))) return false;
  return (b[2] < q[4]) & (q[1] < b[3]) & (b[4] < q[5]) & (q[2] < b[5]);
}

// Walks the nodes a point (or box) enters in query order: a node's own lights, then its
// children 0 to 7, depth first. fn(record) returning false stops the walk.
template <class Enter, class Fn>
inline void walk(const Enter& enter, const Fn& fn) {
  const FlatNode* nodes = g_flat.data();
  const lightrecord* recs = g_walk_records.data();
  const int32_t count = static_cast<int32_t>(g_flat.size());
  for (int32_t i = 0; i < count;) {
    const FlatNode& f = nodes[i];
    if (!enter(f.tight)) {
      i = f.skip;
      continue;
    }
    for (int32_t j = f.first; j < f.last; ++j)
      if (!fn(&recs[j])) return;
    ++i;
  }
}

template <class Fn>
inline void walk_point(const float* p, const Fn& fn) {
  const double d[3] = {p[0], p[1], p[2]};
  walk([&d](const double* t) { return holds_point(t, d); }, fn);
}
template <class Fn>
inline void walk_box(const float* q, const Fn& fn) {
  const double d[6] = {q[0], q[1], q[2], q[3], q[4], q[5]};
  walk([&d](const double* t) { return meets_box(t, d); }, fn);
}

inline bool changed_since(const lightrecord* rec, uint32_t stamp) {
  return rec->leaf->light->stamp >= stamp;
}

// ---- The light walk: the placement rules of the physics walk, with no physics work ----

struct LightWalk {
  YEye* eye;
  int32_t depth;
};

void lw_visit(LightWalk* w, graphnode* n, YOrientation* placement);

bool lw_may_descend(const LightWalk* w) {
  if (w->depth < GRAPHWORK_MAX_DEPTH) return true;
  YLOG_ONCE("yolt", YLOG_ERROR, "light",
            "light_collect_graph: depth limit of %d reached; subtree skipped", GRAPHWORK_MAX_DEPTH);
  return false;
}

void lw_children(LightWalk* w, graphnode* n, YOrientation* placement) {
  if (!lw_may_descend(w)) return;
  // Siblings start from copies of this placement: derive its angles and trigonometry once
  // here rather than once in every copy (the same values either way).
  if (n->child_count > 1 && (placement->flags & YORIENT_TRIG_STALE))
    orientation_update_trig(placement);
  ++w->depth;
  for (int32_t i = 0; i < n->child_count; ++i) {
    graphnode* child = n->children[i];
    if (child) lw_visit(w, child, placement);
  }
  --w->depth;
}

void lw_visit(LightWalk* w, graphnode* n, YOrientation* placement) {
  switch (n->type) {
    case GRAPH_LIGHT:
      light_collect(w->eye, placement, n);
      return;
    case GRAPH_GENERATOR: {
      const generatorleaf* g = static_cast<const generatorleaf*>(n->payload);
      if (!g || !g->callback) return;
      graphnode* made = g->callback(g->data, 2, nullptr);
      if (!made || !lw_may_descend(w)) return;
      ++w->depth;
      lw_visit(w, made, placement);
      --w->depth;
      return;
    }
    case GRAPH_TRANSLATE: {
      YOrientation o = *placement;
      if (const translatenode* t = static_cast<const translatenode*>(n->payload))
        graphwork_add_offset(&o, t->x, t->y, t->z);
      return lw_children(w, n, &o);
    }
    case GRAPH_ROTATE: {
      YOrientation o = *placement;
      if (const rotatenode* r = static_cast<const rotatenode*>(n->payload))
        graphwork_rotate(&o, r->roll, r->pitch, r->heading);
      return lw_children(w, n, &o);
    }
    case GRAPH_PHYSICS: {
      // A static node: its children continue from the accumulated placement.
      YOrientation o = *placement;
      if (const physicsnode* p = static_cast<const physicsnode*>(n->payload))
        graphwork_add_offset(&o, p->child_offset[0], p->child_offset[1], p->child_offset[2]);
      return lw_children(w, n, &o);
    }
    case GRAPH_BOUNDS:
    case GRAPH_RESOURCE:
    case GRAPH_NOP: {
      YOrientation o = *placement;
      return lw_children(w, n, &o);
    }
    default:
      return;
  }
}

}  // namespace

void light_collect_begin() {
  light_free_octree();
  reset_bounds();
}

void light_collect(YEye* eye, YOrientation* placement, graphnode* node) {
  if (!node || node->type != GRAPH_LIGHT) {
    YLOG("yolt", YLOG_ERROR, "light", "tried to collect non-light leaf!");
    return;
  }
  lightleaf* leaf = static_cast<lightleaf*>(node->payload);
  if (!leaf || !leaf->light) return;
  lightstruct* l = leaf->light;
  // Non-finite ranges, colours or positions would poison the tree's cells and the colours.
  if (!(l->range >= 0.001f) || !std::isfinite(l->range) || !finite3(l->colour)) return;
  float w[3] = {placement->x, placement->y, placement->z};
  const float* p = l->position;
  if (p[0] != 0.0f || p[1] != 0.0f || p[2] != 0.0f) {
    float t[3];
    orientation_to_world(placement, &t[0], &t[1], &t[2], p[0], p[1], p[2]);
    w[0] += t[0];
    w[1] += t[1];
    w[2] += t[2];
  }
  if (!finite3(w)) return;
  const float range = l->range;
  if (eye && bvol_sphere_in_frustum(&eye->view, w[0], w[1], w[2], range) == BVOL_OUTSIDE) return;
  lightrecord rec;
  rec.leaf = leaf;
  for (int a = 0; a < 3; ++a) {
    rec.world[a] = w[a];
    rec.box[2 * a] = w[a] - range;
    rec.box[2 * a + 1] = w[a] + range;
    if (rec.box[2 * a] < g_bounds[2 * a]) g_bounds[2 * a] = rec.box[2 * a];
    if (rec.box[2 * a + 1] > g_bounds[2 * a + 1]) g_bounds[2 * a + 1] = rec.box[2 * a + 1];
  }
  g_records.push_back(rec);
  if (l->stamp != yframe_number &&
      (w[0] != l->last_world[0] || w[1] != l->last_world[1] || w[2] != l->last_world[2])) {
    memcpy(l->last_world, w, sizeof w);
    stamp(l);
  }
}

void light_build_octree() {
  if (g_octree) {
    octree_free(g_octree);
    g_octree = nullptr;
  }
  g_octree = new YOctree;
  const double* b = g_bounds;
  octree_init(g_octree, b[0] - 0.01, b[1] + 0.01, b[2] - 0.01, b[3] + 0.01, b[4] - 0.01,
              b[5] + 0.01, 0);
  for (lightrecord& r : g_records)
    octree_insert(g_octree, &r, r.box[0], r.box[1], r.box[2], r.box[3], r.box[4], r.box[5]);
  octree_prune(g_octree);
  g_flat.clear();
  g_walk_records.clear();
  flatten(g_octree);
}

void light_free_octree() {
  octree_free(g_octree);
  g_octree = nullptr;
  g_records.clear();
  g_flat.clear();
  g_walk_records.clear();
}

void light_collect_graph(YEye* eye, graphnode* root) {
  light_collect_begin();
  if (root) {
    LightWalk w{eye, 1};
    YOrientation start;
    orientation_init(&start);
    lw_visit(&w, root, &start);
  }
  light_build_octree();
}

// Sums into locals (kept in registers through the walk), stored once at the end.
static inline void sample_tree(const float* point, const float* normal, float* r, float* g, float* b,
                        int32_t* count) {
  float sr = 0, sg = 0, sb = 0;
  int32_t n = *count;
  walk_point(point, [&](const lightrecord* rec) {
    add_light(rec->leaf->light, rec->world[0], rec->world[1], rec->world[2], point, normal, &sr,
              &sg, &sb, &n);
    return true;
  });
  *r = sr;
  *g = sg;
  *b = sb;
  *count = n;
}

void light_sample(const float* point, float* r, float* g, float* b, int32_t* count) {
  *count = 0;
  sample_tree(point, nullptr, r, g, b, count);
}

void light_sample_normal(const float* point, const float* normal, float* r, float* g, float* b,
                         int32_t* count) {
  sample_tree(point, normal, r, g, b, count);
}

void light_sample_gathered(const float* point, const float* normal, float* r, float* g, float* b,
                           int32_t* count, const lightgather* gather) {
  float sr = 0, sg = 0, sb = 0;
  int32_t n = *count;
  for (int32_t i = 0; i < gather->count; ++i) {
    const auto& e = gather->entries[i];
    add_light(e.leaf->light, e.x, e.y, e.z, point, normal, &sr, &sg, &sb, &n);
  }
  *r = sr;
  *g = sg;
  *b = sb;
  *count = n;
}

int32_t light_centroid(float x, float y, float z, float* ox, float* oy, float* oz) {
  *ox = *oy = *oz = 0.0f;
  if (!g_octree) {
    YLOG_UNCOUNTED("yolt", YLOG_ERROR, "light", "\nl_octree is NULL.\n");
    return 0;
  }
  const float p[3] = {x, y, z};
  float sx = 0, sy = 0, sz = 0, total = 0;
  walk_point(p, [&](const lightrecord* rec) {
    const float dx = rec->world[0] - x, dy = rec->world[1] - y, dz = rec->world[2] - z;
    const float wgt = rec->leaf->light->power / (dx * dx + dy * dy + dz * dz + 1.0f);
    sx += wgt * rec->world[0];
    sy += wgt * rec->world[1];
    sz += wgt * rec->world[2];
    total += wgt;
    return true;
  });
  if (!(total > 0.0f)) return 0;
  *ox = sx / total;
  *oy = sy / total;
  *oz = sz / total;
  return 1;
}

namespace {

// 1 at the first light the walk meets (among those passing `meets`) stamped at or after
// `stamp`; *count holds the lights met before it.
template <class Walk, class Meets>
int32_t first_changed(const Walk& walk_with, const Meets& meets, uint32_t stamp, int32_t* count) {
  int32_t n = 0, changed = 0;
  walk_with([&](const lightrecord* rec) {
    if (!meets(rec)) return true;
    if (changed_since(rec, stamp)) {
      changed = 1;
      return false;
    }
    ++n;
    return true;
  });
  *count = n;
  return changed;
}

}  // namespace

int32_t light_changed_near(const float* point, uint32_t stamp, int32_t* count) {
  return first_changed([point](const auto& fn) { walk_point(point, fn); },
                       [point](const lightrecord* rec) { return in_range(rec, point); }, stamp,
                       count);
}

int32_t light_changed_in_box(const float* box, uint32_t stamp, int32_t* count) {
  return first_changed([box](const auto& fn) { walk_box(box, fn); },
                       [box](const lightrecord* rec) { return box_meets(rec, box); }, stamp,
                       count);
}

void light_gather_box(lightgather* gather, const float* box) {
  gather->count = 0;
  walk_box(box, [&](const lightrecord* rec) {
    if (!box_meets(rec, box)) return true;
    auto& e = gather->entries[gather->count++];
    e.leaf = rec->leaf;
    e.x = rec->world[0];
    e.y = rec->world[1];
    e.z = rec->world[2];
    return gather->count < LIGHT_GATHER_MAX;
  });
}

void light_gathered_to_local(lightgather* gather, YOrientation* o) {
  for (int32_t i = 0; i < gather->count; ++i) {
    auto& e = gather->entries[i];
    orientation_to_local(o, &e.x, &e.y, &e.z, e.x - o->x, e.y - o->y, e.z - o->z);
  }
}

int32_t light_list_count() { return static_cast<int32_t>(g_records.size()); }
const lightrecord* light_list_record(int32_t i) {
  return i >= 0 && i < light_list_count() ? &g_records[static_cast<size_t>(i)] : nullptr;
}
const YOctree* light_octree() { return g_octree; }
