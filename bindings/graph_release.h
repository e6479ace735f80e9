// The graph bindings' part of the host shutdown (no Lua needed to call it).
#pragma once
#include <cstdint>

// After the interpreter has closed: releases the references scripts still hold, then frees the
// records scripts made and never handed to a leaf (lights, patches, volumes, pick shapes).
void graph_bindings_release();
