// Named resource cache: reference-counted entries found by name; each entry's loaded object
// lives in a budgeted cache with evict-on-add and is loaded again after an eviction.
#include "yhashcache.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps one entry per name and loads its object on demand. hashcache_get finds or creates the
// entry and counts a reference; hashcache_fetch returns the object, going through hashcache_load
// when the entry's slot is empty. Loaded items are handed to a budgeted cache whose class is built
// by item_class from the callbacks here. Those callbacks reach the user's functions through
// item->entry->cache, so entry and cache must outlive their items.
YHashCacheItem* new_item(YHashCacheEntry* e, void* data) {
  YHashCacheItem* item = static_cast<YHashCacheItem*>(calloc(1, sizeof(YHashCacheItem)));
  if (!item) return nullptr;
  item->entry = e;
  item->data = data;
  item->link.index = -1;
  return item;
}

// Releases the user's object before the item that points to it. Without a free function just the
// item is freed.
void loaded_free(void* obj) {
  YHashCacheItem* item = static_cast<YHashCacheItem*>(obj);
  YHashCache* hc = item->entry->cache;
  if (hc->free_fn) hc->free_fn(item->data);
  free(item);
}

void* loaded_create(void* owner) {
  YHashCacheEntry* e = static_cast<YHashCacheEntry*>(owner);
  YHashCache* hc = e->cache;
  if (!hc->load_fn) return nullptr;
  void* data = hc->load_fn(e->name);
  if (!data) return nullptr;
  YHashCacheItem* item = new_item(e, data);
  // If the item cannot be allocated, the object just loaded has no owner and is handed back to the
  // free function.
  if (!item && hc->free_fn) hc->free_fn(data);
  return item;
}

// Without a size function every object costs 1 (never the item's byte size).
int32_t loaded_size(void* obj) {
  YHashCacheItem* item = static_cast<YHashCacheItem*>(obj);
  YHashCache* hc = item->entry->cache;
  return hc->size_fn ? hc->size_fn(item->data) : 1;
}

void derived_free(void* obj) {
  YHashCacheItem* item = static_cast<YHashCacheItem*>(obj);
  YHashCache* hc = item->entry->cache;
  if (hc->derived_free_fn) hc->derived_free_fn(item->data);
  free(item);
}

int32_t derived_size(void*) { return 1; }

// The class of a cache of YHashCacheItems held by the entry's pointer at slot_offset.
YCacheClass item_class(size_t slot_offset, void (*free_fn)(void*), void* (*create_fn)(void*),
                       int32_t (*size_fn)(void*)) {
  // Zeroing first leaves members not set below at 0 or null.
  YCacheClass cls = {};
  cls.slot_offset = static_cast<int32_t>(slot_offset);
  cls.link_offset = static_cast<int32_t>(offsetof(YHashCacheItem, link));
  cls.free_fn = free_fn;
  cls.create_fn = create_fn;
  cls.size_fn = size_fn;
  cls.object_size = static_cast<int32_t>(sizeof(YHashCacheItem));
  return cls;
}

}  // namespace

void hashcache_init(YHashCache* hc, int32_t budget, int evict_on_add, int32_t (*size_fn)(void*),
                    void* (*derive_fn)(void*), void (*free_fn)(void*),
                    void (*derived_free_fn)(void*), void* (*load_fn)(const char*)) {
  hc->size_fn = size_fn;
  hc->derive_fn = derive_fn;
  hc->free_fn = free_fn;
  hc->derived_free_fn = derived_free_fn;
  hc->load_fn = load_fn;
  strmap_init(&hc->index);

  const YCacheClass derived_cls =
      item_class(offsetof(YHashCacheEntry, derived), derived_free, nullptr, derived_size);
  // Both caches receive the full budget, so it limits each one separately and not their sum.
  cache_init(&hc->derived, &derived_cls, budget, evict_on_add);
  const YCacheClass loaded_cls =
      item_class(offsetof(YHashCacheEntry, loaded), loaded_free, loaded_create, loaded_size);
  cache_init(&hc->loaded, &loaded_cls, budget, evict_on_add);
}

// Each successful call adds a reference that the caller gives back with hashcache_release. Nothing
// is loaded yet, so an entry can exist for a name that fails to load later.
YHashCacheEntry* hashcache_get(YHashCache* hc, const char* name) {
  if (!name) return nullptr;
  YHashCacheEntry* e = static_cast<YHashCacheEntry*>(strmap_get(&hc->index, name));
  if (e) {
    ++e->refcount;
    return e;
  }
  e = static_cast<YHashCacheEntry*>(calloc(1, sizeof(YHashCacheEntry)));
  if (!e) return nullptr;
  e->name = strdup(name);
  if (!e->name) {
    free(e);
    return nullptr;
  }
  e->refcount = 1;
  e->cache = hc;
  strmap_set(&hc->index, e, name);
  return e;
}

void hashcache_addref(YHashCache*, YHashCacheEntry* e) { ++e->refcount; }

// Returns the references left, so going from 2 to 1 returns 1 and the entry lives on; at 0 it is
// destroyed.
int hashcache_release(YHashCache* hc, YHashCacheEntry* e) {
  if (--e->refcount > 0) return e->refcount;
  // An entry orphaned by a flush must not unbind the entry that took its name since.
  if (strmap_get(&hc->index, e->name) == e) strmap_remove(&hc->index, e->name);
  // The items go before the entry, since freeing them reads the entry's cache pointer.
  cache_drop(&hc->derived, e);
  cache_drop(&hc->loaded, e);
  // Saved now because the entry is freed before the return.
  int left = e->refcount;
  free(e->name);
  free(e);
  return left;
}

const char* hashcache_entry_name(YHashCache*, YHashCacheEntry* e) { return e->name; }

// mask works both ways: the caller passes the wanted bits and gets back what was delivered, 0 on
// failure.
YHashCacheItem* hashcache_load(YHashCache* hc, YHashCacheEntry* e, int* mask) {
  if (!(*mask & YHC_LOADED)) {
    *mask = 0;
    return nullptr;
  }
  if (e->loaded) {
    *mask = YHC_LOADED;
    return e->loaded;
  }
  YHashCacheItem* item = static_cast<YHashCacheItem*>(loaded_create(e));
  if (!item) {
    *mask = 0;
    return nullptr;
  }
  // The slot is tested again because load_fn is user code that can call back into this cache. The
  // second copy is freed and the first one stays, as others may already hold it.
  if (e->loaded) {
    // The load function fetched this very entry itself; keep what it made.
    loaded_free(item);
  } else {
    cache_add(&hc->loaded, e, item);
  }
  *mask = YHC_LOADED;
  // Reads the slot back rather than returning item, which in the branch above has just been freed.
  return e->loaded;
}

// Returns the user's object, not the item around it. The object stays owned by the cache, so the
// caller must not free it.
void* hashcache_fetch(YHashCache* hc, YHashCacheEntry* e, int* mask) {
  if ((*mask & YHC_LOADED) && e->loaded) {
    *mask = YHC_LOADED;
    return e->loaded->data;
  }
  YHashCacheItem* item = hashcache_load(hc, e, mask);
  return (item && *mask == YHC_LOADED) ? item->data : nullptr;
}

void hashcache_destroy(YHashCache* hc) {
  // The caches go first, while the entries and the callbacks that their free functions depend on
  // are still in place.
  cache_destroy(&hc->derived);
  cache_destroy(&hc->loaded);
  strmap_free(&hc->index);
  hc->size_fn = nullptr;
  hc->derive_fn = nullptr;
  hc->free_fn = nullptr;
  hc->derived_free_fn = nullptr;
  hc->load_fn = nullptr;
}
