// Pick shapes.
#include "pick.h"

void pickshape_init(YPickShape* s) { s->kind = PICKSHAPE_NONE; }
