/*
 * Wraps a geom in a small heap record that is registered as a handle while it lives, and unwraps
 * it again.
 */
#include "geombox.h"

#include <cstdlib>

#include "yhandles.h"

YGeomBox* geombox_new(dxGeom* geom) {
  YGeomBox* b = static_cast<YGeomBox*>(malloc(sizeof(YGeomBox)));
  if (!b) return nullptr;
  b->geom = geom;
  yhandle_register(b, YHANDLE_GEOMBOX);
  return b;
}

dxGeom* geombox_take(YGeomBox* box) {
  if (!box) return nullptr;
  yhandle_unregister(box);
  dxGeom* g = box->geom;
  free(box);
  return g;
}
