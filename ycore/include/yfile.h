// File functions over the archive file system, and the little-endian field readers of the
// model files. Files opened for writing get PhysicsFS's 8192-byte buffer; files opened for
// reading get the read-ahead below instead. Every reader checks that its bytes were there:
// after a short read the destination holds 0 (255 for a byte), never garbage.
//
// Reading. A handle from fileOpenRead gets a read-ahead buffer of its own (YFILE_READAHEAD_SIZE
// bytes, filled on the first read through these functions), so a field costs no PhysicsFS
// call. Every function here that takes a handle reads through that buffer and answers for
// its position: fileTell is the handle's position minus the bytes still buffered, fileEof is
// "buffer empty and PHYSFS_eof", fileSeek drops the buffer. A short read consumes exactly the
// bytes that were there, as a direct PHYSFS_readBytes would.
//
// Mixing. Direct PhysicsFS calls on a handle see the handle's own position, which runs ahead
// of fileTell by the bytes buffered. A handle read only through PhysicsFS (a library callback)
// never fills the buffer and behaves as a plain handle. After direct reads or seeks on a
// handle that was also read through these functions, call fileSeek before the next read here
// (a changed handle position is also noticed, and the buffer dropped, when the functions
// switch to it from another file). Close with fileClose, which frees the buffer; PHYSFS_close
// on such a handle leaves its buffer record behind (freed at exit, or when a handle at the
// same address is opened with fileOpenRead). Handles opened with PHYSFS_openRead get no
// buffer: the functions then read straight from PhysicsFS.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <physfs.h>

constexpr PHYSFS_uint64 YFILE_BUFFER_SIZE = 8192;
// The read-ahead of handles from fileOpenRead.
constexpr PHYSFS_uint64 YFILE_READAHEAD_SIZE = 65536;

// None when the file cannot be opened.
PHYSFS_File* fileOpenRead(const char* path);
PHYSFS_File* fileOpenWrite(const char* path);
PHYSFS_File* fileOpenAppend(const char* path);
void fileClose(PHYSFS_File* f);
// Up to len bytes: the count read (short at the end of the file), or -1 when nothing could
// be read because the handle failed, as PHYSFS_readBytes.
PHYSFS_sint64 fileRead(PHYSFS_File* f, void* out, PHYSFS_uint64 len);
// Position as the reader sees it, or -1.
PHYSFS_sint64 fileTell(PHYSFS_File* f);
// Nonzero at the end of the file (inline below).
inline int32_t fileEof(PHYSFS_File* f);
// Drops the buffer and moves the handle; 0, or -1 when PhysicsFS refuses.
int32_t fileSeek(PHYSFS_File* f, PHYSFS_uint64 pos);
// One byte, 0-255, or -1 at the end of the file.
int32_t fileGetByte(PHYSFS_File* f);
// 0, or -1 when the byte was not written.
int32_t filePutByte(PHYSFS_File* f, uint8_t b);
// The text one byte per write, then "\n"; -1 as soon as a write fails, else 0.
int32_t fileWriteLine(PHYSFS_File* f, const char* text);
// Reads up to "\n" (not stored) or the end of the file into buf, always terminated; a longer
// line is cut and the rest of it consumed. Returns the bytes stored, or -1 at the end of the
// file with nothing read.
int32_t fileReadLine(PHYSFS_File* f, char* buf, int32_t size);
// Length minus position, or -1 when the length is unknown.
PHYSFS_sint64 fileBytesLeft(PHYSFS_File* f);
// Whether count records of at least min_record_bytes each, then tail_bytes more, can still be
// in the file: false for a negative count; an unknown length counts as nothing left. Every
// count read from a file passes this before anything is allocated or looped over.
bool count_fits(PHYSFS_File* f, int64_t count, int64_t min_record_bytes, int64_t tail_bytes);

// The read-ahead state of one handle (internal to the functions above; the field readers use
// it inline).
struct yfile_buffer {
  PHYSFS_File* handle;
  const unsigned char* cur;  // next byte to hand out
  const unsigned char* end;  // end of the bytes buffered
  PHYSFS_sint64 handle_pos;  // where the handle was left by the last read or seek here
  PHYSFS_sint64 length;      // the file's length at open (-1 when unknown)
  unsigned char* data;       // YFILE_READAHEAD_SIZE bytes, allocated at the first fill
};
// The buffer used last, or none.
extern yfile_buffer* yfile_last;

namespace yfile_detail {
// n buffered bytes of f, consumed, or none when the slow path must run.
inline const unsigned char* take(PHYSFS_File* f, size_t n) {
  yfile_buffer* b = yfile_last;
  if (b && b->handle == f && static_cast<size_t>(b->end - b->cur) >= n) {
    const unsigned char* p = b->cur;
    b->cur = p + n;
    return p;
  }
  return nullptr;
}
inline uint32_t le32(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// Three low bytes plus the top byte taken as signed times 2^24: two's complement.
inline int32_t s32_of(const unsigned char* b) {
  const uint32_t w = le32(b);
  int32_t v;
  memcpy(&v, &w, 4);
  return v;
}
// The same readers through fileRead (buffer refills, short reads, plain handles).
int32_t read_tag(PHYSFS_File* f, char out[4]);
int32_t read_word(PHYSFS_File* f, uint32_t* out);
int32_t read_u32(PHYSFS_File* f, uint32_t* out);
int32_t read_s32(PHYSFS_File* f, int32_t* out);
int32_t read_byte(PHYSFS_File* f, uint8_t* out);
int32_t read_bool(PHYSFS_File* f, int32_t* out);
int32_t eof(PHYSFS_File* f);
}  // namespace yfile_detail

inline int32_t fileEof(PHYSFS_File* f) {
  yfile_buffer* b = yfile_last;
  if (b && b->handle == f && b->cur != b->end) return 0;
  return yfile_detail::eof(f);
}

// Little-endian readers. 0 on success, -1 on failure unless noted.
inline int32_t fileReadTag(PHYSFS_File* f, char out[4]) {
  if (const unsigned char* p = yfile_detail::take(f, 4)) {
    memcpy(out, p, 4);
    return 0;
  }
  return yfile_detail::read_tag(f, out);
}
// Reads a tag and compares it with the four characters of expected.
inline int32_t fileExpectTag(PHYSFS_File* f, const char* expected) {
  char tag[4];
  if (fileReadTag(f, tag) != 0) return -1;
  return memcmp(tag, expected, 4) == 0 ? 0 : -1;
}
// Any raw 32-bit word.
inline int32_t fileReadWord(PHYSFS_File* f, uint32_t* out) {
  if (const unsigned char* p = yfile_detail::take(f, 4)) {
    *out = yfile_detail::le32(p);
    return 0;
  }
  return yfile_detail::read_word(f, out);
}
inline int32_t fileReadFloat(PHYSFS_File* f, float* out) {
  uint32_t w;
  const int32_t r = fileReadWord(f, &w);
  memcpy(out, &w, sizeof *out);
  return r;
}
inline int32_t fileReadFloatAsDouble(PHYSFS_File* f, double* out) {
  float v;
  const int32_t r = fileReadFloat(f, &v);
  *out = r == 0 ? static_cast<double>(v) : 0.0;
  return r;
}
// Nonzero when the top byte is missing (-1) or not zero (the top byte): values of 2^24 and
// more fail on purpose.
inline int32_t fileReadU32(PHYSFS_File* f, uint32_t* out) {
  if (const unsigned char* p = yfile_detail::take(f, 4)) {
    *out = yfile_detail::le32(p);
    return p[3];
  }
  return yfile_detail::read_u32(f, out);
}
// The top byte (0 to 255) on success, -1 when it is missing: test for < 0.
inline int32_t fileReadS32(PHYSFS_File* f, int32_t* out) {
  if (const unsigned char* p = yfile_detail::take(f, 4)) {
    *out = yfile_detail::s32_of(p);
    return p[3];
  }
  return yfile_detail::read_s32(f, out);
}
// The byte taken as signed, or -1 when missing (255 is then stored).
inline int32_t fileReadByte(PHYSFS_File* f, uint8_t* out) {
  if (const unsigned char* p = yfile_detail::take(f, 1)) {
    *out = *p;
    return static_cast<int8_t>(*p);
  }
  return yfile_detail::read_byte(f, out);
}
// Stores 1 or 0; returns the byte read, or -1 when missing (0 is then stored).
inline int32_t fileReadBool(PHYSFS_File* f, int32_t* out) {
  if (const unsigned char* p = yfile_detail::take(f, 1)) {
    *out = *p ? 1 : 0;
    return *p;
  }
  return yfile_detail::read_bool(f, out);
}
// n little-endian floats in one read; 0, or -1 when they were not all there (the missing
// ones are then 0).
int32_t fileReadFloats(PHYSFS_File* f, float* out, size_t n);
// A u32 length n, then n bytes, into a new terminated text (malloc). Fails without allocating
// when the length cannot be read or exceeds the bytes left; when the n bytes come up short the
// destination still holds the allocated, terminated buffer, which the caller frees.
int32_t fileReadString(PHYSFS_File* f, char** out);

// A member handler of a tagged list: given the word just read, reads the member's data and
// returns 1, returns 0 for a word that is not a member (it is skipped), or -1 to fail the list.
typedef int32_t (*fileTaggedMember)(PHYSFS_File* f, const char tag[4], void* ctx);
// Reads words until the closing tag (0). Members read their data, other words are skipped;
// after each the end of the file fails the list (-1), as does a word that cannot be read.
// Inline, so a caller's own handler can be inlined into the loop.
inline int32_t fileReadTaggedList(PHYSFS_File* f, const char* closing, fileTaggedMember handler,
                                  void* ctx) {
  for (;;) {
    char tag[4];
    if (fileReadTag(f, tag) != 0) return -1;
    if (memcmp(tag, closing, 4) == 0) return 0;
    if (handler && handler(f, tag, ctx) < 0) return -1;
    // A member or a skipped word: either way the end of the file fails the list here.
    if (fileEof(f)) return -1;
  }
}
