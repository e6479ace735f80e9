// The nine drawing layers and the per-frame layer pass. Layer numbers run 0..8 and every
// accessor refuses others: setters (and layer_set_kind) return 0 and write nothing, getters
// return 0 or none.
#pragma once
#include <cstdint>

struct YEye;
struct graphnode;
struct physicsworld;
struct YPickState;

constexpr int32_t LAYER_COUNT = 9;
constexpr int32_t LAYER_HIGHEST = 8;

enum : int32_t {
  LAYER_NONE = 0,
  LAYER_3D = 1,
  LAYER_2D = 2,
  LAYER_POSTPROCESS = 3,
};

// 3D flags.
enum : int32_t {
  LAYER3D_DEPTH_CLEAR = 1,
  LAYER3D_SHADOWS = 2,  // also clears the stencil buffer
  LAYER3D_COLOUR_CLEAR = 4,
};
// 2D flags.
enum : int32_t {
  LAYER2D_DEPTH_CLEAR = 1,
  LAYER2D_COLOUR_CLEAR = 2,
  LAYER2D_ORTHO = 4,
  LAYER2D_WHOLE_WINDOW = 8,  // with LAYER2D_ORTHO only
};
// Post-processing flags.
enum : int32_t {
  LAYERPP_GLOW = 1,
  LAYERPP_EXPOSURE = 2,
  LAYERPP_NOISE = 4,
  LAYERPP_CURSOR = 8,
};

// The settings a post-processing layer keeps.
struct YPostProcess {
  int32_t flags;
  float exposure_r, exposure_g, exposure_b;
  float tint_r, tint_g, tint_b;
  float glow_size;
};

// One layer. The members are named, so an accessor of one kind used on a layer of another
// reads or writes only its own member.
struct YLayer {
  int32_t kind;  // LAYER_*
  int32_t enabled;
  int32_t pickable;
  int32_t pick_lock;
  int32_t flags;
  float clear_r, clear_g, clear_b;
  YEye* eye;            // 3D and post-processing layers
  graphnode* root;      // 3D and 2D layers; the layer holds one reference
  physicsworld* world;  // 3D and 2D layers; not owned
  float left, right, top, bottom;  // 2D rectangle
  YPostProcess settings;
};

void layers_init();
// Releases the roots of 3D and 2D layers.
void layers_release();
// The record of a layer (none outside 0..8).
YLayer* layer_get(int32_t index);

// 0..3; another kind stores 0 and returns 0. A kind change releases the layer's root first.
int32_t layer_set_kind(int32_t index, int32_t kind);
int32_t reset_3d_layer(YLayer* l);
int32_t reset_2d_layer(YLayer* l);

// The pass: "LaSt" / draw / "LaEn" for each layer, then the pending node destruction.
// Times in seconds.
int32_t layers_frame(float raw, float clamped);
void layer3d_draw(YLayer* l, float raw, float clamped, YPickState* pick);
void layer2d_draw(YLayer* l, float raw, float clamped, YPickState* pick);
void layer2d_setup_eye(YLayer* l, YEye* e);
void layerpp_draw(YEye* e, YPostProcess* settings, float raw, float clamped);

int32_t layer_enable(int32_t index, int32_t on);
int32_t layer_is_enabled(int32_t index);
int32_t layer_kind(int32_t index);

int32_t layer3d_set_graph(int32_t index, graphnode* root);
int32_t layer2d_set_graph(int32_t index, graphnode* root);
graphnode* layer3d_graph(int32_t index);
graphnode* layer2d_graph(int32_t index);
int32_t layer3d_set_eye(int32_t index, YEye* e);
YEye* layer3d_eye(int32_t index);
int32_t layerpp_set_eye(int32_t index, YEye* e);
YEye* layerpp_eye(int32_t index);
int32_t layer3d_set_world(int32_t index, physicsworld* w);
int32_t layer2d_set_world(int32_t index, physicsworld* w);
physicsworld* layer3d_world(int32_t index);
physicsworld* layer2d_world(int32_t index);
int32_t layer3d_set_flags(int32_t index, int32_t flags);
int32_t layer3d_flags(int32_t index);
int32_t layer2d_set_flags(int32_t index, int32_t flags);
int32_t layer2d_flags(int32_t index);
int32_t layer3d_set_clear_colour(int32_t index, float r, float g, float b);
int32_t layer2d_set_clear_colour(int32_t index, float r, float g, float b);
int32_t layer2d_set_scale(int32_t index, float left, float right, float top, float bottom);
// Post-processing: the flags word (also stored in the settings), exposure and glow size.
int32_t layerpp_set_flags(int32_t index, int32_t flags);
int32_t layerpp_flags(int32_t index);
int32_t layerpp_set_exposure(int32_t index, float r, float g, float b);
int32_t layerpp_set_glowsize(int32_t index, float size);
