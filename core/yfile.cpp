// File functions over the archive file system: buffered open, the read-ahead buffer of
// handles opened for reading, byte and line reads and writes.
#include "yfile.h"

#include <cstdlib>
#include <vector>

#include "ylog_sinks.h"

yfile_buffer* yfile_last = nullptr;

namespace {

void free_buffer(yfile_buffer* b) {
  free(b->data);
  free(b);
}

// The buffers of the handles open through fileOpenRead (few at a time: one per include level).
// Records left by handles closed without fileClose go at exit.
struct Registry {
  std::vector<yfile_buffer*> v;
  ~Registry() {
    for (yfile_buffer* b : v) free_buffer(b);
    yfile_last = nullptr;
  }
};

std::vector<yfile_buffer*>& buffers() {
  static Registry r;
  return r.v;
}

// Wraps PhysicsFS files: the open functions accept a null path and attach a buffer, which keeps
// the byte-at-a-time reads in fileReadLine and fileGetByte cheap.
PHYSFS_File* buffered(PHYSFS_File* f) {
  if (f) PHYSFS_setBuffer(f, YFILE_BUFFER_SIZE);
  return f;
}

void drop(yfile_buffer* b) { b->cur = b->end = b->data; }

void forget(PHYSFS_File* f) {
  auto& v = buffers();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]->handle != f) continue;
    if (yfile_last == v[i]) yfile_last = nullptr;
    free_buffer(v[i]);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// The buffer of f, made the last one used, or none for a handle opened elsewhere. Switching
// to a handle whose position moved behind our back drops what was buffered for it.
yfile_buffer* find(PHYSFS_File* f) {
  if (yfile_last && yfile_last->handle == f) return yfile_last;
  for (yfile_buffer* b : buffers()) {
    if (b->handle != f) continue;
    const PHYSFS_sint64 pos = PHYSFS_tell(f);
    if (pos != b->handle_pos) {
      drop(b);
      b->handle_pos = pos;
    }
    yfile_last = b;
    return b;
  }
  return nullptr;
}

PHYSFS_sint64 handle_read(yfile_buffer* b, void* out, PHYSFS_uint64 len) {
  const PHYSFS_sint64 got = PHYSFS_readBytes(b->handle, out, len);
  if (got > 0) b->handle_pos += got;
  return got;
}

}  // namespace

PHYSFS_File* fileOpenRead(const char* path) {
  PHYSFS_File* f = path ? PHYSFS_openRead(path) : nullptr;
  if (!f) return nullptr;
  forget(f);  // a record left by a handle closed without fileClose
  // The read-ahead takes the place of PhysicsFS's own buffer, which would copy every byte once
  // more; a handle whose record cannot be made keeps PhysicsFS's buffer instead.
  yfile_buffer* b = static_cast<yfile_buffer*>(calloc(1, sizeof(yfile_buffer)));
  if (!b) return buffered(f);
  b->handle = f;
  b->handle_pos = PHYSFS_tell(f);
  b->length = PHYSFS_fileLength(f);
  buffers().push_back(b);
  return f;
}

PHYSFS_File* fileOpenWrite(const char* path) {
  return path ? buffered(PHYSFS_openWrite(path)) : nullptr;
}

PHYSFS_File* fileOpenAppend(const char* path) {
  return path ? buffered(PHYSFS_openAppend(path)) : nullptr;
}

void fileClose(PHYSFS_File* f) {
  if (!f) return;
  forget(f);
  PHYSFS_close(f);
}

PHYSFS_sint64 fileRead(PHYSFS_File* f, void* out, PHYSFS_uint64 len) {
  yfile_buffer* b = find(f);
  if (!b) return PHYSFS_readBytes(f, out, len);
  unsigned char* dst = static_cast<unsigned char*>(out);
  const PHYSFS_uint64 have = static_cast<PHYSFS_uint64>(b->end - b->cur);
  if (have >= len) {
    if (len) memcpy(dst, b->cur, len);
    b->cur += len;
    return static_cast<PHYSFS_sint64>(len);
  }
  if (have) memcpy(dst, b->cur, have);
  b->cur = b->end;
  PHYSFS_uint64 done = have;
  const PHYSFS_uint64 rest = len - have;
  PHYSFS_sint64 got;
  if (rest >= YFILE_READAHEAD_SIZE) {
    got = handle_read(b, dst + done, rest);
    if (got > 0) done += static_cast<PHYSFS_uint64>(got);
  } else {
    if (!b->data) b->data = static_cast<unsigned char*>(malloc(YFILE_READAHEAD_SIZE));
    if (!b->data) {
      got = handle_read(b, dst + done, rest);
      if (got > 0) done += static_cast<PHYSFS_uint64>(got);
    } else {
      got = handle_read(b, b->data, YFILE_READAHEAD_SIZE);
      b->cur = b->data;
      b->end = b->data + (got > 0 ? got : 0);
      const PHYSFS_uint64 n =
          got > 0 ? (static_cast<PHYSFS_uint64>(got) < rest ? static_cast<PHYSFS_uint64>(got) : rest) : 0;
      if (n) memcpy(dst + done, b->cur, n);
      b->cur += n;
      done += n;
    }
  }
  if (done == 0 && got < 0) return -1;
  return static_cast<PHYSFS_sint64>(done);
}

PHYSFS_sint64 fileTell(PHYSFS_File* f) {
  yfile_buffer* b = find(f);
  if (!b) return PHYSFS_tell(f);
  return b->handle_pos < 0 ? -1 : b->handle_pos - (b->end - b->cur);
}

int32_t yfile_detail::eof(PHYSFS_File* f) {
  yfile_buffer* b = find(f);
  if (b && b->cur != b->end) return 0;
  return PHYSFS_eof(f) ? 1 : 0;
}

int32_t fileSeek(PHYSFS_File* f, PHYSFS_uint64 pos) {
  yfile_buffer* b = find(f);
  const int ok = PHYSFS_seek(f, pos);
  if (b) {
    drop(b);
    b->handle_pos = PHYSFS_tell(f);
  }
  return ok ? 0 : -1;
}

int32_t fileGetByte(PHYSFS_File* f) {
  if (const unsigned char* p = yfile_detail::take(f, 1)) return *p;
  unsigned char b;
  return fileRead(f, &b, 1) == 1 ? b : -1;
}

int32_t filePutByte(PHYSFS_File* f, uint8_t b) { return PHYSFS_writeBytes(f, &b, 1) == 1 ? 0 : -1; }

int32_t fileWriteLine(PHYSFS_File* f, const char* text) {
  return main_write_line(text ? text : "", f);
}

int32_t fileReadLine(PHYSFS_File* f, char* buf, int32_t size) {
  if (!buf || size <= 0) return -1;
  int32_t stored = 0;
  bool any = false;
  int32_t c;
  while ((c = fileGetByte(f)) >= 0) {
    any = true;
    if (c == '\n') break;
    if (stored < size - 1) buf[stored++] = static_cast<char>(c);
  }
  buf[stored] = '\0';
  return any ? stored : -1;
}

PHYSFS_sint64 fileBytesLeft(PHYSFS_File* f) {
  yfile_buffer* b = find(f);
  const PHYSFS_sint64 len = b ? b->length : PHYSFS_fileLength(f);
  const PHYSFS_sint64 pos = fileTell(f);
  if (len < 0 || pos < 0) return -1;
  return len > pos ? len - pos : 0;
}

bool count_fits(PHYSFS_File* f, int64_t count, int64_t min_record_bytes, int64_t tail_bytes) {
  if (count < 0) return false;
  const PHYSFS_sint64 left = fileBytesLeft(f);
  const int64_t have = left < 0 ? 0 : static_cast<int64_t>(left);
  if (min_record_bytes > 0 && count > (INT64_MAX - tail_bytes) / min_record_bytes) return false;
  return count * min_record_bytes + tail_bytes <= have;
}
