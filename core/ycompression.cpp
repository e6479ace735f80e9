// Compressed blocks: header, LZF or stored payload.
#include "ycompression.h"

#include <liblzf/lzf.h>

#include <cstdlib>
#include <cstring>

#include "ylog.h"

namespace {

// Packs data into a block made of a small header and a payload, and unpacks it after checking the
// recorded lengths. ycompression_compress allocates the buffer and ycompression_pack chooses
// between LZF and a plain copy. On the way back, ycompression_decompress checks the header before
// it allocates, then hands the block to ycompression_unpack, which tests the lengths again because
// it can also be called directly.
const char* const kClass = "ycompression";
const char* const kFile = "ycompression";

// Writes the low byte first whatever the host's byte order, so 300 (0x12C) becomes 2C 01 00 00.
void put_u32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v & 0xff);
  p[1] = (unsigned char)((v >> 8) & 0xff);
  p[2] = (unsigned char)((v >> 16) & 0xff);
  p[3] = (unsigned char)((v >> 24) & 0xff);
}

uint32_t get_u32(const unsigned char* p) {
  // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}

void log_unknown_scheme(int line) {
  ylog_printf(kClass, YLOG_ERROR, kFile, line, "compression scheme is unknown");
}

}  // namespace

// out must have room for the header plus len bytes even when limit is smaller, since input that
// LZF cannot squeeze into limit is copied whole.
size_t ycompression_pack(unsigned char* out, const void* data, size_t len, size_t limit) {
  out[0] = 0;
  put_u32(out + 1, (uint32_t)len);
  uint32_t payload = 0;
  if (len != 0) {
    unsigned int cap = limit > UINT32_MAX ? UINT32_MAX : (unsigned int)limit;
    payload = lzf_compress(data, (unsigned int)len, out + YCOMPRESSION_HEADER, cap);
  }
  // lzf_compress returns 0 when its output does not fit, so both that case and empty input end up
  // as a stored block.
  if (payload != 0) {
    out[0] = (unsigned char)(YCOMPRESSION_LZF << 6);
  } else {
    if (len != 0) memcpy(out + YCOMPRESSION_HEADER, data, len);
    payload = (uint32_t)len;
  }
  put_u32(out + 5, payload);
  return (size_t)payload + YCOMPRESSION_HEADER;
}

bool ycompression_read_header(const void* block, size_t block_len, YCompressionHeader* hdr) {
  if (block_len < YCOMPRESSION_HEADER) return false;
  const unsigned char* b = static_cast<const unsigned char*>(block);
  hdr->scheme = (uint32_t)(b[0] >> 6);
  hdr->uncompressed = get_u32(b + 1);
  hdr->payload = get_u32(b + 5);
  return true;
}

bool ycompression_check_header(const void* block, size_t block_len, YCompressionHeader* hdr) {
  if (!ycompression_read_header(block, block_len, hdr)) return false;
  if (hdr->scheme > YCOMPRESSION_LZF) return false;
  // The subtraction cannot wrap, because reading the header has already refused shorter blocks.
  // Extra bytes after the payload are accepted.
  if (hdr->payload > block_len - YCOMPRESSION_HEADER) return false;
  if (hdr->scheme == YCOMPRESSION_STORED) return hdr->payload == hdr->uncompressed;
  return hdr->uncompressed <= YCOMPRESSION_LZF_MAX_EXPANSION * hdr->payload;
}

// Returns the decoded length or -1. The 64-bit result keeps every 32-bit length distinct from the
// failure value.
int64_t ycompression_unpack(void* dest, size_t dest_cap, const void* block, size_t block_len) {
  YCompressionHeader h;
  if (!ycompression_read_header(block, block_len, &h)) return -1;
  if (h.scheme > YCOMPRESSION_LZF) {
    log_unknown_scheme(__LINE__);
    return -1;
  }
  if (h.payload > block_len - YCOMPRESSION_HEADER) return -1;
  if (h.uncompressed > dest_cap) return -1;
  const unsigned char* payload = static_cast<const unsigned char*>(block) + YCOMPRESSION_HEADER;
  if (h.scheme == YCOMPRESSION_STORED) {
    // Once both lengths are equal, the dest_cap test above also bounds the copy.
    if (h.payload != h.uncompressed) return -1;
    if (h.payload != 0) memcpy(dest, payload, h.payload);
    return h.uncompressed;
  }
  // An LZF stream never decodes to nothing, so a recorded length of 0 cannot match.
  if (h.uncompressed == 0) return -1;
  unsigned int got = lzf_decompress(payload, h.payload, dest, h.uncompressed);
  if (got == 0 || got != h.uncompressed) return -1;
  return h.uncompressed;
}

unsigned char* ycompression_compress(const void* data, size_t len, size_t* out_size) {
  if (out_size) *out_size = 0;
  if (len > YCOMPRESSION_MAX_INPUT) return nullptr;
  const size_t cap = len + YCOMPRESSION_HEADER;
  unsigned char* out = static_cast<unsigned char*>(malloc(cap));
  if (!out) return nullptr;
  // LZF only when it saves at least one byte.
  size_t total = ycompression_pack(out, data, len, len != 0 ? len - 1 : 0);
  // A stored block fills cap exactly, so a smaller total means LZF was used. If realloc fails, the
  // larger buffer is still valid and is returned instead.
  if (total < cap) {
    unsigned char* shrunk = static_cast<unsigned char*>(realloc(out, total));
    if (shrunk) out = shrunk;
  }
  if (out_size) *out_size = total;
  return out;
}

// On success the caller owns the buffer and releases it with free; on failure the result is null
// and *out_len stays -1.
unsigned char* ycompression_decompress(const void* block, size_t block_len, int64_t* out_len) {
  if (out_len) *out_len = -1;
  YCompressionHeader h;
  if (!ycompression_read_header(block, block_len, &h)) return nullptr;
  if (h.scheme > YCOMPRESSION_LZF) log_unknown_scheme(__LINE__);

  unsigned char* buf = nullptr;
  int64_t result = -1;
  if (ycompression_check_header(block, block_len, &h)) {
    // At least one byte, so an empty result is still a live buffer.
    buf = static_cast<unsigned char*>(malloc(h.uncompressed != 0 ? h.uncompressed : 1));
    if (buf) result = ycompression_unpack(buf, h.uncompressed, block, block_len);
  } else {
    // Nothing to size a buffer by; the decoder still reports why the block fails.
    result = ycompression_unpack(nullptr, 0, block, block_len);
  }
  if (!buf || result != (int64_t)h.uncompressed) {
    ylog_printf(kClass, YLOG_ERROR, kFile, __LINE__,
                "Decompressed different size than expected for (%u,%u)",
                (unsigned)(uint32_t)result, (unsigned)h.uncompressed);
    free(buf);
    return nullptr;
  }
  if (out_len) *out_len = result;
  return buf;
}
