// A loose octree of axis-aligned boxes with opaque items. Cells halve at their centres; an item
// rests at the deepest node whose cell holds its box without the box crossing a centre plane
// (depth 8 at most), and every node keeps the tight bounds of the boxes stored at or below it.
// Boxes are laid out xmin, xmax, ymin, ymax, zmin, zmax. The tree owns its nodes, not the items.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct YOctree {
  std::unique_ptr<YOctree> children[8];  // slot 4 * x upper + 2 * y upper + z upper
  std::vector<void*> items;              // insertion order
  int32_t depth = 0;
  double cell[6] = {};
  double tight[6] = {};  // starts inverted: each minimum the cell's maximum and back
};

constexpr int32_t OCTREE_MAX_DEPTH = 8;

// A new root (or any node) in its starting state.
void octree_init(YOctree* n, double xmin, double xmax, double ymin, double ymax, double zmin,
                 double zmax, int32_t depth);
void octree_insert(YOctree* root, void* item, double xmin, double xmax, double ymin, double ymax,
                   double zmin, double zmax);
// Once after the last insert: a node without items of its own and a single child takes over
// that child's record, so chains collapse up to the root (which keeps its address).
void octree_prune(YOctree* n);
// Frees a node made with new, with its subtrees; none is ignored.
void octree_free(YOctree* n);
