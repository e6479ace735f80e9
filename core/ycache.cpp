// Budgeted object cache. Owners hold one object each in a pointer slot; objects carry a link
// back. The index keeps old objects low; eviction starts at a random, old-biased position.
#include "ycache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the total cost of owner-attached objects near a budget. cache_get returns the slot's
// object or creates one for cache_add, which measures it, makes room if asked to, and indexes it.
// Indexed objects leave through evict_at, which detaches them before freeing. Three things must
// stay in step: each link's index with its place in the array, holes with the null entries below
// count, and usage with the indexed sizes.
inline void** owner_slot(const YCache* c, void* owner) {
  return reinterpret_cast<void**>(static_cast<char*>(owner) + c->cls.slot_offset);
}

inline YCacheLink* obj_link(const YCache* c, void* obj) {
  return reinterpret_cast<YCacheLink*>(static_cast<char*>(obj) + c->cls.link_offset);
}

inline int32_t measure(const YCache* c, void* obj) {
  return c->cls.size_fn ? c->cls.size_fn(obj) : c->cls.object_size;
}

// Compares the link with the actual entry, so refused objects and outdated positions fail. Usage
// and order are changed only for objects that pass.
inline bool is_indexed(const YCache* c, void* obj, const YCacheLink* link) {
  return link->cache == c && link->index >= 0 && link->index < c->count &&
         c->index[link->index] == obj;
}

// Callers add in 64 bits and saturate here, so usage can't overflow.
inline int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Takes the indexed object at pos out of the cache and frees it; returns its cost.
int32_t evict_at(YCache* c, int32_t pos) {
  void* obj = c->index[pos];
  YCacheLink* link = obj_link(c, obj);
  int32_t size = link->size;
  c->usage = clamp32(static_cast<int64_t>(c->usage) - size);
  // Leaves a hole instead of shifting the rest down, so the positions in other links stay valid.
  // All bookkeeping is finished before the free function runs, since that may call back into the
  // cache.
  c->index[pos] = nullptr;
  ++c->holes;
  link->cache = nullptr;
  link->index = -1;
  void** slot = owner_slot(c, link->owner);
  // The slot is cleared only if it still holds this object; the owner may have put something else
  // there.
  if (*slot == obj) *slot = nullptr;
  if (c->cls.free_fn)
    c->cls.free_fn(obj);
  else
    free(obj);
  return size;
}

// Walks the index from start (wrapping), evicting until amount is freed. count and index
// are re-read after every free, which may call out.
void evict_walk(YCache* c, int64_t amount, int32_t start) {
  int64_t freed = 0;
  for (int32_t i = 0; i < c->count; ++i) {
    // The sum is 64-bit so it can't overflow. With 5 entries and start 3 the order is 3, 4, 0, 1,
    // 2.
    int32_t pos = static_cast<int32_t>((static_cast<int64_t>(start) + i) % c->count);
    if (!c->index[pos]) continue;
    freed += evict_at(c, pos);
    if (freed >= amount) return;
  }
}

int32_t draw_start(int32_t n) {
  if (n <= 1) return 0;
  int32_t r1 = rand();
  int32_t r2 = rand();
  return cache_evict_start(n, r1, r2);
}

// Indexes the owner's object; 0 when the index cannot grow.
int insert(YCache* c, void* obj, YCacheLink* link) {
  int32_t pos = -1;
  if (c->holes > 0) {
    // Searches from the top so that a new object takes the highest hole, away from the low end
    // where eviction tends to start.
    for (int32_t i = c->count - 1; i >= 0; --i) {
      if (!c->index[i]) {
        pos = i;
        break;
      }
    }
  }
  if (pos >= 0) {
    --c->holes;
  } else {
    if (c->count == c->capacity) {
      int32_t cap = c->capacity + c->grow;
      void** grown = static_cast<void**>(realloc(c->index, sizeof(void*) * static_cast<size_t>(cap)));
      // A failed realloc leaves the old array intact, so the cache stays usable.
      if (!grown) return 0;
      c->index = grown;
      c->capacity = cap;
    }
    pos = c->count++;
  }
  c->index[pos] = obj;
  link->index = pos;
  c->usage = clamp32(static_cast<int64_t>(c->usage) + link->size);
  return 1;
}

}  // namespace

int32_t cache_evict_start(int32_t n, int32_t r1, int32_t r2) {
  if (n <= 1) return 0;
  int64_t a = r1 % n;
  int64_t b = r2 % n;
  // The remainder of a negative draw is negative; adding n brings -3 with n = 10 to 7.
  if (a < 0) a += n;
  if (b < 0) b += n;
  // The product favours low positions yet stays within 0 to n - 1: for n = 10, draws of 5 and 5
  // give 2, while 9 and 9 give 9.
  return static_cast<int32_t>((a * b) / (n - 1));
}

// The class is copied, and no array is allocated until the first insert. With evict_on_add zero,
// adding never evicts and usage may pass the budget.
void cache_init(YCache* c, const YCacheClass* cls, int32_t budget, int evict_on_add) {
  c->count = 0;
  c->capacity = 0;
  c->index = nullptr;
  c->grow = 2;
  c->budget = budget;
  c->usage = 0;
  c->cls = *cls;
  c->evict_on_add = evict_on_add;
  c->holes = 0;
}

void* cache_get(YCache* c, void* owner) {
  void** slot = owner_slot(c, owner);
  if (*slot) return *slot;
  void* obj = c->cls.create_fn ? c->cls.create_fn(owner)
                               : calloc(1, static_cast<size_t>(c->cls.object_size));
  if (!obj) return nullptr;
  // The result is ignored because a refused object is still attached to its owner and can be used.
  cache_add(c, owner, obj);
  return *slot;
}

void* cache_fetch(YCache* c, void* owner) { return cache_get(c, owner); }

int cache_add(YCache* c, void* owner, void* obj) {
  void** slot = owner_slot(c, owner);
  // An owner holds one object; if the slot is taken, nothing changes and the new object stays with
  // the caller.
  if (*slot) return 0;
  *slot = obj;
  YCacheLink* link = obj_link(c, obj);
  link->owner = owner;
  link->cache = nullptr;
  link->index = -1;
  link->size = measure(c, obj);
  if (!c->evict_on_add && link->size > c->budget) return 0;  // refused: attached, not indexed
  link->cache = c;
  if (c->evict_on_add) {
    int64_t room = static_cast<int64_t>(c->budget) - c->usage;
    if (room < link->size) {
      int64_t amount = link->size - room;
      // Frees at least a twentieth of the budget, so a full cache needn't evict on every add. With
      // budget 1000, usage 980 and size 30, the shortfall is 10 but 50 is requested.
      int64_t share = static_cast<int64_t>(c->budget * 0.05);
      if (share > amount) amount = share;
      // Runs before the new object is indexed, so it can't be chosen as a victim.
      if (amount > 0 && c->count > 0) evict_walk(c, amount, draw_start(c->count));
    }
  }
  if (!insert(c, obj, link)) {
    link->cache = nullptr;
    return 0;
  }
  return 1;
}

// Indexes an object that is attached but not counted, such as a refused one. It uses the size
// already stored and neither checks the budget nor evicts.
void cache_insert(YCache* c, void* owner) {
  void* obj = *owner_slot(c, owner);
  if (!obj) return;
  YCacheLink* link = obj_link(c, obj);
  if (is_indexed(c, obj, link)) return;
  link->owner = owner;
  link->cache = c;
  if (!insert(c, obj, link)) link->cache = nullptr;
}

void cache_touch(YCache* c, void* owner) {
  void* obj = *owner_slot(c, owner);
  if (!obj) return;
  YCacheLink* link = obj_link(c, obj);
  if (!is_indexed(c, obj, link)) return;
  int32_t p = link->index;
  // Each touch swaps the object one place up, away from the favoured eviction end; the top entry
  // stays put.
  if (p >= c->count - 1) return;
  void* next = c->index[p + 1];
  c->index[p + 1] = obj;
  c->index[p] = next;
  link->index = p + 1;
  // The neighbour may be a hole, which has no link to correct.
  if (next) obj_link(c, next)->index = p;
}

int cache_drop(YCache* c, void* owner) {
  void** slot = owner_slot(c, owner);
  void* obj = *slot;
  if (!obj) return 0;
  YCacheLink* link = obj_link(c, obj);
  if (is_indexed(c, obj, link)) {
    evict_at(c, link->index);
    return 1;
  }
  // Refused object: attached to its owner only.
  link->cache = nullptr;
  link->index = -1;
  *slot = nullptr;
  if (c->cls.free_fn)
    c->cls.free_fn(obj);
  else
    free(obj);
  return 1;
}

void cache_update_size(YCache* c, void* owner) {
  void* obj = *owner_slot(c, owner);
  if (!obj) return;
  YCacheLink* link = obj_link(c, obj);
  int32_t size = measure(c, obj);
  if (is_indexed(c, obj, link))
    c->usage = clamp32(static_cast<int64_t>(c->usage) - link->size + size);
  // Overwritten last, because the usage correction above needs the old size. Growing past the
  // budget evicts nothing here.
  link->size = size;
}

void cache_evict(YCache* c, int32_t amount) {
  if (amount <= 0 || c->count == 0) return;
  // Whole objects are freed, so the total can exceed the amount asked for.
  evict_walk(c, amount, draw_start(c->count));
}

void cache_evict_amount(YCache* c, int32_t amount) {
  if (amount > 0) cache_evict(c, amount);
}

int32_t cache_budget(const YCache* c) { return c->budget; }
int32_t cache_usage(const YCache* c) { return c->usage; }

void cache_destroy(YCache* c) {
  // Everything indexed goes, whatever the usage; a positive budget draws the start as an
  // eviction would.
  if (c->count > 0) {
    int32_t start = c->budget > 0 ? draw_start(c->count) : 0;
    // No sum of sizes reaches this amount, so the walk visits every entry. Refused objects aren't
    // indexed and stay with their owners.
    evict_walk(c, INT64_MAX, start);
  }
  if (c->budget < 0) c->budget = 0;
  free(c->index);
  c->index = nullptr;
  c->count = 0;
  c->capacity = 0;
  c->holes = 0;
  c->usage = 0;
}
