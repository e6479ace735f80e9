// The nine layer records, their accessors and the per-frame layer pass.
#include "ylayer.h"

#include <cstring>

#include "graphnode.h"
#include "pick.h"
#include "postprocess.h"
#include "ycore.h"
#include "ytrigger.h"

namespace {

// Static storage, so a record's address never changes. A layer holds one reference on its root,
// taken and dropped in set_root.
YLayer g_layers[LAYER_COUNT];

YLayer* at(int32_t index) {
  // Valid indices run from 0 to LAYER_COUNT - 1; -1 and LAYER_COUNT both give null, which the
  // setters turn into 0.
  if (index < 0 || index >= LAYER_COUNT) return nullptr;
  return &g_layers[index];
}

// The new root's reference is taken before the old one is released, so setting the root a
// layer already holds keeps it alive.
int32_t set_root(int32_t index, graphnode* root) {
  YLayer* l = at(index);
  if (!l) return 0;
  graphnodeAddRef(root);
  graphnode* old = l->root;
  l->root = root;
  graphnodeUnref(old);
  return 1;
}

// Runs `set` on the layer's record; 0 for an index out of range.
template <typename F>
int32_t update(int32_t index, F set) {
  YLayer* l = at(index);
  if (!l) return 0;
  set(l);
  return 1;
}

// A member of the layer's record; zero for an index out of range.
template <typename T>
T read(int32_t index, T YLayer::*member) {
  // A zero or null result is therefore ambiguous: the index may be bad, or the field may really
  // hold zero.
  const YLayer* l = at(index);
  return l ? l->*member : T{};
}

void fire(const char* name, int32_t index) {
  // With no trigger the event is dropped and the frame carries on.
  YTrigger* t = ycore_app_trigger();
  if (!t) return;
  // A copy, so a listener cannot reach the loop index.
  const int32_t payload = index;
  trigger_fire_bare(t, name, payload);
}

}  // namespace

void layers_init() {
  for (YLayer& l : g_layers) {
    // Overwrites root pointers without releasing them, so held graphs have to go through
    // layers_release first.
    memset(&l, 0, sizeof l);
    l.pickable = 1;
  }
}

void layers_release() {
  postprocess_release();
  for (int32_t i = 0; i < LAYER_COUNT; ++i) {
    const int32_t kind = g_layers[i].kind;
    // The kind stays, but without a root layers_frame skips the layer.
    if (kind == LAYER_3D || kind == LAYER_2D) set_root(i, nullptr);
  }
}

YLayer* layer_get(int32_t index) { return at(index); }

int32_t layer_set_kind(int32_t index, int32_t kind) {
  YLayer* l = at(index);
  if (!l) return 0;
  const bool valid = kind >= LAYER_NONE && kind <= LAYER_POSTPROCESS;
  // Stored before the resets below, which refuse a record whose kind does not match. An invalid
  // kind still takes effect as LAYER_NONE and loses its root, although the call returns 0.
  l->kind = valid ? kind : LAYER_NONE;
  // Has to come before the resets: they null the root without releasing it, which would leak the
  // reference.
  if (l->root) set_root(index, nullptr);
  if (!valid) return 0;
  switch (kind) {
    case LAYER_3D: reset_3d_layer(l); break;
    case LAYER_2D: reset_2d_layer(l); break;
    case LAYER_POSTPROCESS:
      l->flags = 0;
      postprocess_init(&l->settings);
      break;
    default: break;
  }
  return 1;
}

int32_t layers_frame(float raw, float clamped) {
  // One pick state is shared by all layers of the frame, so pick_fire_top runs only after the last
  // of them.
  YPickState pick;
  pick_begin(&pick);
  pick.pointer_x = ypointer_x;
  pick.pointer_y = ypointer_y;
  for (int32_t i = 0; i < LAYER_COUNT; ++i) {
    fire("LaSt", i);
    // Re-read: listeners may change any layer, this one included.
    YLayer* l = &g_layers[i];
    const bool graph_kind = l->kind == LAYER_3D || l->kind == LAYER_2D;
    // A 2D or 3D layer needs a root; a postprocess layer has none and needs an eye instead,
    // checked below. A skipped layer still fires both its events.
    if (l->kind != LAYER_NONE && l->enabled && !(graph_kind && !l->root)) {
      pick.lock = l->pick_lock;
      // A null pick state makes the layer draw without taking part in picking.
      YPickState* p = l->pickable ? &pick : nullptr;
      if (l->kind == LAYER_3D)
        layer3d_draw(l, raw, clamped, p);
      else if (l->kind == LAYER_2D)
        layer2d_draw(l, raw, clamped, p);
      else if (l->kind == LAYER_POSTPROCESS && l->eye)
        layerpp_draw(l->eye, &l->settings, raw, clamped);
    }
    pick_fire_layer(&pick);
    fire("LaEn", i);
  }
  pick_fire_top(&pick);
  graphnodeDestroyPending();
  return 1;
}

void layerpp_draw(YEye* e, YPostProcess* settings, float raw, float clamped) {
  (void)clamped;
  // Takes raw, whereas the 2D and 3D draws ignore it and pass clamped to physics.
  postprocess_draw(e, settings, raw);
}

int32_t layer_enable(int32_t index, int32_t on) {
  // Stored as given: enabling with 5 makes layer_is_enabled return 5, not 1.
  return update(index, [=](YLayer* l) { l->enabled = on; });
}

int32_t layer_is_enabled(int32_t index) { return read(index, &YLayer::enabled); }

int32_t layer_kind(int32_t index) { return read(index, &YLayer::kind); }

// Set the kind first, since layer_set_kind drops the root even when the kind is unchanged.
int32_t layer3d_set_graph(int32_t index, graphnode* root) { return set_root(index, root); }
int32_t layer2d_set_graph(int32_t index, graphnode* root) { return set_root(index, root); }

// The pointer is borrowed: no reference is added for the caller.
graphnode* layer3d_graph(int32_t index) { return read(index, &YLayer::root); }
graphnode* layer2d_graph(int32_t index) { return layer3d_graph(index); }

int32_t layer3d_set_eye(int32_t index, YEye* e) {
  // No reference is taken, so the eye must outlive its use here; layer3d_draw also writes the pick
  // state into it.
  return update(index, [=](YLayer* l) { l->eye = e; });
}
YEye* layer3d_eye(int32_t index) { return read(index, &YLayer::eye); }
int32_t layerpp_set_eye(int32_t index, YEye* e) { return layer3d_set_eye(index, e); }
YEye* layerpp_eye(int32_t index) { return layer3d_eye(index); }

int32_t layer3d_set_world(int32_t index, physicsworld* w) {
  return update(index, [=](YLayer* l) { l->world = w; });
}
int32_t layer2d_set_world(int32_t index, physicsworld* w) { return layer3d_set_world(index, w); }
physicsworld* layer3d_world(int32_t index) { return read(index, &YLayer::world); }
physicsworld* layer2d_world(int32_t index) { return layer3d_world(index); }

int32_t layer3d_set_flags(int32_t index, int32_t flags) {
  // Replaces the whole mask, so pass every wanted flag together.
  return update(index, [=](YLayer* l) { l->flags = flags; });
}
int32_t layer3d_flags(int32_t index) { return read(index, &YLayer::flags); }
int32_t layer2d_set_flags(int32_t index, int32_t flags) { return layer3d_set_flags(index, flags); }
int32_t layer2d_flags(int32_t index) { return layer3d_flags(index); }

int32_t layer3d_set_clear_colour(int32_t index, float r, float g, float b) {
  return update(index, [=](YLayer* l) {
    l->clear_r = r;
    l->clear_g = g;
    l->clear_b = b;
  });
}
int32_t layer2d_set_clear_colour(int32_t index, float r, float g, float b) {
  return layer3d_set_clear_colour(index, r, g, b);
}

// These edges matter only with LAYER2D_ORTHO set and LAYER2D_WHOLE_WINDOW clear; otherwise
// layer2d_setup_eye ignores them.
int32_t layer2d_set_scale(int32_t index, float left, float right, float top, float bottom) {
  return update(index, [=](YLayer* l) {
    l->left = left;
    l->right = right;
    l->top = top;
    l->bottom = bottom;
  });
}

int32_t layerpp_set_flags(int32_t index, int32_t flags) {
  return update(index, [=](YLayer* l) {
    // Kept twice: this copy answers layerpp_flags, the one in settings goes to the postprocess
    // code.
    l->flags = flags;
    postprocess_set_flags(&l->settings, flags);
  });
}
int32_t layerpp_flags(int32_t index) { return layer3d_flags(index); }

int32_t layerpp_set_exposure(int32_t index, float r, float g, float b) {
  // Call after layer_set_kind, which runs postprocess_init on these same settings.
  return update(index, [=](YLayer* l) { postprocess_set_exposure(&l->settings, r, g, b); });
}

int32_t layerpp_set_glowsize(int32_t index, float size) {
  return update(index, [=](YLayer* l) { postprocess_set_glowsize(&l->settings, size); });
}
