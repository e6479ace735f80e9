// Vertex buffers: building, the three draw paths, promotion and demotion, copy and free.
#include "yvbuf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gl_init.h"
#include "gl_state.h"
#include "ygl.h"
#include "ymaterial.h"

namespace {

// Builds meshes as one float array per slot, with layers that each pick slots for colour and two
// texture coordinate sets while sharing one position slot. The usual order is vbuf_init, the
// layers, a primitive, then attributes followed by vbuf_push_vertex for each vertex. kind says
// which storage is drawn: client arrays, display lists or GL buffers. vbuf_draw promotes a
// promotable client buffer once it has been drawn often enough, and edits such as
// vbuf_write_position turn it back into client arrays.
bool valid_slot(int32_t s) { return s >= 0 && s < VBUF_SLOTS; }
// Gives all out-of-range slots the one value -1, so vbuf_add_layer only has to test the sign.
int32_t slot_or_none(int32_t s) { return valid_slot(s) ? s : -1; }

// A non-zero width is what marks a slot as declared; the array itself may be null after promotion.
bool slot_in_use(const YVertexBuffer* b, int32_t s) { return b->slot_width[s] != 0; }

// Resizes a float array to `vertices` entries of `width` floats, zero-filling the new tail.
// Zero entries frees it (realloc(p, 0) may or may not hand back storage).
float* resize_floats(float* p, int32_t old_vertices, int32_t vertices, int width) {
  if (vertices <= 0) {
    free(p);
    return nullptr;
  }
  const size_t n = static_cast<size_t>(vertices) * static_cast<size_t>(width);
  float* q = static_cast<float*>(realloc(p, n * sizeof(float)));
  // Running out of memory ends the program, so callers get null only when they ask for zero
  // vertices.
  if (!q) abort();
  const size_t old_n =
      old_vertices > 0 && p ? static_cast<size_t>(old_vertices) * static_cast<size_t>(width) : 0;
  if (n > old_n) memset(q + old_n, 0, (n - old_n) * sizeof(float));
  return q;
}

// Follows the same rules as resize_floats. Elements are moved by realloc and cleared by memset, so
// T must be a plain data type such as uint32_t or YPrimitive.
template <class T>
T* resize_list(T* p, int32_t old_count, int32_t count) {
  if (count <= 0) {
    free(p);
    return nullptr;
  }
  T* q = static_cast<T*>(realloc(p, static_cast<size_t>(count) * sizeof(T)));
  if (!q) abort();
  if (count > old_count)
    memset(static_cast<void*>(q + (old_count > 0 && p ? old_count : 0)), 0,
           static_cast<size_t>(count - (old_count > 0 && p ? old_count : 0)) * sizeof(T));
  return q;
}

// Every array in use to `capacity` vertices.
void resize_arrays(YVertexBuffer* b, int32_t capacity) {
  // Each resize zero-fills from the old capacity, so vertex_capacity may change only after the
  // loop.
  const int32_t old = b->vertex_capacity;
  for (int s = 0; s < VBUF_SLOTS; ++s)
    if (slot_in_use(b, s)) b->arrays[s] = resize_floats(b->arrays[s], old, capacity, b->slot_width[s]);
  b->vertex_capacity = capacity;
}

// The vertex, index and primitive counts are left alone; only storage and capacities go.
void free_client(YVertexBuffer* b) {
  free(b->indices);
  b->indices = nullptr;
  for (float*& a : b->arrays) {
    free(a);
    a = nullptr;
  }
  free(b->prims);
  b->prims = nullptr;
  b->index_capacity = b->vertex_capacity = b->prim_capacity = 0;
}

// Zero names are skipped, so this also cleans up after compile_lists stops partway.
void delete_lists(YVertexBuffer* b) {
  for (uint32_t& name : b->lists) {
    if (name) yglDeleteLists(name, 1);
    name = 0;
  }
}

void delete_one_buffer(uint32_t* name) {
  if (*name) yglDeleteBuffersARB(1, name);
  *name = 0;
}

// Position, each layer's colour, set 0 and set 1, then the index list; a shared slot's name is
// cleared once deleted, so it is deleted once.
void delete_buffers(YVertexBuffer* b) {
  if (valid_slot(b->position_slot)) delete_one_buffer(&b->bufs[b->position_slot]);
  for (int l = 0; l < b->layer_count; ++l) {
    if (valid_slot(b->colour_slot[l])) delete_one_buffer(&b->bufs[b->colour_slot[l]]);
    if (valid_slot(b->set0_slot[l])) delete_one_buffer(&b->bufs[b->set0_slot[l]]);
    if (valid_slot(b->set1_slot[l])) delete_one_buffer(&b->bufs[b->set1_slot[l]]);
  }
  delete_one_buffer(&b->index_buf);
  for (uint32_t& name : b->bufs) name = 0;
}

// Only drops the GL objects; nothing is read back from them. A buffer to be edited after promotion
// therefore needs VBUF_KEEP_CLIENT, or its arrays are already gone and the write functions find no
// entry to change.
void demote(YVertexBuffer* b) {
  if (b->kind == VBUF_LISTS)
    delete_lists(b);
  else if (b->kind == VBUF_BUFFERS)
    delete_buffers(b);
  else
    return;
  b->kind = VBUF_CLIENT;
}

GLenum gl_mode(int32_t kind) {
  if (kind == 0) return GL_TRIANGLE_STRIP;
  if (kind == 2) return GL_TRIANGLE_FAN;
  return GL_TRIANGLES;
}

// The layer's mask as drawn: set 1 needs multitexturing, and nothing draws without a position.
int32_t draw_mask(const YVertexBuffer* b, int32_t layer) {
  int32_t m = b->mask[layer];
  if (!gl_caps.multitexture) m &= ~VBUF_MASK_SET1;
  if (!(m & VBUF_MASK_POSITION) || !valid_slot(b->position_slot)) return 0;
  if ((m & VBUF_MASK_COLOUR) && !valid_slot(b->colour_slot[layer])) m &= ~VBUF_MASK_COLOUR;
  if ((m & VBUF_MASK_SET0) && !valid_slot(b->set0_slot[layer])) m &= ~VBUF_MASK_SET0;
  if ((m & VBUF_MASK_SET1) && !valid_slot(b->set1_slot[layer])) m &= ~VBUF_MASK_SET1;
  return m;
}

// Bit 0 stands for set 0 and bit 1 for set 1, the form yEnableTexCoordArrays takes here.
int32_t coord_bits(int32_t m) {
  return ((m & VBUF_MASK_SET0) ? 1 : 0) | ((m & VBUF_MASK_SET1) ? 2 : 0);
}

// The path for drivers flagged with broken vertex arrays. It looks up each index itself and skips
// indices and vertices that lie out of range.
void draw_immediate(const YVertexBuffer* b, int32_t layer, int32_t m) {
  const float* pos = b->arrays[b->position_slot];
  const float* col = (m & VBUF_MASK_COLOUR) ? b->arrays[b->colour_slot[layer]] : nullptr;
  const float* s0 = (m & VBUF_MASK_SET0) ? b->arrays[b->set0_slot[layer]] : nullptr;
  const float* s1 = (m & VBUF_MASK_SET1) ? b->arrays[b->set1_slot[layer]] : nullptr;
  if (!pos) return;
  const bool indexed = (b->flags & VBUF_INDEXED) != 0;
  for (int32_t p = 0; p < b->prim_count; ++p) {
    const YPrimitive& prim = b->prims[p];
    yglBegin(gl_mode(prim.kind));
    for (int32_t k = 0; k < prim.count; ++k) {
      int64_t v;
      if (indexed) {
        // Added in 64 bits, so a large first plus k can't overflow before the range test.
        const int64_t e = static_cast<int64_t>(prim.first) + k;
        if (e < 0 || e >= b->index_count) continue;
        v = b->indices[e];
      } else {
        v = static_cast<int64_t>(prim.first) + k;
      }
      if (v < 0 || v >= b->vertex_count) continue;
      if (col) yglColor3fv(col + v * 3);
      if (s0) yglTexCoord2fv(s0 + v * 2);
      if (s1) yglMultiTexCoord2fvARB(GL_TEXTURE1_ARB, s1 + v * 2);
      // Must come last: glVertex emits the vertex with the colour and coordinates current at that
      // moment.
      yglVertex3fv(pos + v * 3);
    }
    yglEnd();
  }
}

// Issues one GL call per primitive, with the arrays already set up by the caller. first counts
// vertices in a buffer without indices and entries of the index list in an indexed one.
void draw_primitives(const YVertexBuffer* b, bool from_buffer) {
  const bool indexed = (b->flags & VBUF_INDEXED) != 0;
  for (int32_t p = 0; p < b->prim_count; ++p) {
    const YPrimitive& prim = b->prims[p];
    const GLenum mode = gl_mode(prim.kind);
    if (!indexed) {
      yglDrawArrays(mode, prim.first, prim.count);
      continue;
    }
    const void* at;
    // With an element buffer bound, GL takes the pointer as a byte offset: first 6 becomes 24, at
    // 4 bytes an index.
    if (from_buffer)
      at = reinterpret_cast<const void*>(static_cast<uintptr_t>(prim.first) * 4u);
    else
      at = b->indices + prim.first;
    if (gl_caps.dre)
      yglDrawRangeElements(mode, 0, static_cast<GLuint>(b->vertex_count), prim.count,
                           GL_UNSIGNED_INT, at);
    else
      yglDrawElements(mode, prim.count, GL_UNSIGNED_INT, at);
  }
}

void draw_client(const YVertexBuffer* b, int32_t layer) {
  const int32_t m = draw_mask(b, layer);
  if (!m || !b->arrays[b->position_slot]) return;
  // Tested before any array state is touched, because the immediate path needs none.
  if (gl_driver_bugs & GL_DRIVER_BROKEN_VARRAYS) {
    draw_immediate(b, layer, m);
    return;
  }
  yEnableTexCoordArrays(coord_bits(m));
  if (m & VBUF_MASK_COLOUR) {
    yglEnableClientState(GL_COLOR_ARRAY);
    yglColorPointer(3, GL_FLOAT, 0, b->arrays[b->colour_slot[layer]]);
  } else {
    // An array left enabled by an earlier draw would make GL read colours from that draw's
    // pointer.
    yglDisableClientState(GL_COLOR_ARRAY);
  }
  if (m & VBUF_MASK_SET0) {
    // Without multitexturing there is only one unit, so there is nothing to select.
    if (gl_caps.multitexture) yClientActiveTexture(0);
    yglTexCoordPointer(2, GL_FLOAT, 0, b->arrays[b->set0_slot[layer]]);
  }
  if (m & VBUF_MASK_SET1) {
    // No capability test is needed, as draw_mask has already removed set 1 when multitexturing is
    // absent.
    yClientActiveTexture(1);
    yglTexCoordPointer(2, GL_FLOAT, 0, b->arrays[b->set1_slot[layer]]);
  }
  yglVertexPointer(3, GL_FLOAT, 0, b->arrays[b->position_slot]);
  draw_primitives(b, false);
}

void draw_buffers(const YVertexBuffer* b, int32_t layer) {
  const int32_t m = draw_mask(b, layer);
  if (!m || !b->bufs[b->position_slot]) return;
  if (b->flags & VBUF_INDEXED) yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, b->index_buf);
  if (m & VBUF_MASK_COLOUR) {
    yglEnableClientState(GL_COLOR_ARRAY);
    // The pointer call below records whichever buffer is bound at that moment, so each bind has to
    // come before its own pointer call. The null pointer then means offset 0 in that buffer, and
    // 12 is three packed floats.
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, b->bufs[b->colour_slot[layer]]);
    yglColorPointer(3, GL_FLOAT, 12, nullptr);
  } else {
    yglDisableClientState(GL_COLOR_ARRAY);
  }
  yEnableTexCoordArrays(coord_bits(m));
  if (m & VBUF_MASK_SET0) {
    if (gl_caps.multitexture) yClientActiveTexture(0);
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, b->bufs[b->set0_slot[layer]]);
    yglTexCoordPointer(2, GL_FLOAT, 8, nullptr);
  }
  if (m & VBUF_MASK_SET1) {
    yClientActiveTexture(1);
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, b->bufs[b->set1_slot[layer]]);
    yglTexCoordPointer(2, GL_FLOAT, 8, nullptr);
  }
  yglBindBufferARB(GL_ARRAY_BUFFER_ARB, b->bufs[b->position_slot]);
  yglVertexPointer(3, GL_FLOAT, 12, nullptr);
  draw_primitives(b, true);
  // Both targets are unbound because draw_client passes real addresses, which GL would read as
  // buffer offsets if a buffer were still bound.
  yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
  yglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

// Expects a layer already checked by vbuf_draw. An empty buffer falls to the default and draws
// nothing.
void draw_layer(const YVertexBuffer* b, int32_t layer) {
  switch (b->kind) {
    case VBUF_CLIENT: draw_client(b, layer); break;
    case VBUF_LISTS:
      if (b->lists[layer]) yglCallList(b->lists[layer]);
      break;
    case VBUF_BUFFERS: draw_buffers(b, layer); break;
    default: break;
  }
}

// A failed promotion: the buffer stays client arrays and is not tried again.
void give_up_promotion(YVertexBuffer* b) { b->flags &= ~VBUF_PROMOTABLE; }

// lists tells whether the primitives can go too. A display list contains the draw calls
// themselves, but draw_buffers still walks prims on each draw. The counts stay in both cases.
void free_unkept(YVertexBuffer* b, bool lists) {
  if (b->flags & VBUF_KEEP_CLIENT) return;
  free(b->indices);
  b->indices = nullptr;
  for (float*& a : b->arrays) {
    free(a);
    a = nullptr;
  }
  b->index_capacity = b->vertex_capacity = 0;
  if (lists) {
    free(b->prims);
    b->prims = nullptr;
    b->prim_capacity = 0;
  }
}

// Makes one list per layer. If GL runs out of names, the lists made so far are deleted and the
// buffer goes on as client arrays.
void compile_lists(YVertexBuffer* b) {
  for (int32_t l = 0; l < b->layer_count; ++l) {
    const GLuint name = yglGenLists(1);
    if (!name) {
      delete_lists(b);
      give_up_promotion(b);
      return;
    }
    b->lists[l] = name;
    yglNewList(name, GL_COMPILE);
    // GL copies the client arrays into the list while compiling, so the list doesn't depend on
    // them afterwards.
    draw_client(b, l);
    yglEndList();
  }
  // Has to wait until the last layer is compiled, because each layer draws from the same arrays
  // and primitives.
  free_unkept(b, true);
  b->kind = VBUF_LISTS;
}

// The distinct slots in upload order: per layer colour, set 0, set 1, then the position.
int32_t upload_order(const YVertexBuffer* b, int32_t* out) {
  bool seen[VBUF_SLOTS] = {};
  int32_t n = 0;
  auto add = [&](int32_t s) {
    // A slot used by several layers is listed once. For the "2tex" material layout the result is
    // 3, 6, 8 and then position 0.
    if (!valid_slot(s) || seen[s] || !slot_in_use(b, s)) return;
    seen[s] = true;
    out[n++] = s;
  };
  for (int32_t l = 0; l < b->layer_count; ++l) {
    add(b->colour_slot[l]);
    add(b->set0_slot[l]);
    add(b->set1_slot[l]);
  }
  add(b->position_slot);
  return n;
}

// Creates all the names before uploading anything, so a failure only has names to delete and the
// client arrays are still whole.
void upload_buffers(YVertexBuffer* b) {
  const bool indexed = (b->flags & VBUF_INDEXED) != 0;
  int32_t order[VBUF_SLOTS];
  const int32_t n = upload_order(b, order);
  bool failed = false;
  if (indexed) {
    yglGenBuffersARB(1, &b->index_buf);
    failed = b->index_buf == 0;
  }
  for (int32_t i = 0; i < n && !failed; ++i) {
    yglGenBuffersARB(1, &b->bufs[order[i]]);
    failed = b->bufs[order[i]] == 0;
  }
  if (failed) {
    delete_buffers(b);
    give_up_promotion(b);
    return;
  }
  if (indexed) {
    // A buffer name isn't tied to one target: the indices are uploaded through the array target,
    // and draw_buffers later binds the same name as the element array.
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, b->index_buf);
    yglBufferDataARB(GL_ARRAY_BUFFER_ARB,
                     static_cast<GLsizeiptrARB>(static_cast<size_t>(b->index_count) * 4u),
                     b->indices, GL_STATIC_DRAW_ARB);
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = order[i];
    yglBindBufferARB(GL_ARRAY_BUFFER_ARB, b->bufs[s]);
    // Only vertices in use are uploaded, not the spare capacity: 100 positions take 100 * 3 * 4 =
    // 1200 bytes.
    const size_t bytes = static_cast<size_t>(b->vertex_count) * b->slot_width[s] * sizeof(float);
    yglBufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(bytes), b->arrays[s],
                     GL_STATIC_DRAW_ARB);
  }
  yglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  yglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
  free_unkept(b, false);
  b->kind = VBUF_BUFFERS;
}

// Either path changes kind only on success. On failure it clears VBUF_PROMOTABLE, so vbuf_draw
// doesn't retry at each draw.
void promote(YVertexBuffer* b) {
  if (gl_caps.vbo)
    upload_buffers(b);
  else
    compile_lists(b);
}

// The pending vertex's entry of a layer's array in the given role, or none.
float* pending(YVertexBuffer* b, int32_t layer, const int32_t* slots) {
  if (layer < 0 || layer >= b->layer_count) return nullptr;
  const int32_t s = slots[layer];
  if (!valid_slot(s) || !b->arrays[s] || b->vertex_count >= b->vertex_capacity) return nullptr;
  // The pending vertex is the entry just past the last pushed one. vbuf_push_vertex grows the
  // arrays early so that this entry exists.
  return b->arrays[s] + static_cast<size_t>(b->vertex_count) * b->slot_width[s];
}

// Unlike pending, reaches only vertices already counted, and gives null for a bad layer, slot or
// vertex.
float* written(YVertexBuffer* b, int32_t layer, int32_t vertex, const int32_t* slots) {
  if (layer < 0 || layer >= b->layer_count) return nullptr;
  const int32_t s = slots[layer];
  if (!valid_slot(s) || !b->arrays[s] || vertex < 0 || vertex >= b->vertex_count ||
      vertex >= b->vertex_capacity)
    return nullptr;
  return b->arrays[s] + static_cast<size_t>(vertex) * b->slot_width[s];
}

// The counter restarts as well, so a buffer that keeps being edited isn't promoted between edits;
// it must again be drawn more than VBUF_PROMOTE_DRAWS times.
void begin_edit(YVertexBuffer* b) {
  demote(b);
  b->draw_counter = 0;
}

// Starts an edit of a buffer that is not empty and returns the vertex's entry in the layer's
// slot (none when out of range).
float* edit_entry(YVertexBuffer* b, int32_t layer, int32_t vertex, const int32_t* slots) {
  if (b->kind == VBUF_EMPTY) return nullptr;
  // Comes before the range check, so even a write to a missing vertex turns a promoted buffer back
  // into client arrays.
  begin_edit(b);
  return written(b, layer, vertex, slots);
}

void write_texcoord(YVertexBuffer* b, int32_t layer, int32_t vertex, const int32_t* slots,
                    float s, float t) {
  if (float* p = edit_entry(b, layer, vertex, slots)) {
    p[0] = s;
    p[1] = t;
  }
}

// Overwrites pointers and GL names without freeing them, so whatever they referred to must be gone
// already. Setting the widths to 0 makes all slots undeclared.
void reset_client(YVertexBuffer* b) {
  b->indices = nullptr;
  for (float*& a : b->arrays) a = nullptr;
  b->position_slot = -1;
  for (int l = 0; l < VBUF_LAYERS; ++l) {
    b->set0_slot[l] = b->set1_slot[l] = b->colour_slot[l] = -1;
    b->mask[l] = 0;
  }
  b->prims = nullptr;
  b->prim_count = b->vertex_count = b->index_count = 0;
  b->index_capacity = b->vertex_capacity = b->prim_capacity = 0;
  memset(b->slot_width, 0, sizeof b->slot_width);
  memset(b->lists, 0, sizeof b->lists);
  memset(b->bufs, 0, sizeof b->bufs);
  b->index_buf = 0;
}

}  // namespace

// Meant for a record whose contents mean nothing yet. One that owns storage goes through vbuf_free
// instead, since nothing is freed here.
void vbuf_clear(YVertexBuffer* b) {
  b->kind = VBUF_EMPTY;
  reset_client(b);
  b->flags = 0;
  b->layer_count = 0;
  b->draw_counter = 0;
}

// Frees the previous contents first and looks at kind to do so, which means a new record needs
// vbuf_clear before its first vbuf_init.
void vbuf_init(YVertexBuffer* b, int32_t flags, int32_t index_capacity) {
  vbuf_free(b);
  reset_client(b);
  b->kind = VBUF_CLIENT;
  b->draw_counter = 0;
  b->flags = flags;
  b->layer_count = 0;
  if (flags & VBUF_INDEXED) {
    // Room for one triangle at least, even if the caller asks for 0.
    const int32_t cap = index_capacity <= 2 ? 3 : index_capacity;
    b->indices = resize_list<uint32_t>(nullptr, 0, cap);
    b->index_capacity = cap;
  }
}

// Returns layer + 1, or 0 for a bad layer. A slot that is out of range or already has another
// width becomes "none" for this layer, and the call still succeeds.
int32_t vbuf_add_layer(YVertexBuffer* b, int32_t layer, int32_t position_slot,
                       int32_t set0_slot, int32_t set1_slot, int32_t colour_slot) {
  if (layer < 0 || layer >= VBUF_LAYERS) return 0;
  position_slot = slot_or_none(position_slot);
  set0_slot = slot_or_none(set0_slot);
  set1_slot = slot_or_none(set1_slot);
  colour_slot = slot_or_none(colour_slot);
  // A slot keeps the width of the role it was first declared in; another width is refused.
  auto claim = [&](int32_t* s, uint8_t width) {
    if (*s < 0) return;
    if (b->slot_width[*s] != 0 && b->slot_width[*s] != width) {
      *s = -1;
      return;
    }
    // Only the first claim allocates; later layers naming the same slot share its array.
    if (b->slot_width[*s] == 0) {
      b->slot_width[*s] = width;
      b->arrays[*s] = resize_floats(nullptr, 0, b->vertex_capacity > 5 ? b->vertex_capacity : 5,
                                    width);
    }
  };
  // Kept because the arrays claimed below are already made for at least 5 vertices while
  // vertex_capacity still holds the old value.
  const int32_t old_capacity = b->vertex_capacity;
  claim(&position_slot, 3);
  claim(&colour_slot, 3);
  claim(&set0_slot, 2);
  claim(&set1_slot, 2);
  if (old_capacity < 5) {
    // Arrays declared earlier grow with the new ones.
    for (int s = 0; s < VBUF_SLOTS; ++s)
      if (slot_in_use(b, s) && b->arrays[s])
        b->arrays[s] = resize_floats(b->arrays[s], old_capacity, 5, b->slot_width[s]);
    b->vertex_capacity = 5;
  }
  // The position slot belongs to the whole buffer, so the last call decides it for all layers.
  b->position_slot = position_slot;
  b->set0_slot[layer] = set0_slot;
  b->set1_slot[layer] = set1_slot;
  b->colour_slot[layer] = colour_slot;
  b->mask[layer] = (position_slot >= 0 ? VBUF_MASK_POSITION : 0) |
                   (set0_slot >= 0 ? VBUF_MASK_SET0 : 0) | (set1_slot >= 0 ? VBUF_MASK_SET1 : 0) |
                   (colour_slot >= 0 ? VBUF_MASK_COLOUR : 0);
  // Layers skipped over are counted too, but after vbuf_init their mask is 0 and they draw
  // nothing. Adding layer 2 first gives a layer_count of 3.
  if (b->layer_count < layer + 1) b->layer_count = layer + 1;
  return layer + 1;
}

// Makes one layer per material pass and uses the material's float offsets directly as slot
// numbers, with position in slot 0. "2tex" gives layer 0 colour 3 and set 0 from slot 6, and layer
// 1 the same colour array and set 0 from slot 8. An undefined row has a pass_count above
// MATERIAL_PASSES and adds nothing.
void vbuf_layout_from_material(YVertexBuffer* b, const YMaterial* row) {
  if (!row || row->pass_count > MATERIAL_PASSES) return;
  // A slot byte of 13 or more (255 included) is none.
  auto slot = [](uint8_t v) { return v < VBUF_SLOTS ? static_cast<int32_t>(v) : -1; };
  for (int32_t p = 0; p < row->pass_count; ++p) {
    // Coordinates matter only when the unit has a texture in this pass.
    const int32_t set0 = row->unit0_texture[p] >= 0 ? slot(row->unit0_coords[p]) : -1;
    const int32_t set1 = row->unit1_texture[p] >= 0 ? slot(row->unit1_coords[p]) : -1;
    vbuf_add_layer(b, p, 0, set0, set1, slot(row->pass_color[p]));
  }
}

void vbuf_begin_primitive(YVertexBuffer* b, int32_t kind) {
  if (b->kind == VBUF_EMPTY) return;
  if (b->prim_count >= b->prim_capacity) {
    // The capacity grows 0, 2, 6, 14; the + 2 gets it started from zero.
    const int32_t cap = 2 * b->prim_capacity + 2;
    b->prims = resize_list<YPrimitive>(b->prims, b->prim_capacity, cap);
    b->prim_capacity = cap;
  }
  // first is a place in the index list or in the vertices, matching what draw_primitives expects.
  // count starts at 0 and goes up with each push.
  const int32_t first = (b->flags & VBUF_INDEXED) ? b->index_count : b->vertex_count;
  b->prims[b->prim_count++] = YPrimitive{kind, 0, first};
  b->draw_counter = 0;
}

// Sets the vertex about to be pushed, so it comes before vbuf_push_vertex. The value also carries
// over to later vertices until it is set again.
void vbuf_set_colour(YVertexBuffer* b, int32_t layer, float r, float g, float bl) {
  if (float* p = pending(b, layer, b->colour_slot)) {
    p[0] = r;
    p[1] = g;
    p[2] = bl;
  }
}

void vbuf_set_texcoord0(YVertexBuffer* b, int32_t layer, float s, float t) {
  if (float* p = pending(b, layer, b->set0_slot)) {
    p[0] = s;
    p[1] = t;
  }
}

void vbuf_set_texcoord1(YVertexBuffer* b, int32_t layer, float s, float t) {
  if (float* p = pending(b, layer, b->set1_slot)) {
    p[0] = s;
    p[1] = t;
  }
}

// Completes the pending vertex by giving it a position. A full buffer, as left by vbuf_trim,
// ignores the call.
void vbuf_push_vertex(YVertexBuffer* b, float x, float y, float z) {
  if (b->kind == VBUF_EMPTY || b->vertex_count >= b->vertex_capacity) return;
  const int32_t v = b->vertex_count;
  if (valid_slot(b->position_slot) && b->arrays[b->position_slot]) {
    float* p = b->arrays[b->position_slot] + static_cast<size_t>(v) * 3;
    p[0] = x;
    p[1] = y;
    p[2] = z;
  }
  // In an indexed buffer the primitive's length is counted by vbuf_push_index instead.
  if (!(b->flags & VBUF_INDEXED) && b->prim_count > 0) ++b->prims[b->prim_count - 1].count;
  ++b->vertex_count;
  // Must precede the copy below, which writes entry v + 1. With a capacity of 5, the fifth push
  // makes the count 5 and grows the arrays to 10.
  if (b->vertex_count >= b->vertex_capacity) resize_arrays(b, 2 * b->vertex_count);
  // Attributes persist: the pushed vertex's values become the pending vertex's.
  for (int s = 0; s < VBUF_SLOTS; ++s) {
    // The position is left out because each push writes its own.
    if (!slot_in_use(b, s) || s == b->position_slot || !b->arrays[s]) continue;
    const size_t w = b->slot_width[s];
    memcpy(b->arrays[s] + (static_cast<size_t>(v) + 1) * w, b->arrays[s] + static_cast<size_t>(v) * w,
           w * sizeof(float));
  }
}

void vbuf_push_index(YVertexBuffer* b, uint32_t vertex) {
  if (b->kind == VBUF_EMPTY || !(b->flags & VBUF_INDEXED)) return;
  if (b->index_count >= b->index_capacity) {
    // From the smallest start of 3 the capacity goes to 8 and then 18.
    const int32_t cap = 2 * b->index_capacity + 2;
    b->indices = resize_list<uint32_t>(b->indices, b->index_capacity, cap);
    b->index_capacity = cap;
  }
  b->indices[b->index_count++] = vertex;
  if (b->prim_count > 0) ++b->prims[b->prim_count - 1].count;
}

// Call once building is done. Capacity then equals the count, which leaves no pending entry:
// attribute setters and vbuf_push_vertex do nothing until the arrays grow again.
void vbuf_trim(YVertexBuffer* b) {
  if (b->kind == VBUF_EMPTY) return;
  resize_arrays(b, b->vertex_count);
  if (b->flags & VBUF_INDEXED) {
    b->indices = resize_list<uint32_t>(b->indices, b->index_capacity, b->index_count);
    b->index_capacity = b->index_count;
  }
  b->prims = resize_list<YPrimitive>(b->prims, b->prim_capacity, b->prim_count);
  b->prim_capacity = b->prim_count;
}

// Lets a caller size the buffer first and fill it with the vbuf_write functions. Primitives are
// not adjusted to the new count.
void vbuf_set_vertex_count(YVertexBuffer* b, int32_t count) {
  if (b->kind == VBUF_EMPTY || count < 0) return;
  begin_edit(b);
  b->vertex_count = count;
  // Equality grows too, which keeps a pending entry for any count above 0: 10 vertices in a
  // capacity of 10 become 20.
  if (b->vertex_capacity <= count) resize_arrays(b, 2 * count);
}

void vbuf_write_position(YVertexBuffer* b, int32_t vertex, float x, float y, float z) {
  if (b->kind == VBUF_EMPTY) return;
  begin_edit(b);
  const int32_t s = b->position_slot;
  if (!valid_slot(s) || !b->arrays[s] || vertex < 0 || vertex >= b->vertex_count) return;
  float* p = b->arrays[s] + static_cast<size_t>(vertex) * 3;
  p[0] = x;
  p[1] = y;
  p[2] = z;
}

void vbuf_write_colour(YVertexBuffer* b, int32_t layer, int32_t vertex, float r, float g,
                       float bl) {
  if (float* p = edit_entry(b, layer, vertex, b->colour_slot)) {
    p[0] = r;
    p[1] = g;
    p[2] = bl;
  }
}

void vbuf_write_texcoord0(YVertexBuffer* b, int32_t layer, int32_t vertex, float s, float t) {
  write_texcoord(b, layer, vertex, b->set0_slot, s, t);
}

void vbuf_write_texcoord1(YVertexBuffer* b, int32_t layer, int32_t vertex, float s, float t) {
  write_texcoord(b, layer, vertex, b->set1_slot, s, t);
}

// Promotion happens just before drawing, so the same call already draws from the new storage.
void vbuf_draw(YVertexBuffer* b, int32_t layer) {
  if (layer < 0 || layer >= b->layer_count) return;
  if (b->kind == VBUF_CLIENT && (b->flags & VBUF_PROMOTABLE) &&
      b->draw_counter > VBUF_PROMOTE_DRAWS && b->vertex_count > VBUF_PROMOTE_VERTICES)
    promote(b);
  draw_layer(b, layer);
  // Only layer 0 counts, so a buffer drawn with several layers is counted once per round. The
  // counter stops at 255.
  if (layer == 0 && b->draw_counter < 255) ++b->draw_counter;
}

// Gives dst its own client arrays and no GL objects, whatever kind src has. dst is overwritten
// without being freed, so it mustn't own storage. The flags are copied, so a promotable copy can
// be promoted by its own draws; the vertex data comes from the client arrays of src.
void vbuf_copy(YVertexBuffer* dst, const YVertexBuffer* src) {
  if (src->kind == VBUF_EMPTY) {
    vbuf_clear(dst);
    return;
  }
  *dst = *src;
  dst->kind = VBUF_CLIENT;
  // These names still belong to src; keeping them would let freeing one buffer delete the other's
  // GL objects.
  memset(dst->lists, 0, sizeof dst->lists);
  memset(dst->bufs, 0, sizeof dst->bufs);
  dst->index_buf = 0;
  // The pointers copied from src are dropped before anything is allocated, so an array that src
  // lacks ends up null and not shared.
  dst->indices = nullptr;
  dst->prims = nullptr;
  for (float*& a : dst->arrays) a = nullptr;
  if (src->indices && src->index_capacity > 0) {
    dst->indices = resize_list<uint32_t>(nullptr, 0, src->index_capacity);
    memcpy(dst->indices, src->indices, static_cast<size_t>(src->index_count) * sizeof(uint32_t));
  } else {
    dst->index_capacity = 0;
  }
  if (src->prims && src->prim_capacity > 0) {
    dst->prims = resize_list<YPrimitive>(nullptr, 0, src->prim_capacity);
    memcpy(dst->prims, src->prims, static_cast<size_t>(src->prim_count) * sizeof(YPrimitive));
  } else {
    dst->prim_capacity = 0;
  }
  for (int s = 0; s < VBUF_SLOTS; ++s) {
    if (!slot_in_use(src, s) || !src->arrays[s]) continue;
    dst->arrays[s] = resize_floats(nullptr, 0, src->vertex_capacity, src->slot_width[s]);
    // Null when src has a vertex capacity of 0.
    if (dst->arrays[s])
      memcpy(dst->arrays[s], src->arrays[s],
             static_cast<size_t>(src->vertex_count) * src->slot_width[s] * sizeof(float));
  }
}

// GL objects are deleted according to kind, so that happens before kind is reset. An empty buffer
// is left without touching its pointers, which makes a second call harmless.
void vbuf_free(YVertexBuffer* b) {
  if (b->kind == VBUF_LISTS) delete_lists(b);
  if (b->kind == VBUF_BUFFERS) delete_buffers(b);
  if (b->kind != VBUF_EMPTY) free_client(b);
  b->kind = VBUF_EMPTY;
  b->flags = 0;
}
