// The software mip chain on a real GL context (Mesa under a private Xvfb, generated mipmaps
// switched off): yUploadTexture of a whole image into a mipmapped texture against a plain
// averaging loop with one glTexSubImage2D per level, and against GLU's gluBuild2DMipmaps.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_tex_tools.h"
#include "ycore.h"
#include "yflags.h"

namespace {

// Times filling a whole mip chain on one GL context, which start_gl brings up on the first call
// and later runners reuse. Each runner builds its picture and texture before the timed loop, then
// fills all levels and calls yglFinish in each iteration, so that the time covers the GL work and
// not only the queuing of it. The base functions use the plain loop or GLU, and their yolt
// partners yUploadTexture at the same size and format.
YOLT_BENCH_TARGET("mip_rgba", 1.15);
YOLT_BENCH_TARGET("mip_rgb_odd", 1.5);

// Stays above 0 only while a server is running. The guard in stop_xvfb matters because kill with
// pid -1 signals every process the user may signal.
pid_t g_xvfb = -1;
void stop_xvfb() {
  if (g_xvfb > 0) {
    // SDL lets go of its display before the server behind it is stopped.
    SDL_Quit();
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
  }
}

// A private server and a small window; false when either cannot be had.
bool start_gl() {
  static int state = 0;  // 0 untried, 1 ready, -1 failed
  if (state) return state > 0;
  // Marked failed up front, so that each early return below leaves it so and later benchmarks skip
  // at once instead of trying again.
  state = -1;
  int fds[2];
  if (pipe(fds) != 0) return false;
  g_xvfb = fork();
  if (g_xvfb == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    // _exit, not exit: the forked copy must not run the parent's exit handlers or flush its copied
    // stdio buffers.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies or never starts gives end of file,
  // hence n == 0, instead of a read that blocks for ever. A failed fork ends the same way.
  close(fds[1]);
  char buf[32] = {};
  // Xvfb picks a free display and writes its number and a newline: "99\n" stops with n = 2 and
  // DISPLAY becomes ":99".
  ssize_t n = 0, got;
  while (n < 31 && (got = read(fds[0], buf + n, 1)) == 1 && buf[n] != '\n') ++n;
  close(fds[0]);
  if (n == 0) return false;
  atexit(stop_xvfb);
  setenv("DISPLAY", (std::string(":") + std::string(buf, static_cast<size_t>(n))).c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  setenv("LP_NUM_THREADS", "2", 0);
  ycore_init(0, nullptr);
  ycore_flags_reset();
  yengine_flags.width = 64;
  yengine_flags.height = 48;
  yengine_flags.windowed = 1;
  if (!gl_init_video()) return false;
  gl_caps.sgismipmap = 0;
  state = 1;
  return true;
}

std::vector<unsigned char> picture(int w, int h, int bpp) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * bpp);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 13) ^ (i >> 9));
  return px;
}

void run_yolt(benchmark::State& state, int w, int h, int alpha) {
  if (!start_gl()) {
    state.SkipWithError("no GL context");
    return;
  }
  const std::vector<unsigned char> px = picture(w, h, alpha ? 4 : 3);
  YTexture t = yCreateTexture(1, 1, 1, alpha, 2, 0, w, h);
  for (auto _ : state) {
    yUploadTexture(&t, 0, alpha, 0, 0, 0, w, h, px.data());
    yglFinish();
  }
  yDeleteTexture(t.gl_name);
}

typedef void(GLAPIENTRY* PixelStorei)(GLenum, GLint);

// The same averaging into std::vector buffers, one glTexSubImage2D per level.
void run_loop(benchmark::State& state, int w0, int h0, int alpha) {
  if (!start_gl()) {
    state.SkipWithError("no GL context");
    return;
  }
  const int bpp = alpha ? 4 : 3;
  const GLenum format = alpha ? GL_RGBA : GL_RGB;
  const std::vector<unsigned char> px = picture(w0, h0, bpp);
  YTexture t = yCreateTexture(1, 1, 1, alpha, 2, 0, w0, h0);
  PixelStorei store = reinterpret_cast<PixelStorei>(SDL_GL_GetProcAddress("glPixelStorei"));
  // GL expects rows padded to 4 bytes by default. 1023 RGB pixels take 3069 bytes, one over a
  // multiple of 4, so alignment 1 is needed; RGBA rows fit at every level.
  const bool packed = (w0 * bpp) % 4 != 0;
  // Two buffers take turns, as each level is read from the one before it. They allocate in the
  // first iteration only, since later sizes fit the capacity already there.
  std::vector<unsigned char> a, b;
  for (auto _ : state) {
    yActiveTexture(0);
    yBindTexture(0, t.gl_name);
    if (packed) store(GL_UNPACK_ALIGNMENT, 1);
    yglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w0, h0, format, GL_UNSIGNED_BYTE, px.data());
    const unsigned char* prev = px.data();
    int w = w0, h = h0, level = 0;
    std::vector<unsigned char>* out = &a;
    while (w > 1 || h > 1) {
      // Halves round down and a side of 1 stays 1, so 1023 gives 511 and the last odd source
      // column and row are not read.
      const int nw = w > 1 ? w / 2 : w, nh = h > 1 ? h / 2 : h;
      out->resize(static_cast<size_t>(nw) * nh * bpp);
      unsigned char* d = out->data();
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
          for (int c = 0; c < bpp; ++c) {
            const int sx = w > 1 ? 2 * x : x, sy = h > 1 ? 2 * y : y;
            // On a side of 1 the same texel is taken twice, which keeps the divisor at 4.
            const int sx1 = w > 1 ? sx + 1 : sx, sy1 = h > 1 ? sy + 1 : sy;
            const int s = prev[(sy * w + sx) * bpp + c] + prev[(sy * w + sx1) * bpp + c] +
                          prev[(sy1 * w + sx) * bpp + c] + prev[(sy1 * w + sx1) * bpp + c];
            // Adding 2 rounds to nearest: a sum of 7 gives 2, where plain truncation would give 1.
            d[(y * nw + x) * bpp + c] = static_cast<unsigned char>((s + 2) >> 2);
          }
      yglTexSubImage2D(GL_TEXTURE_2D, ++level, 0, 0, nw, nh, format, GL_UNSIGNED_BYTE, d);
      prev = d;
      out = out == &a ? &b : &a;
      w = nw;
      h = nh;
    }
    // Back to GL's default, as the setting belongs to the context that the other benchmarks share.
    if (packed) store(GL_UNPACK_ALIGNMENT, 4);
    yglFinish();
  }
  yDeleteTexture(t.gl_name);
}

typedef GLint(GLAPIENTRY* Build2DMipmaps)(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                          const void*);

void run_glu(benchmark::State& state, int w, int h) {
  if (!start_gl()) {
    state.SkipWithError("no GL context");
    return;
  }
  void* glu = dlopen("libGLU.so.1", RTLD_NOW | RTLD_LOCAL);
  Build2DMipmaps build =
      glu ? reinterpret_cast<Build2DMipmaps>(dlsym(glu, "gluBuild2DMipmaps")) : nullptr;
  if (!build) {
    state.SkipWithError("no libGLU");
    return;
  }
  const std::vector<unsigned char> px = picture(w, h, 4);
  YTexture t = yCreateTexture(1, 1, 1, 1, 2, 0, w, h);
  for (auto _ : state) {
    yActiveTexture(0);
    yBindTexture(0, t.gl_name);
    // GLU defines each level anew with glTexImage2D, so its time includes respecifying the
    // storage.
    build(GL_TEXTURE_2D, GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    yglFinish();
  }
  yDeleteTexture(t.gl_name);
}

void mip_rgba_base(benchmark::State& s) { run_loop(s, 1024, 1024, 1); }
void mip_rgba_yolt(benchmark::State& s) { run_yolt(s, 1024, 1024, 1); }
// 1023 halves to an odd size at every level down to 1, so rows stay unpadded throughout.
void mip_rgb_odd_base(benchmark::State& s) { run_loop(s, 1023, 1023, 0); }
void mip_rgb_odd_yolt(benchmark::State& s) { run_yolt(s, 1023, 1023, 0); }
void mip_glu_base(benchmark::State& s) { run_glu(s, 1024, 1024); }
void mip_glu_yolt(benchmark::State& s) { run_yolt(s, 1024, 1024, 1); }
BENCHMARK(mip_rgba_base)->Unit(benchmark::kMillisecond);
BENCHMARK(mip_rgba_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(mip_rgb_odd_base)->Unit(benchmark::kMillisecond);
BENCHMARK(mip_rgb_odd_yolt)->Unit(benchmark::kMillisecond);
BENCHMARK(mip_glu_base)->Unit(benchmark::kMillisecond);
BENCHMARK(mip_glu_yolt)->Unit(benchmark::kMillisecond);

}  // namespace
