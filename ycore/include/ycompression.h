// Compressed blocks: a 9-byte header (scheme, uncompressed length, payload length, all
// little-endian) followed by an LZF stream or the stored data.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t YCOMPRESSION_HEADER = 9;

// Writes a block into out (which holds len + 9 bytes); returns its total length.
size_t ycompression_pack(unsigned char* out, const void* data, size_t len, size_t limit);
// Decodes a block of block_len bytes into dest (dest_cap bytes); the uncompressed length or -1.
int64_t ycompression_unpack(void* dest, size_t dest_cap, const void* block, size_t block_len);
// A new malloc'd block (total length in out_size), or null when len is too large.
unsigned char* ycompression_compress(const void* data, size_t len, size_t* out_size);
// A new malloc'd buffer (length in out_len), or null with out_len -1 on any failure.
unsigned char* ycompression_decompress(const void* block, size_t block_len, int64_t* out_len);
