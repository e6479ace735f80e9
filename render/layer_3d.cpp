// Drawing a 3D layer: clears, perspective, the graph walk and the queue flushes.
#include "gl_draw.h"
#include "light.h"
#include "ygraphwork.h"
#include "physicsworld.h"
#include "shadow.h"
#include "shadow_draw.h"
#include "ylayer.h"
#include "ylog.h"

int32_t reset_3d_layer(YLayer* l) {
  if (l->kind != LAYER_3D) {
    YLOG("yolt", YLOG_ERROR, "layer_3d", "tried to reset_3d_layer a layer of the wrong type.  skipping.");
    return 0;
  }
  l->flags = 0;
  l->clear_r = 1;
  l->clear_g = 0;
  l->clear_b = 1;
  l->eye = nullptr;
  l->root = nullptr;
  l->world = nullptr;
  return 1;
}

// A layer without an eye is not drawn; one without a physics world draws without physics.
void layer3d_draw(YLayer* l, float raw, float clamped, YPickState* pick) {
  (void)raw;
  YEye* e = l->eye;
  if (!e) return;
  YOrientation start;
  orientation_init(&start);
  const int32_t f = l->flags;
  draw_clear(f & LAYER3D_DEPTH_CLEAR, f & LAYER3D_SHADOWS, f & LAYER3D_COLOUR_CLEAR, l->clear_r,
             l->clear_g, l->clear_b);
  draw_setup_perspective(e);
  e->pick = pick;
  if (l->world)
    physicsworld_advance(e, l->world, clamped);
  else
    physics_treewalk(e, nullptr, l->root, clamped);
  do_graphwork(l->root, e, &start);
  draw_flush(e, 0);
  if (f & LAYER3D_SHADOWS) shadow_draw(e);
  shadow_clear_casters();
  draw_flush(e, 1);
  light_free_octree();
  if (l->world) physicsworld_run_steps(l->world, nullptr);
}
