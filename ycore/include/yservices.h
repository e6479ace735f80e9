// The service bindings' objects as the host sees them.
#pragma once

// Frees the sounds scripts created and never destroyed; run right after the interpreter is
// closed, before the subsystems below it shut down.
void yservices_release_script_objects();
