// Octree of boxes: insertion, pruning and freeing. The queries belong to the tree's users.
#include "octree.h"

#include <utility>

namespace {

// Inverting the bounds lets the first box replace both sides without a special case. A cell from 0
// to 10 starts with minimum 10 and maximum 0, and a box from 2 to 3 turns that into 2 and 3.
void set_empty_bounds(YOctree* n) {
  for (int a = 0; a < 3; ++a) {
    n->tight[2 * a] = n->cell[2 * a + 1];
    n->tight[2 * a + 1] = n->cell[2 * a];
  }
}

void insert_from(YOctree* n, void* item, const double box[6]) {
  for (;;) {
    double m[3];
    bool crosses = false;
    int slot = 0;
    for (int a = 0; a < 3; ++a) {
      const double lo = box[2 * a], hi = box[2 * a + 1];
      m[a] = (n->cell[2 * a] + n->cell[2 * a + 1]) * 0.5;
      // The bounds grow before the node decides whether to keep the item, so nodes passed on the
      // way down cover it too.
      if (lo < n->tight[2 * a]) n->tight[2 * a] = lo;
      if (hi > n->tight[2 * a + 1]) n->tight[2 * a + 1] = hi;
      // Both comparisons are strict, so a box that merely touches the centre plane still descends.
      // With the centre at 5, a box 3 to 5 goes to the lower half and 5 to 7 to the upper.
      if (lo < m[a] && hi > m[a]) crosses = true;
      if (hi > m[a]) slot |= 4 >> a;
    }
    if (crosses || n->depth > OCTREE_MAX_DEPTH - 1) {
      n->items.push_back(item);
      return;
    }
    std::unique_ptr<YOctree>& child = n->children[slot];
    if (!child) {
      double c[6];
      for (int a = 0; a < 3; ++a) {
        const bool upper = (slot & (4 >> a)) != 0;
        c[2 * a] = upper ? m[a] : n->cell[2 * a];
        c[2 * a + 1] = upper ? n->cell[2 * a + 1] : m[a];
      }
      child = std::make_unique<YOctree>();
      octree_init(child.get(), c[0], c[1], c[2], c[3], c[4], c[5], n->depth + 1);
    }
    n = child.get();
  }
}

}  // namespace

void octree_init(YOctree* n, double xmin, double xmax, double ymin, double ymax, double zmin,
                 double zmax, int32_t depth) {
  for (auto& c : n->children) c.reset();
  n->items.clear();
  n->depth = depth;
  const double cell[6] = {xmin, xmax, ymin, ymax, zmin, zmax};
  for (int i = 0; i < 6; ++i) n->cell[i] = cell[i];
  set_empty_bounds(n);
}

void octree_insert(YOctree* root, void* item, double xmin, double xmax, double ymin, double ymax,
                   double zmin, double zmax) {
  const double box[6] = {xmin, xmax, ymin, ymax, zmin, zmax};
  bool inside = true;
  for (int a = 0; a < 3; ++a)
    inside = inside && box[2 * a] >= root->cell[2 * a] && box[2 * a + 1] < root->cell[2 * a + 1];
  if (inside)
    insert_from(root, item, box);
  else
    root->items.push_back(item);
}

// Children are pruned before the node counts them, so a chain of any length has already shrunk to
// one link when its top is examined.
void octree_prune(YOctree* n) {
  int live = 0, last = -1;
  for (int k = 0; k < 8; ++k) {
    if (!n->children[k]) continue;
    octree_prune(n->children[k].get());
    ++live;
    last = k;
  }
  if (!n->items.empty() || live != 1) return;
  // Detach first: moving the child's record over the node would otherwise destroy the source.
  std::unique_ptr<YOctree> c = std::move(n->children[last]);
  *n = std::move(*c);
}

void octree_free(YOctree* n) {
  if (!n) return;
  for (auto& c : n->children) {
    if (!c) continue;
    // Releasing the pointer hands the child to the recursive call, which deletes it; the array
    // entry is then null when the node itself goes.
    octree_free(c.release());
  }
  std::vector<void*>().swap(n->items);
  delete n;
}
