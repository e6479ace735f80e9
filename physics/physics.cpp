// PHYSICS node payloads.
#include <cstdlib>

#include "physicsnode.h"

physicsnode* newPhysicsNode() {
  physicsnode* p = static_cast<physicsnode*>(calloc(1, sizeof(physicsnode)));
  // calloc leaves the other fields zero, so body starts null and physicsnode_payload_free skips it
  // until one is attached.
  if (p) p->history_reset = 1;
  return p;
}

void physicsnode_payload_free(physicsnode* p) {
  if (!p) return;
  makegraphGeomsetFree(&p->geoms);
  if (p->body) odephys_body_destroy(p->body);
  free(p);
}
