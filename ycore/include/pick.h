// Pick shapes: what a PICK leaf tests against the pointer.
#pragma once
#include <cstdint>

enum : int32_t {
  PICKSHAPE_NONE = 0,
  PICKSHAPE_SPHERE = 1,
};

struct YPickShape {
  int32_t kind;  // PICKSHAPE_NONE or PICKSHAPE_SPHERE
  float radius;
};

// Kind 0 (the radius is left as it is).
void pickshape_init(YPickShape* s);
