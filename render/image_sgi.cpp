// SGI images: a 512-byte big-endian header, then planar channels, bottom row first, either
// verbatim or as run-length encoded rows found through a table of row starts.
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "image_file.h"

namespace {

constexpr int32_t kDamaged = -9;  // run-length data that does not decode

// A header byte; a header cut short reads as zeros.
uint32_t header_byte(ImageFile* f) {
  const int c = imagefile_byte(f);
  return c < 0 ? 0 : static_cast<uint32_t>(c);
}

uint16_t header_u16(ImageFile* f) {
  const uint32_t hi = header_byte(f);
  return static_cast<uint16_t>((hi << 8) | header_byte(f));
}

// Verbatim planes; every byte past the end of the data is 255. Rows are read in blocks of
// about a megabyte, so large images take few file-system reads.
void read_verbatim(ImageFile* f, unsigned char* out, uint32_t w, uint32_t h, uint32_t ch,
                   unsigned char* block, uint32_t block_rows) {
  bool ended = !imagefile_seek(f, 512);
  for (uint32_t c = 0; c < ch; ++c) {
    for (uint32_t r0 = 0; r0 < h; r0 += block_rows) {
      const uint32_t rows = h - r0 < block_rows ? h - r0 : block_rows;
      const size_t want = static_cast<size_t>(rows) * w;
      size_t got = 0;
      if (!ended) {
        got = imagefile_read(f, block, want);
        if (got < want) ended = true;
      }
      if (got < want) memset(block + got, 255, want - got);
      for (uint32_t i = 0; i < rows; ++i) {
        const unsigned char* row = block + static_cast<size_t>(i) * w;
        unsigned char* dst = out + static_cast<size_t>(h - 1 - (r0 + i)) * w * ch + c;
        if (ch == 1) {
          memcpy(dst, row, w);
        } else {
          for (uint32_t x = 0; x < w; ++x) dst[static_cast<size_t>(x) * ch] = row[x];
        }
      }
    }
  }
}

// One run, a byte at a time (near the end of the buffered bytes). 1 when the row ended
// with its zero count, 0 to go on, kDamaged.
int32_t run_slow(ImageFile* f, unsigned char* dst, uint32_t w, uint32_t ch, uint32_t* xp) {
  uint32_t x = *xp;
  const int count = imagefile_byte(f);
  if (count < 0) return kDamaged;
  uint32_t n = static_cast<uint32_t>(count) & 0x7f;
  if (n == 0) return x == w ? 1 : kDamaged;
  if (count & 0x80) {
    // Literal bytes; those past the row's end are neither read nor written.
    for (; n > 0 && x < w; --n, ++x) {
      const int b = imagefile_byte(f);
      if (b < 0) return kDamaged;
      dst[static_cast<size_t>(x) * ch] = static_cast<unsigned char>(b);
    }
  } else {
    // The value is read when the run starts; only the writes are cut at the row's end.
    const int b = imagefile_byte(f);
    if (b < 0) return kDamaged;
    for (; n > 0 && x < w; --n, ++x) dst[static_cast<size_t>(x) * ch] = static_cast<unsigned char>(b);
  }
  *xp = x;
  return 0;
}

// One run-length row into dst (stride ch); 0, or kDamaged. While a whole run (at most 128
// bytes) is buffered it is decoded straight from the buffer, with the same rules.
int32_t decode_row(ImageFile* f, unsigned char* dst, uint32_t w, uint32_t ch) {
  uint32_t x = 0;
  for (;;) {
    if (f->len - f->pos < 129) {
      const int32_t rc = run_slow(f, dst, w, ch, &x);
      if (rc != 0) return rc == 1 ? 0 : rc;
      continue;
    }
    const unsigned char* p = f->buf + f->pos;
    const uint32_t count = *p++;
    const uint32_t n = count & 0x7f;
    if (n == 0) {
      f->pos = static_cast<size_t>(p - f->buf);
      return x == w ? 0 : kDamaged;
    }
    const uint32_t m = n < w - x ? n : w - x;
    unsigned char* d = dst + static_cast<size_t>(x) * ch;
    if (count & 0x80) {
      if (ch == 1) {
        memcpy(d, p, m);
      } else {
        for (uint32_t i = 0; i < m; ++i) d[static_cast<size_t>(i) * ch] = p[i];
      }
      p += m;
    } else {
      const unsigned char v = *p++;
      if (ch == 1) {
        memset(d, v, m);
      } else {
        for (uint32_t i = 0; i < m; ++i) d[static_cast<size_t>(i) * ch] = v;
      }
    }
    x += m;
    f->pos = static_cast<size_t>(p - f->buf);
  }
}

int32_t read_rle(ImageFile* f, unsigned char* out, uint32_t w, uint32_t h, uint32_t ch) {
  const size_t rows = static_cast<size_t>(h) * ch;
  unsigned char* table = static_cast<unsigned char*>(malloc(rows * 4));
  if (!table) return -8;
  if (!imagefile_seek(f, 512) || imagefile_read(f, table, rows * 4) != rows * 4) {
    free(table);
    return kDamaged;
  }
  int32_t rc = 0;
  for (uint32_t c = 0; c < ch && rc == 0; ++c) {
    for (uint32_t r = 0; r < h; ++r) {
      const unsigned char* t = table + (static_cast<size_t>(c) * h + r) * 4;
      const uint32_t start = (static_cast<uint32_t>(t[0]) << 24) | (static_cast<uint32_t>(t[1]) << 16) |
                             (static_cast<uint32_t>(t[2]) << 8) | t[3];
      if (!imagefile_seek(f, start)) {
        rc = kDamaged;
        break;
      }
      rc = decode_row(f, out + static_cast<size_t>(h - 1 - r) * w * ch + c, w, ch);
      if (rc != 0) break;
    }
  }
  free(table);
  return rc;
}

int32_t read_sgi(ImageFile* f, unsigned char** pixels, int32_t* width, int32_t* height,
                 int32_t* format) {
  const uint16_t magic = header_u16(f);
  const uint32_t storage = header_byte(f);
  const uint32_t bpc = header_byte(f);
  const uint16_t dimension = header_u16(f);
  const uint32_t w = header_u16(f);
  const uint32_t h = header_u16(f);
  const uint32_t ch = header_u16(f);
  if (magic != 474) return -3;
  if (bpc != 1) return -5;
  if (dimension != 2 && dimension != 3) return -6;
  if (ch < 1 || ch > 4) return -7;
  // Any size is taken as far as memory goes: an empty image has no pixels to hold, so it is
  // refused like one too large to hold.
  if (w == 0 || h == 0 || !image_size_ok(w, h, ch)) return -8;

  const size_t bytes = static_cast<size_t>(w) * h * ch;
  unsigned char* data = static_cast<unsigned char*>(malloc(bytes));
  if (!data) return -8;
  int32_t rc = 0;
  if (storage == 0) {
    uint32_t block_rows = (1u << 20) / w;
    if (block_rows < 1) block_rows = 1;
    if (block_rows > h) block_rows = h;
    unsigned char* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(block_rows) * w));
    if (!block) {
      free(data);
      return -8;
    }
    read_verbatim(f, data, w, h, ch, block, block_rows);
    free(block);
  } else {
    rc = read_rle(f, data, w, h, ch);
  }
  if (rc != 0) {
    free(data);
    return rc;
  }
  static const int32_t kFormats[4] = {IMAGE_L, IMAGE_LA, IMAGE_RGB, IMAGE_RGBA};
  *pixels = data;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *format = kFormats[ch - 1];
  return 0;
}

}  // namespace

int32_t image_read_sgi(const char* path, unsigned char** pixels, int32_t* width,
                       int32_t* height, int32_t* format) {
  return imagefile_read_with(path, read_sgi, pixels, width, height, format);
}
