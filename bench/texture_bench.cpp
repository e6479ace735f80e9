// Image reading through the archive file system against decoding the same bytes from memory
// (SGI run-length and verbatim, JPEG), and texref_bind on a cache hit against a bare cached
// yBindTexture (GL calls are no-ops).
#include <physfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench_ratio.h"
#include "gl_init.h"
#include "gl_state.h"
#include "image.h"
#include "ytexture.h"
// The fixture writers of the tests, shared so the bench files match what the tests read.
#include "../tests/support/jpegwriter.h"
#include "../tests/support/jpegwriter.cpp"
#include "../tests/support/sgiwriter.h"
#include "../tests/support/sgiwriter.cpp"

namespace {

YOLT_BENCH_TARGET("sgi_rle", 1.5);
YOLT_BENCH_TARGET("sgi_verbatim", 1.5);
YOLT_BENCH_TARGET("jpeg", 1.5);
YOLT_BENCH_TARGET("texref_bind", 1.5);

// ---- files ----

struct Folder {
  std::string dir;
  Folder() {
    // PhysicsFS may be initialised only once, so an instance that is already up is reused.
    if (!PHYSFS_isInit()) PHYSFS_init(nullptr);
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/yolt-texbench-XXXXXX";
    // mkdtemp replaces the XXXXXX in the string itself. On failure dir stays empty, and the
    // destructor then removes nothing.
    if (mkdtemp(&templ[0])) dir = templ;
    PHYSFS_mount(dir.c_str(), nullptr, 0);
  }
  ~Folder() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (!dir.empty() && system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
};

// Created on first use and shared by all cases, so each test file is written once. The folder is
// deleted at program exit.
Folder& folder() {
  static Folder f;
  return f;
}

// 1024 x 1024 RGBA: gradients with flat areas.
std::vector<unsigned char> picture(int w, int h, int ch) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        unsigned char v;
        // Splits the picture into 64-pixel blocks and fills those whose block numbers add up to a
        // multiple of 3 with one value per channel. The pixel (128, 64) lies in block (2, 1), sum
        // 3, so it is flat. These blocks give long runs, while in the others a value lasts at most
        // 5 pixels along a row.
        if (((x / 64) + (y / 64)) % 3 == 0)
          v = static_cast<unsigned char>(40 * (c + 1));
        else
          v = static_cast<unsigned char>((x + 2 * y + 50 * c) / 5);
        px[(static_cast<size_t>(y) * w + x) * ch + c] = v;
      }
  return px;
}

std::vector<unsigned char> read_whole(const std::string& path) {
  std::vector<unsigned char> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  fseek(f, 0, SEEK_END);
  data.resize(static_cast<size_t>(ftell(f)));
  fseek(f, 0, SEEK_SET);
  // A short read gives an empty vector, the same result as a file that cannot be opened.
  if (fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
  fclose(f);
  return data;
}

// A minimal in-memory SGI decoder with the same output.
unsigned char* decode_sgi(const std::vector<unsigned char>& d, int* ow, int* oh) {
  // SGI files store numbers with the high byte first.
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(d[o] << 8 | d[o + 1]); };
  const uint32_t w = u16(6), h = u16(8), ch = u16(10);
  const bool rle = d[2] != 0;
  unsigned char* out = static_cast<unsigned char*>(malloc(static_cast<size_t>(w) * h * ch));
  for (uint32_t c = 0; c < ch; ++c)
    for (uint32_t r = 0; r < h; ++r) {
      // SGI stores the bottom row first and the output starts at the top, so with h = 1024 file
      // row 0 goes to output row 1023. Adding c selects the channel, and the writes below step by
      // ch to interleave the channels.
      unsigned char* dst = out + static_cast<size_t>(h - 1 - r) * w * ch + c;
      if (!rle) {
        // Verbatim data follows the 512-byte header as one full plane per channel. For a 1024 x
        // 1024 image, channel 1 starts at 512 + 1024 * 1024 = 1049088.
        const unsigned char* src = &d[512 + (static_cast<size_t>(c) * h + r) * w];
        for (uint32_t x = 0; x < w; ++x) dst[x * ch] = src[x];
        continue;
      }
      // Run-length files have a table of 4-byte row offsets after the header, all rows of channel
      // 0 first. With h = 1024, the entry for channel 1, row 0 is at 512 + 1024 * 4 = 4608.
      const size_t t = 512 + (static_cast<size_t>(c) * h + r) * 4;
      size_t p = static_cast<size_t>(d[t]) << 24 | d[t + 1] << 16 | d[t + 2] << 8 | d[t + 3];
      uint32_t x = 0;
      for (;;) {
        const unsigned char count = d[p++];
        // The low seven bits are the length and the high bit picks the kind: 0x83 copies the next
        // three bytes, 0x03 repeats the next byte three times. A length of zero ends the row.
        uint32_t n = count & 0x7f;
        if (!n) break;
        if (count & 0x80) {
          for (; n; --n) dst[(x++) * ch] = d[p++];
        } else {
          const unsigned char v = d[p++];
          for (; n; --n) dst[(x++) * ch] = v;
        }
      }
    }
  *ow = static_cast<int>(w);
  *oh = static_cast<int>(h);
  return out;
}

std::string sgi_file(bool rle) {
  // Encoding and writing happen on the first call for each format. Later calls return only the
  // name, which image_read finds through the mounted folder.
  static const std::vector<unsigned char> px = picture(1024, 1024, 4);
  const std::string name = rle ? "big_rle.sgi" : "big_verbatim.sgi";
  static std::string written[2];
  std::string& path = written[rle ? 1 : 0];
  if (path.empty()) path = folder().write(name, sgiwriter::encode(px.data(), 1024, 1024, 4, rle));
  return name;
}

void sgi_base(benchmark::State& state, bool rle) {
  const std::string name = sgi_file(rle);
  const std::string path = folder().dir + "/" + name;
  {
    // Both decoders give the same buffer.
    std::vector<unsigned char> d = read_whole(path);
    int w, h;
    unsigned char* a = decode_sgi(d, &w, &h);
    unsigned char* b = nullptr;
    int32_t bw, bh, bf;
    // The buffers are compared only when the read succeeded, because b may still be null
    // otherwise. This runs before the timed loop and costs the measurement nothing.
    if (image_read(name.c_str(), &b, &bw, &bh, &bf) != 0 ||
        memcmp(a, b, static_cast<size_t>(w) * h * 4) != 0)
      state.SkipWithError("decoders disagree");
    free(a);
    free(b);
  }
  for (auto _ : state) {
    // The file is read again on each pass because image_read on the other side also starts from a
    // file name.
    std::vector<unsigned char> d = read_whole(path);
    int w, h;
    unsigned char* px = decode_sgi(d, &w, &h);
    benchmark::DoNotOptimize(px);
    free(px);
  }
}

void sgi_yolt(benchmark::State& state, bool rle) {
  const std::string name = sgi_file(rle);
  for (auto _ : state) {
    unsigned char* px = nullptr;
    int32_t w, h, f;
    if (image_read(name.c_str(), &px, &w, &h, &f) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(px);
    free(px);
  }
}

void sgi_rle_base(benchmark::State& s) { sgi_base(s, true); }
void sgi_rle_yolt(benchmark::State& s) { sgi_yolt(s, true); }
void sgi_verbatim_base(benchmark::State& s) { sgi_base(s, false); }
void sgi_verbatim_yolt(benchmark::State& s) { sgi_yolt(s, false); }
BENCHMARK(sgi_rle_base)->Unit(benchmark::kMillisecond);
BENCHMARK(sgi_rle_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(sgi_verbatim_base)->Unit(benchmark::kMillisecond);
BENCHMARK(sgi_verbatim_yolt)->Unit(benchmark::kMillisecond);

// ---- JPEG ----

std::string jpeg_bytes() {
  static std::string bytes;
  // The first call encodes the picture and also writes big.jpg. Later calls return the stored
  // bytes.
  if (!bytes.empty()) return bytes;
  const std::vector<unsigned char> px = picture(1024, 1024, 3);
  ytest::JpegOptions options;
  options.quality = 90;
  options.library_defaults = true;
  bytes = ytest::jpeg_encode(px.data(), 1024, 1024, 3, options);
  folder().write("big.jpg", bytes);
  return bytes;
}

void jpeg_base(benchmark::State& state) {
  const std::string bytes = jpeg_bytes();
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    // The error manager has to be in place before jpeg_create_decompress, which already reports
    // its errors through it.
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&d, TRUE);
    // Has to stand between the two calls around it: jpeg_read_header sets the default method, and
    // jpeg_start_decompress fixes the one in use.
    d.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&d);
    // The output size is final only after jpeg_start_decompress.
    const size_t stride = static_cast<size_t>(d.output_width) * d.output_components;
    unsigned char* px = static_cast<unsigned char*>(malloc(stride * d.output_height));
    // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out anew
    // from it on each pass.
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = px + stride * d.output_scanline;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(px);
    free(px);
  }
}

void jpeg_yolt(benchmark::State& state) {
  // Called for its side effect: big.jpg has to exist before the loop reads it.
  jpeg_bytes();
  for (auto _ : state) {
    unsigned char* px = nullptr;
    int32_t w, h, f;
    if (image_read_jpeg("big.jpg", &px, &w, &h, &f) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(px);
    free(px);
  }
}
BENCHMARK(jpeg_base)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_yolt)->Unit(benchmark::kMillisecond);

// ---- binding ----

GLuint g_next_name = 1;
void GLAPIENTRY gen_textures(GLsizei n, GLuint* t) {
  for (GLsizei i = 0; i < n; ++i) t[i] = g_next_name++;
}
void GLAPIENTRY bind_texture(GLenum, GLuint t) { benchmark::DoNotOptimize(t); }
void GLAPIENTRY tex_image(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid*) {}
// Answers each query with 1, so the caller never reads an unset value.
void GLAPIENTRY level_param(GLenum, GLint, GLenum, GLint* p) { *p = 1; }
void GLAPIENTRY param_i(GLenum, GLenum, GLint) {}
void GLAPIENTRY param_f(GLenum, GLenum, GLfloat) {}
void GLAPIENTRY sub_image(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const GLvoid*) {}
void GLAPIENTRY delete_textures(GLsizei, const GLuint*) {}
void GLAPIENTRY active_texture(GLenum) {}

void no_op_gl() {
  // Points the GL entry points at the empty functions above, so these cases need no GL context and
  // time only the work on the CPU side.
  yglGenTextures = gen_textures;
  yglBindTexture = bind_texture;
  yglTexImage2D = tex_image;
  yglGetTexLevelParameteriv = level_param;
  yglTexParameteri = param_i;
  yglTexParameterf = param_f;
  yglTexSubImage2D = sub_image;
  yglDeleteTextures = delete_textures;
  yglActiveTextureARB = active_texture;
  gl_caps.sgismipmap = 1;
  gl_state_reset();
}

struct BoundSet {
  std::vector<YTextureRef> refs;
  std::vector<GLuint> names;
  BoundSet() {
    // The stubs have to be installed before the texture code is started, so that any GL call it
    // makes lands in them.
    no_op_gl();
    texture_init(8000000);
    const std::string px(2 * 2 * 3, '\x40');
    // Sized once before the loop, so the addresses handed to the texref calls stay valid.
    refs.resize(64);
    for (int i = 0; i < 64; ++i) {
      const std::string name = "bind" + std::to_string(i) + ".sgi";
      folder().write(name, sgiwriter::encode(reinterpret_cast<const unsigned char*>(px.data()), 2, 2, 3, false));
      texref_init(&refs[i]);
      texref_set_name(&refs[i], name.c_str());
      // Collects the names behind the references, so that the baseline binds the same textures in
      // the same order.
      names.push_back(texref_gl_name(&refs[i]));
    }
  }
};

BoundSet& bound_set() {
  static BoundSet s;
  return s;
}

void texref_bind_base(benchmark::State& state) {
  const std::vector<GLuint> names = bound_set().names;
  size_t k = 0;
  // The mask wraps over the 64 names. Successive passes use different textures, so a bind cannot
  // be skipped because its texture is already bound.
  for (auto _ : state) yBindTexture(0, names[k++ & 63]);
}

void texref_bind_yolt(benchmark::State& state) {
  const YTextureRef* refs = bound_set().refs.data();
  size_t k = 0;
  for (auto _ : state) texref_bind(&refs[k++ & 63], 0);
  // Zero in unit 0 after the loop means that the binds did not reach the state cache, and the
  // timing would be meaningless.
  if (gl_state_cache()->bound[0] == 0) state.SkipWithError("nothing bound");
}
BENCHMARK(texref_bind_base);
BENCHMARK(texref_bind_yolt);

// Reported without a target: a reference whose file is missing tries to open it at every bind.
void missing_bind(benchmark::State& state) {
  // Called only to make sure the GL stubs and the texture cache are set up, whichever benchmarks
  // were selected.
  bound_set();
  YTextureRef ref;
  texref_init(&ref);
  texref_set_name(&ref, "nothere.sgi");
  for (auto _ : state) texref_bind(&ref, 0);
  texref_release(&ref);
}
BENCHMARK(missing_bind);

}  // namespace
