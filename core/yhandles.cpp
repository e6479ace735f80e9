// Live-handle registry: linear probing over a power-of-two table kept at most half full,
// with backward-shift deletion (no tombstones), so look-ups stay short under churn.
#include "yhandles.h"

#include <cstdlib>
#include <cstring>

#include "ylog.h"

namespace {

// One word per slot: the address in the low 56 bits (user-space addresses are below 2^56),
// the kind in the top 8. 0 is an empty slot.
static_assert(sizeof(uintptr_t) == 8, "64-bit addresses");
typedef uint64_t Slot;
constexpr int kKindShift = 56;
constexpr uint64_t kAddrMask = (uint64_t(1) << kKindShift) - 1;
inline uint64_t addr_of(Slot s) { return s & kAddrMask; }
inline int32_t kind_of(Slot s) { return static_cast<int32_t>(s >> kKindShift); }

Slot* g_slots = nullptr;
size_t g_mask = 0;  // capacity - 1 (capacity 0 while g_slots is none)
size_t g_used = 0;
int32_t g_live[YHANDLE_KIND_LIMIT];

constexpr size_t kMinCapacity = 1024;

inline size_t home_of(uint64_t key) {
  // Heap addresses share their low bits; mix before taking the top bits.
  uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 29)) & g_mask;
}

void rehash(size_t capacity) {
  Slot* fresh = static_cast<Slot*>(calloc(capacity, sizeof(Slot)));
  if (!fresh) {
    ylog_printf("yolt", YLOG_ERROR, "yhandles", __LINE__,
                "out of memory growing the handle registry to %zu slots", capacity);
    abort();
  }
  Slot* old = g_slots;
  const size_t old_cap = g_slots ? g_mask + 1 : 0;
  g_slots = fresh;
  g_mask = capacity - 1;
  for (size_t i = 0; i < old_cap; ++i) {
    if (!old[i]) continue;
    size_t j = home_of(addr_of(old[i]));
    while (g_slots[j]) j = (j + 1) & g_mask;
    g_slots[j] = old[i];
  }
  free(old);
}

// The slot holding the key, or the empty slot where it would go.
inline size_t probe(uint64_t key) {
  size_t i = home_of(key);
  while (g_slots[i] && addr_of(g_slots[i]) != key) i = (i + 1) & g_mask;
  return i;
}

inline bool kind_ok(int32_t kind) { return kind > YHANDLE_NONE && kind < YHANDLE_KIND_LIMIT; }

}  // namespace

void yhandle_reserve(size_t n) {
  size_t cap = g_slots ? g_mask + 1 : kMinCapacity;
  while (cap / 2 < n) cap *= 2;
  if (!g_slots || cap != g_mask + 1) rehash(cap);
}

void yhandle_register(const void* p, int32_t kind) {
  if (!p || !kind_ok(kind)) return;
  if (!g_slots || (g_used + 1) * 2 > g_mask + 1) rehash(g_slots ? (g_mask + 1) * 2 : kMinCapacity);
  const uint64_t key = reinterpret_cast<uintptr_t>(p);
  if (key & ~kAddrMask) return;  // not a user-space address
  const size_t i = probe(key);
  if (g_slots[i])
    --g_live[kind_of(g_slots[i])];
  else
    ++g_used;
  g_slots[i] = key | (static_cast<uint64_t>(kind) << kKindShift);
  ++g_live[kind];
}

int32_t yhandle_unregister(const void* p) {
  if (!p || !g_slots) return YHANDLE_NONE;
  size_t i = probe(reinterpret_cast<uintptr_t>(p));
  if (!g_slots[i]) return YHANDLE_NONE;
  const int32_t kind = kind_of(g_slots[i]);
  --g_live[kind];
  --g_used;
  // Shift later members of the run back into the hole when their home allows it.
  size_t j = i;
  for (;;) {
    j = (j + 1) & g_mask;
    if (!g_slots[j]) break;
    const size_t home = home_of(addr_of(g_slots[j]));
    // The entry at j may move to i unless its home lies cyclically in (i, j].
    const bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    g_slots[i] = g_slots[j];
    i = j;
  }
  g_slots[i] = 0;
  return kind;
}

int32_t yhandle_kind(const void* p) {
  if (!p || !g_slots) return YHANDLE_NONE;
  const Slot s = g_slots[probe(reinterpret_cast<uintptr_t>(p))];
  return s ? kind_of(s) : YHANDLE_NONE;
}

int32_t yhandle_live_count(int32_t kind) {
  if (kind == YHANDLE_NONE) return static_cast<int32_t>(g_used);
  return kind_ok(kind) ? g_live[kind] : 0;
}

const char* yhandle_kind_name(int32_t kind) {
  switch (kind) {
    case YHANDLE_GRAPHNODE:
      return "graph node";
    case YHANDLE_TRIGGER:
      return "event source";
    case YHANDLE_EYE:
      return "eye";
    case YHANDLE_PHYSICSWORLD:
      return "physics world";
    case YHANDLE_SIMULATION:
      return "simulation";
    case YHANDLE_GEOM:
      return "geom";
    case YHANDLE_GEOMSET:
      return "geom set";
    case YHANDLE_SOUND:
      return "sound";
    case YHANDLE_DNS:
      return "dns lookup";
    case YHANDLE_FETCH:
      return "fetch";
    case YHANDLE_LIGHT:
      return "light";
    case YHANDLE_FOG:
      return "fog";
    case YHANDLE_FONT:
      return "font";
    case YHANDLE_PATCH:
      return "patch";
    default:
      return "unknown";
  }
}
