// Feeds arbitrary bytes to the flag parser over a table with every value type, and over the
// engine's own table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "yflags.h"

namespace {

struct Record {
  int32_t b;
  int32_t i;
  float f;
  double d;
  char* t;
  char* u;
};

const YFlagDef kTable[] = {
    {'b', YFLAG_BOOL, offsetof(Record, b), "boolean"},
    {'i', YFLAG_INT, offsetof(Record, i), "int"},
    {'f', YFLAG_FLOAT, offsetof(Record, f), "float"},
    {'d', YFLAG_DOUBLE, offsetof(Record, d), "double"},
    {'t', YFLAG_TEXT, offsetof(Record, t), "text"},
    {'u', YFLAG_TEXT, offsetof(Record, u), "second text"},
    {0, YFLAG_END, 0, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reads up to the first NUL; hand it exactly the input bytes plus one.
  std::string text(reinterpret_cast<const char*>(data), size);
  Record rec = {};
  const int r = flagparse_parse(text.c_str(), kTable, &rec);
  if (r != 0 && r != 1) abort();
  if (rec.t && strlen(rec.t) > size) abort();
  if (rec.u && strlen(rec.u) > size) abort();
  free(rec.t);
  free(rec.u);

  ycore_flags_reset();
  ycore_flags_parse(text.c_str());
  ycore_flags_reset();
  return 0;
}
