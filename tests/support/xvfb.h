// A private Xvfb server for one test process: started with -displayfd (so the server picks a
// free display), waited for until a client can connect, and killed by its pid at the end.
// Never uses an ambient DISPLAY. The server runs with -noreset: otherwise it resets when its
// last client leaves and refuses connections for a moment. Linking it also suppresses
// LeakSanitizer reports from libX11.
#pragma once
#include <sys/types.h>

#include <string>

namespace ytest {

class Xvfb {
 public:
  // screen is "WIDTHxHEIGHTxDEPTH".
  explicit Xvfb(const char* screen = "1024x768x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  // ":N", or empty when the server could not be started.
  const std::string& display() const { return display_; }
  // Why the start failed.
  const std::string& error() const { return error_; }
  // Points this process at the server: DISPLAY set, SDL_VIDEODRIVER=x11, LP_NUM_THREADS=2
  // unless already set.
  void use() const;
  // Kills the server (also done by the destructor).
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Keeps every loaded GL driver module ("*_dri.so") in memory for the rest of the process, so
// that SDL_Quit's unload leaves leak reports attributable. Call after a GL context exists.
void pin_gl_driver();

}  // namespace ytest
