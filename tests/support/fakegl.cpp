#include "fakegl.h"

#include "gl_init.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fakegl {
namespace {

State g_state;

#define FAKEGL_ENUM(e) {e, #e},
const std::map<GLenum, const char*>& enum_names() {
  static const std::map<GLenum, const char*> names = {
      FAKEGL_ENUM(GL_TEXTURE_2D) FAKEGL_ENUM(GL_PROXY_TEXTURE_2D) FAKEGL_ENUM(GL_TEXTURE_ENV)
      FAKEGL_ENUM(GL_TEXTURE_ENV_MODE) FAKEGL_ENUM(GL_TEXTURE_ENV_COLOR) FAKEGL_ENUM(GL_MODULATE)
      FAKEGL_ENUM(GL_BLEND) FAKEGL_ENUM(GL_REPLACE) FAKEGL_ENUM(GL_DECAL) FAKEGL_ENUM(GL_ADD)
      FAKEGL_ENUM(GL_COMBINE_ARB) FAKEGL_ENUM(GL_COMBINE_RGB_ARB) FAKEGL_ENUM(GL_COMBINE_ALPHA_ARB)
      FAKEGL_ENUM(GL_SOURCE0_RGB_ARB) FAKEGL_ENUM(GL_OPERAND0_RGB_ARB)
      FAKEGL_ENUM(GL_SOURCE1_RGB_ARB) FAKEGL_ENUM(GL_OPERAND1_RGB_ARB)
      FAKEGL_ENUM(GL_SOURCE2_RGB_ARB) FAKEGL_ENUM(GL_OPERAND2_RGB_ARB)
      FAKEGL_ENUM(GL_DOT3_RGB_EXT) FAKEGL_ENUM(GL_DOT3_RGBA_EXT) FAKEGL_ENUM(GL_TEXTURE)
      FAKEGL_ENUM(GL_PRIMARY_COLOR_ARB) FAKEGL_ENUM(GL_PREVIOUS_ARB) FAKEGL_ENUM(GL_CONSTANT_ARB)
      FAKEGL_ENUM(GL_INTERPOLATE_ARB) FAKEGL_ENUM(GL_SRC_COLOR) FAKEGL_ENUM(GL_ONE_MINUS_SRC_COLOR)
      FAKEGL_ENUM(GL_SRC_ALPHA) FAKEGL_ENUM(GL_ONE_MINUS_SRC_ALPHA) FAKEGL_ENUM(GL_DST_ALPHA)
      FAKEGL_ENUM(GL_ONE_MINUS_DST_ALPHA) FAKEGL_ENUM(GL_DST_COLOR)
      FAKEGL_ENUM(GL_ONE_MINUS_DST_COLOR) FAKEGL_ENUM(GL_SRC_ALPHA_SATURATE)
      FAKEGL_ENUM(GL_FUNC_ADD) FAKEGL_ENUM(GL_FUNC_REVERSE_SUBTRACT) FAKEGL_ENUM(GL_FUNC_SUBTRACT)
      FAKEGL_ENUM(GL_TEXTURE0_ARB) FAKEGL_ENUM(GL_TEXTURE1_ARB) FAKEGL_ENUM(GL_TEXTURE2_ARB)
      FAKEGL_ENUM(GL_TEXTURE3_ARB) FAKEGL_ENUM(GL_TEXTURE4_ARB) FAKEGL_ENUM(GL_TEXTURE5_ARB)
      FAKEGL_ENUM(GL_TEXTURE6_ARB) FAKEGL_ENUM(GL_TEXTURE7_ARB) FAKEGL_ENUM(GL_DEPTH_TEST)
      FAKEGL_ENUM(GL_DEPTH_CLAMP_NV) FAKEGL_ENUM(GL_ALPHA_TEST) FAKEGL_ENUM(GL_CULL_FACE)
      FAKEGL_ENUM(GL_STENCIL_TEST) FAKEGL_ENUM(GL_SCISSOR_TEST) FAKEGL_ENUM(GL_FOG)
      FAKEGL_ENUM(GL_LIGHTING) FAKEGL_ENUM(GL_NORMALIZE) FAKEGL_ENUM(GL_POLYGON_OFFSET_FILL)
      FAKEGL_ENUM(GL_TEXTURE_GEN_S) FAKEGL_ENUM(GL_TEXTURE_GEN_T)
      FAKEGL_ENUM(GL_BACK) FAKEGL_ENUM(GL_FRONT) FAKEGL_ENUM(GL_FRONT_AND_BACK)
      FAKEGL_ENUM(GL_NEVER) FAKEGL_ENUM(GL_LESS) FAKEGL_ENUM(GL_EQUAL) FAKEGL_ENUM(GL_LEQUAL)
      FAKEGL_ENUM(GL_GREATER) FAKEGL_ENUM(GL_NOTEQUAL) FAKEGL_ENUM(GL_GEQUAL)
      FAKEGL_ENUM(GL_ALWAYS) FAKEGL_ENUM(GL_SMOOTH) FAKEGL_ENUM(GL_FLAT)
      FAKEGL_ENUM(GL_COLOR_ARRAY) FAKEGL_ENUM(GL_VERTEX_ARRAY) FAKEGL_ENUM(GL_NORMAL_ARRAY)
      FAKEGL_ENUM(GL_TEXTURE_COORD_ARRAY) FAKEGL_ENUM(GL_MODELVIEW) FAKEGL_ENUM(GL_PROJECTION)
      FAKEGL_ENUM(GL_VENDOR) FAKEGL_ENUM(GL_RENDERER) FAKEGL_ENUM(GL_VERSION)
      FAKEGL_ENUM(GL_EXTENSIONS) FAKEGL_ENUM(GL_MAX_TEXTURE_UNITS_ARB)
      FAKEGL_ENUM(GL_MAX_GENERAL_COMBINERS_NV) FAKEGL_ENUM(GL_MAX_TEXTURE_SIZE)
      FAKEGL_ENUM(GL_VIEWPORT) FAKEGL_ENUM(GL_NEAREST) FAKEGL_ENUM(GL_LINEAR)
      FAKEGL_ENUM(GL_NEAREST_MIPMAP_NEAREST) FAKEGL_ENUM(GL_LINEAR_MIPMAP_NEAREST)
      FAKEGL_ENUM(GL_NEAREST_MIPMAP_LINEAR) FAKEGL_ENUM(GL_LINEAR_MIPMAP_LINEAR)
      FAKEGL_ENUM(GL_TEXTURE_MIN_FILTER) FAKEGL_ENUM(GL_TEXTURE_MAG_FILTER)
      FAKEGL_ENUM(GL_TEXTURE_WRAP_S) FAKEGL_ENUM(GL_TEXTURE_WRAP_T) FAKEGL_ENUM(GL_REPEAT)
      FAKEGL_ENUM(GL_CLAMP) FAKEGL_ENUM(GL_CLAMP_TO_EDGE) FAKEGL_ENUM(GL_GENERATE_MIPMAP_SGIS)
      FAKEGL_ENUM(GL_TEXTURE_MAX_ANISOTROPY_EXT) FAKEGL_ENUM(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT)
      FAKEGL_ENUM(GL_TEXTURE_LOD_BIAS_EXT) FAKEGL_ENUM(GL_TEXTURE_FILTER_CONTROL_EXT)
      FAKEGL_ENUM(GL_TEXTURE_INTERNAL_FORMAT) FAKEGL_ENUM(GL_TEXTURE_WIDTH)
      FAKEGL_ENUM(GL_TEXTURE_HEIGHT) FAKEGL_ENUM(GL_RGBA) FAKEGL_ENUM(GL_RGB)
      FAKEGL_ENUM(GL_ALPHA) FAKEGL_ENUM(GL_LUMINANCE) FAKEGL_ENUM(GL_LUMINANCE_ALPHA)
      FAKEGL_ENUM(GL_RGBA8) FAKEGL_ENUM(GL_RGB8) FAKEGL_ENUM(GL_RGB5) FAKEGL_ENUM(GL_RGBA4)
      FAKEGL_ENUM(GL_UNSIGNED_BYTE) FAKEGL_ENUM(GL_UNSIGNED_SHORT) FAKEGL_ENUM(GL_UNSIGNED_INT)
      FAKEGL_ENUM(GL_FLOAT) FAKEGL_ENUM(GL_BYTE) FAKEGL_ENUM(GL_SHORT) FAKEGL_ENUM(GL_INT)
      FAKEGL_ENUM(GL_DOUBLE) FAKEGL_ENUM(GL_KEEP) FAKEGL_ENUM(GL_INCR) FAKEGL_ENUM(GL_DECR)
      FAKEGL_ENUM(GL_INVERT) FAKEGL_ENUM(GL_INCR_WRAP_EXT) FAKEGL_ENUM(GL_DECR_WRAP_EXT)
      FAKEGL_ENUM(GL_COMPILE) FAKEGL_ENUM(GL_COMPILE_AND_EXECUTE)
      FAKEGL_ENUM(GL_ARRAY_BUFFER_ARB) FAKEGL_ENUM(GL_ELEMENT_ARRAY_BUFFER_ARB)
      FAKEGL_ENUM(GL_STATIC_DRAW_ARB) FAKEGL_ENUM(GL_DYNAMIC_DRAW_ARB)
      FAKEGL_ENUM(GL_STREAM_DRAW_ARB) FAKEGL_ENUM(GL_ALL_COMPLETED_NV)
      FAKEGL_ENUM(GL_FOG_MODE) FAKEGL_ENUM(GL_FOG_COLOR) FAKEGL_ENUM(GL_FOG_DENSITY)
      FAKEGL_ENUM(GL_FOG_START) FAKEGL_ENUM(GL_FOG_END) FAKEGL_ENUM(GL_EXP) FAKEGL_ENUM(GL_EXP2)
      FAKEGL_ENUM(GL_INVALID_ENUM) FAKEGL_ENUM(GL_INVALID_VALUE)
      FAKEGL_ENUM(GL_INVALID_OPERATION) FAKEGL_ENUM(GL_OUT_OF_MEMORY)
      FAKEGL_ENUM(GL_OCCLUSION_TEST_HP) FAKEGL_ENUM(GL_OCCLUSION_TEST_RESULT_HP)
      FAKEGL_ENUM(GL_SAMPLES_PASSED_ARB) FAKEGL_ENUM(GL_QUERY_RESULT_ARB)
      FAKEGL_ENUM(GL_QUERY_COUNTER_BITS_ARB)
  };
  return names;
}
#undef FAKEGL_ENUM

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// Argument formatters.
std::string E(GLenum e) { return enum_name(e); }
// Blend factors, where 0 and 1 are GL_ZERO and GL_ONE.
std::string BF(GLenum e) {
  if (e == GL_ZERO) return "GL_ZERO";
  if (e == GL_ONE) return "GL_ONE";
  return enum_name(e);
}
std::string PRIM(GLenum e) {
  static const char* const names[] = {"GL_POINTS",    "GL_LINES",     "GL_LINE_LOOP",
                                      "GL_LINE_STRIP", "GL_TRIANGLES", "GL_TRIANGLE_STRIP",
                                      "GL_TRIANGLE_FAN", "GL_QUADS",   "GL_QUAD_STRIP",
                                      "GL_POLYGON"};
  return e < 10 ? names[e] : enum_name(e);
}
std::string I(long long v) { return fmt("%lld", v); }
std::string F(double v) { return fmt("%g", v); }
std::string B(GLboolean b) { return b == GL_TRUE ? "GL_TRUE" : b == GL_FALSE ? "GL_FALSE" : I(b); }
std::string P(const void* p) { return p ? "ptr" : "NULL"; }
std::string V(const GLfloat* v, int n) {
  if (!v) return "NULL";
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + F(v[i]);
  return s + "}";
}
std::string BITS(GLbitfield mask) {
  static const struct {
    GLbitfield bit;
    const char* name;
  } bits[] = {{GL_COLOR_BUFFER_BIT, "GL_COLOR_BUFFER_BIT"},
              {GL_DEPTH_BUFFER_BIT, "GL_DEPTH_BUFFER_BIT"},
              {GL_STENCIL_BUFFER_BIT, "GL_STENCIL_BUFFER_BIT"}};
  std::string s;
  for (const auto& b : bits)
    if (mask & b.bit) {
      s += (s.empty() ? "" : "|") + std::string(b.name);
      mask &= ~b.bit;
    }
  if (mask || s.empty()) s += (s.empty() ? "" : "|") + fmt("0x%x", mask);
  return s;
}
// A float that carries an enum (glTexEnvf combiner settings): its name when it is integral.
std::string EF(GLfloat v) {
  if (v >= 0 && v == std::floor(v) && v < 1e6f) {
    const auto& names = enum_names();
    auto it = names.find(static_cast<GLenum>(v));
    if (it != names.end()) return it->second;
  }
  return F(v);
}

template <class... Args>
void rec(const char* name, const Args&... args) {
  std::string s = name;
  s += '(';
  bool first = true;
  ((s += (first ? "" : ", "), s += args, first = false), ...);
  s += ')';
  g_state.calls.push_back(std::move(s));
}

// The recorders.
void GLAPIENTRY fAlphaFunc(GLenum func, GLclampf ref) { rec("glAlphaFunc", E(func), F(ref)); }
void GLAPIENTRY fArrayElement(GLint i) { rec("glArrayElement", I(i)); }
void GLAPIENTRY fBegin(GLenum mode) { rec("glBegin", PRIM(mode)); }
void GLAPIENTRY fBindTexture(GLenum target, GLuint texture) {
  rec("glBindTexture", E(target), I(texture));
}
void GLAPIENTRY fBlendFunc(GLenum s, GLenum d) { rec("glBlendFunc", BF(s), BF(d)); }
void GLAPIENTRY fCallList(GLuint list) { rec("glCallList", I(list)); }
void GLAPIENTRY fClear(GLbitfield mask) { rec("glClear", BITS(mask)); }
void GLAPIENTRY fClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
  rec("glClearColor", F(r), F(g), F(b), F(a));
}
void GLAPIENTRY fClearDepth(GLclampd depth) { rec("glClearDepth", F(depth)); }
void GLAPIENTRY fClearStencil(GLint s) { rec("glClearStencil", I(s)); }
void GLAPIENTRY fColor3f(GLfloat r, GLfloat g, GLfloat b) { rec("glColor3f", F(r), F(g), F(b)); }
void GLAPIENTRY fColor3fv(const GLfloat* v) { rec("glColor3fv", V(v, 3)); }
void GLAPIENTRY fColor3ub(GLubyte r, GLubyte g, GLubyte b) {
  rec("glColor3ub", I(r), I(g), I(b));
}
void GLAPIENTRY fColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
  rec("glColor4f", F(r), F(g), F(b), F(a));
}
void GLAPIENTRY fColor4fv(const GLfloat* v) { rec("glColor4fv", V(v, 4)); }
void GLAPIENTRY fColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
  rec("glColorMask", B(r), B(g), B(b), B(a));
}
void GLAPIENTRY fColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* p) {
  rec("glColorPointer", I(size), E(type), I(stride), P(p));
}
void GLAPIENTRY fCopyTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLint x,
                                   GLint y, GLsizei w, GLsizei h) {
  rec("glCopyTexSubImage2D", E(target), I(level), I(xo), I(yo), I(x), I(y), I(w), I(h));
}
void GLAPIENTRY fCullFace(GLenum mode) { rec("glCullFace", E(mode)); }
void GLAPIENTRY fDeleteLists(GLuint list, GLsizei range) {
  rec("glDeleteLists", I(list), I(range));
}
void GLAPIENTRY fDeleteTextures(GLsizei n, const GLuint* t) {
  std::string names = "{";
  for (GLsizei i = 0; t && i < n; ++i) names += (i ? ", " : "") + I(t[i]);
  rec("glDeleteTextures", I(n), names + "}");
}
void GLAPIENTRY fDepthFunc(GLenum func) { rec("glDepthFunc", E(func)); }
void GLAPIENTRY fDepthMask(GLboolean flag) { rec("glDepthMask", B(flag)); }
void GLAPIENTRY fDisable(GLenum cap) { rec("glDisable", E(cap)); }
void GLAPIENTRY fDisableClientState(GLenum a) { rec("glDisableClientState", E(a)); }
void GLAPIENTRY fDrawArrays(GLenum mode, GLint first, GLsizei count) {
  rec("glDrawArrays", PRIM(mode), I(first), I(count));
}
void GLAPIENTRY fDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid* idx) {
  rec("glDrawElements", PRIM(mode), I(count), E(type), P(idx));
}
void GLAPIENTRY fEnable(GLenum cap) { rec("glEnable", E(cap)); }
void GLAPIENTRY fEnableClientState(GLenum a) { rec("glEnableClientState", E(a)); }
void GLAPIENTRY fEnd(void) { rec("glEnd"); }
void GLAPIENTRY fEndList(void) { rec("glEndList"); }
void GLAPIENTRY fFinish(void) { rec("glFinish"); }
GLuint GLAPIENTRY fGenLists(GLsizei range) {
  rec("glGenLists", I(range));
  GLuint first = g_state.next_name;
  g_state.next_name += range > 0 ? static_cast<GLuint>(range) : 0;
  return first;
}
void GLAPIENTRY fGenTextures(GLsizei n, GLuint* t) {
  rec("glGenTextures", I(n), P(t));
  for (GLsizei i = 0; t && i < n; ++i) t[i] = g_state.next_name++;
}
// The next scripted result read: 0 when none is left.
long next_result_read() {
  if (g_state.result_reads.empty()) return 0;
  const long v = g_state.result_reads.front();
  g_state.result_reads.erase(g_state.result_reads.begin());
  return v;
}
void GLAPIENTRY fGetBooleanv(GLenum pname, GLboolean* p) {
  rec("glGetBooleanv", E(pname), P(p));
  if (pname == GL_OCCLUSION_TEST_RESULT_HP) {
    const long v = next_result_read();
    if (p && v != kUntouched) *p = v ? GL_TRUE : GL_FALSE;
    return;
  }
  auto it = g_state.booleans.find(pname);
  if (p) *p = it == g_state.booleans.end() ? GL_FALSE : it->second;
}
GLenum GLAPIENTRY fGetError(void) {
  rec("glGetError");
  if (g_state.errors.empty()) return GL_NO_ERROR;
  GLenum e = g_state.errors.front();
  g_state.errors.erase(g_state.errors.begin());
  return e;
}
void GLAPIENTRY fGetIntegerv(GLenum pname, GLint* p) {
  rec("glGetIntegerv", E(pname), P(p));
  auto it = g_state.integers.find(pname);
  if (p) *p = it == g_state.integers.end() ? 0 : it->second;
}
const GLubyte* GLAPIENTRY fGetString(GLenum name) {
  rec("glGetString", E(name));
  const char* s = nullptr;
  switch (name) {
    case GL_VENDOR: s = g_state.vendor; break;
    case GL_RENDERER: s = g_state.renderer; break;
    case GL_VERSION: s = g_state.version; break;
    case GL_EXTENSIONS: s = g_state.null_extensions ? nullptr : g_state.extensions.c_str(); break;
    default: break;
  }
  return reinterpret_cast<const GLubyte*>(s);
}
void GLAPIENTRY fGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint* p) {
  rec("glGetTexLevelParameteriv", E(target), I(level), E(pname), P(p));
  auto it = g_state.tex_level_params.find(pname);
  if (p) *p = it == g_state.tex_level_params.end() ? 0 : it->second;
}
void GLAPIENTRY fLineWidth(GLfloat w) { rec("glLineWidth", F(w)); }
void GLAPIENTRY fLoadIdentity(void) { rec("glLoadIdentity"); }
void GLAPIENTRY fLoadMatrixf(const GLfloat* m) { rec("glLoadMatrixf", V(m, 16)); }
void GLAPIENTRY fMatrixMode(GLenum mode) { rec("glMatrixMode", E(mode)); }
void GLAPIENTRY fNewList(GLuint list, GLenum mode) { rec("glNewList", I(list), E(mode)); }
void GLAPIENTRY fOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  rec("glOrtho", F(l), F(r), F(b), F(t), F(n), F(f));
}
void GLAPIENTRY fRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
  rec("glRotatef", F(a), F(x), F(y), F(z));
}
void GLAPIENTRY fScaled(GLdouble x, GLdouble y, GLdouble z) { rec("glScaled", F(x), F(y), F(z)); }
void GLAPIENTRY fShadeModel(GLenum mode) { rec("glShadeModel", E(mode)); }
void GLAPIENTRY fStencilFunc(GLenum func, GLint ref, GLuint mask) {
  rec("glStencilFunc", E(func), I(ref), fmt("0x%x", mask));
}
void GLAPIENTRY fStencilOp(GLenum fail, GLenum zfail, GLenum zpass) {
  rec("glStencilOp", E(fail), E(zfail), E(zpass));
}
void GLAPIENTRY fTexCoord2f(GLfloat s, GLfloat t) { rec("glTexCoord2f", F(s), F(t)); }
void GLAPIENTRY fTexCoord2fv(const GLfloat* v) { rec("glTexCoord2fv", V(v, 2)); }
void GLAPIENTRY fTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* p) {
  rec("glTexCoordPointer", I(size), E(type), I(stride), P(p));
}
void GLAPIENTRY fTexEnvf(GLenum target, GLenum pname, GLfloat param) {
  rec("glTexEnvf", E(target), E(pname), EF(param));
}
void GLAPIENTRY fTexEnvfv(GLenum target, GLenum pname, const GLfloat* params) {
  rec("glTexEnvfv", E(target), E(pname), V(params, 4));
}
void GLAPIENTRY fTexEnvi(GLenum target, GLenum pname, GLint param) {
  rec("glTexEnvi", E(target), E(pname), E(static_cast<GLenum>(param)));
}
void GLAPIENTRY fTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h,
                            GLint border, GLenum format, GLenum type, const GLvoid* pixels) {
  rec("glTexImage2D", E(target), I(level), E(static_cast<GLenum>(internal)), I(w), I(h),
      I(border), E(format), E(type), P(pixels));
}
void GLAPIENTRY fTexParameterf(GLenum target, GLenum pname, GLfloat param) {
  rec("glTexParameterf", E(target), E(pname), F(param));
}
void GLAPIENTRY fTexParameteri(GLenum target, GLenum pname, GLint param) {
  rec("glTexParameteri", E(target), E(pname), E(static_cast<GLenum>(param)));
}
void GLAPIENTRY fTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLsizei w,
                               GLsizei h, GLenum format, GLenum type, const GLvoid* pixels) {
  rec("glTexSubImage2D", E(target), I(level), I(xo), I(yo), I(w), I(h), E(format), E(type),
      P(pixels));
}
void GLAPIENTRY fTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  rec("glTranslatef", F(x), F(y), F(z));
}
void GLAPIENTRY fVertex2f(GLfloat x, GLfloat y) { rec("glVertex2f", F(x), F(y)); }
void GLAPIENTRY fVertex3f(GLfloat x, GLfloat y, GLfloat z) { rec("glVertex3f", F(x), F(y), F(z)); }
void GLAPIENTRY fVertex3fv(const GLfloat* v) { rec("glVertex3fv", V(v, 3)); }
void GLAPIENTRY fVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* p) {
  rec("glVertexPointer", I(size), E(type), I(stride), P(p));
}
void GLAPIENTRY fViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  rec("glViewport", I(x), I(y), I(w), I(h));
}

// Extension recorders.
void GLAPIENTRY fActiveTextureARB(GLenum unit) { rec("glActiveTextureARB", E(unit)); }
void GLAPIENTRY fClientActiveTextureARB(GLenum unit) { rec("glClientActiveTextureARB", E(unit)); }
void GLAPIENTRY fMultiTexCoord2fvARB(GLenum unit, const GLfloat* v) {
  rec("glMultiTexCoord2fvARB", E(unit), V(v, 2));
}
void GLAPIENTRY fMultiTexCoord2fARB(GLenum unit, GLfloat s, GLfloat t) {
  rec("glMultiTexCoord2fARB", E(unit), F(s), F(t));
}
void GLAPIENTRY fMultiDrawElementsEXT(GLenum mode, const GLsizei* count, GLenum type,
                                      const void* const* indices, GLsizei n) {
  rec("glMultiDrawElementsEXT", PRIM(mode), P(count), E(type), P(indices), I(n));
}
void GLAPIENTRY fLockArraysEXT(GLint first, GLsizei count) {
  rec("glLockArraysEXT", I(first), I(count));
}
void GLAPIENTRY fUnlockArraysEXT(void) { rec("glUnlockArraysEXT"); }
void GLAPIENTRY fGenFencesNV(GLsizei n, GLuint* f) {
  rec("glGenFencesNV", I(n), P(f));
  for (GLsizei i = 0; f && i < n; ++i) f[i] = g_state.next_name++;
}
GLboolean GLAPIENTRY fTestFenceNV(GLuint fence) {
  rec("glTestFenceNV", I(fence));
  return GL_TRUE;
}
void GLAPIENTRY fFinishFenceNV(GLuint fence) { rec("glFinishFenceNV", I(fence)); }
void GLAPIENTRY fSetFenceNV(GLuint fence, GLenum cond) { rec("glSetFenceNV", I(fence), E(cond)); }
void GLAPIENTRY fBlendEquation(GLenum mode) { rec("glBlendEquation", E(mode)); }
void GLAPIENTRY fDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count,
                                   GLenum type, const void* idx) {
  rec("glDrawRangeElements", PRIM(mode), I(start), I(end), I(count), E(type), P(idx));
}
void GLAPIENTRY fDrawRangeElementsEXT(GLenum mode, GLuint start, GLuint end, GLsizei count,
                                      GLenum type, const void* idx) {
  rec("glDrawRangeElementsEXT", PRIM(mode), I(start), I(end), I(count), E(type), P(idx));
}
void GLAPIENTRY fGenBuffersARB(GLsizei n, GLuint* b) {
  rec("glGenBuffersARB", I(n), P(b));
  for (GLsizei i = 0; b && i < n; ++i) b[i] = g_state.next_name++;
}
void GLAPIENTRY fDeleteBuffersARB(GLsizei n, const GLuint* b) {
  rec("glDeleteBuffersARB", I(n), P(b));
}
void GLAPIENTRY fBindBufferARB(GLenum target, GLuint b) { rec("glBindBufferARB", E(target), I(b)); }
void GLAPIENTRY fBufferDataARB(GLenum target, GLsizeiptrARB size, const void* data,
                               GLenum usage) {
  rec("glBufferDataARB", E(target), I(static_cast<long long>(size)), P(data), E(usage));
}
void GLAPIENTRY fGenQueriesARB(GLsizei n, GLuint* q) {
  rec("glGenQueriesARB", I(n), P(q));
  for (GLsizei i = 0; q && i < n; ++i) q[i] = g_state.next_name++;
}
void GLAPIENTRY fBeginQueryARB(GLenum target, GLuint q) { rec("glBeginQueryARB", E(target), I(q)); }
void GLAPIENTRY fEndQueryARB(GLenum target) { rec("glEndQueryARB", E(target)); }
void GLAPIENTRY fGetQueryivARB(GLenum target, GLenum pname, GLint* p) {
  rec("glGetQueryivARB", E(target), E(pname), P(p));
  auto it = g_state.query_ivs.find(pname);
  if (p) *p = it == g_state.query_ivs.end() ? 0 : it->second;
}
void GLAPIENTRY fGetQueryObjectuivARB(GLuint q, GLenum pname, GLuint* p) {
  rec("glGetQueryObjectuivARB", I(q), E(pname), P(p));
  const long v = next_result_read();
  if (p && v != kUntouched) *p = static_cast<GLuint>(v);
}

struct Entry {
  const char* name;
  void* fn;
};

#define FAKEGL_CORE_ENTRY(ret, name, params) \
  {"gl" #name, reinterpret_cast<void*>(static_cast<YGLPROC_##name>(f##name))},
#define FAKEGL_EXT_ENTRY(type, name) {"gl" #name, reinterpret_cast<void*>(static_cast<type>(f##name))},
const Entry kEntries[] = {
    YGL_CORE_FUNCS(FAKEGL_CORE_ENTRY)
    YGL_EXT_FUNCS(FAKEGL_EXT_ENTRY)
    {"glDrawRangeElementsEXT",
     reinterpret_cast<void*>(static_cast<PFNGLDRAWRANGEELEMENTSEXTPROC>(fDrawRangeElementsEXT))},
};
#undef FAKEGL_CORE_ENTRY
#undef FAKEGL_EXT_ENTRY

void* find_entry(const char* name) {
  for (const Entry& e : kEntries)
    if (strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}

}  // namespace

State& state() { return g_state; }

void reset() { g_state = State(); }

void* resolver(const char* name) {
  g_state.lookups.push_back(name ? name : "(null)");
  if (!name || g_state.missing.count(name)) return nullptr;
  return find_entry(name);
}

void install_core() {
  reset();
  // Through the engine's own seam, so later probes use the fake resolver too.
  gl_resolve_core(resolver);
  g_state.lookups.clear();
}

bool install_extension(const char* name) {
#define FAKEGL_INSTALL_EXT(type, fname)   \
  if (strcmp(name, "gl" #fname) == 0) { \
    ygl##fname = f##fname;              \
    return true;                        \
  }
  YGL_EXT_FUNCS(FAKEGL_INSTALL_EXT)
#undef FAKEGL_INSTALL_EXT
  return false;
}

std::vector<std::string> calls(bool include_queries) {
  if (include_queries) return g_state.calls;
  std::vector<std::string> out;
  for (const std::string& c : g_state.calls)
    if (c.compare(0, 5, "glGet") != 0) out.push_back(c);
  return out;
}

void clear_calls() { g_state.calls.clear(); }

std::string enum_name(GLenum value) {
  const auto& names = enum_names();
  auto it = names.find(value);
  if (it != names.end()) return it->second;
  return fmt("0x%04X", value);
}

}  // namespace fakegl
