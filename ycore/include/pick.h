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

struct YEye;
struct YOrientation;
struct YTrigger;
struct YPayloadField;
struct pickleaf;

// The data of "Proj", "Over", "PLay" and "PTop".
struct YPickPayload {
  float pointerx, pointery;  // window pixels, y from the bottom
  float pickobjx, pickobjy, pickobjz;  // the leaf's world position
  float radius;
  float projx, projy;  // window pixels
  float projz;         // eye-frame z: negative in front, larger is nearer
  float screen_radius;
  void* userdata;
};
extern const YPayloadField pick_payload_fields[];

// One layer pass's picking: the pointer, the lock of the layer being drawn and the best
// candidate so far (kind 0: none).
struct YPickState {
  float pointer_x, pointer_y;
  YPickPayload best;
  int32_t lock;
  YTrigger* source;
  int32_t kind;
  float priority;
};

void pick_begin(YPickState* s);
// The draw walk's PICK leaf work, at the leaf's traversal pose.
void pick_leaf_test(pickleaf* leaf, YEye* e, YOrientation* pose);
// "PLay" / "PTop" on the best candidate's source; 1 when fired.
int32_t pick_fire_layer(YPickState* s);
int32_t pick_fire_top(YPickState* s);
// The leaf's event source for this frame (the physics walk writes it each frame); a source
// recorded in another frame counts as none.
void pickleaf_set_source(pickleaf* leaf, YTrigger* source);
YTrigger* pickleaf_source(const pickleaf* leaf);
