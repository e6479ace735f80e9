// Geom boxes: how a geom reaches scripts before a PHYSICS node takes it. Registered while
// alive, so a consumed or stale box is refused.
#pragma once

struct dxGeom;

struct YGeomBox {
  dxGeom* geom;
};

// A new registered box; none when out of memory.
YGeomBox* geombox_new(dxGeom* geom);
// Unregisters and frees the box; returns its geom.
dxGeom* geombox_take(YGeomBox* box);
