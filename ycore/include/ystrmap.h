// Text-to-pointer map: 64 buckets, each one packed heap block of entries.
#pragma once
#include <cstddef>
#include <cstdint>

struct YStrMapBucket {
  uint32_t used;  // bytes in use
  unsigned char* block;
};

struct YStrMap {
  YStrMapBucket buckets[64];
};

typedef int (*YStrMapVisitor)(void* value, const char* name, void* arg);

void strmap_init(YStrMap* m);
// Returns the value the name had, or null. Binding null removes the name.
void* strmap_set(YStrMap* m, void* value, const char* name);
void* strmap_get(const YStrMap* m, const char* name);
void* strmap_remove(YStrMap* m, const char* name);
int strmap_remove_value(YStrMap* m, void* value);
// Visits bound entries, bucket 0 to 63 in block order, until fn returns nonzero (then 1).
// fn may bind and remove names; `name` points into the block and is valid only until then.
int strmap_foreach(YStrMap* m, YStrMapVisitor fn, void* arg);
// Frees the blocks (not the values) and leaves every bucket empty.
void strmap_free(YStrMap* m);
void strmap_free_values(YStrMap* m, void (*free_fn)(void*));

uint32_t strmap_hash(const char* name);  // 32-bit FNV-1a
// Bytes an entry created for a name of this length takes in its bucket's block.
size_t strmap_entry_size(size_t name_len);
