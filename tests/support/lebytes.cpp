/*
 * Values are split into bytes by shifting, so the output is little-endian whatever the host's byte
 * order. The appenders add to the end of one growing vector and return the object, so calls chain
 * in file order; the two block builders at the end are made from the same appenders. Misuse goes
 * through a replaceable handler, and if that handler returns, the offending call leaves the buffer
 * as it was.
 */
#include "lebytes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ytest {

namespace {

void abort_on_misuse(const std::string& message) {
  fprintf(stderr, "LeBytes: %s\n", message.c_str());
  abort();
}

}  // namespace

// A replacement handler may return, which is why both callers still return right after calling it.
void (*lebytes_misuse)(const std::string& message) = abort_on_misuse;


LeBytes& LeBytes::tag(std::string_view four) {
  if (four.size() != 4) {
    lebytes_misuse("a tag has 4 characters, got \"" + std::string(four) + "\"");
    return *this;
  }
  return raw(four);
}

LeBytes& LeBytes::u32(uint32_t v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

LeBytes& LeBytes::s32(int32_t v) { return u32(static_cast<uint32_t>(v)); }

LeBytes& LeBytes::f32(float v) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof v, "IEEE single");
  memcpy(&bits, &v, sizeof bits);
  return u32(bits);
}

LeBytes& LeBytes::byte(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

LeBytes& LeBytes::boolean(bool v) { return byte(v ? 1 : 0); }
LeBytes& LeBytes::boolean_raw(uint8_t v) { return byte(v); }

LeBytes& LeBytes::text(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  return raw(s);
}

// The length is written as given and never compared with bytes.size(), so the two may disagree.
LeBytes& LeBytes::text_claiming(uint32_t length, std::string_view bytes) {
  u32(length);
  return raw(bytes);
}

LeBytes& LeBytes::word(uint32_t junk) { return u32(junk); }

LeBytes& LeBytes::raw(std::initializer_list<uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// The length comes from the view, so embedded zero bytes are kept; a plain literal converted to a
// view still ends at its first zero.
LeBytes& LeBytes::raw(std::string_view bytes) {
  for (char c : bytes) bytes_.push_back(static_cast<uint8_t>(c));
  return *this;
}

LeBytes& LeBytes::append(const LeBytes& other) {
  bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
  return *this;
}

LeBytes LeBytes::prefix(size_t n) const {
  LeBytes p;
  // An n beyond the end is clamped, giving a copy of the whole buffer.
  p.bytes_.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(n, size())));
  return p;
}

LeBytes& LeBytes::put_u32_at(size_t offset, uint32_t v) {
  // All four bytes must already exist, since this never grows the buffer: with 8 bytes, offset 4
  // passes and offset 5 is reported.
  if (offset + 4 > bytes_.size()) {
    lebytes_misuse("put_u32_at(" + std::to_string(offset) + ") past the end (" +
                   std::to_string(bytes_.size()) + ")");
    return *this;
  }
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}

std::string LeBytes::hex() const {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes_.size(); ++i) {
    snprintf(b, sizeof b, "%02X", bytes_[i]);
    if (i) out += ' ';
    out += b;
  }
  return out;
}

LeBytes fixed(std::string_view open, const LeBytes& body, std::string_view close) {
  LeBytes b;
  b.tag(open).append(body).tag(close);
  return b;
}

LeBytes tagged(std::string_view open, std::initializer_list<LeBytes> members,
               std::string_view close) {
  LeBytes b;
  b.tag(open);
  for (const LeBytes& m : members) b.append(m);
  // tag() would report an empty string as misuse, so an empty close has to skip it.
  if (!close.empty()) b.tag(close);
  return b;
}

}  // namespace ytest
