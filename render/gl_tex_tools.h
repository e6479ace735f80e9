// Creating GL textures for descriptors and filling them: levels defined behind a proxy test
// with smaller-format fallbacks, rows repacked to the default 4-byte unpack alignment, and a
// software mip chain where the driver does not generate one.
#pragma once
#include <cstdint>

#include "ygl.h"
#include "ytexture.h"

// mip_request 0 none, 2 a chain, 3 a chain only when the driver generates it (else none, with
// linear minification). Anisotropy choice 0 none, 1 2.0, 2 3.0, 3 4.0, 4 2.0. The levels are
// defined but not filled; loaded 0.
YTexture yCreateTexture(int repeat, int linear_min, int linear_mag, int alpha,
                        int32_t mip_request, int32_t aniso_choice, int32_t width, int32_t height);
// The first path's image as a texture (loaded 1), or a fresh descriptor (loaded 0).
YTexture yLoadTextureFiles(const char* const* paths, int repeat, int linear_min,
                           int linear_mag, int32_t mip_request, int32_t aniso_choice);
void yUploadTexture(YTexture* tex, int luminance, int alpha, int32_t level, int32_t x, int32_t y,
                    int32_t width, int32_t height, const void* pixels);
// 1 when a format was accepted and the level defined, 0 when none worked.
int yTexImage2DChecked(GLenum target, GLint level, GLint internal_format, GLsizei width,
                       GLsizei height, GLint border, GLenum format, GLenum type,
                       const GLvoid* pixels);
void yTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                    GLenum format, GLenum type, const GLvoid* pixels);
// Destination size first; 2 x 2 (or 2 x 1) averages per channel.
void yReduceImage(const unsigned char* src, unsigned char* dst, int32_t dst_width,
                  int32_t dst_height, int32_t src_width, int32_t src_height, int32_t bpp);
// Forgets the name in the bound-texture cache, then deletes the GL texture.
void yDeleteTexture(GLuint name);

// The anisotropy of a choice; 0 for none.
float ytex_aniso_value(int32_t choice);
