// Named, reference-counted resource cache on the string map and the budgeted cache.
#pragma once
#include "ycache.h"
#include "ystrmap.h"

struct YHashCacheItem;

struct YHashCache {
  int32_t (*size_fn)(void* data);  // none: cost 1 per object
  void* (*derive_fn)(void* data);
  void (*free_fn)(void* data);
  void (*derived_free_fn)(void* data);
  void* (*load_fn)(const char* name);
  YStrMap index;
  YCache derived;
  YCache loaded;
};

struct YHashCacheEntry {
  int32_t refcount;
  char* name;
  YHashCache* cache;
  YHashCacheItem* loaded;
  YHashCacheItem* derived;
};

struct YHashCacheItem {
  YHashCacheEntry* entry;
  void* data;
  YCacheLink link;
};

enum { YHC_DERIVED = 1, YHC_LOADED = 2 };

void hashcache_init(YHashCache* hc, int32_t budget, int evict_on_add, int32_t (*size_fn)(void*),
                    void* (*derive_fn)(void*), void (*free_fn)(void*),
                    void (*derived_free_fn)(void*), void* (*load_fn)(const char*));
YHashCacheEntry* hashcache_get(YHashCache* hc, const char* name);
void hashcache_addref(YHashCache* hc, YHashCacheEntry* e);
int hashcache_release(YHashCache* hc, YHashCacheEntry* e);
const char* hashcache_entry_name(YHashCache* hc, YHashCacheEntry* e);
YHashCacheItem* hashcache_load(YHashCache* hc, YHashCacheEntry* e, int* mask);
// Users pass mask YHC_LOADED; never keep the data across a call that may load into the cache.
void* hashcache_fetch(YHashCache* hc, YHashCacheEntry* e, int* mask);
void hashcache_destroy(YHashCache* hc);
