// The graph draw walk: carries a placement down a layer's graph, culls subtrees by their
// BOUNDS nodes and hands each drawable leaf to its leaf work.
#pragma once
#include <cstdint>

#include "yeye.h"
#include "yorientation.h"

struct graphnode;

struct graphworkstate {
  YOrientation placement;  // first member: leaf works read the state's orientation
  YViewVolume view;        // the eye's view volume at the start of the walk
  YEye* eye;
  int32_t cull;   // 1 while subtrees are still tested against the view
  int32_t depth;  // group levels and generator results entered, from 1
};

// Past this depth a subtree (or a generator's result) is skipped, logged once per run.
constexpr int32_t GRAPHWORK_MAX_DEPTH = 256;

void do_graphwork(graphnode* root, YEye* e, const YOrientation* start);
void do_leafwork(graphnode* leaf, graphworkstate* state);

// Test seam: when set, every leaf dispatch calls it first with the leaf, the eye, the state
// and the cull flag. None in the engine.
typedef void (*YLeafObserver)(graphnode* leaf, YEye* e, graphworkstate* state, int32_t cull);
extern YLeafObserver graphwork_leaf_observer;
