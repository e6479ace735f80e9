// Payload field tables: field and element lookups, element counts, and the "ylog" table.
#include "ypayload.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ylog.h"

namespace {

// Local records shaped like the engine's event payloads.
struct Point {
  float x, y, z, nx, ny, nz, depth;
};
// With 8-byte pointers this record takes 32 + 16 + 8 = 56 bytes, exactly two 28-byte points, so
// element 1 of a report array and element 2 of a point array lie at the same distance from their
// start.
struct Report {
  void* body1;
  void* body2;
  void* geom1;
  void* geom2;
  int32_t cmode1, cmode2, position_only, num_contacts;
  Point* contacts;
};
struct Ctct {
  Report* contact;
  void* resnode1;
  void* resnode2;
};
struct Vec3 {
  float x, y, z;
};
struct Sim {
  Vec3* trans;
  Vec3* rot;
};
struct Mixed {
  const char* text;
  float f;
  double d;
  int32_t i;
  int32_t b;
  uint8_t byte;
  float* fa;
  double* da;
  int32_t* ia;
  uint8_t* ba;
  void* ptr;
  Vec3 embedded;
  int32_t other;
  int32_t fa_count;
};

// Builds a row for a plain member. The name is stringized from the member itself, so the text and
// the offset cannot drift apart. Arrays and embedded records are written out by hand below because
// they need a stride, a count source or a sub-table, which this leaves as none.
#define ROW(rec, name, type) \
  { #name, type, static_cast<int32_t>(offsetof(rec, name)), nullptr, 0, YPC_NONE, 0 }

const YPayloadField point_fields[] = {
    ROW(Point, x, YPT_FLOAT),  ROW(Point, y, YPT_FLOAT),  ROW(Point, z, YPT_FLOAT),
    ROW(Point, nx, YPT_FLOAT), ROW(Point, ny, YPT_FLOAT), ROW(Point, nz, YPT_FLOAT),
    ROW(Point, depth, YPT_FLOAT), YPAYLOAD_END,
};
// The last two columns of the contacts row say where its count comes from: with YPC_FIELD the
// final number is the byte offset of the counting member inside the same record.
const YPayloadField report_fields[] = {
    ROW(Report, body1, YPT_POINTER),
    ROW(Report, body2, YPT_POINTER),
    ROW(Report, geom1, YPT_POINTER),
    ROW(Report, geom2, YPT_POINTER),
    ROW(Report, cmode1, YPT_INT),
    ROW(Report, cmode2, YPT_INT),
    ROW(Report, position_only, YPT_INT),
    ROW(Report, num_contacts, YPT_INT),
    {"contacts", YPT_RECORD_ARRAY, offsetof(Report, contacts), point_fields, sizeof(Point),
     YPC_FIELD, offsetof(Report, num_contacts)},
    YPAYLOAD_END,
};
// With YPC_FIXED the final number is the count itself, here 1, so a plain pointer to one report is
// described as an array of one.
const YPayloadField ctct_fields[] = {
    {"contact", YPT_RECORD_ARRAY, offsetof(Ctct, contact), report_fields, sizeof(Report),
     YPC_FIXED, 1},
    ROW(Ctct, resnode1, YPT_POINTER),
    ROW(Ctct, resnode2, YPT_POINTER),
    YPAYLOAD_END,
};
const YPayloadField vec3_fields[] = {
    ROW(Vec3, x, YPT_FLOAT), ROW(Vec3, y, YPT_FLOAT), ROW(Vec3, z, YPT_FLOAT), YPAYLOAD_END,
};
const YPayloadField sim_fields[] = {
    {"trans", YPT_RECORD_ARRAY, offsetof(Sim, trans), vec3_fields, sizeof(Vec3), YPC_FIXED, 1},
    {"rot", YPT_RECORD_ARRAY, offsetof(Sim, rot), vec3_fields, sizeof(Vec3), YPC_FIXED, 1},
    YPAYLOAD_END,
};
// The arrays differ in count source on purpose: fa reads fa_count, ba is fixed at 4, and da and ia
// have none. The embedded record lies inside its parent instead of behind a pointer, so it has a
// sub-table but a stride of 0.
const YPayloadField mixed_fields[] = {
    ROW(Mixed, text, YPT_TEXT),
    ROW(Mixed, f, YPT_FLOAT),
    ROW(Mixed, d, YPT_DOUBLE),
    ROW(Mixed, i, YPT_INT),
    ROW(Mixed, b, YPT_BOOL),
    ROW(Mixed, byte, YPT_BYTE),
    {"fa", YPT_FLOAT_ARRAY, offsetof(Mixed, fa), nullptr, sizeof(float), YPC_FIELD,
     offsetof(Mixed, fa_count)},
    {"da", YPT_DOUBLE_ARRAY, offsetof(Mixed, da), nullptr, sizeof(double), YPC_NONE, 0},
    {"ia", YPT_INT_ARRAY, offsetof(Mixed, ia), nullptr, sizeof(int32_t), YPC_NONE, 0},
    {"ba", YPT_BYTE_ARRAY, offsetof(Mixed, ba), nullptr, 1, YPC_FIXED, 4},
    ROW(Mixed, ptr, YPT_POINTER),
    {"embedded", YPT_RECORD, offsetof(Mixed, embedded), vec3_fields, 0, YPC_NONE, 0},
    // A second row named "i": lookups always resolve to the first.
    {"i", YPT_FLOAT, offsetof(Mixed, other), nullptr, 0, YPC_NONE, 0},
    YPAYLOAD_END,
};

// Walks the table until the row whose name is null, which is what ends it. A null table gives an
// empty list.
std::vector<std::string> names_of(const YPayloadField* rows) {
  std::vector<std::string> out;
  for (; rows && rows->name; ++rows) out.push_back(rows->name);
  return out;
}

class PayloadTest : public ::testing::Test {
 protected:
  // Points the records at the fixture's own arrays, so tests can compare a lookup result with a
  // known address. It runs again for each test, so a test may change a count or a pointer freely.
  void SetUp() override {
    // Each point's x is its own index, so reading x back tells which element was reached.
    for (int k = 0; k < 5; ++k) points[k] = {float(k), 0, 0, 0, 0, 1, 0.5f};
    // The count is 3 although the points array holds 5, so a count of 3 can only come from
    // num_contacts.
    report = {&body, nullptr, nullptr, nullptr, 2, 3, 0, 3, points};
    ctct = {&report, &body, nullptr};
    sim = {&trans, &rot};
    mixed.fa = floats;
    mixed.da = doubles;
    mixed.ia = ints;
    mixed.ba = bytes;
    mixed.fa_count = 4;
  }
  Point points[5];
  int body = 0;
  Report report{};
  Ctct ctct{};
  Vec3 trans{1, 2, 3}, rot{4, 5, 6};
  Sim sim{};
  float floats[4] = {1, 2, 3, 4};
  double doubles[4] = {1, 2, 3, 4};
  int32_t ints[4] = {1, 2, 3, 4};
  uint8_t bytes[4] = {1, 2, 3, 4};
  Mixed mixed{};
};

TEST_F(PayloadTest, FieldLookupGivesAddressTypeAndSubTable) {
  YPayload p{&mixed, mixed_fields};
  struct Case {
    const char* name;
    const void* addr;
    int32_t type;
    const YPayloadField* sub;
  } cases[] = {
      {"text", &mixed.text, YPT_TEXT, nullptr},
      {"f", &mixed.f, YPT_FLOAT, nullptr},
      {"d", &mixed.d, YPT_DOUBLE, nullptr},
      {"i", &mixed.i, YPT_INT, nullptr},  // the first of the two "i" rows
      {"b", &mixed.b, YPT_BOOL, nullptr},
      {"byte", &mixed.byte, YPT_BYTE, nullptr},
      {"fa", &mixed.fa, YPT_FLOAT_ARRAY, nullptr},  // the array pointer's own address
      {"ptr", &mixed.ptr, YPT_POINTER, nullptr},
      {"embedded", &mixed.embedded, YPT_RECORD, vec3_fields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preloaded with a type and a sub-table that no row here expects, so a lookup that forgets to
    // write either one, or to clear sub to null, is caught.
    YPayloadOut out{-7, ctct_fields};
    EXPECT_EQ(payload_find_field(&p, c.name, &out), c.addr);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.sub, c.sub);
  }
}

// An element's address is the pointer stored in the field plus index times stride: "da" at 3 is 24
// bytes past the start of doubles. The reported type is that of one element, so a float array row
// yields YPT_FLOAT.
TEST_F(PayloadTest, ElementLookupStepsByTheRowStride) {
  YPayload pm{&mixed, mixed_fields};
  YPayload pr{&report, report_fields};
  YPayload pc{&ctct, ctct_fields};
  YPayload ps{&sim, sim_fields};
  struct Case {
    const YPayload* p;
    const char* name;
    int index;
    const void* addr;
    int32_t type;
    const YPayloadField* sub;
  } cases[] = {
      {&pm, "fa", 2, &floats[2], YPT_FLOAT, nullptr},
      {&pm, "da", 3, &doubles[3], YPT_DOUBLE, nullptr},
      {&pm, "ia", 1, &ints[1], YPT_INT, nullptr},
      {&pm, "ba", 3, &bytes[3], YPT_BYTE, nullptr},
      // Element 3, not only 2: two points span exactly one report stride on 64-bit builds.
      {&pr, "contacts", 1, &points[1], YPT_RECORD, point_fields},
      {&pr, "contacts", 3, &points[3], YPT_RECORD, point_fields},
      {&pc, "contact", 0, &report, YPT_RECORD, report_fields},
      {&ps, "trans", 0, &trans, YPT_RECORD, vec3_fields},
      {&ps, "rot", 0, &rot, YPT_RECORD, vec3_fields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "[" + std::to_string(c.index) + "]");
    YPayloadOut out{-7, ctct_fields};
    EXPECT_EQ(payload_find_element(c.p, c.name, c.index, &out), c.addr);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.sub, c.sub);
  }
}

TEST_F(PayloadTest, NestedRecordsAreReachedThroughSubTables) {
  // "simr"-style: "trans" then its element 0, whose table names x, y, z.
  YPayload ps{&sim, sim_fields};
  YPayloadOut out{};
  // The field lookup stops at the pointer member inside sim. The element lookup below follows that
  // pointer and arrives at the vector.
  ASSERT_EQ(payload_find_field(&ps, "trans", &out), &sim.trans);
  EXPECT_EQ(out.type, YPT_RECORD_ARRAY);
  void* e = payload_find_element(&ps, "trans", 0, &out);
  // Must hold before going on, because the sub-table in out is used to read the inner record.
  ASSERT_EQ(out.type, YPT_RECORD);
  EXPECT_EQ(names_of(out.sub), (std::vector<std::string>{"x", "y", "z"}));
  YPayload inner{e, out.sub};
  EXPECT_EQ(*static_cast<float*>(payload_find_field(&inner, "z", &out)), 3.0f);

  // "ctct"-style: the one contact report, then its third contact point's depth.
  YPayload pc{&ctct, ctct_fields};
  // Braces evaluate their initializers from left to right, so the lookup has filled out before
  // out.sub is read. The same holds for the next line, which also overwrites out.
  YPayload rep{payload_find_element(&pc, "contact", 0, &out), out.sub};
  YPayload pt{payload_find_element(&rep, "contacts", 2, &out), out.sub};
  EXPECT_EQ(payload_find_field(&pt, "depth", &out), &points[2].depth);
  EXPECT_EQ(*static_cast<float*>(payload_find_field(&pt, "x", &out)), 2.0f);
}

// A name that is not in the table leaves the out record untouched. A name that is found but is no
// array still returns null for an element lookup, yet reports the field's own type and sub-table.
TEST_F(PayloadTest, MissesAndNonArrays) {
  YPayload p{&mixed, mixed_fields};
  const YPayloadOut sentinel{-7, ctct_fields};
  struct Case {
    const char* what;
    const char* name;
    bool element;
    int32_t type;  // -7: out untouched
    const YPayloadField* sub;
  } cases[] = {
      {"absent field", "nope", false, -7, ctct_fields},
      {"case differs", "Text", false, -7, ctct_fields},
      {"absent element", "nope", true, -7, ctct_fields},
      {"element of an int", "i", true, YPT_INT, nullptr},
      {"element of an embedded record", "embedded", true, YPT_RECORD, vec3_fields},
      {"element of a pointer", "ptr", true, YPT_POINTER, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YPayloadOut out = sentinel;
    void* r = c.element ? payload_find_element(&p, c.name, 0, &out)
                        : payload_find_field(&p, c.name, &out);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.sub, c.sub);
  }
  // A missing out record is allowed.
  EXPECT_EQ(payload_find_field(&p, "f", nullptr), &mixed.f);
  EXPECT_EQ(payload_find_element(&p, "fa", 1, nullptr), &floats[1]);
}

TEST_F(PayloadTest, NullPointersGiveNull) {
  YPayloadOut out{};
  // The member f does not sit at offset 0, so adding its offset to a null record would give a
  // small non-null address. The record has to be tested first, while the type can still be filled
  // in from the table.
  YPayload no_data{nullptr, mixed_fields};
  EXPECT_EQ(payload_find_field(&no_data, "f", &out), nullptr);
  EXPECT_EQ(out.type, YPT_FLOAT);
  EXPECT_EQ(payload_find_element(&no_data, "fa", 0, &out), nullptr);
  EXPECT_EQ(out.type, YPT_FLOAT);

  // Here the record exists but the array pointer in it is null. Stepping to index 2 without a
  // check would return address 8.
  mixed.ia = nullptr;
  YPayload p{&mixed, mixed_fields};
  EXPECT_EQ(payload_find_element(&p, "ia", 2, &out), nullptr);
  EXPECT_EQ(out.type, YPT_INT);

  YPayload no_table{&mixed, nullptr};
  EXPECT_EQ(payload_find_field(&no_table, "f", &out), nullptr);
  EXPECT_EQ(payload_find_field(nullptr, "f", &out), nullptr);
  EXPECT_EQ(payload_find_field(&p, nullptr, &out), nullptr);
  EXPECT_EQ(payload_element_count(nullptr, "fa"), -1);
}

// Two results must be kept apart: -1 means that no count is known, because the name is absent, is
// no array or has no count source, while 0 means an array known to have no usable elements.
TEST_F(PayloadTest, ElementCounts) {
  YPayload pm{&mixed, mixed_fields};
  YPayload pr{&report, report_fields};
  YPayload ps{&sim, sim_fields};
  YPayload pc{&ctct, ctct_fields};
  EXPECT_EQ(payload_element_count(&pr, "contacts"), 3);  // from num_contacts
  EXPECT_EQ(payload_element_count(&ps, "trans"), 1);
  EXPECT_EQ(payload_element_count(&pc, "contact"), 1);
  EXPECT_EQ(payload_element_count(&pm, "fa"), 4);
  EXPECT_EQ(payload_element_count(&pm, "ba"), 4);
  EXPECT_EQ(payload_element_count(&pm, "da"), -1);  // no count source
  EXPECT_EQ(payload_element_count(&pm, "i"), -1);   // not an array
  EXPECT_EQ(payload_element_count(&pm, "nope"), -1);

  // A negative stored count is reported as 0, so it cannot be mistaken for the -1 of an unknown
  // count.
  report.num_contacts = -5;
  EXPECT_EQ(payload_element_count(&pr, "contacts"), 0);
  // The count is made valid again so that the 0 expected next can only be due to the null array
  // pointer.
  report.num_contacts = 3;
  report.contacts = nullptr;
  EXPECT_EQ(payload_element_count(&pr, "contacts"), 0);
  YPayload no_data{nullptr, report_fields};
  EXPECT_EQ(payload_element_count(&no_data, "contacts"), 0);
}

TEST_F(PayloadTest, LogRecordTable) {
  YLogRecord rec{"app", "main:12", YLOG_ERROR, "ERROR", "boom"};
  YPayload p{&rec, ylog_record_fields};
  YPayloadOut out{};
  EXPECT_EQ(payload_find_field(&p, "message_class", &out), &rec.message_class);
  EXPECT_EQ(out.type, YPT_INT);
  EXPECT_EQ(*static_cast<int32_t*>(payload_find_field(&p, "message_class", &out)), YLOG_ERROR);
  // The comparison covers order as well as names, so moving, adding or dropping a row in the table
  // fails here.
  EXPECT_EQ(names_of(ylog_record_fields),
            (std::vector<std::string>{"module_name", "origin_name", "message", "message_class",
                                      "message_class_name"}));
  struct Case {
    const char* name;
    // A text lookup returns the address of the char pointer inside the record, not the text it
    // points to, hence the double pointer.
    const char* const* addr;
  } texts[] = {{"module_name", &rec.module_name},
               {"origin_name", &rec.origin_name},
               {"message", &rec.message},
               {"message_class_name", &rec.message_class_name}};
  for (const Case& c : texts) {
    EXPECT_EQ(payload_find_field(&p, c.name, &out), c.addr) << c.name;
    EXPECT_EQ(out.type, YPT_TEXT) << c.name;
  }
}

}  // namespace
