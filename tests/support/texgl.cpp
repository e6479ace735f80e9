/*
 * Puts recording wrappers around the texture entry points of the fake GL. install saves the
 * current function pointers and replaces them; after that each wrapper forwards its call and then
 * notes it. Uploads are collected in g_state for tests to inspect, while g_levels holds the
 * answers for level queries, including uploads treated as refused. Bind and active-unit calls are
 * followed so that a sub-image can be credited to its texture.
 */
#include "texgl.h"

#include <map>
#include <utility>

#include "fakegl.h"

namespace texgl {
namespace {

State g_state;
YGLPROC_TexImage2D real_tex_image;
YGLPROC_TexSubImage2D real_sub_image;
YGLPROC_GetTexLevelParameteriv real_level_param;
YGLPROC_BindTexture real_bind;
PFNGLACTIVETEXTUREARBPROC real_active;

// What the driver holds per (target, level) of the bound texture; textures are not told
// apart for the answers, which is enough for call-level tests.
std::map<std::pair<GLenum, GLint>, Image> g_levels;
// The texture last bound on each unit, indexed by g_active.
GLuint g_bound[8];
int g_active;

// Bytes per pixel, assuming one byte per component. An unlisted format gives 0, so no pixel bytes
// are then inspected or copied.
int bpp(GLenum format) {
  switch (format) {
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    case GL_LUMINANCE: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    default: return 0;
  }
}

void GLAPIENTRY tex_image(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h,
                          GLint border, GLenum format, GLenum type, const GLvoid* pixels) {
  real_tex_image(target, level, internal, w, h, border, format, type, pixels);
  Image img{target, level, internal, w, h, format, pixels == nullptr, false};
  if (pixels) {
    const unsigned char* p = static_cast<const unsigned char*>(pixels);
    const size_t n = static_cast<size_t>(w) * h * static_cast<size_t>(bpp(format));
    img.zero_pixels = true;
    for (size_t i = 0; i < n; ++i)
      if (p[i]) img.zero_pixels = false;
  }
  // Recorded before the refusal below changes img, so tests see the size and format that were
  // asked for, while level queries see the refused result.
  g_state.images.push_back(img);
  const bool refused = g_state.refused_formats.count(internal) != 0 || w > g_state.max_size ||
                       h > g_state.max_size;
  // A refused upload reads back with width and height 0, which is how a caller can detect it.
  if (refused) {
    img.internal_format = GL_RGBA;
    img.width = img.height = 0;
  }
  g_levels[{target, level}] = img;
}

void GLAPIENTRY level_param(GLenum target, GLint level, GLenum pname, GLint* params) {
  real_level_param(target, level, pname, params);
  auto it = g_levels.find({target, level});
  if (!params) return;
  // A level nobody uploaded reports GL_RGBA as its components and 0 for everything else.
  if (it == g_levels.end()) {
    *params = pname == GL_TEXTURE_COMPONENTS ? GL_RGBA : 0;
    return;
  }
  switch (pname) {
    case GL_TEXTURE_COMPONENTS: *params = it->second.internal_format; break;
    case GL_TEXTURE_WIDTH: *params = it->second.width; break;
    case GL_TEXTURE_HEIGHT: *params = it->second.height; break;
    default: *params = 0; break;
  }
}

void GLAPIENTRY sub_image(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                          GLenum format, GLenum type, const GLvoid* pixels) {
  real_sub_image(target, level, x, y, w, h, format, type, pixels);
  SubImage s{g_bound[g_active], level, x, y, w, h, format, {}, 0};
  const size_t row = static_cast<size_t>(w) * static_cast<size_t>(bpp(format));
  // Source rows are taken to be padded to 4 bytes, the GL default unpack alignment: 5 RGB pixels
  // are 15 bytes with a stride of 16. The padding is left out of s.bytes.
  s.row_stride = (row + 3) & ~static_cast<size_t>(3);
  const unsigned char* p = static_cast<const unsigned char*>(pixels);
  if (p)
    for (GLsizei r = 0; r < h; ++r)
      s.bytes.insert(s.bytes.end(), p + r * s.row_stride, p + r * s.row_stride + row);
  g_state.subs.push_back(std::move(s));
}

void GLAPIENTRY bind(GLenum target, GLuint texture) {
  real_bind(target, texture);
  g_bound[g_active] = texture;
}

void GLAPIENTRY active(GLenum unit) {
  real_active(unit);
  // The mask keeps the index inside the 8 entries of g_bound; unit 9 would share entry 1.
  g_active = static_cast<int>(unit - GL_TEXTURE0_ARB) & 7;
}

}  // namespace

State& state() { return g_state; }

void install() {
  fakegl::install_core();
  fakegl::install_extension("glActiveTextureARB");
  fakegl::install_extension("glClientActiveTextureARB");
  g_state = State();
  g_levels.clear();
  for (GLuint& b : g_bound) b = 0;
  g_active = 0;
  // The saved pointers must be taken before the wrappers go in. Saving a wrapper as its own target
  // would make it call itself without end.
  real_tex_image = yglTexImage2D;
  real_sub_image = yglTexSubImage2D;
  real_level_param = yglGetTexLevelParameteriv;
  real_bind = yglBindTexture;
  real_active = yglActiveTextureARB;
  yglTexImage2D = tex_image;
  yglTexSubImage2D = sub_image;
  yglGetTexLevelParameteriv = level_param;
  yglBindTexture = bind;
  yglActiveTextureARB = active;
}

// Searches from the newest upload back and returns null when none matches. The pointer leads into
// g_state.subs, so use it before the next upload or install(), which may move or drop the element.
const SubImage* last_sub(GLuint texture, GLint level) {
  for (auto it = g_state.subs.rbegin(); it != g_state.subs.rend(); ++it)
    if (it->texture == texture && it->level == level) return &*it;
  return nullptr;
}

}  // namespace texgl
