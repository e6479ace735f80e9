// FreeType's memory and file streams, with files read from the archive file system. The
// callbacks run inside FreeType's C frames: nothing in them throws.
#include <physfs.h>

#include <cstdlib>
#include <cstring>

#include "yfile.h"
#include "ytext.h"

namespace {

int32_t fail_countdown = 0;  // 0 off
size_t largest = 0;

// The size is recorded before the verdict, so a request that is made to fail still counts towards
// largest.
bool allocation_fails(long size) noexcept {
  if (size > 0 && static_cast<size_t>(size) > largest) largest = static_cast<size_t>(size);
  // With 3 set, two requests succeed, the third fails and the counter rests at 0, so later ones
  // succeed again.
  return fail_countdown > 0 && --fail_countdown == 0;
}

void* ftsystem_alloc(FT_Memory, long size) noexcept {
  if (allocation_fails(size)) return nullptr;
  return malloc(static_cast<size_t>(size));
}

void ftsystem_free(FT_Memory, void* block) noexcept { free(block); }

void* ftsystem_realloc(FT_Memory, long, long new_size, void* block) noexcept {
  // Leaving before realloc keeps the old block intact and still owned by the caller.
  if (allocation_fails(new_size)) return nullptr;
  return realloc(block, static_cast<size_t>(new_size));
}

PHYSFS_File* handle_of(FT_Stream stream) {
  return static_cast<PHYSFS_File*>(stream->descriptor.pointer);
}

}  // namespace

void ftsystem_fail_allocation(int32_t n) { fail_countdown = n > 0 ? n : 0; }
size_t ftsystem_largest_allocation() { return largest; }
void ftsystem_reset_largest_allocation() { largest = 0; }

FT_Memory ftsystem_new_memory() {
  FT_Memory memory = static_cast<FT_Memory>(malloc(sizeof(FT_MemoryRec_)));
  if (!memory) return nullptr;
  memory->user = nullptr;
  memory->alloc = ftsystem_alloc;
  memory->free = ftsystem_free;
  memory->realloc = ftsystem_realloc;
  return memory;
}

// The record goes back through its own free callback, which matches the malloc in
// ftsystem_new_memory.
void ftsystem_done_memory(FT_Memory memory) {
  if (memory) memory->free(memory, memory);
}

unsigned long ftsystem_stream_io(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                                 unsigned long count) noexcept {
  PHYSFS_File* f = handle_of(stream);
  // Past the end is a failed seek for every file (a plain file's own seek allows it).
  const bool sought = f && offset <= stream->size && PHYSFS_seek(f, offset) != 0;
  // A zero count is a pure seek, where nonzero means failure; a read returns its byte count
  // instead. With a size of 100, seeking to 100 returns 0 and seeking to 101 returns 1.
  if (count == 0) return sought ? 0 : 1;
  if (!sought) return 0;
  const PHYSFS_sint64 got = PHYSFS_readBytes(f, buffer, count);
  return got < 0 ? 0 : static_cast<unsigned long>(got);
}

// Nulling the handle makes a second call close nothing, and lets ftsystem_open_face see that the
// stream is already closed. The record itself is not freed.
void ftsystem_stream_close(FT_Stream stream) noexcept {
  if (PHYSFS_File* f = handle_of(stream)) PHYSFS_close(f);
  stream->size = 0;
  stream->descriptor.pointer = nullptr;
  stream->base = nullptr;
}

// The stream is written only once the file is open and its length known, so a failure leaves it as
// it was. The path is stored, not copied, and must outlive the stream.
int ftsystem_stream_open(FT_Stream stream, const char* path) {
  if (!stream) return FT_Err_Invalid_Stream_Handle;
  PHYSFS_File* f = path ? fileOpenRead(path) : nullptr;
  if (!f) return FT_Err_Cannot_Open_Resource;
  const PHYSFS_sint64 length = PHYSFS_fileLength(f);
  if (length < 0) {
    PHYSFS_close(f);
    return FT_Err_Cannot_Open_Resource;
  }
  stream->size = static_cast<unsigned long>(length);
  stream->pos = 0;
  stream->base = nullptr;
  stream->descriptor.pointer = f;
  stream->pathname.pointer = const_cast<char*>(path);
  stream->read = ftsystem_stream_io;
  stream->close = ftsystem_stream_close;
  return 0;
}

FT_Stream ftsystem_stream_new(const char* path) {
  const size_t len = strlen(path);
  // Record and path share one block, so one free releases both. The zero fill terminates the
  // copied path.
  void* block = calloc(1, sizeof(FT_StreamRec) + len + 1);
  if (!block) return nullptr;
  char* copy = static_cast<char*>(block) + sizeof(FT_StreamRec);
  memcpy(copy, path, len);
  FT_Stream stream = static_cast<FT_Stream>(block);
  stream->pathname.pointer = copy;
  return stream;
}

// On success the caller must keep the stream record until the face is done, because FreeType reads
// through it. On failure both outputs are null and nothing is left to release.
FT_Error ftsystem_open_face(FT_Library lib, const char* path, FT_Face* face, FT_Stream* out) {
  *face = nullptr;
  *out = nullptr;
  FT_Stream stream = ftsystem_stream_new(path);
  if (!stream) return FT_Err_Out_Of_Memory;
  const char* copy = static_cast<const char*>(stream->pathname.pointer);
  const int opened = ftsystem_stream_open(stream, copy);
  if (opened != 0) {
    free(stream);
    return opened;
  }
  FT_Open_Args args;
  memset(&args, 0, sizeof(args));
  args.flags = FT_OPEN_STREAM;
  args.stream = stream;
  const FT_Error err = FT_Open_Face(lib, &args, 0, face);
  if (err) {
    // FreeType closes the stream on its failure paths; close it here only if it did not.
    if (stream->descriptor.pointer) ftsystem_stream_close(stream);
    free(stream);
    *face = nullptr;
    return err;
  }
  *out = stream;
  return 0;
}
