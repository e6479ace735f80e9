// The octree of boxes: where single boxes land, how pruning collapses chains, and seeded trees
// checked node by node for bounds, placement and completeness.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "light_reference.h"
#include "octree.h"

namespace {

struct Box {
  double b[6];
};

YOctree* fresh(double lo = 0, double hi = 8) {
  YOctree* t = new YOctree;
  octree_init(t, lo, hi, lo, hi, lo, hi, 0);
  return t;
}

void insert(YOctree* t, const Box& x, void* item) {
  octree_insert(t, item, x.b[0], x.b[1], x.b[2], x.b[3], x.b[4], x.b[5]);
}

// The node holding an item and the slots leading to it.
const YOctree* find(const YOctree* n, void* item, std::vector<int>* path) {
  for (void* i : n->items)
    if (i == item) return n;
  for (int k = 0; k < 8; ++k) {
    if (!n->children[k]) continue;
    path->push_back(k);
    if (const YOctree* f = find(n->children[k].get(), item, path)) return f;
    path->pop_back();
  }
  return nullptr;
}

TEST(Octree, PlacementOfSingleBoxes) {
  int item = 0;
  struct Row {
    Box box;
    std::vector<int> path;
    int depth;
  };
  const Row rows[] = {
      {{{3, 5, 1, 2, 1, 2}}, {}, 0},        // crosses x = 4
      {{{1, 4, 1, 2, 1, 2}}, {0}, 1},       // max on the centre goes lower; crosses x = 2 there
      {{{4, 7, 5, 7, 1, 3}}, {6}, 1},       // min on the centre goes upper; crosses x = 6 there
      {{{8 - 1, 8, 1, 2, 1, 2}}, {}, 0},    // max on the cell maximum stays out
      {{{-0.1, 1, 1, 2, 1, 2}}, {}, 0},     // below the cell minimum
  };
  for (const Row& r : rows) {
    YOctree* t = fresh();
    insert(t, r.box, &item);
    std::vector<int> path;
    const YOctree* n = find(t, &item, &path);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(path, r.path) << r.box.b[0] << " " << r.box.b[1];
    EXPECT_EQ(n->depth, r.depth);
    octree_free(t);
  }
  // Outside the root cell: the root's bounds stay empty (inverted).
  YOctree* t = fresh();
  insert(t, rows[3].box, &item);
  EXPECT_EQ(t->tight[0], 8);
  EXPECT_EQ(t->tight[1], 0);
  octree_free(t);
}

TEST(Octree, TinyBoxesStopAtDepthEight) {
  YOctree* t = fresh();
  int items[3];
  const Box tiny{{7.9, 7.9001, 7.9, 7.9001, 7.9, 7.9001}};
  for (int& i : items) insert(t, tiny, &i);
  std::vector<int> path;
  const YOctree* n = find(t, &items[0], &path);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->depth, 8);
  EXPECT_EQ(path.size(), 8u);
  ASSERT_EQ(n->items.size(), 3u);
  EXPECT_EQ(n->items[2], &items[2]);
  for (const auto& c : n->children) EXPECT_FALSE(c);
  octree_free(t);
}

TEST(Octree, PruneCollapsesSingleChains) {
  int a, b;
  {  // a lone tiny box: the root becomes its depth-8 node
    YOctree* t = fresh();
    YOctree* root = t;
    insert(t, {{7.9, 7.9001, 7.9, 7.9001, 7.9, 7.9001}}, &a);
    octree_prune(t);
    EXPECT_EQ(t, root);
    EXPECT_EQ(t->depth, 8);
    EXPECT_DOUBLE_EQ(t->cell[1] - t->cell[0], 8.0 / 256);
    ASSERT_EQ(t->items.size(), 1u);
    EXPECT_EQ(t->items[0], &a);
    EXPECT_DOUBLE_EQ(t->tight[0], 7.9);
    octree_free(t);
  }
  {  // slots 0 and 7: both stay
    YOctree* t = fresh();
    insert(t, {{1, 1.5, 1, 1.5, 1, 1.5}}, &a);
    insert(t, {{6, 6.5, 6, 6.5, 6, 6.5}}, &b);
    octree_prune(t);
    EXPECT_EQ(t->depth, 0);
    EXPECT_TRUE(t->children[0] && t->children[7]);
    octree_free(t);
  }
  {  // a root item keeps the root
    YOctree* t = fresh();
    insert(t, {{3, 5, 1, 2, 1, 2}}, &a);
    insert(t, {{1, 1.5, 1, 1.5, 1, 1.5}}, &b);
    octree_prune(t);
    EXPECT_EQ(t->depth, 0);
    EXPECT_EQ(t->items.size(), 1u);
    EXPECT_TRUE(t->children[0]);
    octree_free(t);
  }
  {  // nothing: the root keeps its cell
    YOctree* t = fresh();
    octree_prune(t);
    EXPECT_EQ(t->depth, 0);
    EXPECT_EQ(t->cell[1], 8);
    EXPECT_TRUE(t->items.empty());
    octree_free(t);
  }
  octree_free(nullptr);
}

// Every node: bounds hold the boxes at or below; items inside the cell and either crossing the
// centre or at depth 8; children deeper than parents.
void check_node(const YOctree* n, bool is_root, const std::map<void*, Box>& boxes,
                std::vector<Box>* out) {
  std::vector<Box> here;
  std::vector<Box>* below = &here;
  for (void* item : n->items) {
    const Box& x = boxes.at(item);
    below->push_back(x);
    bool inside = true, crosses = false;
    for (int a = 0; a < 3; ++a) {
      const double m = (n->cell[2 * a] + n->cell[2 * a + 1]) * 0.5;
      inside = inside && x.b[2 * a] >= n->cell[2 * a] && x.b[2 * a + 1] <= n->cell[2 * a + 1];
      crosses = crosses || (x.b[2 * a] < m && x.b[2 * a + 1] > m);
    }
    if (!is_root) {
      EXPECT_TRUE(inside);
      EXPECT_TRUE(crosses || n->depth == 8) << n->depth;
    }
  }
  for (const auto& c : n->children) {
    if (!c) continue;
    EXPECT_GT(c->depth, n->depth);
    check_node(c.get(), false, boxes, below);
  }
  for (const Box& x : *below) {
    bool in_cell = true;
    for (int a = 0; a < 3; ++a)
      in_cell = in_cell && x.b[2 * a] >= n->cell[2 * a] && x.b[2 * a + 1] < n->cell[2 * a + 1];
    if (is_root && !in_cell) continue;  // an outside root item widens nothing
    for (int a = 0; a < 3; ++a) {
      EXPECT_LE(n->tight[2 * a], x.b[2 * a]);
      EXPECT_GE(n->tight[2 * a + 1], x.b[2 * a + 1]);
    }
  }
  out->insert(out->end(), here.begin(), here.end());
}

TEST(Octree, SeededTreesHoldEveryItemOnceInBounds) {
  std::mt19937 rng(20270105);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 2000);
    YOctree* t = fresh(-50, 50);
    std::vector<int> items(static_cast<size_t>(n));
    std::map<void*, Box> boxes;
    for (int i = 0; i < n; ++i) {
      Box x;
      for (int a = 0; a < 3; ++a) {
        const double size = std::exp(std::log(1e-4) + unit(rng) * (std::log(100.0) - std::log(1e-4)));
        const double lo = -50 + unit(rng) * 100;
        x.b[2 * a] = lo;
        x.b[2 * a + 1] = lo + size;
      }
      boxes[&items[static_cast<size_t>(i)]] = x;
      insert(t, x, &items[static_cast<size_t>(i)]);
    }
    octree_prune(t);
    std::vector<void*> seen = lightref::walk_order(t);
    ASSERT_EQ(seen.size(), static_cast<size_t>(n));
    std::map<void*, int> once;
    for (void* p : seen) ++once[p];
    for (const auto& kv : once) EXPECT_EQ(kv.second, 1);
    std::vector<Box> below;
    check_node(t, true, boxes, &below);
    octree_free(t);
  }
}

}  // namespace
