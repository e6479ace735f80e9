// A chunked reader over an open archive file: the image readers take bytes one at a time
// without one file-system call per byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <physfs.h>

struct ImageFile {
  PHYSFS_File* file;
  PHYSFS_uint64 base;  // file offset of buf[0]
  size_t pos;
  size_t len;
  unsigned char buf[8192];
};

// Opens with the 8192-byte file-system buffer; false when the file cannot be opened.
bool imagefile_open(ImageFile* f, const char* path);
void imagefile_close(ImageFile* f);
// Refills from the current offset; false when no byte came.
bool imagefile_fill(ImageFile* f);
// Reads up to n bytes, returning how many arrived.
size_t imagefile_read(ImageFile* f, void* dst, size_t n);
// Moves to an absolute offset; false when the file system refuses.
bool imagefile_seek(ImageFile* f, PHYSFS_uint64 offset);

// A format reader: pixels, size and IMAGE_* format; 0 or the reader's negative error.
typedef int32_t (*ImageFileReader)(ImageFile* f, unsigned char** pixels, int32_t* width,
                                   int32_t* height, int32_t* format);
// Opens the file, runs the reader and closes it: -1 without a path, -2 when the file cannot
// be opened, else the reader's result.
int32_t imagefile_read_with(const char* path, ImageFileReader read, unsigned char** pixels,
                            int32_t* width, int32_t* height, int32_t* format);

// One byte 0-255, or -1 at the end of the data.
inline int imagefile_byte(ImageFile* f) {
  if (f->pos >= f->len && !imagefile_fill(f)) return -1;
  return f->buf[f->pos++];
}
