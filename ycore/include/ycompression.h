// Compressed blocks: a 9-byte header (scheme, uncompressed length, payload length, all
// little-endian) followed by an LZF stream or the stored data.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t YCOMPRESSION_HEADER = 9;
// Scheme values (byte 0 >> 6); 2 and 3 name no scheme.
constexpr uint32_t YCOMPRESSION_STORED = 0;
constexpr uint32_t YCOMPRESSION_LZF = 1;
// One 3-byte LZF back-reference expands to at most 264 bytes.
constexpr uint64_t YCOMPRESSION_LZF_MAX_EXPANSION = 88;
// The longest input a block can hold.
constexpr size_t YCOMPRESSION_MAX_INPUT = UINT32_MAX - YCOMPRESSION_HEADER;

// Writes a block into out (which holds len + 9 bytes); returns its total length.
// len must not exceed YCOMPRESSION_MAX_INPUT.
size_t ycompression_pack(unsigned char* out, const void* data, size_t len, size_t limit);
// Decodes a block of block_len bytes into dest (dest_cap bytes); the uncompressed length or -1.
int64_t ycompression_unpack(void* dest, size_t dest_cap, const void* block, size_t block_len);
// A new malloc'd block (total length in out_size), or null when len is too large.
unsigned char* ycompression_compress(const void* data, size_t len, size_t* out_size);
// A new malloc'd buffer (length in out_len), or null with out_len -1 on any failure.
unsigned char* ycompression_decompress(const void* block, size_t block_len, int64_t* out_len);

// The fields of a block's header.
struct YCompressionHeader {
  uint32_t scheme;        // byte 0 >> 6
  uint32_t uncompressed;  // bytes 1-4
  uint32_t payload;       // bytes 5-8
};

// Reads the header of a block of block_len bytes into *hdr (false when the block is shorter
// than a header).
bool ycompression_read_header(const void* block, size_t block_len, YCompressionHeader* hdr);
// True when a block's header may size an output buffer: a known scheme, a payload that lies
// inside the block, a stored payload as long as the data, and an LZF length that the payload
// can expand to. Logs nothing. Fills *hdr whenever the block holds a header.
bool ycompression_check_header(const void* block, size_t block_len, YCompressionHeader* hdr);
