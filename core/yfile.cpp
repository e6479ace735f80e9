// File functions over the archive file system: buffered open, byte and line reads and writes.
#include "yfile.h"

#include "ylog_sinks.h"

namespace {

// Wraps PhysicsFS files: the open functions accept a null path and attach a buffer, which keeps
// the byte-at-a-time reads in fileReadLine and fileGetByte cheap.
PHYSFS_File* buffered(PHYSFS_File* f) {
  if (f) PHYSFS_setBuffer(f, YFILE_BUFFER_SIZE);
  return f;
}

}  // namespace

PHYSFS_File* fileOpenRead(const char* path) {
  return path ? buffered(PHYSFS_openRead(path)) : nullptr;
}

PHYSFS_File* fileOpenWrite(const char* path) {
  return path ? buffered(PHYSFS_openWrite(path)) : nullptr;
}

PHYSFS_File* fileOpenAppend(const char* path) {
  return path ? buffered(PHYSFS_openAppend(path)) : nullptr;
}

void fileClose(PHYSFS_File* f) {
  if (f) PHYSFS_close(f);
}

// Returns 0 to 255, or -1 at the end of the file or on a read error, so a 0xFF byte stays distinct
// from failure.
int32_t fileGetByte(PHYSFS_File* f) {
  unsigned char b;
  return PHYSFS_readBytes(f, &b, 1) == 1 ? b : -1;
}

int32_t filePutByte(PHYSFS_File* f, uint8_t b) { return PHYSFS_writeBytes(f, &b, 1) == 1 ? 0 : -1; }

int32_t fileWriteLine(PHYSFS_File* f, const char* text) {
  return main_write_line(text ? text : "", f);
}

int32_t fileReadLine(PHYSFS_File* f, char* buf, int32_t size) {
  if (!buf || size <= 0) return -1;
  int32_t stored = 0;
  bool any = false;
  unsigned char b;
  while (PHYSFS_readBytes(f, &b, 1) == 1) {
    any = true;
    if (b == '\n') break;
    // Characters that do not fit are read and dropped, so the next call starts on a new line: with
    // size 4, "abcdef" gives "abc" and 3.
    if (stored < size - 1) buf[stored++] = static_cast<char>(b);
  }
  buf[stored] = '\0';
  // An empty line returns 0; -1 means nothing could be read.
  return any ? stored : -1;
}

PHYSFS_sint64 fileBytesLeft(PHYSFS_File* f) {
  const PHYSFS_sint64 len = PHYSFS_fileLength(f);
  const PHYSFS_sint64 pos = PHYSFS_tell(f);
  if (len < 0 || pos < 0) return -1;
  return len > pos ? len - pos : 0;
}
