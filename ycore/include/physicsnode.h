// Payload of PHYSICS nodes and the geom set shared with probe sets.
#pragma once
#include <cstdint>

#include "odephys.h"

enum : int32_t {
  GEOMSET_EMPTY = 0,
  GEOMSET_SINGLE = 1,
  GEOMSET_SIMPLE = 2,  // geoms in a simple sub-space
  GEOMSET_HASH = 3,    // geoms in a hash sub-space
};

struct geomset {
  int32_t count;
  dxGeom** geoms;  // exactly count long (malloc), none when empty
  int32_t kind;    // GEOMSET_*
  dxSpace* space;  // the sub-space of kinds 2 and 3
};

struct physicsnode {
  float out_pos[3];
  float out_roll, out_heading, out_pitch;
  // Per channel oldest, previous, newest: position x, y, z; up x, up y; forward x, forward y;
  // up z; forward z.
  float history[9][3];
  int32_t history_reset;  // refill the history at the next walk of an awake body
  int32_t skip_sync;      // the next walk does not push the body by a graph pose change
  int32_t history_stamp;
  float last_graph_pos[3];
  float last_graph_roll, last_graph_heading, last_graph_pitch;
  float child_offset[3];
  dxSpace* parent_space;
  dxBody* body;  // none for a static node
  geomset geoms;
};

// Zero-filled, with only the history-reset flag set; none when out of memory.
physicsnode* newPhysicsNode();
// Destroys the geoms (and sub-space), the body, then frees the payload.
void physicsnode_payload_free(physicsnode* p);

void makegraphGeomsetInit(geomset* s);
void makegraphGeomsetFree(geomset* s);
