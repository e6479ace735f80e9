// The service bindings' objects as the host sees them.
#pragma once

// Frees the sounds, fonts and DNS lookups scripts made and never released; run right after the interpreter is
// closed, before the subsystems below it shut down.
void yservices_release_script_objects();
