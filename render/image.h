// Image readers: SGI (verbatim and run-length encoded), raw PNM (P5, P6) and JPEG, read from
// the archive file system into malloc'd 8-bit buffers, interleaved channels, top row first.
#pragma once
#include <cstddef>
#include <cstdint>

// Format codes of a decoded image.
enum : int32_t {
  IMAGE_RGB = 1,
  IMAGE_RGBA = 2,
  IMAGE_L = 3,
  IMAGE_LA = 4,
  IMAGE_OTHER = 5,
};

// Largest side, and largest width x height x channels, a reader accepts.
constexpr int32_t IMAGE_MAX_SIDE = 16384;
constexpr size_t IMAGE_MAX_BYTES = 268435456;

// Picks the reader by the first extension found in the path (".pgm" ... ".JPG"); -99 when
// none matches, -1 for no path. On success (0) *pixels is the caller's to free().
int32_t image_read(const char* path, unsigned char** pixels, int32_t* width, int32_t* height,
                   int32_t* format);
int32_t image_read_sgi(const char* path, unsigned char** pixels, int32_t* width,
                       int32_t* height, int32_t* format);
int32_t image_read_pnm(const char* path, unsigned char** pixels, int32_t* width,
                       int32_t* height, int32_t* format);
int32_t image_read_jpeg(const char* path, unsigned char** pixels, int32_t* width,
                        int32_t* height, int32_t* format);

// 1 when the side lengths and channel count fit under the caps.
inline bool image_size_ok(uint32_t width, uint32_t height, uint32_t channels) {
  if (width > static_cast<uint32_t>(IMAGE_MAX_SIDE) ||
      height > static_cast<uint32_t>(IMAGE_MAX_SIDE) || channels > 16)
    return false;
  return static_cast<size_t>(width) * height * channels <= IMAGE_MAX_BYTES;
}
