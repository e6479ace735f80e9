// Drawing a 2D layer: clears, its own eye (orthographic or a fixed field of view), the graph
// walk and the queue flushes.
#include <cmath>

#include "eye.h"
#include "gl_draw.h"
#include "light.h"
#include "ycore.h"
#include "physicsworld.h"
#include "shadow.h"
#include "ygraphwork.h"
#include "ylayer.h"
#include "ylog.h"

int32_t reset_2d_layer(YLayer* l) {
  if (l->kind != LAYER_2D) {
    YLOG("yolt", YLOG_ERROR, "layer_2d", "tried to reset_2d_layer a layer of the wrong type.  skipping.");
    return 0;
  }
  l->flags = 0;
  l->clear_r = 1;
  l->clear_g = 1;
  l->clear_b = 0;
  l->root = nullptr;
  l->world = nullptr;
  l->left = 0;
  l->right = static_cast<float>(ywindow_width);
  l->top = static_cast<float>(ywindow_height);
  l->bottom = 0;
  return 1;
}

// At the origin, unrotated, looking along -z; depth keys along its axis (perspective flag 0).
void layer2d_setup_eye(YLayer* l, YEye* e) {
  eye_init(e);
  e->perspective = 0;
  const bool ortho = (l->flags & LAYER2D_ORTHO) != 0;
  eye_set_fov(e, ortho ? 0.0f : 2.0f * atanf(0.5f));
  if (!ortho)
    draw_setup_perspective(e);
  else if (l->flags & LAYER2D_WHOLE_WINDOW)
    draw_setup_ortho(e, 0, static_cast<float>(ywindow_width), static_cast<float>(ywindow_height), 0);
  else
    draw_setup_ortho(e, l->left, l->right, l->top, l->bottom);
}

void layer2d_draw(YLayer* l, float raw, float clamped, YPickState* pick) {
  (void)raw;
  YOrientation start;
  orientation_init(&start);
  const int32_t f = l->flags;
  draw_clear(f & LAYER2D_DEPTH_CLEAR, 0, f & LAYER2D_COLOUR_CLEAR, l->clear_r, l->clear_g,
             l->clear_b);
  YEye e;
  layer2d_setup_eye(l, &e);
  e.pick = pick;
  if (l->world)
    physicsworld_advance(&e, l->world, clamped);
  else
    physics_treewalk(&e, nullptr, l->root, clamped);
  do_graphwork(l->root, &e, &start);
  draw_flush(&e, 0);
  shadow_clear_casters();
  draw_flush(&e, 1);
  light_free_octree();
  if (l->world) physicsworld_run_steps(l->world, nullptr);
}
