// Pick shapes, the pick leaf test of the draw walk and the per-pass best candidate.
#include "pick.h"

#include <cmath>
#include <cstddef>

#include "graphnode.h"
#include "ycore.h"
#include "yeye.h"
#include "ypayload.h"
#include "ytrigger.h"

#define PICK_ROW(name, field, type) \
  {name, type, static_cast<int32_t>(offsetof(YPickPayload, field)), nullptr, 0, YPC_NONE, 0}

const YPayloadField pick_payload_fields[] = {
    PICK_ROW("pointerx", pointerx, YPT_FLOAT), PICK_ROW("pointery", pointery, YPT_FLOAT),
    PICK_ROW("pickobjx", pickobjx, YPT_FLOAT), PICK_ROW("pickobjy", pickobjy, YPT_FLOAT),
    PICK_ROW("pickobjz", pickobjz, YPT_FLOAT), PICK_ROW("projx", projx, YPT_FLOAT),
    PICK_ROW("projy", projy, YPT_FLOAT),       PICK_ROW("projz", projz, YPT_FLOAT),
    PICK_ROW("userdata", userdata, YPT_POINTER), YPAYLOAD_END,
};

#undef PICK_ROW

namespace {

void fire(YTrigger* t, const char* name, YPickPayload* data) {
  // The payload lives on the stack and points at the caller's data, so both are valid only during
  // the call.
  YPayload payload = {data, pick_payload_fields};
  trigger_fire(t, name, &payload);
}

}  // namespace

void pickshape_init(YPickShape* s) { s->kind = PICKSHAPE_NONE; }

void pickleaf_set_source(pickleaf* leaf, YTrigger* source) {
  leaf->source = source;
  // The frame stamp makes the source expire by itself: in any later frame pickleaf_source returns
  // null until it is set again.
  leaf->source_frame = yframe_number;
}

YTrigger* pickleaf_source(const pickleaf* leaf) {
  return leaf->source_frame == yframe_number ? leaf->source : nullptr;
}

void pick_begin(YPickState* s) {
  s->pointer_x = -1;
  s->pointer_y = -1;
  s->best = YPickPayload{};
  s->lock = 0;
  s->source = nullptr;
  s->kind = 0;
  s->priority = 0;
}

// Projects the leaf's sphere to a circle on the screen, tells its source, and keeps it as best
// candidate if the pointer is inside and it beats the current one.
void pick_leaf_test(pickleaf* leaf, YEye* e, YOrientation* pose) {
  if (!leaf || !e || !pose) return;
  YPickState* s = e->pick;
  if (!s || leaf->shape.kind != PICKSHAPE_SPHERE) return;
  float x, y, z;
  orientation_to_local(&e->o, &x, &y, &z, pose->x - e->o.x, pose->y - e->o.y, pose->z - e->o.z);
  // The eye looks down negative z, so this drops centres behind the eye or almost at it.
  if (z > -0.001f) return;
  // An orthographic eye (tangent 0) projects nothing: the scale would divide by zero.
  const float span = -z * e->tangent;
  if (!(span > 0)) return;
  const float W = static_cast<float>(ywindow_width), H = static_cast<float>(ywindow_height);
  // Converts eye units at this depth to a fraction of the window height. With z = -10, tangent 0.5
  // and H = 600, span is 5 and k is 0.1, so a radius of 1 covers 60 pixels.
  const float k = 1.0f / (span * 2.0f);
  YPickPayload p;
  p.pointerx = s->pointer_x;
  p.pointery = s->pointer_y;
  p.pickobjx = pose->x;
  p.pickobjy = pose->y;
  p.pickobjz = pose->z;
  p.radius = leaf->shape.radius;
  p.projx = W * 0.5f + x * H * k;
  p.projy = H * 0.5f + y * H * k;
  p.projz = z;
  p.screen_radius = H * leaf->shape.radius * k;
  p.userdata = leaf->user;
  if (!std::isfinite(p.projx + p.projy + p.screen_radius)) return;  // any of them not finite
  YTrigger* source = pickleaf_source(leaf);
  // Sent wherever the pointer is; "Over" follows only inside the circle and with no lock.
  if (source) fire(source, "Proj", &p);
  const float dx = p.projx - s->pointer_x, dy = p.projy - s->pointer_y;
  if (dx * dx + dy * dy > p.screen_radius * p.screen_radius || s->lock != 0) return;
  if (source) fire(source, "Over", &p);
  // Higher priority wins, then the larger z, which is the nearer one as z is negative. On a full
  // tie the earlier leaf stays.
  if (s->kind != 0 &&
      !(leaf->priority > s->priority || (leaf->priority == s->priority && z > s->best.projz)))
    return;
  s->best = p;
  // This can be null: a leaf without a current source still displaces others, and the two fire
  // functions then return 0.
  s->source = source;
  s->kind = leaf->shape.kind;
  s->priority = leaf->priority;
}

int32_t pick_fire_layer(YPickState* s) {
  if (!s || !s->source) return 0;
  fire(s->source, "PLay", &s->best);
  return 1;
}

int32_t pick_fire_top(YPickState* s) {
  if (!s || !s->source) return 0;
  fire(s->source, "PTop", &s->best);
  return 1;
}
