// The rigid-body driver layer. ODE's dGeomID, dSpaceID and dBodyID are pointers to these,
// so engine headers need no <ode/ode.h>.
#pragma once

struct dxGeom;
struct dxSpace;
struct dxBody;

void odephys_geom_destroy(dxGeom* g);
void odephys_space_destroy(dxSpace* s);
void odephys_body_destroy(dxBody* b);
