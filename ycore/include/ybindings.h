// The script bindings' part of the host shutdown: the objects scripts made and never released.
// Each runs after the interpreter has closed (no Lua needed to call them).
#pragma once

// Releases the node references scripts still hold, then frees the records scripts made and
// never handed to a leaf (lights, patches, volumes, pick shapes).
void graph_bindings_release();
// Frees the sounds, fonts and DNS lookups scripts never released, before text, network and
// audio shut down.
void yservices_release_script_objects();
// Frees geoms still in their boxes and probe sets scripts never destroyed, before the physics
// driver stops.
void physics_bindings_release();
