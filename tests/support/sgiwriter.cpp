/*
 * Writes SGI images as byte strings. encode turns interleaved, top-first pixels into planes with
 * the bottom row first, after the block made by header. Verbatim planes are appended directly; for
 * run-length output each row goes through encode_row, and its position and size are entered in two
 * tables that stand between header and data.
 */
#include "sgiwriter.h"

#include <vector>

namespace sgiwriter {

void put_be16(std::string& bytes, size_t offset, uint16_t value) {
  // Grows the string with zeros when the field lies past the end, so fields may be written in any
  // order.
  if (bytes.size() < offset + 2) bytes.resize(offset + 2, '\0');
  bytes[offset] = static_cast<char>(value >> 8);
  bytes[offset + 1] = static_cast<char>(value & 0xff);
}

void put_be32(std::string& bytes, size_t offset, uint32_t value) {
  put_be16(bytes, offset, static_cast<uint16_t>(value >> 16));
  put_be16(bytes, offset + 2, static_cast<uint16_t>(value & 0xffff));
}

std::string header(const Header& h) {
  std::string b(512, '\0');
  put_be16(b, 0, h.magic);
  b[2] = static_cast<char>(h.storage);
  b[3] = static_cast<char>(h.bytes_per_channel);
  put_be16(b, 4, h.dimension);
  put_be16(b, 6, h.width);
  put_be16(b, 8, h.height);
  put_be16(b, 10, h.channels);
  return b;
}

std::string encode_row(const unsigned char* row, int width, int stride) {
  std::string out;
  auto at = [&](int x) { return row[static_cast<size_t>(x) * stride]; };
  int x = 0;
  while (x < width) {
    // A repeat run where at least three equal bytes start here.
    int same = 1;
    while (x + same < width && same < 127 && at(x + same) == at(x)) ++same;
    // A pair stays literal, since a repeat run would cost two bytes as well. The row 5 5 5 7 8
    // becomes 03 05 82 07 08 00.
    if (same >= 3) {
      out += static_cast<char>(same);
      out += static_cast<char>(at(x));
      x += same;
      continue;
    }
    // Otherwise literal bytes up to the next such run.
    int n = 0;
    // The first pass cannot break, because a run of three at x was just ruled out. So n is at
    // least 1 and the outer loop moves on.
    while (x + n < width && n < 127) {
      const int i = x + n;
      if (i + 2 < width && at(i) == at(i + 1) && at(i) == at(i + 2)) break;
      ++n;
    }
    // The high bit marks a literal run, which is why both kinds stop at 127: 130 equal bytes
    // become 7F v 03 v.
    out += static_cast<char>(0x80 | n);
    for (int i = 0; i < n; ++i) out += static_cast<char>(at(x + i));
    x += n;
  }
  out += '\0';
  return out;
}

std::string encode(const unsigned char* pixels, int width, int height, int channels, bool rle) {
  Header h;
  h.storage = rle ? 1 : 0;
  h.dimension = channels == 1 ? 2 : 3;
  h.width = static_cast<uint16_t>(width);
  h.height = static_cast<uint16_t>(height);
  h.channels = static_cast<uint16_t>(channels);
  std::string out = header(h);
  const size_t stride = static_cast<size_t>(width) * channels;
  // r counts rows as the file does, from the bottom: r 0 is the last row in memory. The result
  // points at channel c of the row's first pixel.
  auto file_row = [&](int c, int r) {
    return pixels + static_cast<size_t>(height - 1 - r) * stride + c;
  };
  if (!rle) {
    for (int c = 0; c < channels; ++c)
      for (int r = 0; r < height; ++r) {
        const unsigned char* p = file_row(c, r);
        for (int x = 0; x < width; ++x) out += static_cast<char>(p[static_cast<size_t>(x) * channels]);
      }
    return out;
  }
  const size_t rows = static_cast<size_t>(height) * channels;
  const size_t tables = out.size();
  // Two 4-byte entries per row. The space must be reserved before data_start is taken, because
  // starts are offsets from the beginning of the file: one channel of 2 rows puts the data at 512
  // + 16 = 528.
  out.resize(tables + rows * 8, '\0');
  std::string data;
  std::vector<uint32_t> starts(rows), lengths(rows);
  const uint32_t data_start = static_cast<uint32_t>(out.size());
  for (int c = 0; c < channels; ++c)
    for (int r = 0; r < height; ++r) {
      const size_t i = static_cast<size_t>(c) * height + r;
      const std::string enc = encode_row(file_row(c, r), width, channels);
      starts[i] = data_start + static_cast<uint32_t>(data.size());
      lengths[i] = static_cast<uint32_t>(enc.size());
      data += enc;
    }
  for (size_t i = 0; i < rows; ++i) {
    put_be32(out, tables + i * 4, starts[i]);
    put_be32(out, tables + rows * 4 + i * 4, lengths[i]);
  }
  return out + data;
}

}  // namespace sgiwriter
