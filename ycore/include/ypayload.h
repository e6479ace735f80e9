// Self-describing event payloads: a data pointer and a constant field table.
#pragma once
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

void* payload_find_field(const YPayload* p, const char* name, YPayloadOut* out);
void* payload_find_element(const YPayload* p, const char* name, int index, YPayloadOut* out);
// The element count of an array field, or -1 when the row has no count source (or is absent
// or not an array). 0 when the record or the stored array pointer is null.
int payload_element_count(const YPayload* p, const char* name);
