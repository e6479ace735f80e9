// Self-describing event payloads: a data pointer and a constant field table.
#pragma once
#include <cstddef>
#include <cstdint>

enum YPayloadType : int32_t {
  YPT_TEXT = 0,
  YPT_FLOAT = 1,
  YPT_DOUBLE = 2,
  YPT_INT = 3,
  YPT_BOOL = 4,
  YPT_BYTE = 5,
  YPT_FLOAT_ARRAY = 6,
  YPT_DOUBLE_ARRAY = 7,
  YPT_INT_ARRAY = 8,
  YPT_BYTE_ARRAY = 9,
  YPT_POINTER = 10,
  YPT_RECORD = 11,
  YPT_RECORD_ARRAY = 12,
  YPT_END = 13,
};

// Where an array row's element count comes from (an internal addition so callers taking
// indices from outside can bound them).
enum YPayloadCount : int32_t {
  YPC_NONE = 0,   // unknown length
  YPC_FIELD = 1,  // count_arg is the offset of an int32_t field of the same record
  YPC_FIXED = 2,  // count_arg is the count itself
};

struct YPayloadField {
  const char* name;  // null ends the table
  int32_t type;
  int32_t offset;
  const YPayloadField* sub;  // element table for types 11 and 12
  int32_t stride;            // element distance for array types
  int32_t count_kind;        // YPayloadCount, array rows only
  int32_t count_arg;
};

#define YPAYLOAD_END {nullptr, YPT_END, 0, nullptr, 0, YPC_NONE, 0}

struct YPayload {
  void* data;
  const YPayloadField* fields;
};

struct YPayloadOut {
  int32_t type;
  const YPayloadField* sub;
};

// The first row with the name, or none.
const YPayloadField* payload_find_row(const YPayload* p, const char* name);
void* payload_find_field(const YPayload* p, const char* name, YPayloadOut* out);
void* payload_find_element(const YPayload* p, const char* name, int index, YPayloadOut* out);
// The element count of an array field, or -1 when the row has no count source (or is absent
// or not an array). 0 when the record or the stored array pointer is null.
int payload_element_count(const YPayload* p, const char* name);

// --- Live payloads ---
// Scripts may read through a payload only while its event is being delivered. Every pair and
// bare payload that reaches script code is registered for that span (scopes nest, innermost
// first), and every pointer the payload functions hand out carries an extent that lives as
// long as the pair it came from; the script functions refuse anything else.
//
// How an event source is covered:
//  - A pair: build a YPayload over a static field table and fire its address,
//    trigger_fire(t, name, &pair) (or resourcegnodeFire): the const YPayload* overload
//    registers it for the whole fire. Nothing else to do. Array rows must give their element
//    count (YPC_FIELD or YPC_FIXED); an array of unknown length cannot be indexed by scripts.
//  - A bare payload (key codes, frame times): trigger_fire_bare(t, name, value) takes the size
//    from the value's type (an int32_t, a float[2], a record); trigger_fire_bare(t, name, ptr,
//    bytes) for anything else; a text is declared with its NUL (strlen + 1).
//  - A payload given to script code outside an event (probe callbacks): the const YPayload*
//    overload of ylua_call_ref, or a YLivePayload around the call.
//  - The void* trigger_fire registers nothing: its payload reaches scripts as an opaque
//    handle they can pass on but not read through.
struct YLivePayload {
  // A pair: the pair itself (or the token scripts are given in its place) and its record.
  explicit YLivePayload(const YPayload* p, const void* k = nullptr);
  // A bare payload of n bytes.
  YLivePayload(const void* data, size_t n);
  ~YLivePayload();
  YLivePayload(const YLivePayload&) = delete;
  YLivePayload& operator=(const YLivePayload&) = delete;

  YLivePayload* prev;
  const void* key;       // what scripts hold: the pair, its token, or the bare payload
  const YPayload* pair;  // none for a bare payload
  const char* base;      // the record or the bare payload
  size_t bytes;          // its size; for a record, worked out from its table on first need
};

extern YLivePayload* ypayload_live_top;
extern size_t ypayload_handout_count;  // extents handed out and still live
extern uintptr_t ypayload_token_serial;
// Drops the handed-out extents of an ending registration.
void ypayload_live_drop(const YLivePayload* owner);

// Scopes sit on the delivery path of every event: kept inline.
inline YLivePayload::YLivePayload(const YPayload* p, const void* k)
    : prev(ypayload_live_top),
      key(k ? k : p),
      pair(p && p->fields ? p : nullptr),
      base(pair ? static_cast<const char*>(p->data) : nullptr),
      bytes(base ? SIZE_MAX : 0) {
  ypayload_live_top = this;
}

inline YLivePayload::YLivePayload(const void* data, size_t n)
    : prev(ypayload_live_top),
      key(data),
      pair(nullptr),
      base(static_cast<const char*>(data)),
      bytes(data ? n : 0) {
  ypayload_live_top = this;
}

inline YLivePayload::~YLivePayload() {
  ypayload_live_top = prev;
  if (ypayload_handout_count) ypayload_live_drop(this);
}

// A fresh address-sized token that never names memory: above every user-space address of the
// platforms the engine runs on, 16 apart like real pairs. Each delivery's wrapper gets its
// own, so a pair kept past its event never matches a later one.
inline const void* ypayload_new_token() {
  ypayload_token_serial += 16;
  return reinterpret_cast<const void*>(uintptr_t{1} << 62 | ypayload_token_serial);
}

// The live pair registration scripts know by this key, or none.
inline const YLivePayload* ypayload_live_owner(const void* key) {
  for (const YLivePayload* l = ypayload_live_top; l; l = l->prev)
    if (l->key == key && l->pair) return l;
  return nullptr;
}
// The live pair scripts know by this key, or none.
inline const YPayload* ypayload_live_pair(const void* key) {
  const YLivePayload* l = ypayload_live_owner(key);
  return l ? l->pair : nullptr;
}
// The (data, table) form: the registration that owns the live record starting at `data` and
// described by exactly `fields` (a pair's record or a handed-out one), or none.
const YLivePayload* ypayload_live_record(const void* data, const YPayloadField* fields);
// Bytes readable from p to the end of the live extent that holds it; 0 when none does.
size_t ypayload_live_room(const void* p);
// Registers an extent handed out through a payload read (an embedded record, a record array)
// for as long as its owner lives; stride 0: one record at base. Repeats are not added twice.
void ypayload_live_handout(const YLivePayload* owner, const void* base, size_t bytes,
                           const YPayloadField* fields, int32_t stride);
// The bytes a field table describes (the end of its last field); 0 for none.
size_t ypayload_record_size(const YPayloadField* fields);
