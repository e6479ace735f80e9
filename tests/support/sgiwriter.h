// SGI image writer: a 512-byte big-endian header, planar channels with the bottom row first,
// stored verbatim or run-length encoded (literal and repeat runs of at most 127, a zero count
// ending each row, a row-start table and a row-length table). Shared by the test fixtures
// and the build-time core-texture tool; needs nothing but the standard library.
#pragma once
#include <cstdint>
#include <string>

namespace sgiwriter {

struct Header {
  uint16_t magic = 474;
  uint8_t storage = 0;  // 0 verbatim, 1 run-length encoded
  uint8_t bytes_per_channel = 1;
  uint16_t dimension = 3;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t channels = 0;
};

// The 512 header bytes (everything not in the record is zero).
std::string header(const Header& h);

// `pixels` is interleaved, top row first (the layout the reader delivers); 1 to 4 channels.
std::string encode(const unsigned char* pixels, int width, int height, int channels, bool rle);

// The run-length form of one plane row (count bytes, data, the closing zero).
std::string encode_row(const unsigned char* row, int width, int stride);

void put_be16(std::string& bytes, size_t offset, uint16_t value);
void put_be32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace sgiwriter
