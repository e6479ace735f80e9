// Vertex buffers: the geometry of one drawable surface as up to 13 per-vertex float arrays
// shared by up to 5 layers (one per material pass), a primitive list and an optional index
// list. Drawn as client arrays; a buffer drawn unchanged often enough is promoted to GL buffer
// objects (or display lists where those are missing), and any vertex edit demotes it.
//
// Slots are float indices into the 13-float vertex of a material row: slot 0 is the position
// (3 floats), a colour slot holds 3 floats, a coordinate slot 2. An array is shared by every
// layer naming its slot and is allocated once.
//
// The record owns malloc'd arrays and GL names: never copy it by assignment or memcpy. Records
// that embed one (meshes, patch tessellations) copy it with vbuf_copy.
#pragma once
#include <cstdint>

struct YMaterial;

constexpr int VBUF_SLOTS = 13;
constexpr int VBUF_LAYERS = 5;

enum : int32_t {
  VBUF_EMPTY = 0,
  VBUF_CLIENT = 1,   // client arrays
  VBUF_LISTS = 2,    // one display list per layer
  VBUF_BUFFERS = 3,  // one buffer object per slot in use, plus the index list's
};

enum : int32_t {
  VBUF_INDEXED = 1,
  VBUF_KEEP_CLIENT = 4,  // promoted buffers keep their client arrays
  VBUF_PROMOTABLE = 8,
};

// Layer mask bits.
enum : int32_t {
  VBUF_MASK_POSITION = 1,
  VBUF_MASK_SET0 = 2,
  VBUF_MASK_SET1 = 4,
  VBUF_MASK_COLOUR = 8,
};

// kind 0 strip, 1 list, 2 fan (any other value draws as a list). first: an index-list entry
// for an indexed buffer, else a vertex number.
struct YPrimitive {
  int32_t kind;
  int32_t count;
  int32_t first;
};

struct YVertexBuffer {
  int32_t kind;  // VBUF_EMPTY .. VBUF_BUFFERS: which GL names below are live

  // Client arrays (kept while promoted when VBUF_KEEP_CLIENT is set).
  uint32_t* indices;
  float* arrays[VBUF_SLOTS];
  int32_t position_slot;  // one for the buffer; -1 none
  int32_t set0_slot[VBUF_LAYERS];
  int32_t set1_slot[VBUF_LAYERS];
  int32_t colour_slot[VBUF_LAYERS];
  int32_t mask[VBUF_LAYERS];  // VBUF_MASK_*
  YPrimitive* prims;
  int32_t prim_count;
  int32_t vertex_count;
  int32_t index_count;
  int32_t index_capacity;
  int32_t vertex_capacity;
  int32_t prim_capacity;
  uint8_t slot_width[VBUF_SLOTS];  // floats per vertex of each array; 0 slot not in use

  // GL names: live for VBUF_LISTS (lists) and VBUF_BUFFERS (bufs, index_buf); 0 none.
  uint32_t lists[VBUF_LAYERS];
  uint32_t bufs[VBUF_SLOTS];
  uint32_t index_buf;

  uint8_t draw_counter;  // unchanged layer-0 draws, saturating at 255
  int32_t flags;         // VBUF_INDEXED | VBUF_KEEP_CLIENT | VBUF_PROMOTABLE
  int32_t layer_count;   // highest layer declared + 1
};

// Draws of layer 0 after which a buffer of more than VBUF_PROMOTE_VERTICES vertices is
// promoted at its next draw.
constexpr int32_t VBUF_PROMOTE_DRAWS = 7;
constexpr int32_t VBUF_PROMOTE_VERTICES = 80;

// For a record that never held anything: kind empty, nothing freed.
void vbuf_clear(YVertexBuffer* b);
// Frees what the buffer holds, then an empty client-array buffer with these flags; an indexed
// buffer gets room for the initial index capacity (at least 3).
void vbuf_init(YVertexBuffer* b, int32_t flags, int32_t index_capacity);
// Declares a layer (0..4): negative slots or slots of 13 and above are none. Returns layer + 1,
// or 0 for a layer outside 0..4.
int32_t vbuf_add_layer(YVertexBuffer* b, int32_t layer, int32_t position_slot,
                       int32_t set0_slot, int32_t set1_slot, int32_t colour_slot);
// One layer per pass of the row; a null row (an undefined material) declares none.
void vbuf_layout_from_material(YVertexBuffer* b, const YMaterial* row);
void vbuf_begin_primitive(YVertexBuffer* b, int32_t kind);

// Attributes of the pending vertex. A layer without that array, or no pending vertex: ignored.
void vbuf_set_colour(YVertexBuffer* b, int32_t layer, float r, float g, float bl);
void vbuf_set_texcoord0(YVertexBuffer* b, int32_t layer, float s, float t);
void vbuf_set_texcoord1(YVertexBuffer* b, int32_t layer, float s, float t);
// Completes the pending vertex; its attributes carry over to the next one. Ignored when no
// pending vertex exists (after vbuf_trim).
void vbuf_push_vertex(YVertexBuffer* b, float x, float y, float z);
// Indexed buffers only: appends to the current primitive.
void vbuf_push_index(YVertexBuffer* b, uint32_t vertex);
// Capacities become the counts.
void vbuf_trim(YVertexBuffer* b);

// Edits: each demotes a promoted buffer and restarts the draw count. Writes to a missing
// array or past the vertex count are ignored.
void vbuf_set_vertex_count(YVertexBuffer* b, int32_t count);
void vbuf_write_position(YVertexBuffer* b, int32_t vertex, float x, float y, float z);
void vbuf_write_colour(YVertexBuffer* b, int32_t layer, int32_t vertex, float r, float g,
                       float bl);
void vbuf_write_texcoord0(YVertexBuffer* b, int32_t layer, int32_t vertex, float s, float t);
void vbuf_write_texcoord1(YVertexBuffer* b, int32_t layer, int32_t vertex, float s, float t);

// Promotion test, the draw of one layer, the draw count.
void vbuf_draw(YVertexBuffer* b, int32_t layer);
// Deep copy into a record that holds nothing; always client arrays with no GL names, the
// source's draw counter and flags.
void vbuf_copy(YVertexBuffer* dst, const YVertexBuffer* src);
// Releases arrays and GL objects; kind empty, flags 0.
void vbuf_free(YVertexBuffer* b);
