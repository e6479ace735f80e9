// Texture calls on top of the recording fake GL table: level definitions are remembered so
// that glGetTexLevelParameteriv answers like a correct driver (GL_TEXTURE_COMPONENTS the
// level's internal format, GL_TEXTURE_WIDTH/HEIGHT its size), unless a test refuses some
// internal formats or sizes (then, as Mesa does, the format reads GL_RGBA and the size 0).
// glTexSubImage2D keeps a copy of its bytes, read with the default 4-byte unpack alignment.
// Every call still reaches the fake table's recorder.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "ygl.h"

namespace texgl {

struct Image {
  GLenum target;
  GLint level;
  GLint internal_format;
  GLsizei width, height;
  GLenum format;
  bool null_pixels;
  bool zero_pixels;  // non-null pixels that were all zero
};

struct SubImage {
  GLuint texture;  // bound on the active unit at the call
  GLint level;
  GLint x, y;
  GLsizei width, height;
  GLenum format;
  std::vector<unsigned char> bytes;  // tightly packed rows, padding removed
  size_t row_stride;                 // bytes per row as read (padded to 4)
};

struct State {
  std::vector<Image> images;
  std::vector<SubImage> subs;
  std::set<GLint> refused_formats;
  GLsizei max_size = 16384;  // larger sides are refused
};

State& state();
// fakegl::install_core() and the multitexture entry points, then the texture recorders.
void install();
// The bytes one level received, by texture and level (the last upload).
const SubImage* last_sub(GLuint texture, GLint level);

}  // namespace texgl
