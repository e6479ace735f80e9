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

// Placement composition shared by the draw walk and the light walk. A placement holding any
// rotation turns offsets into world axes; a node's rotation turns about the parent's axes
// (R_parent * R_node: undo the parent's angles, apply the node's, re-apply the parent's).
constexpr uint32_t GRAPHWORK_ROTATED =
    YORIENT_VECTOR_MODE | YORIENT_ROLL_USED | YORIENT_PITCH_USED | YORIENT_HEAD_USED;
void graphwork_add_offset(YOrientation* o, float x, float y, float z);
void graphwork_rotate(YOrientation* o, float roll, float pitch, float head);

// The occlusion test of a visual, expensive BOUNDS node with a sphere: 1 when hidden (render/).
struct boundsnode;
int32_t occlusion_test_bounds(YEye* e, YOrientation* pose, const boundsnode* b);

void do_graphwork(graphnode* root, YEye* e, const YOrientation* start);
void do_leafwork(graphnode* leaf, graphworkstate* state);

// Test seam: when set, every leaf dispatch calls it first with the leaf, the eye, the state
// and the cull flag. None in the engine.
typedef void (*YLeafObserver)(graphnode* leaf, YEye* e, graphworkstate* state, int32_t cull);
extern YLeafObserver graphwork_leaf_observer;
