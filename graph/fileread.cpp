// Little-endian field readers and the tagged-list rule of the model files. Values are put
// together from bytes, so the decode does not depend on the host's byte order.
#include <cstdlib>
#include <cstring>

#include "yfile.h"

namespace {

// One 4-byte read; the bytes actually read. A short read leaves the position after the bytes
// that were there, as byte-by-byte reads would.
inline PHYSFS_sint64 read4(PHYSFS_File* f, unsigned char (&b)[4]) {
  return PHYSFS_readBytes(f, b, 4);
}

inline uint32_t le32(const unsigned char (&b)[4]) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

int32_t fileReadTag(PHYSFS_File* f, char out[4]) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    memset(out, 0, 4);
    return -1;
  }
  memcpy(out, b, 4);
  return 0;
}

int32_t fileExpectTag(PHYSFS_File* f, const char* expected) {
  char tag[4];
  if (fileReadTag(f, tag) != 0) return -1;
  return memcmp(tag, expected, 4) == 0 ? 0 : -1;
}

int32_t fileReadWord(PHYSFS_File* f, uint32_t* out) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    *out = 0;
    return -1;
  }
  *out = le32(b);
  return 0;
}

int32_t fileReadFloat(PHYSFS_File* f, float* out) {
  uint32_t w;
  const int32_t r = fileReadWord(f, &w);
  memcpy(out, &w, sizeof *out);
  return r;
}

int32_t fileReadFloatAsDouble(PHYSFS_File* f, double* out) {
  float v;
  const int32_t r = fileReadFloat(f, &v);
  *out = r == 0 ? static_cast<double>(v) : 0.0;
  return r;
}

int32_t fileReadU32(PHYSFS_File* f, uint32_t* out) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    *out = 0;
    return -1;
  }
  *out = le32(b);
  return b[3];
}

int32_t fileReadS32(PHYSFS_File* f, int32_t* out) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    *out = 0;
    return -1;
  }
  const int32_t low = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 |
                                           uint32_t(b[2]) << 16);
  *out = low + static_cast<int32_t>(static_cast<int8_t>(b[3])) * 16777216;
  return b[3];
}

int32_t fileReadByte(PHYSFS_File* f, uint8_t* out) {
  unsigned char b;
  if (PHYSFS_readBytes(f, &b, 1) != 1) {
    *out = 255;
    return -1;
  }
  *out = b;
  return static_cast<int8_t>(b);
}

int32_t fileReadBool(PHYSFS_File* f, int32_t* out) {
  unsigned char b;
  if (PHYSFS_readBytes(f, &b, 1) != 1) {
    *out = 0;
    return -1;
  }
  *out = b ? 1 : 0;
  return b;
}

int32_t fileReadString(PHYSFS_File* f, char** out) {
  if (!out) return -1;
  *out = nullptr;
  unsigned char b[4];
  if (read4(f, b) != 4) return -1;
  const size_t n = le32(b);
  if (n == 0) {
    *out = static_cast<char*>(calloc(1, 1));
    return *out ? 0 : -1;
  }
  // Never allocate for bytes the file cannot hold.
  const PHYSFS_sint64 left = fileBytesLeft(f);
  if (left >= 0 && static_cast<PHYSFS_uint64>(n) > static_cast<PHYSFS_uint64>(left)) return -1;
  char* s = static_cast<char*>(calloc(n + 1, 1));
  if (!s) return -1;
  *out = s;
  return PHYSFS_readBytes(f, s, n) == static_cast<PHYSFS_sint64>(n) ? 0 : -1;
}

int32_t fileReadTaggedList(PHYSFS_File* f, const char* closing, fileTaggedMember handler,
                           void* ctx) {
  for (;;) {
    char tag[4];
    if (fileReadTag(f, tag) != 0) return -1;
    if (memcmp(tag, closing, 4) == 0) return 0;
    if (handler && handler(f, tag, ctx) < 0) return -1;
    // A member or a skipped word: either way the end of the file fails the list here.
    if (PHYSFS_eof(f)) return -1;
  }
}
