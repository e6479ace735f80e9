// Field lookups over self-describing payloads: rows are searched in table order by exact
// name, the first match wins. Also the registry of live payloads: a stack of scopes on the
// C++ stack (one per delivery) and a small table of extents handed out through them.
#include "ypayload.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const YPayloadField* find_row(const YPayload* p, const char* name) {
  if (!p || !p->fields || !name) return nullptr;
  for (const YPayloadField* f = p->fields; f->name; ++f)
    if (strcmp(f->name, name) == 0) return f;
  return nullptr;
}

// The element type of an array row, or -1 for a row that is not an array.
int32_t element_type(int32_t type) {
  switch (type) {
    case YPT_FLOAT_ARRAY: return YPT_FLOAT;
    case YPT_DOUBLE_ARRAY: return YPT_DOUBLE;
    case YPT_INT_ARRAY: return YPT_INT;
    case YPT_BYTE_ARRAY: return YPT_BYTE;
    case YPT_RECORD_ARRAY: return YPT_RECORD;
    default: return -1;
  }
}

// The array pointer stored in an array row's field (null when the record or array is).
char* array_base(const YPayload* p, const YPayloadField* f) {
  if (!p->data) return nullptr;
  void* base;
  memcpy(&base, static_cast<const char*>(p->data) + f->offset, sizeof base);
  return static_cast<char*>(base);
}

}  // namespace

const YPayloadField* payload_find_row(const YPayload* p, const char* name) {
  return find_row(p, name);
}

void* payload_find_field(const YPayload* p, const char* name, YPayloadOut* out) {
  const YPayloadField* f = find_row(p, name);
  if (!f) return nullptr;
  if (out) *out = {f->type, f->sub};
  if (!p->data) return nullptr;
  return static_cast<char*>(p->data) + f->offset;
}

void* payload_find_element(const YPayload* p, const char* name, int index, YPayloadOut* out) {
  const YPayloadField* f = find_row(p, name);
  if (!f) return nullptr;
  int32_t et = element_type(f->type);
  if (et < 0) {
    if (out) *out = {f->type, f->sub};
    return nullptr;
  }
  if (out) *out = {et, f->sub};
  char* base = array_base(p, f);
  if (!base) return nullptr;
  // The index is not bounded here; callers check it against payload_element_count.
  return base + static_cast<ptrdiff_t>(index) * f->stride;
}

int payload_element_count(const YPayload* p, const char* name) {
  const YPayloadField* f = find_row(p, name);
  if (!f || element_type(f->type) < 0) return -1;
  int32_t n;
  switch (f->count_kind) {
    case YPC_FIXED:
      n = f->count_arg;
      break;
    case YPC_FIELD:
      if (!p->data) return 0;
      memcpy(&n, static_cast<const char*>(p->data) + f->count_arg, sizeof n);
      break;
    default:
      return -1;
  }
  // Nothing can be read through a missing array, and a negative length bounds nothing.
  if (!array_base(p, f) || n < 0) return 0;
  return n;
}

// --- Live payloads ---

YLivePayload* ypayload_live_top = nullptr;

namespace {

// An extent handed out through a payload read, alive while its owner is.
struct Handout {
  const YLivePayload* owner;
  const char* base;
  size_t bytes;
  const YPayloadField* fields;
  int32_t stride;
};

std::vector<Handout>& handouts() {
  static std::vector<Handout>* v = new std::vector<Handout>;
  return *v;
}

size_t field_width(const YPayloadField* f, int depth);

size_t record_size(const YPayloadField* fields, int depth) {
  if (!fields || depth > 8) return 0;
  size_t end = 0;
  for (const YPayloadField* f = fields; f->name; ++f) {
    const size_t w = field_width(f, depth);
    if (w && f->offset >= 0) end = std::max(end, static_cast<size_t>(f->offset) + w);
  }
  return end;
}

size_t field_width(const YPayloadField* f, int depth) {
  switch (f->type) {
    case YPT_BYTE: return 1;
    case YPT_FLOAT:
    case YPT_INT:
    case YPT_BOOL: return 4;
    case YPT_DOUBLE: return 8;
    case YPT_TEXT:
    case YPT_FLOAT_ARRAY:
    case YPT_DOUBLE_ARRAY:
    case YPT_INT_ARRAY:
    case YPT_BYTE_ARRAY:
    case YPT_POINTER:
    case YPT_RECORD_ARRAY: return sizeof(void*);
    case YPT_RECORD: return record_size(f->sub, depth + 1);
    default: return 0;  // read by nobody: the script side refuses unknown types
  }
}

// The bytes of a registration's record or bare payload.
size_t live_bytes(YLivePayload* l) {
  if (l->bytes == SIZE_MAX) l->bytes = record_size(l->pair->fields, 0);
  return l->bytes;
}

}  // namespace

size_t ypayload_handout_count = 0;
uintptr_t ypayload_token_serial = 0;

size_t ypayload_record_size(const YPayloadField* fields) { return record_size(fields, 0); }

void ypayload_live_drop(const YLivePayload* owner) {
  std::vector<Handout>& h = handouts();
  h.erase(std::remove_if(h.begin(), h.end(), [owner](const Handout& e) { return e.owner == owner; }),
          h.end());
  ypayload_handout_count = h.size();
}

const YLivePayload* ypayload_live_record(const void* data, const YPayloadField* fields) {
  if (!data || !fields) return nullptr;
  for (const YLivePayload* l = ypayload_live_top; l; l = l->prev)
    if (l->pair && l->base == data && l->pair->fields == fields) return l;
  // The table is only looked at once it is known to be an engine table of a live extent.
  const char* d = static_cast<const char*>(data);
  for (const Handout& h : handouts()) {
    if (h.fields != fields || d < h.base || d >= h.base + h.bytes) continue;
    const size_t at = static_cast<size_t>(d - h.base);
    if (h.stride > 0 ? at % static_cast<size_t>(h.stride) != 0 : at != 0) continue;
    if (ypayload_record_size(fields) <= h.bytes - at) return h.owner;
  }
  return nullptr;
}

size_t ypayload_live_room(const void* p) {
  if (!p) return 0;
  const char* c = static_cast<const char*>(p);
  for (YLivePayload* l = ypayload_live_top; l; l = l->prev) {
    if (!l->base || c < l->base) continue;
    const size_t n = live_bytes(l);
    if (c < l->base + n) return static_cast<size_t>(l->base + n - c);
  }
  for (const Handout& h : handouts())
    if (c >= h.base && c < h.base + h.bytes) return static_cast<size_t>(h.base + h.bytes - c);
  return 0;
}

void ypayload_live_handout(const YLivePayload* owner, const void* base, size_t bytes,
                           const YPayloadField* fields, int32_t stride) {
  if (!owner || !base || bytes == 0) return;
  const char* b = static_cast<const char*>(base);
  std::vector<Handout>& h = handouts();
  for (const Handout& e : h)
    if (e.owner == owner && e.base == b && e.bytes == bytes && e.fields == fields) return;
  h.push_back({owner, b, bytes, fields, stride});
  ypayload_handout_count = h.size();
}
