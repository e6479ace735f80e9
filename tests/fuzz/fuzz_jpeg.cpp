// Arbitrary bytes through the reader of JPEG images.
#include "fuzz_image_vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_image::read_as("in.jpg", data, size);
}
