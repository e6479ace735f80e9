// Fog volumes held by FOG leaves.
#pragma once

struct fogstruct;

void fog_free(fogstruct* f);
