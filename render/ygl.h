// The GL entry points the renderer calls, resolved at run time (the engine never links libGL:
// GL/gl.h and GL/glext.h give types and enums only). Every pointer is `ygl` + the GL name.
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

#ifndef GLAPIENTRY
#define GLAPIENTRY
#endif

// The 66 core entry points, in the order they are resolved: X(return type, name, parameters).
#define YGL_CORE_FUNCS(X)                                                                   \
  X(void, AlphaFunc, (GLenum func, GLclampf ref))                                           \
  X(void, ArrayElement, (GLint i))                                                          \
  X(void, Begin, (GLenum mode))                                                             \
  X(void, BindTexture, (GLenum target, GLuint texture))                                     \
  X(void, BlendFunc, (GLenum sfactor, GLenum dfactor))                                      \
  X(void, CallList, (GLuint list))                                                          \
  X(void, Clear, (GLbitfield mask))                                                         \
  X(void, ClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha))        \
  X(void, ClearDepth, (GLclampd depth))                                                     \
  X(void, ClearStencil, (GLint s))                                                          \
  X(void, Color3f, (GLfloat red, GLfloat green, GLfloat blue))                              \
  X(void, Color3fv, (const GLfloat* v))                                                     \
  X(void, Color3ub, (GLubyte red, GLubyte green, GLubyte blue))                             \
  X(void, Color4f, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha))               \
  X(void, Color4fv, (const GLfloat* v))                                                     \
  X(void, ColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha))     \
  X(void, ColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer))   \
  X(void, CopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset,     \
                              GLint x, GLint y, GLsizei width, GLsizei height))             \
  X(void, CullFace, (GLenum mode))                                                          \
  X(void, DeleteLists, (GLuint list, GLsizei range))                                        \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                              \
  X(void, DepthFunc, (GLenum func))                                                         \
  X(void, DepthMask, (GLboolean flag))                                                      \
  X(void, Disable, (GLenum cap))                                                            \
  X(void, DisableClientState, (GLenum array))                                               \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count))                            \
  X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid* indices))   \
  X(void, Enable, (GLenum cap))                                                             \
  X(void, EnableClientState, (GLenum array))                                                \
  X(void, End, (void))                                                                      \
  X(void, EndList, (void))                                                                  \
  X(void, Finish, (void))                                                                   \
  X(GLuint, GenLists, (GLsizei range))                                                      \
  X(void, GenTextures, (GLsizei n, GLuint* textures))                                       \
  X(void, GetBooleanv, (GLenum pname, GLboolean* params))                                   \
  X(GLenum, GetError, (void))                                                               \
  X(void, GetIntegerv, (GLenum pname, GLint* params))                                       \
  X(const GLubyte*, GetString, (GLenum name))                                               \
  X(void, GetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint* params)) \
  X(void, LineWidth, (GLfloat width))                                                       \
  X(void, LoadIdentity, (void))                                                             \
  X(void, LoadMatrixf, (const GLfloat* m))                                                  \
  X(void, MatrixMode, (GLenum mode))                                                        \
  X(void, NewList, (GLuint list, GLenum mode))                                              \
  X(void, Ortho, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top,             \
                  GLdouble near_val, GLdouble far_val))                                     \
  X(void, Rotatef, (GLfloat angle, GLfloat x, GLfloat y, GLfloat z))                        \
  X(void, Scaled, (GLdouble x, GLdouble y, GLdouble z))                                     \
  X(void, ShadeModel, (GLenum mode))                                                        \
  X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask))                               \
  X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass))                             \
  X(void, TexCoord2f, (GLfloat s, GLfloat t))                                               \
  X(void, TexCoord2fv, (const GLfloat* v))                                                  \
  X(void, TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer)) \
  X(void, TexEnvf, (GLenum target, GLenum pname, GLfloat param))                            \
  X(void, TexEnvfv, (GLenum target, GLenum pname, const GLfloat* params))                   \
  X(void, TexEnvi, (GLenum target, GLenum pname, GLint param))                              \
  X(void, TexImage2D, (GLenum target, GLint level, GLint internalformat, GLsizei width,     \
                       GLsizei height, GLint border, GLenum format, GLenum type,            \
                       const GLvoid* pixels))                                               \
  X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param))                      \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                        \
  X(void, TexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset,         \
                          GLsizei width, GLsizei height, GLenum format, GLenum type,        \
                          const GLvoid* pixels))                                            \
  X(void, Translatef, (GLfloat x, GLfloat y, GLfloat z))                                    \
  X(void, Vertex2f, (GLfloat x, GLfloat y))                                                 \
  X(void, Vertex3f, (GLfloat x, GLfloat y, GLfloat z))                                      \
  X(void, Vertex3fv, (const GLfloat* v))                                                    \
  X(void, VertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer))  \
  X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height))

// The 22 extension entry points filled by the extension probe: X(glext pointer type, name).
// yglDrawRangeElements holds glDrawRangeElements, or glDrawRangeElementsEXT when that is absent.
#define YGL_EXT_FUNCS(X)                                  \
  X(PFNGLACTIVETEXTUREARBPROC, ActiveTextureARB)          \
  X(PFNGLCLIENTACTIVETEXTUREARBPROC, ClientActiveTextureARB) \
  X(PFNGLMULTITEXCOORD2FVARBPROC, MultiTexCoord2fvARB)    \
  X(PFNGLMULTITEXCOORD2FARBPROC, MultiTexCoord2fARB)      \
  X(PFNGLMULTIDRAWELEMENTSEXTPROC, MultiDrawElementsEXT)  \
  X(PFNGLLOCKARRAYSEXTPROC, LockArraysEXT)                \
  X(PFNGLUNLOCKARRAYSEXTPROC, UnlockArraysEXT)            \
  X(PFNGLGENFENCESNVPROC, GenFencesNV)                    \
  X(PFNGLTESTFENCENVPROC, TestFenceNV)                    \
  X(PFNGLFINISHFENCENVPROC, FinishFenceNV)                \
  X(PFNGLSETFENCENVPROC, SetFenceNV)                      \
  X(PFNGLBLENDEQUATIONPROC, BlendEquation)                \
  X(PFNGLDRAWRANGEELEMENTSPROC, DrawRangeElements)        \
  X(PFNGLGENBUFFERSARBPROC, GenBuffersARB)                \
  X(PFNGLDELETEBUFFERSARBPROC, DeleteBuffersARB)          \
  X(PFNGLBINDBUFFERARBPROC, BindBufferARB)                \
  X(PFNGLBUFFERDATAARBPROC, BufferDataARB)                \
  X(PFNGLGENQUERIESARBPROC, GenQueriesARB)                \
  X(PFNGLBEGINQUERYARBPROC, BeginQueryARB)                \
  X(PFNGLENDQUERYARBPROC, EndQueryARB)                    \
  X(PFNGLGETQUERYIVARBPROC, GetQueryivARB)                \
  X(PFNGLGETQUERYOBJECTUIVARBPROC, GetQueryObjectuivARB)

// The parameter list comes with its own parentheses, so its commas stay inside one macro argument
// and it can follow the pointer type unchanged. The row for ClearDepth becomes a typedef
// YGLPROC_ClearDepth for a GLAPIENTRY pointer taking (GLclampd depth) and returning void, then an
// extern pointer yglClearDepth of that type. GLAPIENTRY sits inside the pointer type because the
// calling convention is part of it: a platform whose GL headers define the macro gets that
// convention, and elsewhere the fallback above expands to nothing. A row's types must match the
// real GL signature, since the compiler cannot check an address found at run time.
#define YGL_DECLARE_CORE(ret, name, params)          \
  typedef ret(GLAPIENTRY* YGLPROC_##name) params; \
  extern YGLPROC_##name ygl##name;
// This expansion declares the pointers and reserves no storage, so any number of source files may
// include the header, while each pointer needs exactly one definition in the program or the link
// fails. Expanding the same list for the definitions and for the resolve step keeps names, types
// and order in agreement; a row edited here changes them together. A pointer may be called once an
// address has been stored in it and not before. The helper macro is undefined straight after use,
// so another file can reuse its name with a different body.
YGL_CORE_FUNCS(YGL_DECLARE_CORE)
#undef YGL_DECLARE_CORE

#define YGL_DECLARE_EXT(type, name) extern type ygl##name;
YGL_EXT_FUNCS(YGL_DECLARE_EXT)
#undef YGL_DECLARE_EXT

constexpr int YGL_CORE_COUNT = 66;
// Both counts are written by hand and are not derived from the lists, so adding or removing a row
// means changing the matching number as well. YGL_CORE_COUNT also sizes ygl_core_names: with 67
// names and a count of 66 the array's initialiser would not compile, but with 65 names it would
// compile and leave a null pointer in the last slot. The extension list has no such array here, so
// a wrong 22 would not show up in this header.
constexpr int YGL_EXT_COUNT = 22;
// The core names ("glAlphaFunc", ...) in resolve order.
extern const char* const ygl_core_names[YGL_CORE_COUNT];
