// Reader choice by extension, and the chunked file reader the readers share.
#include "image.h"

#include <cstring>

#include "image_file.h"
#include "yfile.h"

// Serves an open archive file through a fixed buffer and sends a path to the reader its extension
// selects. Between calls the file system's own offset equals base + len, and pos marks the next
// unread byte of buf. The fill, the direct read and the seek each keep that sum true.
bool imagefile_open(ImageFile* f, const char* path) {
  f->file = fileOpenRead(path);
  f->base = 0;
  f->pos = 0;
  f->len = 0;
  return f->file != nullptr;
}

void imagefile_close(ImageFile* f) {
  fileClose(f->file);
  f->file = nullptr;
}

int32_t imagefile_read_with(const char* path, ImageFileReader read, unsigned char** pixels,
                            int32_t* width, int32_t* height, int32_t* format) {
  if (!path) return -1;
  ImageFile f;
  if (!imagefile_open(&f, path)) return -2;
  const int32_t rc = read(&f, pixels, width, height, format);
  imagefile_close(&f);
  return rc;
}

// Base moves past the old buffer before the read, so a failed fill still leaves an empty buffer at
// the right offset.
bool imagefile_fill(ImageFile* f) {
  f->base += f->len;
  f->pos = 0;
  f->len = 0;
  const PHYSFS_sint64 got = PHYSFS_readBytes(f->file, f->buf, sizeof f->buf);
  if (got <= 0) return false;
  f->len = static_cast<size_t>(got);
  return true;
}

size_t imagefile_read(ImageFile* f, void* dst, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (f->pos >= f->len) {
      // Large remainders go straight into the destination.
      if (n - done >= sizeof f->buf) {
        // The used-up buffer is added to base first, then the bytes that bypass it. Asking for
        // 20000 at base 0 with nothing buffered, a full read ends at base 20000 with len 0.
        f->base += f->len;
        f->pos = f->len = 0;
        const PHYSFS_sint64 got = PHYSFS_readBytes(f->file, out + done, n - done);
        if (got <= 0) break;
        f->base += static_cast<PHYSFS_uint64>(got);
        done += static_cast<size_t>(got);
        continue;
      }
      if (!imagefile_fill(f)) break;
    }
    size_t take = f->len - f->pos;
    if (take > n - done) take = n - done;
    memcpy(out + done, f->buf + f->pos, take);
    f->pos += take;
    done += take;
  }
  return done;
}

bool imagefile_seek(ImageFile* f, PHYSFS_uint64 offset) {
  // An offset equal to base + len also stays here: pos becomes len and the next read refills
  // without a file-system seek.
  if (offset >= f->base && offset - f->base <= f->len) {
    f->pos = static_cast<size_t>(offset - f->base);
    return true;
  }
  if (!PHYSFS_seek(f->file, offset)) return false;
  f->base = offset;
  f->pos = f->len = 0;
  return true;
}

int32_t image_read(const char* path, unsigned char** pixels, int32_t* width, int32_t* height,
                   int32_t* format) {
  if (!path) return -1;
  static const char* const pnm[] = {".pgm", ".PGM", ".pnm", ".PNM", ".ppm", ".PPM"};
  static const char* const sgi[] = {".sgi", ".SGI", ".rgb", ".RGB"};
  static const char* const jpeg[] = {".jpg", ".JPG"};
  // Group order decides, not position in the path: "a.jpg.pgm" goes to the PNM reader.
  for (const char* ext : pnm)
    if (strstr(path, ext)) return image_read_pnm(path, pixels, width, height, format);
  for (const char* ext : sgi)
    if (strstr(path, ext)) return image_read_sgi(path, pixels, width, height, format);
  for (const char* ext : jpeg)
    if (strstr(path, ext)) return image_read_jpeg(path, pixels, width, height, format);
  return -99;
}
