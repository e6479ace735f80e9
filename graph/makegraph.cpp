// Building graphs: payload allocators, constructors, linking with the cycle check, unlinking,
// node and graph copies, and the geom-set helpers.
#include "makegraph.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "light.h"
#include "odephys.h"
#include "patch.h"
#include "physicsnode.h"
#include "resnode.h"
#include "trimesh.h"
#include "ylog.h"

namespace {

// Builds nodes by wrapping a payload record in a graphnode, links and unlinks them, and copies
// single nodes or whole graphs. A new node carries one reference for its caller, and each child
// entry holds another, which unlinking gives back. Checked linking searches below the child for
// the parent, with a stack and visited set shared by all searches, so only one may run at a time.
// Array capacity is not stored but worked out from the child count.
template <typename T>
T* alloc_zeroed() {
  return static_cast<T*>(calloc(1, sizeof(T)));
}

// Children arrays keep hidden capacity: the next power of two at or above the count. Only the
// functions here allocate or resize them, so the capacity follows from the count alone.
inline size_t capacity_for(size_t count) {
  if (count == 0) return 0;
  // For 5 entries the loop passes 1, 2, 4 and gives 8; for 4 it stops at 4.
  size_t cap = 1;
  while (cap < count) cap <<= 1;
  return cap;
}

// Aborts when memory runs out, so callers need no failure path. capacity must be at least 1;
// store_children frees an emptied array itself.
void resize_children(graphnode* parent, size_t capacity) {
  void* grown = realloc(parent->children, capacity * sizeof(graphnode*));
  if (!grown) {
    ylog_printf("yolt", YLOG_ERROR, "makegraph", __LINE__,
                "out of memory growing a children array to %zu entries", capacity);
    abort();
  }
  parent->children = static_cast<graphnode**>(grown);
}

// With 4 children, 4 & 3 is 0 and the array grows to 8; with 5, 5 & 4 is 4 and there is room.
// Takes no reference itself.
inline void append_child(graphnode* child, graphnode* parent) {
  const size_t count = static_cast<size_t>(parent->child_count);
  // Full exactly when the count is 0 or a power of two.
  if ((count & (count - 1)) == 0) resize_children(parent, count ? count * 2 : 1);
  parent->children[count] = child;
  parent->child_count = static_cast<int32_t>(count + 1);
}

// Stores the compacted count, shrinking (or freeing) the array to its capacity.
void store_children(graphnode* parent, size_t old_count, size_t count) {
  // Keeps the array at the size append_child infers: going from 5 entries to 4 shrinks it from 8
  // slots to 4, while 8 to 5 leaves it alone.
  parent->child_count = static_cast<int32_t>(count);
  if (count == 0) {
    free(parent->children);
    parent->children = nullptr;
  } else if (capacity_for(count) != capacity_for(old_count)) {
    resize_children(parent, capacity_for(count));
  }
}

// Passes a null payload on as null, so constructors can hand over an allocator's result unchecked.
// On success the node owns the payload.
graphnode* with_payload(uint32_t type, void* payload) {
  if (!payload) return nullptr;
  graphnode* n = graphnodeNew();
  n->type = type;
  n->payload = payload;
  return n;
}

// A node for a new leaf that holds one record (none when the leaf was not allocated).
template <typename Leaf, typename Rec>
graphnode* leaf_node(uint32_t type, Leaf* leaf, Rec* Leaf::*field, Rec* rec) {
  // Here rec is not taken over and stays with the caller.
  if (!leaf) return nullptr;
  leaf->*field = rec;
  return with_payload(type, leaf);
}

// A copy of a leaf that holds one record: a new leaf and, when the source holds a record, a new
// record copied from it. None when either allocation fails.
template <typename Leaf, typename Rec>
Leaf* copy_leaf(const Leaf* src, Leaf* (*new_leaf)(), Rec* Leaf::*field, Rec* (*alloc)(),
                void (*copy)(Rec*, const Rec*)) {
  Leaf* d = new_leaf();
  if (d && src->*field) {
    d->*field = alloc();
    if (!(d->*field)) {
      free(d);
      return nullptr;
    }
    copy(d->*field, src->*field);
  }
  return d;
}

// Stores a copied payload; false when the copy failed.
inline bool keep(void** payload, void* copy) {
  *payload = copy;
  return copy != nullptr;
}

// A copy of a plain node record (none when out of memory).
template <typename T>
T* copy_plain(const T* src, T* (*new_node)()) {
  T* d = new_node();
  // Assignment is enough because the translate and rotate records own no memory.
  if (d) *d = *src;
  return d;
}

// A set of addresses with generation stamps, so clearing it between searches is free.
struct VisitedSet {
  // A slot counts as occupied only while its stamp equals the set's current gen.
  struct Slot {
    const void* key;
    uint32_t gen;
  };
  std::vector<Slot> slots;
  uint32_t gen = 0;
  size_t used = 0;

  void begin() {
    // After a wrap to 0 old stamps could match again, so all are reset and counting restarts at 1,
    // keeping 0 for empty slots.
    if (++gen == 0) {
      for (Slot& s : slots) s.gen = 0;
      gen = 1;
    }
    used = 0;
    // begin must run before the first insert, which needs a table. Starting at 256 and doubling
    // keeps the size a power of two, as the mask in home requires.
    if (slots.empty()) slots.assign(256, Slot{nullptr, 0});
  }
  size_t home(const void* p) const {
    uint64_t h = reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 20) & (slots.size() - 1);
  }
  // True when the address was not in the set yet.
  bool insert(const void* p) {
    // Keeps the table at most half full, so probing always meets a free slot: with 256 slots, the
    // 129th key makes it grow to 512.
    if ((used + 1) * 2 > slots.size()) grow();
    size_t i = home(p);
    // Nothing is removed during a search, so the first free slot proves the address absent.
    while (slots[i].gen == gen) {
      if (slots[i].key == p) return false;
      i = (i + 1) & (slots.size() - 1);
    }
    slots[i] = {p, gen};
    ++used;
    return true;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(old.size() * 2, Slot{nullptr, 0});
    const uint32_t g = gen;
    used = 0;
    for (const Slot& s : old) {
      // Entries of earlier searches are dropped; the rest are placed anew because the wider mask
      // can change their home slot.
      if (s.gen != g) continue;
      size_t i = home(s.key);
      while (slots[i].gen == g) i = (i + 1) & (slots.size() - 1);
      slots[i] = s;
      ++used;
    }
  }
};

VisitedSet g_visited;
std::vector<const graphnode*> g_search;

// True when target lies in the subtree below root (root itself excluded). A node holding one
// reference can be reached through one entry only, so only shared nodes need the visited set.
bool lies_below(const graphnode* root, const graphnode* target) {
  std::vector<const graphnode*>& stack = g_search;
  stack.clear();
  g_visited.begin();
  stack.push_back(root);
  while (!stack.empty()) {
    const graphnode* n = stack.back();
    stack.pop_back();
    graphnode* const* kids = n->children;
    for (int32_t i = 0, c = n->child_count; i < c; ++i) {
      const graphnode* k = kids[i];
      // Compared before the filters below, so a target that has no children yet is found too.
      if (k == target) return true;
      if (!k || !k->children || !graphnodeIsGroupType(k->type)) continue;
      if (graphnodeRefCount(k) > 1 && !g_visited.insert(k)) continue;
      stack.push_back(k);
    }
  }
  return false;
}

}  // namespace

translatenode* newTranslateNode() { return alloc_zeroed<translatenode>(); }
// Hook that can make newRotateNode, newLightLeaf and newTrimeshLeaf fail: returning true gives the
// same null as running out of memory.
bool (*makegraphAllocRefuse)(const char* allocator) = nullptr;

rotatenode* newRotateNode() {
  if (makegraphAllocRefuse && makegraphAllocRefuse("newRotateNode")) return nullptr;
  return alloc_zeroed<rotatenode>();
}

boundsnode* newBoundsNode() {
  boundsnode* b = alloc_zeroed<boundsnode>();
  if (b) {
    bvol_init(&b->vol);
    b->flags = BOUNDS_VISUAL;
  }
  return b;
}

lightleaf* newLightLeaf() {
  if (makegraphAllocRefuse && makegraphAllocRefuse("newLightLeaf")) return nullptr;
  return alloc_zeroed<lightleaf>();
}
patchgroupleaf* newPatchgroupLeaf() { return alloc_zeroed<patchgroupleaf>(); }
patchleaf* newPatchLeaf() { return alloc_zeroed<patchleaf>(); }
trimeshleaf* newTrimeshLeaf() {
  if (makegraphAllocRefuse && makegraphAllocRefuse("newTrimeshLeaf")) return nullptr;
  return alloc_zeroed<trimeshleaf>();
}
generatorleaf* newGeneratorLeaf() { return alloc_zeroed<generatorleaf>(); }

graphnode* makegraphTranslateNode(float x, float y, float z) {
  translatenode* t = newTranslateNode();
  if (!t) return nullptr;
  *t = {x, y, z};
  return with_payload(GRAPH_TRANSLATE, t);
}

// Takes roll, heading, pitch and fills the record in that order, whereas graphwork_rotate takes
// roll, pitch, head.
graphnode* makegraphRotateNode(float roll, float heading, float pitch) {
  rotatenode* r = newRotateNode();
  if (!r) return nullptr;
  *r = {roll, heading, pitch};
  return with_payload(GRAPH_ROTATE, r);
}

graphnode* makegraphBoundsNode(const bvol* vol, uint32_t flags) {
  boundsnode* b = newBoundsNode();
  if (!b) return nullptr;
  // The caller keeps its own volume; a null vol leaves the one newBoundsNode set up.
  if (vol && !bvol_copy(&b->vol, vol)) {
    free(b);
    return nullptr;
  }
  // Replaces the BOUNDS_VISUAL default; with 0 the draw walk runs no test at this node.
  b->flags = flags;
  return with_payload(GRAPH_BOUNDS, b);
}

graphnode* makegraphPhysicsNode() { return with_payload(GRAPH_PHYSICS, newPhysicsNode()); }
graphnode* makegraphResourceNode() { return with_payload(GRAPH_RESOURCE, newResourcegnode()); }

graphnode* makegraphNopNode() {
  graphnode* n = graphnodeNew();
  n->type = GRAPH_NOP;
  return n;
}

graphnode* makegraphLightLeaf(lightstruct* light) {
  return leaf_node(GRAPH_LIGHT, newLightLeaf(), &lightleaf::light, light);
}

graphnode* makegraphPatchLeaf(patchstruct* patch) {
  return leaf_node(GRAPH_PATCH, newPatchLeaf(), &patchleaf::patch, patch);
}

graphnode* makegraphFogLeaf(fogstruct* fog) {
  return leaf_node(GRAPH_FOG, alloc_zeroed<fogleaf>(), &fogleaf::fog, fog);
}

graphnode* makegraphTrimeshLeaf(trimesh* mesh) {
  return leaf_node(GRAPH_TRIMESH, newTrimeshLeaf(), &trimeshleaf::mesh, mesh);
}

graphnode* makegraphPickLeaf(const YPickShape* shape, void* user, float priority) {
  pickleaf* p = alloc_zeroed<pickleaf>();
  if (!p) return nullptr;
  if (shape) p->shape = *shape;
  p->priority = priority;
  // Only the pointer is kept: graphnodeFreePayload frees the pick record, not what user points to.
  p->user = user;
  p->source = nullptr;
  return with_payload(GRAPH_PICK, p);
}

// The callback must serve two calls: 1 from the draw walk to get a node, and 0 on destruction,
// made only when data is set.
graphnode* makegraphGeneratorLeaf(graphgenerator callback, void* data) {
  generatorleaf* g = newGeneratorLeaf();
  if (!g) return nullptr;
  g->callback = callback;
  g->data = data;
  return with_payload(GRAPH_GENERATOR, g);
}

// The caller must know that parent is a group and that no cycle can arise. The parent takes its
// own reference; the caller still holds the one it had.
void makegraphLinkChildUnchecked(graphnode* child, graphnode* parent) {
  graphnodeAddRef(child);
  append_child(child, parent);
}

// Linking a child twice under one parent is accepted and makes two entries with two references. A
// refusal changes neither node.
int32_t makegraphLinkChild(graphnode* child, graphnode* parent) {
  // A count of 0 marks a node already taken apart and waiting for the flush, which would leave the
  // new entry dangling.
  if (!child || !parent || graphnodeRefCount(child) <= 0 || graphnodeRefCount(parent) <= 0) {
    YLOG("yolt", YLOG_ERROR, "makegraph", "makegraphLinkChild: refusing to link a released node.");
    return 0;
  }
  if (!graphnodeIsGroupType(parent->type)) {
    YLOG("yolt", YLOG_ERROR, "makegraph", "makegraphLinkChild: refusing to link under a leaf (type %d).",
         static_cast<int>(parent->type));
    return 0;
  }
  // A cycle arises only if parent is child itself or lies below it, so a child without children
  // needs no search.
  if (parent == child ||
      (child->children && graphnodeIsGroupType(child->type) && lies_below(child, parent))) {
    YLOG("yolt", YLOG_ERROR, "makegraph", "makegraphLinkChild: refusing a link that would make a cycle.");
    return 0;
  }
  makegraphLinkChildUnchecked(child, parent);
  return 1;
}

int32_t makegraphUnlinkChild(graphnode* child, graphnode* parent) {
  if (!parent || !child) return 0;
  const int32_t old_count = parent->child_count;
  graphnode** kids = parent->children;
  // Packs the other entries to the front in their old order. Unlinking a from a, b, a ends with
  // kept 1 and removed 2, hence two releases below.
  int32_t kept = 0;
  for (int32_t i = 0; i < old_count; ++i)
    if (kids[i] != child) kids[kept++] = kids[i];
  const int32_t removed = old_count - kept;
  // The parent is consistent before any release runs.
  store_children(parent, static_cast<size_t>(old_count), static_cast<size_t>(kept));
  if (removed >= 2)
    ylog_printf("yolt", YLOG_ERROR, "makegraph", 98,
                "makegraphUnlinkChild: removed multiple children (%d->%d) -- not very good; "
                "multiple parenting not supported.",
                old_count, kept);
  for (int32_t i = 0; i < removed; ++i) graphnodeUnref(child);
  return removed > 0 ? 1 : 0;
}

int32_t makegraphUnlinkAllChildren(graphnode* parent) {
  if (!parent || !parent->children) return 0;
  graphnode** kids = parent->children;
  const int32_t count = parent->child_count;
  // Detached first, so code run by a release finds the parent already empty.
  parent->children = nullptr;
  parent->child_count = 0;
  for (int32_t i = 0; i < count; ++i) graphnodeUnref(kids[i]);
  free(kids);
  return count > 0 ? 1 : 0;
}

// Copies neither children nor name. A source without payload gives a copy without one; types the
// switch does not handle give null.
graphnode* makegraphCopyNode(const graphnode* src) {
  if (!src) return nullptr;
  // Stays UNDEF until the copy succeeds, so a failed copy queues a silent node.
  graphnode* n = graphnodeNew();
  void* payload = nullptr;
  bool ok = true;
  switch (src->type) {
    case GRAPH_LIGHT: {
      const lightleaf* s = static_cast<const lightleaf*>(src->payload);
      if (s) ok = keep(&payload, copy_leaf(s, newLightLeaf, &lightleaf::light, lightAlloc, light_copy));
      break;
    }
    case GRAPH_PATCH: {
      const patchleaf* s = static_cast<const patchleaf*>(src->payload);
      if (s && s->patch)
        ok = keep(&payload, copy_leaf(s, newPatchLeaf, &patchleaf::patch, patch_alloc, patch_copy));
      break;
    }
    case GRAPH_TRIMESH: {
      const trimeshleaf* s = static_cast<const trimeshleaf*>(src->payload);
      if (s)
        ok = keep(&payload, copy_leaf(s, newTrimeshLeaf, &trimeshleaf::mesh, trimesh_alloc, trimesh_copy));
      break;
    }
    case GRAPH_TRANSLATE: {
      const translatenode* s = static_cast<const translatenode*>(src->payload);
      if (s) ok = keep(&payload, copy_plain(s, newTranslateNode));
      break;
    }
    case GRAPH_ROTATE: {
      const rotatenode* s = static_cast<const rotatenode*>(src->payload);
      if (s) ok = keep(&payload, copy_plain(s, newRotateNode));
      break;
    }
    case GRAPH_BOUNDS: {
      const boundsnode* s = static_cast<const boundsnode*>(src->payload);
      if (!s) break;
      if (s->vol.type != BVOL_SPHERE)
        YLOG("yolt", YLOG_ERROR, "makegraph", "Not sure how to reliably duplicate a non-SPHERE boundstype.");
      boundsnode* d = alloc_zeroed<boundsnode>();
      if (d && !bvol_copy(&d->vol, &s->vol)) {
        free(d);
        d = nullptr;
      }
      if (d) d->flags = s->flags;
      payload = d;
      ok = d != nullptr;
      break;
    }
    case GRAPH_NOP:
      break;
    default:
      YLOG("yolt", YLOG_ERROR, "makegraph", "Currently unimplemented type (%d) for a node copy source.",
           static_cast<int>(src->type));
      ok = false;
      break;
  }
  if (!ok) {
    // Type is still GRAPH_UNDEF and payload null, so destruction has no payload to free and logs
    // nothing.
    graphnodeUnref(n);
    return nullptr;
  }
  n->type = src->type;
  n->payload = payload;
  if (graphnodeIsUnchanged(src)) graphnodeSetUnchanged(n);
  return n;
}

// Uses an explicit stack, so deep graphs do not use up the call stack. A node reached through two
// entries is copied twice, which makes the result a tree. Null only when the root cannot be
// copied.
graphnode* makegraphCopyGraph(const graphnode* src) {
  graphnode* root = makegraphCopyNode(src);
  if (!root) return nullptr;
  struct Frame {
    const graphnode* src;
    graphnode* dst;
    int32_t next;
  };
  std::vector<Frame> stack;
  if (graphnodeIsGroupType(src->type) && src->child_count > 0) stack.push_back({src, root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.src->child_count) {
      stack.pop_back();
      continue;
    }
    const graphnode* child = f.src->children[f.next++];
    graphnode* parent = f.dst;
    graphnode* copy = makegraphCopyNode(child);
    if (!copy) continue;  // skipped with its subtree; the copy logged why
    makegraphLinkChildUnchecked(copy, parent);
    // Drops the creation reference, leaving the parent's entry as the only holder.
    graphnodeUnref(copy);
    if (graphnodeIsGroupType(child->type) && child->child_count > 0)
      stack.push_back({child, copy, 0});  // f is not used after this
  }
  return root;
}

// Overwrites the fields and frees nothing, so the set must not hold anything yet.
void makegraphGeomsetInit(geomset* s) {
  s->count = 0;
  s->geoms = nullptr;
  s->kind = GEOMSET_EMPTY;
  s->space = nullptr;
}

void makegraphGeomsetFree(geomset* s) {
  // Geoms go before their space. An EMPTY set destroys no geoms, and only SIMPLE and HASH sets
  // destroy a space; the array is freed in every case.
  if (s->kind != GEOMSET_EMPTY)
    for (int32_t i = 0; i < s->count; ++i) odephys_geom_destroy(s->geoms[i]);
  if ((s->kind == GEOMSET_SIMPLE || s->kind == GEOMSET_HASH) && s->space)
    odephys_space_destroy(s->space);
  free(s->geoms);
  s->geoms = nullptr;
  s->count = 0;
}
