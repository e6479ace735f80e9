// Event sources and listeners. A source is a 256-slot open-addressed table of four-byte
// names, each slot holding a list of listeners; a listener keeps the list of its sources so
// that either side can unhook the other. Lists grow by one entry and reuse null entries.
#include "ytrigger.h"

#include "yhandles.h"
#include "ypayload.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSlots = 256;

inline uint32_t name_key(const void* name4) {
  uint32_t k;
  memcpy(&k, name4, 4);
  return k;
}

// The key name_key() gives for a literal name, as a constant.
constexpr uint32_t literal_key(const char (&n)[5]) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 | uint32_t(uint8_t(n[2])) << 16 |
         uint32_t(uint8_t(n[3])) << 24;
#else
  return uint32_t(uint8_t(n[3])) | uint32_t(uint8_t(n[2])) << 8 | uint32_t(uint8_t(n[1])) << 16 |
         uint32_t(uint8_t(n[0])) << 24;
#endif
}

constexpr uint32_t kDestroyKey = literal_key("_TDe");
constexpr uint32_t kListenerDestroyKey = literal_key("_LDe");
constexpr uint32_t kAutodeleteKey = literal_key("_LAu");

// The slot hash: h = b0 ^ r(b1, 2) ^ r(b2, 4) ^ r(b3, 6), low 8 bits, where the bytes count
// as signed and r(b, k) = (b >> k, arithmetic) | (b << (8 - k)). Tabled per byte position.
struct HashTables {
  uint8_t r[3][256];
};

constexpr HashTables make_hash_tables() {
  HashTables t{};
  for (int k = 1; k <= 3; ++k) {
    for (int b = 0; b < 256; ++b) {
      // Through a signed byte to unsigned: the low 8 bits of the arithmetic shift, and no
      // left shift of a negative value.
      unsigned u = static_cast<unsigned>(b >= 128 ? b - 256 : b);
      unsigned shift = 2u * static_cast<unsigned>(k);
      t.r[k - 1][b] = static_cast<uint8_t>((u >> shift) | (u << (8 - shift)));
    }
  }
  return t;
}

constexpr HashTables kHash = make_hash_tables();

inline unsigned hash_key(uint32_t key) {
  unsigned char b[4];
  memcpy(b, &key, 4);
  return (b[0] ^ kHash.r[0][b[1]] ^ kHash.r[1][b[2]] ^ kHash.r[2][b[3]]) & 0xFFu;
}

// A free slot has name[0] == 0; keys reaching here have a nonzero first byte, so a plain
// compare also tells a freed slot apart.
inline bool slot_holds(const YTriggerSlot& s, uint32_t key) { return name_key(s.name) == key; }

void slot_free(YTriggerSlot* s) {
  s->name[0] = 0;  // bytes 1-3 keep their old values; ever_used stays set
  s->live = 0;
  s->length = 0;
  free(s->list);
  s->list = nullptr;
}

// Probe from the name's hash. Holes left by freed slots do not stop it; a slot that never
// held a name does, because a name is always stored at the first free slot of its own probe
// path. Returns the slot holding the key, or -1 with *first_free set (-1 when none).
int probe(const YTrigger* t, uint32_t key, int* first_free) {
  int free_at = -1;
  unsigned h = hash_key(key);
  for (int n = 0; n < kSlots; ++n) {
    int i = static_cast<int>((h + static_cast<unsigned>(n)) & (kSlots - 1));
    const YTriggerSlot& s = t->slots[i];
    if (s.name[0] == 0) {
      if (free_at < 0) free_at = i;
      if (!s.ever_used) break;
      continue;
    }
    if (name_key(s.name) == key) return i;
  }
  *first_free = free_at;
  return -1;
}

// Grows a pointer list by one entry; returns false (list unchanged) when out of memory.
template <typename T>
bool grow_by_one(T*** list, uint32_t length) {
  void* grown = realloc(*list, sizeof(T*) * (static_cast<size_t>(length) + 1));
  if (!grown) return false;
  *list = static_cast<T**>(grown);
  return true;
}

// Debug builds count the fires running on a source, so that destroying it from inside one
// of them is caught. Release builds leave the count at 0: the increment and decrement would
// chain every fire of a source through memory.
struct FiringScope {
#ifndef NDEBUG
  YTrigger* t;
  explicit FiringScope(YTrigger* trig) : t(trig) { ++t->firing; }
  ~FiringScope() { --t->firing; }
#else
  explicit FiringScope(YTrigger*) {}
#endif
  FiringScope(const FiringScope&) = delete;
  FiringScope& operator=(const FiringScope&) = delete;
};

}  // namespace

unsigned trigger_hash(const char* name4) { return hash_key(name_key(name4)); }

YTrigger* trigger_create() {
  YTrigger* t = static_cast<YTrigger*>(calloc(1, sizeof(YTrigger)));
  yhandle_register(t, YHANDLE_TRIGGER);
  return t;
}

int trigger_find_slot(const YTrigger* t, const char* name4, int* out_index) {
  int free_at = -1;
  int found = -1;
  if (t && name4) {
    const unsigned char* name = reinterpret_cast<const unsigned char*>(name4);
    found = probe(t, name_key(name), &free_at);
  }
  if (out_index) *out_index = found >= 0 ? found : free_at;
  return found >= 0 ? 1 : 0;
}

int trigger_is_reserved_event(const char* name4) {
  if (!name4) return 0;
  uint32_t k = name_key(name4);
  return k == kDestroyKey || k == kListenerDestroyKey || k == kAutodeleteKey;
}

namespace {

// Calls the listeners of a slot that holds `key`, from entry `first` on, while the list is
// longer than that.
__attribute__((noinline)) void fire_slot(YTrigger* t, YTriggerSlot* s, uint32_t key,
                                         void* payload, uint32_t first) {
  FiringScope scope(t);
  // Callbacks get a local copy of the name: the caller's bytes may not outlive a callback.
  unsigned char name[4];
  memcpy(name, &key, 4);
  const char* cb_name = reinterpret_cast<const char*>(name);
  // By index, re-reading length and list after every call: callbacks may add, remove or
  // free the slot. Stop as soon as the slot no longer holds this name (freed, or taken by
  // another name in the same callback).
  if (key == kDestroyKey) {
    for (uint32_t i = first; i < s->length; ++i) {
      YListener* l = s->list[i];
      if (!l) continue;
      listener_remove_trigger(l, static_cast<YTrigger*>(payload));
      if (!slot_holds(*s, key)) break;
    }
    return;
  }
  for (uint32_t i = first; i < s->length; ++i) {
    YListener* l = s->list[i];
    if (l && l->callback) {
      l->callback(cb_name, payload, l->user);
      if (__builtin_expect(!slot_holds(*s, key), 0)) break;
    }
  }
}

// The common one-entry list: the same walk as fire_slot with less to keep across the call.
__attribute__((noinline)) void fire_single(YTrigger* t, YTriggerSlot* s, uint32_t key,
                                           void* payload) {
  YListener* l = s->list[0];
  if (l && l->callback) {
    FiringScope scope(t);
    unsigned char name[4];
    memcpy(name, &key, 4);
    l->callback(reinterpret_cast<const char*>(name), payload, l->user);
  }
  // Entries the callback appended are called in this fire too.
  if (__builtin_expect(s->length > 1, 0) && slot_holds(*s, key)) fire_slot(t, s, key, payload, 1);
}

}  // namespace

void trigger_fire(YTrigger* t, const char* name4, void* payload) {
  if (!t || !name4) return;
  if (static_cast<unsigned char>(name4[0]) == 0) return;
  const uint32_t key = name_key(name4);
  // The probe again, without the free-slot bookkeeping: a key with a nonzero first byte
  // never equals a free slot's name, and a never-used slot ends the search.
  const unsigned h = hash_key(key);
  for (unsigned n = 0; n < kSlots; ++n) {
    YTriggerSlot* s = &t->slots[(h + n) & (kSlots - 1)];
    if (name_key(s->name) == key) {
      if (s->length == 1 && key != kDestroyKey) {
        fire_single(t, s, key, payload);
      } else if (s->length != 0) {
        fire_slot(t, s, key, payload, 0);
      }
      return;
    }
    if (!s->ever_used) return;
  }
}

void trigger_fire(YTrigger* t, const char* name4, const YPayload* pair) {
  YLivePayload live(pair);
  trigger_fire(t, name4, static_cast<void*>(const_cast<YPayload*>(pair)));
}

void trigger_fire_bare(YTrigger* t, const char* name4, const void* data, size_t bytes) {
  YLivePayload live(data, bytes);
  trigger_fire(t, name4, const_cast<void*>(data));
}

void trigger_slot_add_listener(YTrigger* t, const char* name4, YListener* l) {
  if (!t || !name4 || !l) return;
  const unsigned char* name = reinterpret_cast<const unsigned char*>(name4);
  if (name[0] == 0) return;
  int free_at;
  int idx = probe(t, name_key(name), &free_at);
  if (idx < 0) {
    if (free_at < 0) return;  // table full: the name is refused
    YTriggerSlot* s = &t->slots[free_at];
    YListener** list = static_cast<YListener**>(malloc(sizeof(YListener*)));
    if (!list) return;
    list[0] = l;
    memcpy(s->name, name, 4);
    s->ever_used = 1;
    s->live = 1;
    s->length = 1;
    s->list = list;
    return;
  }
  YTriggerSlot* s = &t->slots[idx];
  int64_t null_at = -1;
  for (uint32_t i = s->length; i-- > 0;) {
    if (s->list[i] == l) return;
    if (!s->list[i]) null_at = i;  // the lowest null wins
  }
  if (null_at >= 0) {
    s->list[null_at] = l;
  } else {
    if (!grow_by_one(&s->list, s->length)) return;
    s->list[s->length++] = l;
  }
  ++s->live;
}

void listener_add_trigger(YListener* l, YTrigger* t) {
  if (!l || !t) return;
  if (l->length == 0) {
    YTrigger** list = static_cast<YTrigger**>(malloc(sizeof(YTrigger*)));
    if (!list) return;
    list[0] = t;
    l->sources = list;
    l->live = 1;
    l->length = 1;
    return;
  }
  int64_t null_at = -1;
  for (uint32_t i = 0; i < l->length; ++i) {
    if (l->sources[i] == t) return;
    if (!l->sources[i]) null_at = i;  // the highest null wins
  }
  if (null_at >= 0) {
    l->sources[null_at] = t;
  } else {
    if (!grow_by_one(&l->sources, l->length)) return;
    l->sources[l->length++] = t;
  }
  ++l->live;
}

void trigger_add_listener(YTrigger* t, const char* name4, YListener* l) {
  if (!t || !name4 || !l) return;
  // A name starting with byte 0 would look like a free slot: refuse it outright.
  if (static_cast<unsigned char>(name4[0]) == 0) return;
  trigger_slot_add_listener(t, "_TDe", l);
  listener_add_trigger(l, t);
  trigger_slot_add_listener(t, name4, l);
}

int trigger_remove_listener(YTrigger* t, const char* name4, YListener* l) {
  if (!t || !name4 || !l) return 0;
  const unsigned char* name = reinterpret_cast<const unsigned char*>(name4);
  const uint32_t key = name_key(name);
  // "_TDe" entries are how a dying source reaches its listeners; only destroy and
  // detach touch them.
  if (name[0] == 0 || key == kDestroyKey) return 0;
  int free_at;
  int idx = probe(t, key, &free_at);
  if (idx < 0) return 0;
  YTriggerSlot* s = &t->slots[idx];
  for (uint32_t i = s->length; i-- > 0;) {
    if (s->list[i] != l) continue;
    s->list[i] = nullptr;
    if (--s->live == 0) slot_free(s);
    return 1;
  }
  return 0;
}

void listener_remove_trigger(YListener* l, YTrigger* t) {
  if (!l || l->live == 0) return;
  uint32_t i = 0;
  while (i < l->length && l->sources[i] != t) ++i;
  if (i == l->length) return;
  l->sources[i] = nullptr;
  if (--l->live != 0) return;
  l->length = 0;
  free(l->sources);
  l->sources = nullptr;
  if (l->autodelete == 2) {
    listener_detach_all(l);
  } else if (l->autodelete == 1 && l->callback) {
    l->callback("_LAu", l, l->user);
  }
}

void listener_detach_all(YListener* l) {
  if (!l) return;
  if (l->callback) l->callback("_LDe", l->user, l->user);
  l->user = nullptr;
  // No callbacks below, but the one above may have changed the source list: read it now.
  for (uint32_t i = 0; i < l->length; ++i) {
    YTrigger* t = l->sources[i];
    if (!t) continue;
    for (int k = 0; k < kSlots; ++k) {
      YTriggerSlot* s = &t->slots[k];
      if (s->name[0] == 0 || s->length == 0) continue;
      for (uint32_t j = 0; j < s->length; ++j) {
        if (s->list[j] != l) continue;
        s->list[j] = nullptr;
        if (--s->live == 0) slot_free(s);
        break;
      }
    }
  }
  free(l->sources);
  l->sources = nullptr;
  l->live = 0;
  l->length = 0;
}

void trigger_destroy(YTrigger* t) {
  if (!t) return;
  // Destroying a source inside its own fire would free the table under the fire loop.
  assert(t->firing == 0 && "trigger_destroy during a fire of the same source");
  yhandle_unregister(t);
  int free_at;
  int idx = probe(t, kDestroyKey, &free_at);
  if (idx >= 0) {
    YTriggerSlot* s = &t->slots[idx];
    // "_LAu" and "_LDe" callbacks run in here; walk by index and re-read.
    for (uint32_t i = 0; i < s->length; ++i) {
      YListener* l = s->list[i];
      if (!l) continue;
      listener_remove_trigger(l, t);
      if (!slot_holds(*s, kDestroyKey)) break;
    }
  }
  for (int k = 0; k < kSlots; ++k) free(t->slots[k].list);
  free(t);
}

void listener_init(YListener* l) {
  if (!l) return;
  l->live = 0;
  l->length = 0;
  l->sources = nullptr;
  l->callback = nullptr;
  l->user = nullptr;
  l->autodelete = 0;
}

void listener_set_callback(YListener* l, YListenerCallback cb) {
  if (l) l->callback = cb;
}

void listener_set_userdata(YListener* l, void* user) {
  if (l) l->user = user;
}

void* listener_get_userdata(const YListener* l) { return l ? l->user : nullptr; }

void listener_set_autodelete(YListener* l, int destroy) {
  if (l) l->autodelete = destroy == 0 ? 1 : 2;
}

void listener_destroy(YListener* l) { listener_detach_all(l); }
