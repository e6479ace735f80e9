// Drives the little-endian readers over arbitrary bytes: a fixed block, a tagged list with
// float, text and nested-list members, and a loop of mixed field reads to the end of the
// file. The input is written to a file in a folder mounted in the archive file system.
#include <physfs.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_vfs.h"
#include "yfile.h"

namespace fuzz_tagged {

fuzz_vfs::Vfs& vfs() {
  static fuzz_vfs::Vfs v("yolt-fuzz-");
  return v;
}

struct Record {
  float pos[3] = {0, 0, 0};
  float power = 0;
  char* name = nullptr;
  float inner = 0;
  int depth = 0;
};

int32_t member(PHYSFS_File* f, const char tag[4], void* ctx);

int32_t inner_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  Record* r = static_cast<Record*>(ctx);
  if (memcmp(tag, "NSPW", 4) == 0) {
    fileReadFloat(f, &r->inner);
    return 1;
  }
  if (memcmp(tag, "NSNS", 4) == 0 && r->depth < 8) {
    // Lists nest: a failed inner list fails the outer one.
    ++r->depth;
    const int32_t res = fileReadTaggedList(f, "NSTE", inner_member, r);
    --r->depth;
    return res < 0 ? -1 : 1;
  }
  return 0;
}

int32_t member(PHYSFS_File* f, const char tag[4], void* ctx) {
  Record* r = static_cast<Record*>(ctx);
  if (memcmp(tag, "LIPS", 4) == 0) {
    for (float& v : r->pos) fileReadFloat(f, &v);
    return 1;
  }
  if (memcmp(tag, "LIPW", 4) == 0) {
    fileReadFloat(f, &r->power);
    return 1;
  }
  if (memcmp(tag, "LINM", 4) == 0) {
    free(r->name);
    r->name = nullptr;
    fileReadString(f, &r->name);  // the caller owns the buffer after a failure too
    return 1;
  }
  if (memcmp(tag, "LINS", 4) == 0) return fileReadTaggedList(f, "NSTE", inner_member, r) < 0 ? -1 : 1;
  return 0;
}

void fixed_block(PHYSFS_File* f) {
  float v[3];
  if (fileExpectTag(f, "TRND") || fileExpectTag(f, "TROF")) return;
  for (float& x : v)
    if (fileReadFloat(f, &x)) return;
  fileExpectTag(f, "TRTE");
}

void tagged_block(PHYSFS_File* f) {
  if (fileExpectTag(f, "LILF")) return;
  Record r;
  fileReadTaggedList(f, "LITE", member, &r);
  free(r.name);
}

void mixed_fields(PHYSFS_File* f) {
  for (int guard = 0; guard < 100000 && !PHYSFS_eof(f); ++guard) {
    uint8_t sel;
    if (fileReadByte(f, &sel) < 0 && sel == 255 && PHYSFS_eof(f)) break;
    switch (sel % 9) {
      case 0: {
        char t[4];
        fileReadTag(f, t);
        break;
      }
      case 1: {
        float v;
        fileReadFloat(f, &v);
        break;
      }
      case 2: {
        double v;
        fileReadFloatAsDouble(f, &v);
        break;
      }
      case 3: {
        uint32_t v;
        fileReadU32(f, &v);
        break;
      }
      case 4: {
        int32_t v;
        fileReadS32(f, &v);
        break;
      }
      case 5: {
        int32_t v;
        fileReadBool(f, &v);
        break;
      }
      case 6: {
        char* s = nullptr;
        fileReadString(f, &s);
        free(s);
        break;
      }
      case 7: {
        Record r;
        fileReadTaggedList(f, "LITE", member, &r);
        free(r.name);
        break;
      }
      default: {
        char line[16];
        fileReadLine(f, line, sizeof line);
        break;
      }
    }
  }
}

}  // namespace fuzz_tagged

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_tagged;
  fuzz_vfs::Vfs& v = vfs();
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
  void (*const phases[])(PHYSFS_File*) = {fixed_block, tagged_block, mixed_fields};
  for (auto phase : phases) {
    PHYSFS_File* f = fileOpenRead("in.bin");
    if (!f) abort();
    phase(f);
    if (fileBytesLeft(f) < 0) abort();  // a directory file always knows its length
    fileClose(f);
  }
  return 0;
}
