// The image fuzz targets write each input to a file in a folder mounted in the archive file
// system and read it back through image_read under the file name given.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "fuzz_vfs.h"
#include "image.h"

namespace fuzz_image {

inline int read_as(const char* name, const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs vfs("yolt-fuzz-img-");
  if (!vfs.ok() || !vfs.put(name, data, size)) abort();  // no file system: nothing was fuzzed
  unsigned char* pixels = nullptr;
  int32_t w = 0, h = 0, format = 0;
  const int32_t rc = image_read(name, &pixels, &w, &h, &format);
  if (rc == 0) {
    // Touch every delivered byte so a short buffer shows up.
    const size_t bpp = format == IMAGE_RGB ? 3 : format == IMAGE_RGBA ? 4 : format == IMAGE_LA ? 2 : 1;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * bpp;
    volatile unsigned sum = 0;
    for (size_t i = 0; i < n; i += 61) sum = sum + pixels[i];
    if (n) sum = sum + pixels[n - 1];
    free(pixels);
  } else if (rc > 0) {
    abort();
  }
  return 0;
}

}  // namespace fuzz_image
