// Compressed blocks: the block layout, refusal of bad blocks and round trips.
#include "ycompression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ytest_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Assembles the value byte by byte, so neither alignment nor host byte order matters. Casting
// before the shift keeps a top byte of 128 or more out of signed overflow.
uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The inverse of le32. The four bytes from at onwards must already exist, as nothing is resized.
void set_le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
}

// A block from its header fields and payload bytes.
Bytes make_block(unsigned char byte0, uint32_t uncompressed, uint32_t payload_len,
                 const Bytes& payload) {
  // The header fields are written as given and never compared with the payload, so a test can
  // build blocks that contradict themselves. Lengths sit at bytes 1 and 5, and the payload starts
  // at byte 9.
  Bytes b(YCOMPRESSION_HEADER, 0);
  b[0] = byte0;
  set_le32(b, 1, uncompressed);
  set_le32(b, 5, payload_len);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Copies the result into a vector and frees the malloc'ed original, so callers have nothing to
// release. A null result is reported and becomes an empty vector, which callers must check before
// indexing.
Bytes compress(const Bytes& in) {
  size_t size = 0;
  unsigned char* p = ycompression_compress(in.data(), in.size(), &size);
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  Bytes out(p, p + size);
  free(p);
  return out;
}

// null is kept apart from bytes because a successful decode of an empty input also yields no
// bytes, yet returns a non-null pointer.
struct Decoded {
  bool null;
  int64_t len;
  Bytes bytes;
};

// len starts at an odd value, so a call that forgets to set it is noticed. free accepts the null
// pointer of a refused block.
Decoded decompress(const Bytes& block) {
  int64_t len = 12345;
  unsigned char* p = ycompression_decompress(block.data(), block.size(), &len);
  Decoded d{p == nullptr, len, {}};
  if (p && len > 0) d.bytes.assign(p, p + len);
  free(p);
  return d;
}

// Text with words, line breaks and NUL bytes, as scripts tend to store.
Bytes text_like(size_t n, unsigned seed) {
  static const char* const words[] = {"layer", "node",  "texture", "sound", "eye",
                                      "patch", "light", "font",    "mesh",  "world"};
  Bytes out;
  unsigned s = seed;
  while (out.size() < n) {
    // Unsigned arithmetic wraps, so the sequence depends on the seed alone and leaves rand()
    // untouched. The picks use higher bits, as the lowest bits of such a generator repeat quickly.
    s = s * 1103515245u + 12345u;
    const char* w = words[(s >> 16) % 10];
    out.insert(out.end(), w, w + strlen(w));
    switch ((s >> 8) % 4) {
      case 0: out.push_back('\0'); break;
      case 1: out.push_back('\n'); break;
      default: out.push_back(' '); break;
    }
  }
  // The loop may overshoot by part of a word; the cut makes the length exactly n.
  out.resize(n);
  return out;
}

Bytes random_bytes(size_t n, unsigned seed) {
  srand(seed);
  Bytes out(n);
  for (auto& c : out) c = (unsigned char)(rand() & 0xff);
  return out;
}

// Returns only the texts, but checks on the way that each line comes from the compression module
// at error level.
std::vector<std::string> messages(const ytest::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    EXPECT_EQ(l.module, "ycompression");
    EXPECT_EQ(l.level, YLOG_ERROR);
    out.push_back(l.message);
  }
  return out;
}

const char kScheme[] = "compression scheme is unknown";
// Failed decodes are expected to log 4294967295 as the result, which is -1 seen as an unsigned
// 32-bit number.
std::string size_line(const char* result, uint32_t expected) {
  return std::string("Decompressed different size than expected for (") + result + "," +
         std::to_string(expected) + ")";
}

// Compressed blocks of 10,000 'a': scheme 1 with a short payload.
Bytes lzf_block() {
  Bytes b = compress(Bytes(10000, 'a'));
  // The scheme sits in the top two bits of byte 0, so scheme 1 reads as 1 << 6 = 64.
  EXPECT_EQ(b.at(0), 64);
  return b;
}

// Input that does not shrink must be stored as is, costing exactly the 9 header bytes: 65536
// random bytes give 65545. Each block is also decoded again, without a log line.
TEST(Compression, CompressLayout) {
  const Bytes distinct = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes random64k = random_bytes(65536, 7);
  struct Case {
    const char* name;
    Bytes input;
    unsigned char byte0;
    size_t max_total;   // the total length is at most this
    bool stored_exact;  // stored: total = len + 9, payload = input
  } cases[] = {
      {"empty", {}, 0, 9, true},
      {"8 distinct bytes", distinct, 0, 17, true},
      {"10000 x 'a'", Bytes(10000, 'a'), 64, 999, false},
      {"64 KiB random", random64k, 0, 65545, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ytest::LogCapture log;
    const Bytes b = compress(c.input);
    ASSERT_GE(b.size(), YCOMPRESSION_HEADER);
    EXPECT_EQ(b[0], c.byte0);
    EXPECT_LE(b.size(), c.max_total);
    EXPECT_EQ(le32(&b[1]), c.input.size());
    EXPECT_EQ(le32(&b[5]), b.size() - YCOMPRESSION_HEADER);
    if (c.stored_exact) {
      EXPECT_EQ(b.size(), c.input.size() + YCOMPRESSION_HEADER);
      EXPECT_TRUE(std::equal(c.input.begin(), c.input.end(), b.begin() + YCOMPRESSION_HEADER));
    }
    const Decoded d = decompress(b);
    ASSERT_FALSE(d.null);
    EXPECT_EQ(d.len, (int64_t)c.input.size());
    EXPECT_EQ(d.bytes, c.input);
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(compress({}), Bytes(9, 0));
}

// The reported size alone would not reveal an oversized allocation, so the test asks the allocator
// how much memory the block really occupies.
TEST(Compression, CompressedBlockIsShrunk) {
  const Bytes in(10000, 'a');
  size_t size = 0;
  unsigned char* p = ycompression_compress(in.data(), in.size(), &size);
  ASSERT_NE(p, nullptr);
  EXPECT_LT(size, 1000u);
  EXPECT_LT(malloc_usable_size(p), in.size());
  free(p);
}

// The output buffer needs room for input plus header whatever the limit is, because the stored
// fallback writes all of it: 1000 + 9 bytes here.
TEST(Compression, PackHonoursLimit) {
  const Bytes in(1000, 'x');
  Bytes out(in.size() + YCOMPRESSION_HEADER);
  // A limit too small for any stream falls back to stored.
  EXPECT_EQ(ycompression_pack(out.data(), in.data(), in.size(), 1), in.size() + 9);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(le32(&out[5]), in.size());
  const size_t total = ycompression_pack(out.data(), in.data(), in.size(), in.size());
  EXPECT_EQ(out[0], 64);
  EXPECT_LT(total, 100u);
  EXPECT_EQ(le32(&out[1]), in.size());
  EXPECT_EQ(le32(&out[5]), total - 9);
}

// Most of the LZF rows start from a valid block and change one thing, so the refusal can be traced
// to that change. Both decoders must return -1, but they log differently.
TEST(Compression, BadBlocksAreRefused) {
  const Bytes good = lzf_block();
  const uint32_t good_unc = le32(&good[1]);
  const uint32_t good_pay = le32(&good[5]);

  // The payload length is lowered along with the lost byte, so the header still agrees with the
  // block and only decoding can find the damage.
  Bytes truncated = good;
  truncated.pop_back();
  set_le32(truncated, 5, good_pay - 1);

  Bytes overstated = good;
  set_le32(overstated, 1, good_unc + 1);

  Bytes understated = good;
  set_le32(understated, 1, good_unc - 1);

  Bytes lzf_zero = good;
  set_le32(lzf_zero, 1, 0);

  Bytes garbage_lzf = make_block(64, 100, 8, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});

  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* name;
    Bytes block;
    bool unpack_logs_scheme;
    std::vector<std::string> decompress_lines;
  } cases[] = {
      {"scheme 2", make_block(128, 5, 5, hello), true,
       {kScheme, kScheme, size_line("4294967295", 5)}},
      {"scheme 3", make_block(192, 5, 5, hello), true,
       {kScheme, kScheme, size_line("4294967295", 5)}},
      {"scheme 3 with low bits", make_block(0xff, 5, 5, hello), true,
       {kScheme, kScheme, size_line("4294967295", 5)}},
      {"8 bytes", Bytes(8, 0), false, {}},
      {"empty block", {}, false, {}},
      {"payload past the block", make_block(0, 6, 6, hello), false,
       {size_line("4294967295", 6)}},
      {"stored payload 5, uncompressed 6", make_block(0, 6, 5, hello), false,
       {size_line("4294967295", 6)}},
      {"stored payload 5, uncompressed 4", make_block(0, 4, 5, hello), false,
       {size_line("4294967295", 4)}},
      {"truncated LZF", truncated, false, {size_line("4294967295", good_unc)}},
      {"LZF length overstated", overstated, false, {size_line("4294967295", good_unc + 1)}},
      {"LZF length understated", understated, false, {size_line("4294967295", good_unc - 1)}},
      {"LZF with uncompressed 0", lzf_zero, false, {size_line("4294967295", 0)}},
      {"corrupt LZF", garbage_lzf, false, {size_line("4294967295", 100)}},
      {"4 GiB from one payload byte", make_block(64, 0xFFFFFFF0u, 1, {0}), false,
       {size_line("4294967295", 0xFFFFFFF0u)}},
      {"stored 4 GiB", make_block(0, 0xFFFFFFF0u, 0xFFFFFFF0u, hello), false,
       {size_line("4294967295", 0xFFFFFFF0u)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ytest::LogCapture log;
    // A block shorter than the header is refused silently, as there is no expected length to
    // report. An unknown scheme is logged twice here, followed by the size line.
    const Decoded d = decompress(c.block);
    EXPECT_TRUE(d.null);
    EXPECT_EQ(d.len, -1);
    EXPECT_EQ(messages(log), c.decompress_lines);

    log.clear();
    // The destination is larger than the 10,000 bytes of the good block, so its altered copies are
    // not refused merely for lack of room.
    Bytes dest(20000, 0xAB);
    EXPECT_EQ(ycompression_unpack(dest.data(), dest.size(), c.block.data(), c.block.size()), -1);
    std::vector<std::string> want;
    if (c.unpack_logs_scheme) want.push_back(kScheme);
    EXPECT_EQ(messages(log), want);
  }
}

// The check works from the header and block length without decoding. For LZF it accepts at most 88
// output bytes per payload byte: 5 payload bytes allow 440, and 441 is refused. Trailing bytes
// after the payload are allowed.
TEST(Compression, HeaderCheck) {
  const Bytes good = lzf_block();
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* name;
    Bytes block;
    bool ok;
  } cases[] = {
      {"valid LZF", good, true},
      {"valid stored", make_block(0, 5, 5, hello), true},
      {"empty stored", make_block(0, 0, 0, {}), true},
      {"trailing bytes", make_block(0, 3, 3, hello), true},
      {"short", Bytes(8, 0), false},
      {"scheme 2", make_block(128, 5, 5, hello), false},
      {"scheme 3", make_block(192, 5, 5, hello), false},
      {"payload past the block", make_block(0, 6, 6, hello), false},
      {"stored mismatch", make_block(0, 4, 5, hello), false},
      {"LZF at the expansion bound", make_block(64, 88 * 5, 5, hello), true},
      {"LZF past the expansion bound", make_block(64, 88 * 5 + 1, 5, hello), false},
      {"4 GiB from one payload byte", make_block(64, 0xFFFFFFF0u, 1, {0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ytest::LogCapture log;
    YCompressionHeader h{};
    EXPECT_EQ(ycompression_check_header(c.block.data(), c.block.size(), &h), c.ok);
    // The fields are filled in even for a refused block, provided all 9 header bytes are there.
    if (c.block.size() >= 9) {
      EXPECT_EQ(h.scheme, (uint32_t)(c.block[0] >> 6));
      EXPECT_EQ(h.uncompressed, le32(&c.block[1]));
      EXPECT_EQ(h.payload, le32(&c.block[5]));
    }
    EXPECT_TRUE(log.lines().empty());
  }
}

// Only the top two bits choose the scheme: 0x41 still means 1 and 0x3f still means 0.
TEST(Compression, LowSchemeBitsAreIgnored) {
  Bytes b = lzf_block();
  b[0] = 0x41;
  const Decoded d = decompress(b);
  ASSERT_FALSE(d.null);
  EXPECT_EQ(d.bytes, Bytes(10000, 'a'));

  Bytes stored = make_block(0x3f, 3, 3, {'a', 0, 'b'});
  const Decoded s = decompress(stored);
  ASSERT_FALSE(s.null);
  EXPECT_EQ(s.bytes, (Bytes{'a', 0, 'b'}));
}

// Runs the same limits against a compressed and a stored block. The 16 extra bytes of 0xAB lie
// beyond the size passed in, so a write past the limit shows up.
TEST(Compression, UnpackRespectsDestination) {
  const Bytes input = text_like(5000, 3);
  for (const Bytes& block : {compress(input), make_block(0, 5000, 5000, input)}) {
    SCOPED_TRACE(block[0] == 0 ? "stored" : "LZF");
    // One byte short of the recorded length: refused, nothing written.
    Bytes small(input.size() - 1 + 16, 0xAB);
    EXPECT_EQ(ycompression_unpack(small.data(), input.size() - 1, block.data(), block.size()), -1);
    EXPECT_EQ(small, Bytes(small.size(), 0xAB));
    // Exactly the length, with trailing bytes after the block: decodes, writes no further.
    Bytes longer = block;
    longer.insert(longer.end(), {1, 2, 3});
    Bytes dest(input.size() + 16, 0xAB);
    EXPECT_EQ(ycompression_unpack(dest.data(), input.size(), longer.data(), longer.size()),
              (int64_t)input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), dest.begin()));
    EXPECT_EQ(Bytes(dest.begin() + input.size(), dest.end()), Bytes(16, 0xAB));
  }
}

TEST(Compression, RoundTrips) {
  for (size_t len : {0u, 1u, 2u, 100u, 65536u}) {
    Bytes nuls(len, 0);
    Bytes mixed = text_like(len, (unsigned)len);
    // Puts a NUL in the middle of the text, so a decoder that treated the data as a C string would
    // fail.
    if (len > 0) mixed[len / 2] = 0;
    for (const Bytes* in : {&nuls, &mixed}) {
      SCOPED_TRACE(std::to_string(len) + (in == &nuls ? " NULs" : " text"));
      ytest::LogCapture log;
      const Bytes block = compress(*in);
      ASSERT_GE(block.size(), YCOMPRESSION_HEADER);
      // Compression may never cost more than storing, so the stored size is the upper bound for
      // both schemes.
      EXPECT_LE(block.size(), len + YCOMPRESSION_HEADER);
      if (block[0] == 64) {
        EXPECT_LT(block.size(), len + YCOMPRESSION_HEADER);  // LZF only when it saves a byte
      }
      EXPECT_EQ(le32(&block[1]), len);
      YCompressionHeader h;
      EXPECT_TRUE(ycompression_check_header(block.data(), block.size(), &h));

      int64_t out_len = -5;
      unsigned char* p = ycompression_decompress(block.data(), block.size(), &out_len);
      ASSERT_NE(p, nullptr);  // also for an empty result
      EXPECT_EQ(out_len, (int64_t)len);
      // memcmp is skipped for length 0, where the vector's data pointer may be null.
      EXPECT_TRUE(len == 0 || memcmp(p, in->data(), len) == 0);
      free(p);

      Bytes dest(len);
      EXPECT_EQ(ycompression_unpack(dest.data(), len, block.data(), block.size()), (int64_t)len);
      EXPECT_EQ(dest, *in);
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// Only one byte really exists behind the pointer, so the length has to be rejected before any
// read. size must be reset to 0 as well.
TEST(Compression, RefusesInputsTooLongForTheHeader) {
  const unsigned char byte = 0;
  size_t size = 77;
  // Refused before the data is read.
  EXPECT_EQ(ycompression_compress(&byte, YCOMPRESSION_MAX_INPUT + 1, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ycompression_compress(&byte, SIZE_MAX, &size), nullptr);
  // The limit leaves room for the header: 4294967286 + 9 is exactly UINT32_MAX, so a stored
  // block's total still fits in 32 bits.
  EXPECT_EQ(YCOMPRESSION_MAX_INPUT, (size_t)UINT32_MAX - 9);
}

}  // namespace
