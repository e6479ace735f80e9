// A record with a field of every payload type (and one of an unknown type), with its field
// table: the sample pair of the payload tests and of the script-call fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ypayload.h"

namespace payload_sample {

// Serves both as the embedded record and as the element type of the record array, so one field
// table describes both uses.
struct Sub {
  float x;
  int32_t y;
};

// The pointers are plain and nothing here frees them, so whoever fills the record must keep their
// targets alive while it is read. A new member also needs a row in the field table below.
struct Everything {
  const char* text;
  float f;
  double d;
  int32_t i;
  // Described as YPT_BOOL, yet stored in 32 bits.
  int32_t b;
  uint8_t byte;
  float* farr;
  double* darr;
  int32_t* iarr;
  uint8_t* barr;
  void* ptr;
  Sub sub;
  Sub* subs;
  // Holds the element count of subs; the table refers to it by offset.
  int32_t num_subs;
  const char* none;
  // Its table row uses the bare type number 42 instead of a YPT_ name.
  int32_t odd;
};

const YPayloadField kSubFields[] = {
    {"x", YPT_FLOAT, offsetof(Sub, x), nullptr, 0, YPC_NONE, 0},
    {"y", YPT_INT, offsetof(Sub, y), nullptr, 0, YPC_NONE, 0},
    YPAYLOAD_END,
};

// The YPC_FIXED rows carry the element count itself, so farr must point to at least 3 floats and
// the other fixed arrays to 2 elements each. The YPC_FIELD row for subs carries the offset of
// num_subs in that same place.
const YPayloadField kEverythingFields[] = {
    {"text", YPT_TEXT, offsetof(Everything, text), nullptr, 0, YPC_NONE, 0},
    {"f", YPT_FLOAT, offsetof(Everything, f), nullptr, 0, YPC_NONE, 0},
    {"d", YPT_DOUBLE, offsetof(Everything, d), nullptr, 0, YPC_NONE, 0},
    {"i", YPT_INT, offsetof(Everything, i), nullptr, 0, YPC_NONE, 0},
    {"b", YPT_BOOL, offsetof(Everything, b), nullptr, 0, YPC_NONE, 0},
    {"byte", YPT_BYTE, offsetof(Everything, byte), nullptr, 0, YPC_NONE, 0},
    {"farr", YPT_FLOAT_ARRAY, offsetof(Everything, farr), nullptr, sizeof(float), YPC_FIXED, 3},
    {"darr", YPT_DOUBLE_ARRAY, offsetof(Everything, darr), nullptr, sizeof(double), YPC_FIXED, 2},
    {"iarr", YPT_INT_ARRAY, offsetof(Everything, iarr), nullptr, sizeof(int32_t), YPC_FIXED, 2},
    {"barr", YPT_BYTE_ARRAY, offsetof(Everything, barr), nullptr, 1, YPC_FIXED, 2},
    {"ptr", YPT_POINTER, offsetof(Everything, ptr), nullptr, 0, YPC_NONE, 0},
    {"sub", YPT_RECORD, offsetof(Everything, sub), kSubFields, 0, YPC_NONE, 0},
    {"subs", YPT_RECORD_ARRAY, offsetof(Everything, subs), kSubFields, sizeof(Sub), YPC_FIELD,
     offsetof(Everything, num_subs)},
    {"num_subs", YPT_INT, offsetof(Everything, num_subs), nullptr, 0, YPC_NONE, 0},
    {"none", YPT_TEXT, offsetof(Everything, none), nullptr, 0, YPC_NONE, 0},
    {"odd", 42, offsetof(Everything, odd), nullptr, 0, YPC_NONE, 0},
    YPAYLOAD_END,
};

}  // namespace payload_sample
