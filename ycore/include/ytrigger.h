// Event sources (YTrigger) and listeners (YListener): four-byte event names delivered
// synchronously, in list order, with a borrowed payload.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct YTrigger;
struct YPayload;

typedef void (*YListenerCallback)(const char* name4, void* payload, void* user);

struct YListener {
  int32_t live;      // non-null entries in sources
  uint32_t length;   // entries in sources, nulls included
  YTrigger** sources;
  YListenerCallback callback;
  void* user;
  uint8_t autodelete;  // 0 nothing, 1 send "_LAu" when the last source goes, 2 detach all
};

struct YTriggerSlot {
  unsigned char name[4];  // name[0] == 0: free
  uint8_t ever_used;      // set once a name has occupied the slot; probes stop at a never-used slot
  int32_t live;
  uint32_t length;
  YListener** list;
};

struct YTrigger {
  YTriggerSlot slots[256];
  int32_t firing;  // nesting depth of trigger_fire on this source (debug builds; else 0)
};

YTrigger* trigger_create();
void trigger_destroy(YTrigger* t);
// Fires with a payload scripts can only pass on (see ypayload.h for what they may read).
void trigger_fire(YTrigger* t, const char* name4, void* payload);
inline void trigger_fire(YTrigger* t, const char* name4, std::nullptr_t) {
  trigger_fire(t, name4, static_cast<void*>(nullptr));
}
// Fires a payload pair, registered as live (readable by scripts) for the whole fire.
void trigger_fire(YTrigger* t, const char* name4, const YPayload* pair);
// Fires a bare payload of `bytes` bytes, registered as live for the whole fire.
void trigger_fire_bare(YTrigger* t, const char* name4, const void* data, size_t bytes);
// The same with the size of the value's type (an int32_t, a float[2], a record).
template <typename T>
void trigger_fire_bare(YTrigger* t, const char* name4, const T& value) {
  static_assert(!std::is_pointer<T>::value, "give the value, not a pointer to it");
  trigger_fire_bare(t, name4, &value, sizeof value);
}
void trigger_add_listener(YTrigger* t, const char* name4, YListener* l);
int trigger_remove_listener(YTrigger* t, const char* name4, YListener* l);
int trigger_find_slot(const YTrigger* t, const char* name4, int* out_index);
int trigger_is_reserved_event(const char* name4);
unsigned trigger_hash(const char* name4);

void listener_init(YListener* l);
void listener_set_callback(YListener* l, YListenerCallback cb);
void listener_set_userdata(YListener* l, void* user);
void* listener_get_userdata(const YListener* l);
void listener_set_autodelete(YListener* l, int destroy);
void listener_destroy(YListener* l);

// Internal steps, exposed for tests.
void trigger_slot_add_listener(YTrigger* t, const char* name4, YListener* l);
void listener_add_trigger(YListener* l, YTrigger* t);
void listener_remove_trigger(YListener* l, YTrigger* t);
void listener_detach_all(YListener* l);
