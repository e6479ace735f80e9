// Real input: the host started in-process under a private Xvfb, key presses, pointer motion and
// button clicks sent to its window with xdotool, and what arrives on the input source.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb.h"
#include "ycore.h"
#include "yinput.h"
#include "ymain.h"
#include "ytest_support.h"
#include "ytrigger.h"

// Last: its macros (None, Status, ...) would clash with the test headers.
#include <X11/Xlib.h>

namespace {

std::vector<std::string> g_fired;

void record(const char* name4, void* payload, void*) {
  const std::string name(name4, 4);
  if (!payload) return;
  std::ostringstream s;
  s << name;
  if (name == "KeyD" || name == "KeyU") {
    s << " " << *static_cast<int32_t*>(payload);
  } else {
    const int n = (name == "PBDn" || name == "PBUp") ? 3 : 2;
    const float* f = static_cast<float*>(payload);
    s << "{";
    for (int i = 0; i < n; ++i) s << (i ? ", " : "") << f[i];
    s << "}";
  }
  g_fired.push_back(s.str());
}

std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Pumps the host's events until one fired event equals `want` (or 5 s pass).
bool pump_until(const std::string& want) {
  for (int i = 0; i < 500; ++i) {
    main_pump_events();
    for (const std::string& f : g_fired)
      if (f == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Only the fires with these names, in order.
std::vector<std::string> only(const std::vector<std::string>& v,
                              const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& f : v)
    for (const std::string& n : names)
      if (f.compare(0, 4, n) == 0) out.push_back(f);
  return out;
}

// Asks the window to close the way a window manager does (WM_DELETE_WINDOW), through libX11
// loaded at run time.
bool send_window_close(const std::string& display, unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (!x11) return false;
  auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
  auto atom = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
  auto send = reinterpret_cast<decltype(&XSendEvent)>(dlsym(x11, "XSendEvent"));
  auto flush = reinterpret_cast<decltype(&XFlush)>(dlsym(x11, "XFlush"));
  auto close = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
  if (!open || !atom || !send || !flush || !close) return false;
  Display* d = open(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = atom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(atom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const Status ok = send(d, window, False, NoEventMask, &e);
  flush(d);
  close(d);
  return ok != 0;
}

TEST(HostInput, RealEventsArrive) {
  // Keeps the GL library loaded after SDL_Quit, so what it keeps stays reachable for the leak
  // check (the engine itself never links libGL); the driver is pinned once it is loaded.
  void* libgl = dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(libgl, nullptr) << dlerror();
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  x.use();
  ytest::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  const std::string xdo = "DISPLAY=" + x.display() + " xdotool ";

  char arg0[] = "pellicorn", quiet[] = "q", w[] = "W=64", h[] = "H=48";
  char* argv[] = {arg0, quiet, w, h, nullptr};
  main_set_base_dir_override(YOLT_PROGRAM_DIR "/");  // the shipped script runtime
  ASSERT_EQ(main_startup(4, argv), 0);
  ytest::pin_gl_driver();
  EXPECT_EQ(ywindow_height, 48);

  YListener l;
  listener_init(&l);
  listener_set_callback(&l, record);
  for (const char* e : {"KeyD", "KeyU", "PAbs", "PRel", "PBDn", "PBUp"})
    trigger_add_listener(input_trigger(), e, &l);

  const std::string window = command_output(xdo + "search --name Pellicorn");
  ASSERT_FALSE(window.empty());
  const std::string id = window.substr(0, window.find('\n'));

  ASSERT_EQ(system((xdo + "mousemove --window " + id + " 10 10").c_str()), 0);
  ASSERT_TRUE(pump_until("PAbs{10, 37}")) << testing::PrintToString(g_fired);
  EXPECT_EQ(ypointer_x, 10.0f);
  EXPECT_EQ(ypointer_y, 37.0f);
  // Every PAbs is followed by its PRel.
  const auto motion = only(g_fired, {"PAbs", "PRel"});
  ASSERT_GE(motion.size(), 2u);
  EXPECT_EQ(motion[motion.size() - 2], "PAbs{10, 37}");
  EXPECT_EQ(motion.back().compare(0, 4, "PRel"), 0);
  g_fired.clear();

  ASSERT_EQ(system((xdo + "key a").c_str()), 0);
  ASSERT_TRUE(pump_until("KeyU 97")) << testing::PrintToString(g_fired);
  EXPECT_EQ(only(g_fired, {"KeyD", "KeyU"}), std::vector<std::string>({"KeyD 97", "KeyU 97"}));
  g_fired.clear();

  ASSERT_EQ(system((xdo + "key Insert").c_str()), 0);
  ASSERT_TRUE(pump_until("KeyU 277")) << testing::PrintToString(g_fired);
  EXPECT_EQ(only(g_fired, {"KeyD", "KeyU"}), std::vector<std::string>({"KeyD 277", "KeyU 277"}));
  g_fired.clear();

  ASSERT_EQ(system((xdo + "click 1").c_str()), 0);
  ASSERT_TRUE(pump_until("KeyU 323")) << testing::PrintToString(g_fired);
  EXPECT_EQ(only(g_fired, {"PBDn", "PBUp", "KeyD", "KeyU"}),
            std::vector<std::string>({"PBDn{1, 10, 37}", "KeyD 323", "PBUp{1, 10, 37}", "KeyU 323"}));
  g_fired.clear();

  ASSERT_EQ(system((xdo + "click 4").c_str()), 0);  // the wheel
  ASSERT_TRUE(pump_until("KeyU 326")) << testing::PrintToString(g_fired);
  EXPECT_EQ(only(g_fired, {"PBDn", "PBUp", "KeyD", "KeyU"}),
            std::vector<std::string>({"PBDn{4, 10, 37}", "KeyD 326", "PBUp{4, 10, 37}", "KeyU 326"}));
  g_fired.clear();

  ASSERT_EQ(system((xdo + "mousemove --window " + id + " 63 0").c_str()), 0);
  ASSERT_TRUE(pump_until("PAbs{63, 47}")) << testing::PrintToString(g_fired);
  const auto last = only(g_fired, {"PRel"});
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), "PRel{53, 10}");  // up the screen is plus: minus relative y

  // The window closed by the window system is a quit request.
  EXPECT_EQ(main_quit_flag(), 0);
  ASSERT_TRUE(send_window_close(x.display(), std::stoul(id)));
  bool quit = false;
  for (int i = 0; i < 500 && !quit; ++i) {
    quit = main_pump_events() != 0;
    if (!quit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(quit);

  listener_destroy(&l);
  EXPECT_EQ(main_shutdown(), 0);
}

}  // namespace
