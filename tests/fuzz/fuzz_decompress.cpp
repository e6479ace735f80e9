// Decodes arbitrary bytes as a compressed block, then checks that the same bytes survive a
// compress/decompress round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ycompression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t len = 0;
  unsigned char* out = ycompression_decompress(data, size, &len);
  if (out) {
    YCompressionHeader h;
    if (!ycompression_check_header(data, size, &h) || len != (int64_t)h.uncompressed) abort();
    // Touch every byte so the sanitizers see an undersized buffer.
    volatile unsigned char sum = 0;
    for (int64_t i = 0; i < len; ++i) sum = sum + out[i];
    free(out);
  } else if (len != -1) {
    abort();
  }

  size_t block_len = 0;
  unsigned char* block = ycompression_compress(data, size, &block_len);
  if (!block) abort();
  if (block_len < YCOMPRESSION_HEADER || block_len > size + YCOMPRESSION_HEADER) abort();
  YCompressionHeader h;
  if (!ycompression_check_header(block, block_len, &h) || h.uncompressed != size ||
      (size_t)h.payload + YCOMPRESSION_HEADER != block_len)
    abort();
  int64_t back_len = -1;
  unsigned char* back = ycompression_decompress(block, block_len, &back_len);
  if (!back || back_len != (int64_t)size || (size && memcmp(back, data, size) != 0)) abort();
  free(back);
  free(block);
  return 0;
}
