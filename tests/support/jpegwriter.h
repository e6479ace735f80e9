// JPEG writer: libjpeg's compressor into memory. Shared by the test fixtures and the
// benchmarks; needs nothing but the standard library and libjpeg.
#pragma once
#include <string>

namespace ytest {

struct JpegOptions {
  int quality = 100;
  bool full_chroma = true;  // every sampling factor 1 (4:4:4)
  bool library_defaults = false;  // leave the sampling factors as jpeg_set_defaults made them
};
// 1 component (greyscale) or 3 (RGB); pixels interleaved, top row first.
std::string jpeg_encode(const unsigned char* pixels, int width, int height, int components,
                        const JpegOptions& options = JpegOptions());

}  // namespace ytest
