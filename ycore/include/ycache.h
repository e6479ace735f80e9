// Budgeted object cache: objects attached to owner records, evicted at random with a bias
// towards old ones.
#pragma once
#include <cstdint>

struct YCache;

struct YCacheLink {
  void* owner;
  YCache* cache;  // none when not indexed
  int32_t index;  // -1 when not indexed
  int32_t size;
};

struct YCacheClass {
  int32_t slot_offset;  // owner's pointer to its object
  int32_t link_offset;  // object's YCacheLink
  void (*free_fn)(void* obj);
  void* (*create_fn)(void* owner);
  int32_t (*size_fn)(void* obj);
  int32_t object_size;
};

struct YCache {
  int32_t count;
  int32_t capacity;
  void** index;
  int32_t grow;
  int32_t budget;
  int32_t usage;
  YCacheClass cls;
  int32_t evict_on_add;
  int32_t holes;  // number of null index positions below count
};

void cache_init(YCache* c, const YCacheClass* cls, int32_t budget, int evict_on_add);
void* cache_get(YCache* c, void* owner);
void* cache_fetch(YCache* c, void* owner);
int cache_add(YCache* c, void* owner, void* obj);
void cache_touch(YCache* c, void* owner);
int cache_drop(YCache* c, void* owner);
void cache_update_size(YCache* c, void* owner);
void cache_evict_amount(YCache* c, int32_t amount);
int32_t cache_budget(const YCache* c);
int32_t cache_usage(const YCache* c);
void cache_destroy(YCache* c);
void cache_evict(YCache* c, int32_t amount);
void cache_insert(YCache* c, void* owner);
// Start position of an eviction walk over n positions from two rand() draws.
int32_t cache_evict_start(int32_t n, int32_t r1, int32_t r2);
