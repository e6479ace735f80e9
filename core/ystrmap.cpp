// Text-to-pointer map. Each bucket is one heap block of packed entries:
//   {value, capacity (name length + 1 at creation), full hash of the name, name bytes}
// padded to the entry alignment. Removed entries stay as free space (value null, empty
// name) and are reused, best fit by capacity, for later names that fit.
#include "ystrmap.h"

#include <cstdlib>
#include <cstring>

#include "ylog.h"

namespace {

struct EntryHead {
  void* value;        // null in a free entry
  uint32_t capacity;  // fixes the entry's size for good
  uint32_t hash;      // FNV-1a of the name now held
};

constexpr size_t kNameOffset = sizeof(EntryHead);
constexpr size_t kAlign = alignof(EntryHead);
constexpr uint32_t kBucketMask = 63;
// Keeps every size computation inside 32 bits.
constexpr size_t kMaxNameLen = 0x7fffffffu;

static_assert(kNameOffset % kAlign == 0, "the name must follow the head directly");

inline size_t size_for_capacity(uint32_t capacity) {
  return (kNameOffset + capacity + (kAlign - 1)) & ~(kAlign - 1);
}

inline EntryHead* entry_at(unsigned char* block, uint32_t off) {
  return reinterpret_cast<EntryHead*>(block + off);
}

inline char* entry_name(EntryHead* e) { return reinterpret_cast<char*>(e) + kNameOffset; }

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// FNV-1a over the bytes of a name of known length. Four bytes per round, then the last
// zero to three without a branch on the length: a step past the end reads the NUL at
// p[len] and multiplies by 1, which leaves the hash as it was. Names of mixed lengths
// would otherwise mispredict the loop's exit on almost every lookup.
inline uint32_t fnv1a(const unsigned char* p, size_t len) {
  uint32_t h = kFnvBasis;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    h = (h ^ p[i]) * kFnvPrime;
    h = (h ^ p[i + 1]) * kFnvPrime;
    h = (h ^ p[i + 2]) * kFnvPrime;
    h = (h ^ p[i + 3]) * kFnvPrime;
  }
  // Masks rather than conditionals, so the compiler keeps this free of branches.
  const size_t rest = len - i;
  for (size_t k = 0; k < 3; ++k) {
    const size_t in = static_cast<size_t>(0) - static_cast<size_t>(k < rest);
    const size_t at = len - ((len - i - k) & in);
    h = (h ^ p[at]) * (1u + ((kFnvPrime - 1u) & static_cast<uint32_t>(in)));
  }
  return h;
}

inline uint32_t hash_with_length(const char* name, size_t* len) {
  *len = strlen(name);
  return fnv1a(reinterpret_cast<const unsigned char*>(name), *len);
}

// Whether the entry holds the name of `len` bytes. Reads stay where both sides have bytes
// (the query up to its NUL, the entry within its capacity); the last word may overlap the
// one before it.
inline bool holds_name(const EntryHead* e, const char* name, size_t len) {
  const size_t n = len + 1;
  if (e->capacity < n) return false;
  const char* held = reinterpret_cast<const char*>(e) + kNameOffset;
  if (n >= 8) {
    uint64_t diff = 0, a, b;
    for (size_t i = 0; i + 8 < n; i += 8) {
      memcpy(&a, held + i, 8);
      memcpy(&b, name + i, 8);
      diff |= a ^ b;
    }
    memcpy(&a, held + n - 8, 8);
    memcpy(&b, name + n - 8, 8);
    return (diff | (a ^ b)) == 0;
  }
  if (n >= 4) {
    uint32_t a0, b0, a1, b1;
    memcpy(&a0, held, 4);
    memcpy(&b0, name, 4);
    memcpy(&a1, held + n - 4, 4);
    memcpy(&b1, name + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return held[0] == name[0] && held[n / 2] == name[n / 2] && held[n - 1] == name[n - 1];
}

// The live entry bound to the name (hash h), or null. Free entries never match.
EntryHead* find_entry(const YStrMapBucket& b, const char* name, size_t len, uint32_t h) {
  // Walks by address: entries start at multiples of the alignment in an aligned block, so
  // the next entry is (this + name offset + capacity) rounded up.
  uintptr_t p = reinterpret_cast<uintptr_t>(b.block);
  const uintptr_t end = p + b.used;
  while (p < end) {
    EntryHead* e = reinterpret_cast<EntryHead*>(p);
    if (e->hash == h && e->value && holds_name(e, name, len)) return e;
    p = (p + e->capacity + (kNameOffset + kAlign - 1)) & ~static_cast<uintptr_t>(kAlign - 1);
  }
  return nullptr;
}

inline void make_free(EntryHead* e) {
  e->value = nullptr;
  entry_name(e)[0] = '\0';
}

}  // namespace

uint32_t strmap_hash(const char* name) {
  size_t len;
  return hash_with_length(name, &len);
}

size_t strmap_entry_size(size_t name_len) {
  return size_for_capacity(static_cast<uint32_t>(name_len + 1));
}

void strmap_init(YStrMap* m) {
  for (YStrMapBucket& b : m->buckets) {
    b.used = 0;
    b.block = nullptr;
  }
}

void* strmap_set(YStrMap* m, void* value, const char* name) {
  if (!name) return nullptr;
  // A null value would make the entry free: binding null is a removal.
  if (!value) return strmap_remove(m, name);
  size_t len;
  const uint32_t h = hash_with_length(name, &len);
  if (len > kMaxNameLen) return nullptr;
  const uint32_t needed = static_cast<uint32_t>(len + 1);
  YStrMapBucket& b = m->buckets[h & kBucketMask];

  EntryHead* best = nullptr;
  for (uint32_t off = 0; off < b.used;) {
    EntryHead* e = entry_at(b.block, off);
    if (e->value) {
      if (e->hash == h && holds_name(e, name, len)) {
        void* old = e->value;
        e->value = value;
        return old;
      }
    } else if (e->capacity >= needed && (!best || e->capacity < best->capacity)) {
      best = e;
    }
    off += static_cast<uint32_t>(size_for_capacity(e->capacity));
  }

  if (best) {
    best->value = value;
    best->hash = h;
    memcpy(entry_name(best), name, needed);
    return nullptr;
  }

  const size_t size = size_for_capacity(needed);
  const size_t total = static_cast<size_t>(b.used) + size;
  if (total > UINT32_MAX) {
    YLOG("ystrmap", YLOG_ERROR, "ystrmap", "string map bucket full (%u bytes), name not bound",
         b.used);
    return nullptr;
  }
  unsigned char* block = static_cast<unsigned char*>(realloc(b.block, total));
  if (!block) {
    YLOG("ystrmap", YLOG_ERROR, "ystrmap", "out of memory growing a string map bucket (%zu bytes)",
         total);
    return nullptr;
  }
  EntryHead* e = entry_at(block, b.used);
  e->value = value;
  e->capacity = needed;
  e->hash = h;
  char* dst = entry_name(e);
  memcpy(dst, name, needed);
  // Padding bytes are never read, but keep the block's contents defined.
  memset(dst + needed, 0, size - kNameOffset - needed);
  b.block = block;
  b.used = static_cast<uint32_t>(total);
  return nullptr;
}

void* strmap_get(const YStrMap* m, const char* name) {
  if (!name) return nullptr;
  size_t len;
  const uint32_t h = hash_with_length(name, &len);
  EntryHead* e = find_entry(m->buckets[h & kBucketMask], name, len, h);
  return e ? e->value : nullptr;
}

void* strmap_remove(YStrMap* m, const char* name) {
  if (!name) return nullptr;
  size_t len;
  const uint32_t h = hash_with_length(name, &len);
  EntryHead* e = find_entry(m->buckets[h & kBucketMask], name, len, h);
  if (!e) return nullptr;
  void* old = e->value;
  make_free(e);
  return old;
}

int strmap_remove_value(YStrMap* m, void* value) {
  if (!value) return 0;
  int found = 0;
  for (YStrMapBucket& b : m->buckets) {
    for (uint32_t off = 0; off < b.used;) {
      EntryHead* e = entry_at(b.block, off);
      if (e->value == value) {
        make_free(e);
        found = 1;
      }
      off += static_cast<uint32_t>(size_for_capacity(e->capacity));
    }
  }
  return found;
}

int strmap_foreach(YStrMap* m, YStrMapVisitor fn, void* arg) {
  for (int i = 0; i <= static_cast<int>(kBucketMask); ++i) {
    // The visitor may insert (moving the block) or remove: keep only the offset, and
    // re-read the bucket after every call. Entries never move inside a block.
    for (uint32_t off = 0; off < m->buckets[i].used;) {
      EntryHead* e = entry_at(m->buckets[i].block, off);
      const uint32_t next = off + static_cast<uint32_t>(size_for_capacity(e->capacity));
      if (e->value && fn(e->value, entry_name(e), arg)) return 1;
      off = next;
    }
  }
  return 0;
}

void strmap_free(YStrMap* m) {
  for (YStrMapBucket& b : m->buckets) {
    free(b.block);
    b.block = nullptr;
    b.used = 0;
  }
}

namespace {
struct FreeAdapterArg {
  void (*free_fn)(void*);
};

int free_value_adapter(void* value, const char*, void* arg) {
  static_cast<FreeAdapterArg*>(arg)->free_fn(value);
  return 0;
}
}  // namespace

void strmap_free_values(YStrMap* m, void (*free_fn)(void*)) {
  if (free_fn) {
    FreeAdapterArg a{free_fn};
    strmap_foreach(m, free_value_adapter, &a);
  }
  strmap_free(m);
}
