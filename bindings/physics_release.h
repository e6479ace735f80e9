// The physics bindings' part of shutdown: geoms still in their boxes and probe sets scripts
// never destroyed, freed before the physics driver stops.
#pragma once

void physics_bindings_release();
