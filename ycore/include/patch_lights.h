// TEMPORARY until the lights branch lands: the lightcache and the light queries patches use.
#pragma once
#include <cstdint>

#include "ytrimesh.h"

struct YEye;
struct YOrientation;


enum : int32_t {
  LIGHTCACHE_POSITION = 1,
  LIGHTCACHE_ORIENTATION = 2,
  LIGHTCACHE_EYE = 4,
};

void lightcache_init(lightcache* c);
void lightcache_test(const lightcache* c, const YEye* e, YOrientation* o, int32_t* mask);
void lightcache_update(lightcache* c, const YEye* e, YOrientation* o, int32_t mask);
void light_sample_normal(const float* point, const float* normal, float* r, float* g, float* b,
                         int32_t* count);
int32_t light_changed_near(const float* point, uint32_t stamp, int32_t* count);
