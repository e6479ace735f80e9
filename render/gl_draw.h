// Draw queues and frame drawing: surfaces queue one item per material pass; the opaque and
// late queues are drawn sorted by state, the blended queue by depth, farthest first. Also the
// layer clears, the projection set-ups, the texture LOD bias and the end of the frame.
#pragma once
#include <cstdint>

#include "gl_view.h"
#include "yeye.h"
#include "yorientation.h"

struct fogstruct;
struct YMaterial;
struct YMaterialSet;
struct patchstruct;
struct trimesh;

enum : int32_t {
  DRAW_ITEM_FOG = 0,
  DRAW_ITEM_PATCH = 1,
  DRAW_ITEM_MESH = 2,
};

// Queue bits of draw_alloc_item.
enum : int32_t {
  DRAW_QUEUE_OPAQUE = 0,
  DRAW_QUEUE_BLENDED = 1,  // wins over DRAW_QUEUE_LATE
  DRAW_QUEUE_LATE = 2,
};

// One queued material pass with its pose and GL state. The pose carries forward z and up z
// too, so the modelview cache tells mirrored poses apart; the sorts do not read them.
struct YDrawItem {
  int32_t pass;
  float depth_key;  // blended queue: larger is drawn first
  YItemPose pose;
  int32_t tex0;  // unit 0 textured
  uint32_t tex0_name;  // GL name at queuing time: a sort key only
  int32_t env0;
  int32_t tex1;
  uint32_t tex1_name;
  int32_t env1;
  int32_t alpha_test;
  int32_t blend;
  int32_t depth_write;  // 1 on, 2 off, 0 leave
  int32_t kind;         // DRAW_ITEM_*
  void* object;
};

constexpr int32_t DRAW_OPAQUE_POOL = 400;
constexpr int32_t DRAW_SHARED_POOL = 1500;

void draw_init();
YDrawItem* draw_alloc_item(YEye* e, int32_t bits);
YDrawItem* draw_alloc_blended(YEye* e, int32_t bits);
void draw_flush_opaque(YEye* e);
void draw_flush(YEye* e, int32_t final_flush);
// qsort comparators: -1, 0, 1; a NaN sorts after every number.
int draw_compare_state(const void* a, const void* b);
int draw_compare_depth(const void* a, const void* b);

// Queues every pass of a material row for a surface. The depth key is computed when the row
// has a blended pass and `depth_key` is 0.0, from `ref` (a point in the pose's frame; none is
// the origin). A null row queues nothing.
void draw_queue_surface(int32_t kind, void* object, const YMaterial* row, const YMaterialSet* set,
                        const float* ref, YEye* e, YOrientation* pose, float depth_key);
void draw_queue_trimesh(trimesh* mesh, YEye* e, YOrientation* pose, float depth_key);
// One blended item for a fog volume with the caller's depth key as it is.
void draw_queue_fog(fogstruct* fog, YEye* e, YOrientation* pose, float depth_key);
// Reference point: control point 4.
void draw_queue_patch(patchstruct* patch, YEye* e, YOrientation* pose, float depth_key);

// Applies the item's pose and state and draws it; none forgets the pose cache.
void draw_execute_item(YEye* e, YDrawItem* item);

int32_t draw_clear(int32_t depth, int32_t stencil, int32_t colour, float r, float g, float b);
int32_t draw_setup_perspective(YEye* e);
int32_t draw_setup_ortho(YEye* e, float left, float right, float top, float bottom);
int32_t draw_set_lod_bias(YEye* e);
int32_t draw_end_frame();

// The buffer swap of draw_end_frame (SDL_GL_SwapBuffers by default; null restores it).
typedef void (*YSwapFunc)();
void draw_set_swap(YSwapFunc swap);

// Errors read since start-up; once it reaches DRAW_ERROR_LIMIT each frame reads at most one.
constexpr uint32_t DRAW_ERROR_LIMIT = 1000;
uint32_t draw_gl_error_count();

// Counts of the waiting queues (tests and benchmarks).
int32_t draw_opaque_count();
int32_t draw_blended_count();
int32_t draw_late_count();
const YDrawItem* draw_opaque_items();
// The shared pool: blended items from index 0 up, late items from the end down.
const YDrawItem* draw_shared_items();

// Test resets: empty queues, the error counter and the first-swap messages.
void draw_reset_for_tests();
