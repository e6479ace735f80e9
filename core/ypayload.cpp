// Field lookups over self-describing payloads: rows are searched in table order by exact
// name, the first match wins.
#include "ypayload.h"

#include <cstddef>
#include <cstring>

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
