// Patch groups held by PATCHGROUP leaves.
#pragma once

struct patchgroup;

void patchgroup_free(patchgroup* g);
