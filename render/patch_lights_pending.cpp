// TEMPORARY until the lights branch lands.
#include "patch_lights.h"

#include "yeye.h"
#include "yorientation.h"

namespace {
constexpr float kEmpty = 43210.0f;
// False when either side is NaN, so a NaN never counts as a change.
bool differ(float a, float b) { return a < b || a > b; }
}  // namespace

void lightcache_init(lightcache* c) {
  c->x = c->y = c->z = kEmpty;
  c->fx = c->fy = kEmpty;
  c->ux = c->uy = kEmpty;
  c->eye_stamp = -1;
}

// Narrows the mask to the requested parts that changed since the last lightcache_update: 1
// position, 2 direction vectors, 4 the eye's position stamp. The vectors are brought up to date
// before they are compared, since they may lag behind the orientation.
void lightcache_test(const lightcache* c, const YEye* e, YOrientation* o, int32_t* mask) {
  int32_t m = 0;
  if ((*mask & 4) && e->pos_changes != c->eye_stamp) m |= 4;
  if ((*mask & 1) && (differ(o->x, c->x) || differ(o->y, c->y) || differ(o->z, c->z))) m |= 1;
  if (*mask & 2) {
    if (orientation_needs_vectors(o)) orientation_update_vectors(o);
    if (differ(o->fx, c->fx) || differ(o->fy, c->fy) ||
        differ(o->ux, c->ux) || differ(o->uy, c->uy))
      m |= 2;
  }
  *mask = m;
}

// Records just the masked parts; an unrecorded change is reported again by the next test.
void lightcache_update(lightcache* c, const YEye* e, YOrientation* o, int32_t mask) {
  if (mask & 4) c->eye_stamp = e->pos_changes;
  if (mask & 1) {
    c->x = o->x;
    c->y = o->y;
    c->z = o->z;
  }
  if (mask & 2) {
    if (orientation_needs_vectors(o)) orientation_update_vectors(o);
    c->fx = o->fx;
    c->fy = o->fy;
    c->ux = o->ux;
    c->uy = o->uy;
  }
}

void light_sample_normal(const float*, const float*, float* r, float* g, float* b, int32_t*) {
  *r = *g = *b = 0.0f;
}
int32_t light_changed_near(const float*, uint32_t, int32_t* count) {
  *count = 0;
  return 0;
}
