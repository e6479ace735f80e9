// A GL table whose every entry point only counts its calls (queries answer 0), for benchmarks
// that measure the engine's own work around GL.
#pragma once
#include <cstdint>

#include "gl_init.h"
#include "gl_state.h"
#include "gl_view.h"
#include "ygl.h"

inline uint64_t g_null_gl_calls = 0;

template <class F>
struct NullGl;
template <class R, class... A>
struct NullGl<R(GLAPIENTRY*)(A...)> {
  static R GLAPIENTRY call(A...) {
    ++g_null_gl_calls;
    return R();
  }
};
template <class... A>
struct NullGl<void(GLAPIENTRY*)(A...)> {
  static void GLAPIENTRY call(A...) { ++g_null_gl_calls; }
};

// The counting table with a fresh state cache and multitexturing on four units.
inline void install_null_gl() {
  gl_init_reset();
#define NULL_CORE(ret, name, params) ygl##name = NullGl<YGLPROC_##name>::call;
  YGL_CORE_FUNCS(NULL_CORE)
#undef NULL_CORE
#define NULL_EXT(type, name) ygl##name = NullGl<type>::call;
  YGL_EXT_FUNCS(NULL_EXT)
#undef NULL_EXT
  gl_state_reset();
  gl_caps = GLCaps{};
  gl_caps.multitexture = 1;
  gl_texture_units = 4;
  view_forget_modelview();
}
