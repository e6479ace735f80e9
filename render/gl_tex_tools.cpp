// Texture creation and upload.
#include "gl_tex_tools.h"

#include <cstdlib>
#include <cstring>

#include "gl_init.h"
#include "gl_state.h"
#include "image.h"
#include "ylog.h"

namespace {

// Creates GL textures, fills their levels and deletes them. Loading reads an image, lets
// yCreateTexture define the levels and passes the pixels to yUploadTexture, which builds the mip
// chain in software when the driver can't generate it. Binding goes through the state cache on
// unit 0, and the texture stays bound there afterwards. Source rows are taken as tightly packed
// and are padded on the way to GL. Creation must come before upload, because upload only replaces
// the contents of levels that are already defined.
GLint next_format(GLint format) {
  switch (format) {
    // Each step moves to a less specific or wider format and none leads back, so the retry loop
    // ends: GL_LUMINANCE8, GL_LUMINANCE, GL_RGB, GL_RGBA, then 0.
    case GL_LUMINANCE8: return GL_LUMINANCE;
    case GL_LUMINANCE: return GL_RGB;
    case GL_RGB8: return GL_RGB;
    case GL_RGB: return GL_RGBA;
    default: return 0;  // GL_RGBA8 falls to GL_RGBA below; the rest stop
  }
}

// Both the format and the width must read back nonzero: a refused level can still report
// the default internal format.
bool level_accepted(GLenum target, GLint level) {
  // Starting from 0 makes a query that fails with a GL error count as a refusal, since GL then
  // leaves the outputs alone.
  GLint components = 0, width = 0;
  yglGetTexLevelParameteriv(target, level, GL_TEXTURE_COMPONENTS, &components);
  yglGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
  return components != 0 && width != 0;
}

// 0 marks a format the upload path can't size; yTexSubImage2D refuses it.
int bytes_per_pixel(GLenum format) {
  switch (format) {
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    case GL_LUMINANCE: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    default: return 0;
  }
}

GLenum pixel_format(int luminance, int alpha) {
  if (luminance) return alpha ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
  return alpha ? GL_RGBA : GL_RGB;
}

void bind_unit0(GLuint name) {
  // Needed even though yBindTexture takes a unit: when the name is already cached there it returns
  // without selecting the unit, and the parameter and upload calls that follow would hit another
  // one.
  yActiveTexture(0);
  yBindTexture(0, name);
}

}  // namespace

float ytex_aniso_value(int32_t choice) {
  switch (choice) {
    case 1: return 2.0f;
    case 2: return 3.0f;
    case 3: return 4.0f;
    case 4: return 2.0f;
    default: return 0.0f;
  }
}

int yTexImage2DChecked(GLenum target, GLint level, GLint internal_format, GLsizei width,
                       GLsizei height, GLint border, GLenum format, GLenum type,
                       const GLvoid* pixels) {
  const bool broken_proxy = (gl_driver_bugs & GL_DRIVER_BROKEN_PROXY_TEXTURE) != 0;
  GLint f = internal_format;
  for (;;) {
    // With a broken proxy the real level is defined and read back instead, so a refused attempt
    // has already touched the target. Otherwise the proxy is asked first and the target is defined
    // only once a format passes.
    if (broken_proxy) {
      yglTexImage2D(target, level, f, width, height, border, format, type, pixels);
      if (level_accepted(target, level)) return 1;
    } else {
      yglTexImage2D(GL_PROXY_TEXTURE_2D, level, f, width, height, border, format, type, pixels);
      if (level_accepted(GL_PROXY_TEXTURE_2D, level)) {
        yglTexImage2D(target, level, f, width, height, border, format, type, pixels);
        return 1;
      }
    }
    if (f == GL_RGBA8) {
      f = GL_RGBA;
    } else {
      f = next_format(f);
      if (f == 0) return 0;
    }
  }
}

YTexture yCreateTexture(int repeat, int linear_min, int linear_mag, int alpha,
                        int32_t mip_request, int32_t aniso_choice, int32_t width, int32_t height) {
  YTexture t;
  texture_desc_init(&t);
  t.width = width;
  t.height = height;

  int32_t mip = mip_request;
  if (mip == 3) {
    // The slow-driver bit only turns down request 3. An explicit request 2 still gets a chain, and
    // driver generation if the capability is there.
    if (gl_caps.sgismipmap && !(gl_driver_bugs & GL_DRIVER_SLOW_SGISMIPMAP)) {
      mip = 2;
    } else {
      mip = 0;
      linear_min = 1;
    }
  }
  t.mip_mode = mip == 2 ? 2 : 0;

  GLuint name = 0;
  yglGenTextures(1, &name);
  t.gl_name = name;
  bind_unit0(name);

  int levels = 1;
  if (t.mip_mode == 2) {
    uint32_t larger = static_cast<uint32_t>(width > height ? width : height);
    levels = 0;
    // Counts the bits of the larger side, which is the number of levels down to 1 x 1: 256 x 64
    // gives 9, and 5 x 3 gives 3 (5, 2, 1).
    while (larger) {
      ++levels;
      larger >>= 1;
    }
    // An empty image still gets one level.
    if (levels == 0) levels = 1;
  }
  const GLint internal = alpha ? GL_RGBA8 : GL_RGB8;
  const GLenum format = alpha ? GL_RGBA : GL_RGB;
  const bool scratch = (gl_driver_bugs & GL_DRIVER_NULL_PIXEL_CRASH) != 0;
  int32_t w = width, h = height;
  for (int level = 0; level < levels; ++level) {
    void* pixels = nullptr;
    // Zeroed memory stands in for the null pointer on drivers that crash on it. Four bytes a pixel
    // also cover RGB rows padded to 4 bytes: a row 1 pixel wide needs 4, not 3.
    if (scratch) pixels = calloc(static_cast<size_t>(w > 0 ? w : 1) * (h > 0 ? h : 1) * 4, 1);
    yTexImage2DChecked(GL_TEXTURE_2D, level, internal, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    free(pixels);
    // Halves with rounding down and stops at 1, the same sizes the software chain in
    // yUploadTexture produces.
    if (w > 1) w /= 2;
    if (h > 1) h /= 2;
  }

  if (levels > 1) {
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                     linear_min ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    // Has to be on before the base level is uploaded, since the driver rebuilds the chain when
    // that level changes.
    if (t.mip_mode == 2 && gl_caps.sgismipmap)
      yglTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, 1);
  } else {
    // GL's default minification filter expects mipmaps, so a texture with one level would be
    // incomplete without this call.
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear_min ? GL_LINEAR : GL_NEAREST);
  }
  yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear_mag ? GL_LINEAR : GL_NEAREST);
  yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP);
  yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP);
  const float aniso = ytex_aniso_value(aniso_choice);
  if (gl_caps.aniso && !(gl_driver_bugs & GL_DRIVER_SLOW_ANISO) && aniso > 1.0f)
    yglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso);
  return t;
}

YTexture yLoadTextureFiles(const char* const* paths, int repeat, int linear_min,
                           int linear_mag, int32_t mip_request, int32_t aniso_choice) {
  const char* path = paths ? paths[0] : nullptr;
  unsigned char* pixels = nullptr;
  int32_t w = 0, h = 0, format = 0;
  // Nothing has been created in GL at this point, so a failed read leaves no texture to delete.
  if (image_read(path, &pixels, &w, &h, &format) != 0) {
    YTexture none;
    texture_desc_init(&none);
    return none;
  }
  const int alpha = format == IMAGE_RGBA || format == IMAGE_LA;
  const int luminance = format == IMAGE_L || format == IMAGE_LA;
  // Only alpha decides the stored format. A luminance image is kept as RGB8 or RGBA8, and GL
  // expands its one or two channels during the upload.
  YTexture t = yCreateTexture(repeat, linear_min, linear_mag, alpha, mip_request, aniso_choice, w, h);
  t.loaded = 1;
  YLOG("gl", YLOG_VERBOSE, "gl_tex_tools", "read %s (%dx%d)", path, w, h);
  yUploadTexture(&t, luminance, alpha, 0, 0, 0, w, h, pixels);
  free(pixels);
  return t;
}

namespace {

// The reduction with the channel count known at compile time (B 0: given at run time).
template <int B>
void reduce(const unsigned char* src, unsigned char* dst, int32_t dst_width, int32_t dst_height,
            int32_t src_width, int32_t src_height, int32_t bpp) {
  // With B nonzero the count is a constant the compiler can unroll the channel loops with; only B
  // 0 reads bpp.
  const size_t b = B ? static_cast<size_t>(B) : static_cast<size_t>(bpp);
  const size_t src_stride = static_cast<size_t>(src_width) * b;
  const size_t dw = static_cast<size_t>(dst_width);
  // Needs 2 * dst no larger than src on both sides. An odd last row or column is dropped: 5 wide
  // becomes 2 and reads columns 0 to 3. The 2 added before the shift rounds to nearest, so 10, 11,
  // 12, 12 give 47 >> 2 = 11.
  if (src_width > 1 && src_height > 1) {
    for (int32_t y = 0; y < dst_height; ++y) {
      const unsigned char* r0 = src + static_cast<size_t>(2 * y) * src_stride;
      const unsigned char* r1 = r0 + src_stride;
      unsigned char* out = dst + static_cast<size_t>(y) * dw * b;
      for (size_t x = 0; x < dw; ++x) {
        const size_t i = 2 * x * b;
        for (size_t c = 0; c < b; ++c)
          out[x * b + c] = static_cast<unsigned char>(
              (r0[i + c] + r0[i + b + c] + r1[i + c] + r1[i + b + c] + 2) >> 2);
      }
    }
  } else if (src_width > 1) {
    for (size_t x = 0; x < dw; ++x) {
      const size_t i = 2 * x * b;
      for (size_t c = 0; c < b; ++c)
        dst[x * b + c] = static_cast<unsigned char>((src[i + c] + src[i + b + c] + 1) >> 1);
    }
  } else if (src_height > 1) {
    // In an image one pixel wide the next row is the next pixel, so the pair sits b bytes apart
    // just as in the single-row case.
    for (size_t y = 0; y < static_cast<size_t>(dst_height); ++y) {
      const size_t i = 2 * y * b;
      for (size_t c = 0; c < b; ++c)
        dst[y * b + c] = static_cast<unsigned char>((src[i + c] + src[i + b + c] + 1) >> 1);
    }
  }
}

}  // namespace

// bpp counts bytes, one per channel. A 1 x 1 source matches none of the cases and writes nothing,
// so callers stop before it.
void yReduceImage(const unsigned char* src, unsigned char* dst, int32_t dst_width,
                  int32_t dst_height, int32_t src_width, int32_t src_height, int32_t bpp) {
  switch (bpp) {
    case 1: reduce<1>(src, dst, dst_width, dst_height, src_width, src_height, bpp); break;
    case 2: reduce<2>(src, dst, dst_width, dst_height, src_width, src_height, bpp); break;
    case 3: reduce<3>(src, dst, dst_width, dst_height, src_width, src_height, bpp); break;
    case 4: reduce<4>(src, dst, dst_width, dst_height, src_width, src_height, bpp); break;
    default: reduce<0>(src, dst, dst_width, dst_height, src_width, src_height, bpp); break;
  }
}

// The row size assumes one byte per channel, so type must be a single-byte type. pixels must hold
// height rows with no padding between them.
void yTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                    GLenum format, GLenum type, const GLvoid* pixels) {
  const int bpp = bytes_per_pixel(format);
  if (bpp == 0) {
    YLOG("gl", YLOG_ERROR, "gl_tex_tools", "unhandled format type %d in yTexSubImage2D",
         static_cast<int>(format));
    return;
  }
  const size_t row = static_cast<size_t>(width > 0 ? width : 0) * bpp;
  if (row % 4 == 0) {
    yglTexSubImage2D(target, level, x, y, width, height, format, type, pixels);
    return;
  }
  // Rounds up to a multiple of 4, where GL expects the next row under its default unpack
  // alignment. An RGB row of 5 pixels is 15 bytes and becomes 16; without this each row would be
  // read one byte further off.
  const size_t padded = (row + 3) & ~static_cast<size_t>(3);
  const size_t rows = static_cast<size_t>(height > 0 ? height : 0);
  const size_t total = padded * rows;
  unsigned char* buf = static_cast<unsigned char*>(malloc(total > 0 ? total : 1));
  if (!buf) return;
  const unsigned char* in = static_cast<const unsigned char*>(pixels);
  for (size_t r = 0; r < rows; ++r) {
    memcpy(buf + r * padded, in + r * row, row);
    memset(buf + r * padded + row, 0, padded - row);
  }
  yglTexSubImage2D(target, level, x, y, width, height, format, type, buf);
  free(buf);
}

void yUploadTexture(YTexture* tex, int luminance, int alpha, int32_t level, int32_t x, int32_t y,
                    int32_t width, int32_t height, const void* pixels) {
  // A texture without a chain has only level 0 defined, so uploads to higher levels are dropped.
  if (level > 0 && tex->mip_mode == 0) return;
  bind_unit0(tex->gl_name);
  const GLenum format = pixel_format(luminance, alpha);
  yTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, format, GL_UNSIGNED_BYTE, pixels);
  // Only an upload of the full size rebuilds the chain in software. A partial update changes its
  // own level and leaves the smaller ones as they were.
  if (gl_caps.sgismipmap || tex->mip_mode != 2 || width != tex->width || height != tex->height)
    return;

  // The software chain: two work buffers sized from the first reduction, used in turn.
  const size_t bpp = static_cast<size_t>(bytes_per_pixel(format));
  int32_t w = width, h = height;
  if (w <= 1 && h <= 1) return;
  const size_t w1 = static_cast<size_t>(w > 1 ? w / 2 : w);
  const size_t h1 = static_cast<size_t>(h > 1 ? h / 2 : h);
  unsigned char* odd = static_cast<unsigned char*>(malloc(bpp * (w1 * h1 + 1)));
  // Half of the first buffer is enough, because each later reduction at least halves the pixel
  // count. For 256 x 64 the first holds 128 * 32 + 1 = 4097 pixels and this one 2049, while the
  // second reduction needs 64 * 16 = 1024.
  unsigned char* even = static_cast<unsigned char*>(malloc(bpp * ((w1 * h1 + 1) / 2 + 1)));
  // The base level is already uploaded; only the smaller levels go without new contents.
  if (!odd || !even) {
    free(odd);
    free(even);
    return;
  }
  // The first reduction goes into the larger buffer whatever the level it starts from.
  const unsigned char* prev = static_cast<const unsigned char*>(pixels);
  // An 8 x 2 image at level 0 yields 4 x 1, 2 x 1 and 1 x 1 at levels 1 to 3. Alternating the
  // buffers keeps the source of a reduction apart from its output, and the caller's pixels are
  // only read.
  for (int step = 0; w > 1 || h > 1; ++step) {
    const int32_t nw = w > 1 ? w / 2 : w;
    const int32_t nh = h > 1 ? h / 2 : h;
    ++level;
    unsigned char* out = (step & 1) ? even : odd;
    yReduceImage(prev, out, nw, nh, w, h, static_cast<int32_t>(bpp));
    // GL has copied the data when the call returns, so the buffer can be overwritten two steps
    // later.
    yTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, nw, nh, format, GL_UNSIGNED_BYTE, out);
    prev = out;
    w = nw;
    h = nh;
  }
  free(odd);
  free(even);
}

// Works on the bare name: a YTexture that still holds it as gl_name isn't updated and must not be
// used for uploads afterwards.
void yDeleteTexture(GLuint name) {
  yForgetTexture(name);
  yglDeleteTextures(1, &name);
}
