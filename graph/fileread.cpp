// Little-endian field readers and the tagged-list rule of the model files. Values are put
// together from bytes, so the decode does not depend on the host's byte order. The fast paths
// (bytes already buffered) are inline in yfile.h; these run for refills and short reads.
#include <cstdlib>
#include <cstring>

#include "yfile.h"

namespace {

// One 4-byte read; the bytes actually read. A short read leaves the position after the bytes
// that were there, as byte-by-byte reads would.
inline PHYSFS_sint64 read4(PHYSFS_File* f, unsigned char (&b)[4]) { return fileRead(f, b, 4); }

}  // namespace

namespace yfile_detail {

int32_t read_tag(PHYSFS_File* f, char out[4]) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    memset(out, 0, 4);
    return -1;
  }
  memcpy(out, b, 4);
  return 0;
}

int32_t read_word(PHYSFS_File* f, uint32_t* out) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    *out = 0;
    return -1;
  }
  *out = le32(b);
  return 0;
}

int32_t read_u32(PHYSFS_File* f, uint32_t* out) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    *out = 0;
    return -1;
  }
  *out = le32(b);
  return b[3];
}

int32_t read_s32(PHYSFS_File* f, int32_t* out) {
  unsigned char b[4];
  if (read4(f, b) != 4) {
    *out = 0;
    return -1;
  }
  *out = s32_of(b);
  return b[3];
}

int32_t read_byte(PHYSFS_File* f, uint8_t* out) {
  unsigned char b;
  if (fileRead(f, &b, 1) != 1) {
    *out = 255;
    return -1;
  }
  *out = b;
  return static_cast<int8_t>(b);
}

int32_t read_bool(PHYSFS_File* f, int32_t* out) {
  unsigned char b;
  if (fileRead(f, &b, 1) != 1) {
    *out = 0;
    return -1;
  }
  *out = b ? 1 : 0;
  return b;
}

}  // namespace yfile_detail

int32_t fileReadFloats(PHYSFS_File* f, float* out, size_t n) {
  const size_t bytes = n * 4;
  const unsigned char* p = yfile_detail::take(f, bytes);
  unsigned char local[256];
  unsigned char* heap = nullptr;
  bool whole = true;
  if (!p) {
    unsigned char* dst = local;
    if (bytes > sizeof local) {
      dst = heap = static_cast<unsigned char*>(malloc(bytes));
      if (!dst) return -1;
    }
    const PHYSFS_sint64 got = fileRead(f, dst, bytes);
    if (got != static_cast<PHYSFS_sint64>(bytes)) {
      const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
      memset(dst + have, 0, bytes - have);
      whole = false;
    }
    p = dst;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = yfile_detail::le32(p + 4 * i);
    memcpy(&out[i], &w, 4);
  }
  free(heap);
  return whole ? 0 : -1;
}

int32_t fileReadString(PHYSFS_File* f, char** out) {
  if (!out) return -1;
  *out = nullptr;
  unsigned char b[4];
  if (read4(f, b) != 4) return -1;
  const size_t n = yfile_detail::le32(b);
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
  return fileRead(f, s, n) == static_cast<PHYSFS_sint64>(n) ? 0 : -1;
}
