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

// The placement compositions shared by the walks. A placement holds a rotation when it is in
// vector mode or has used any angle; offsets are then turned into world axes.
inline bool graphwork_holds_rotation(const YOrientation* o) {
  return (o->flags & (YORIENT_VECTOR_MODE | YORIENT_ROLL_USED | YORIENT_PITCH_USED |
                      YORIENT_HEAD_USED)) != 0;
}
void graphwork_add_offset(YOrientation* o, float x, float y, float z);
// Applies a node's rotation about the parent's axes: R_parent * R_node.
void graphwork_apply_rotate(YOrientation* o, float roll, float pitch, float head);

void do_graphwork(graphnode* root, YEye* e, const YOrientation* start);
void do_leafwork(graphnode* leaf, graphworkstate* state);

// Test seam: when set, every leaf dispatch calls it first with the leaf, the eye, the state
// and the cull flag. None in the engine.
typedef void (*YLeafObserver)(graphnode* leaf, YEye* e, graphworkstate* state, int32_t cull);
extern YLeafObserver graphwork_leaf_observer;
