// Compressed blocks against bare liblzf on the same text-like bytes: compress (allocate,
// compress, free) and decompress (allocate, decompress, free).
#include <liblzf/lzf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "bench_ratio.h"
#include "ycompression.h"

namespace {

// Words, spaces, line breaks and NULs from a fixed seed.
const std::vector<unsigned char>& text_like(size_t n) {
  // One buffer per size is kept for the whole run, so both halves of a pair read the same bytes. A
  // std::map keeps references to its elements valid when other sizes are inserted, so callers may
  // hold the returned reference.
  static std::map<size_t, std::vector<unsigned char>> cache;
  auto& out = cache[n];
  if (!out.empty()) return out;
  static const char* const words[] = {"layer", "node",   "texture", "sound", "eye",   "patch",
                                      "light", "font",   "mesh",    "world", "fog",   "shadow",
                                      "body",  "listen", "event",   "frame", "queue", "octree"};
  unsigned s = 12345;
  // Each pass appends a word, sometimes a number, and one separator, so the text can overshoot n;
  // the resize below cuts it to exactly n bytes.
  while (out.size() < n) {
    s = s * 1103515245u + 12345u;
    const char* w = words[(s >> 16) % 18];
    out.insert(out.end(), w, w + strlen(w));
    if ((s >> 4) % 7 == 0) {
      char num[8];
      int k = (int)((s >> 8) % 1000);
      out.insert(out.end(), num, num + snprintf(num, sizeof num, "%d", k));
    }
    // Indexes 0 and 1 are spaces, 2 is a line break and 3 is NUL, which push_back stores like any
    // other byte.
    out.push_back("  \n\0"[(s >> 10) % 4]);
  }
  out.resize(n);
  return out;
}

// A block of the data made by the engine, for the decompress pair.
const std::vector<unsigned char>& block_of(size_t n) {
  static std::map<size_t, std::vector<unsigned char>> cache;
  auto& out = cache[n];
  if (!out.empty()) return out;
  const auto& in = text_like(n);
  size_t size = 0;
  unsigned char* b = ycompression_compress(in.data(), in.size(), &size);
  // The vector takes its own copy, so the compressor's buffer can go back through free at once.
  out.assign(b, b + size);
  free(b);
  return out;
}

void compress_base(benchmark::State& state) {
  const auto& in = text_like((size_t)state.range(0));
  const unsigned len = (unsigned)in.size();
  for (auto _ : state) {
    unsigned char* out = static_cast<unsigned char*>(malloc(len));
    // The output limit is one byte below the input size, so lzf_compress returns 0 unless it saves
    // at least one byte.
    unsigned n = lzf_compress(in.data(), len, out, len - 1);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  // Throughput counts uncompressed bytes here and in the other three functions, so their rates
  // share one unit.
  state.SetBytesProcessed((int64_t)state.iterations() * len);
}

void compress_yolt(benchmark::State& state) {
  const auto& in = text_like((size_t)state.range(0));
  for (auto _ : state) {
    size_t size = 0;
    unsigned char* out = ycompression_compress(in.data(), in.size(), &size);
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void decompress_base(benchmark::State& state) {
  const auto& block = block_of((size_t)state.range(0));
  const unsigned len = (unsigned)state.range(0);
  // The bare decoder gets the same payload as the engine, with the header stepped over once before
  // the loop instead of on each pass.
  const unsigned char* payload = block.data() + YCOMPRESSION_HEADER;
  const unsigned payload_len = (unsigned)(block.size() - YCOMPRESSION_HEADER);
  // A block whose first byte is not 64 is refused, because lzf_decompress needs an LZF stream.
  // After SkipWithError the loop below runs no iterations.
  if (block[0] != 64) state.SkipWithError("data did not compress");
  for (auto _ : state) {
    unsigned char* out = static_cast<unsigned char*>(malloc(len));
    unsigned n = lzf_decompress(payload, payload_len, out, len);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * len);
}

void decompress_yolt(benchmark::State& state) {
  const auto& block = block_of((size_t)state.range(0));
  for (auto _ : state) {
    int64_t len = 0;
    unsigned char* out = ycompression_decompress(block.data(), block.size(), &len);
    benchmark::DoNotOptimize(len);
    benchmark::DoNotOptimize(out);
    free(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

}  // namespace

// Each pair runs back to back so both halves see the same machine load.
#define COMPRESSION_PAIR(base, yolt, n) \
  BENCHMARK(base)->Arg(n);               \
  BENCHMARK(yolt)->Arg(n)
// The Arg value becomes the suffix of the benchmark name, 64 << 10 giving /65536, so a size
// changed here needs the matching change in the target names below.
COMPRESSION_PAIR(compress_base, compress_yolt, 1 << 10);
COMPRESSION_PAIR(compress_base, compress_yolt, 64 << 10);
COMPRESSION_PAIR(compress_base, compress_yolt, 1 << 20);
COMPRESSION_PAIR(decompress_base, decompress_yolt, 1 << 10);
COMPRESSION_PAIR(decompress_base, decompress_yolt, 64 << 10);
COMPRESSION_PAIR(decompress_base, decompress_yolt, 1 << 20);

YOLT_BENCH_TARGET("compress/1024", 1.10);
YOLT_BENCH_TARGET("compress/65536", 1.05);
YOLT_BENCH_TARGET("compress/1048576", 1.05);
YOLT_BENCH_TARGET("decompress/1024", 1.10);
YOLT_BENCH_TARGET("decompress/65536", 1.05);
YOLT_BENCH_TARGET("decompress/1048576", 1.05);
