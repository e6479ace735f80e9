// The rigid-body driver. Not available yet: nothing can make a geom, space or body, so these
// are never reached.
#include "odephys.h"

#include "ylog.h"

void odephys_geom_destroy(dxGeom*) {
  YLOG("odephys", YLOG_UNREACHABLE, "ode", "odephys_geom_destroy: the physics driver is not available");
}
void odephys_space_destroy(dxSpace*) {
  YLOG("odephys", YLOG_UNREACHABLE, "ode", "odephys_space_destroy: the physics driver is not available");
}
void odephys_body_destroy(dxBody*) {
  YLOG("odephys", YLOG_UNREACHABLE, "ode", "odephys_body_destroy: the physics driver is not available");
}
