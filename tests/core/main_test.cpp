// The host's frame loop in-process: the frame-time arithmetic over an injected tick, the order
// of the loop's events, how quits end the loop, and the event pump.
#include "ymain.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "patch.h"
#include "ycore.h"
#include "ylogic.h"
#include "ymaterial.h"
#include "yinput.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

// The injected window-system tick.
uint32_t g_tick = 0;
// Time stands still between changes to g_tick, so each test decides how long a frame lasts.
uint32_t fake_tick() { return g_tick; }

// Fixed figures for the frame-rate line: 0.57464963 radians prints as FOV=33, and 2500 of a budget
// of 10000 as 25%.
void provide_report(YFrameReport* r) {
  r->patch_lod = 220.0f;
  r->fov = 0.57464963f;
  r->lod_bias = 0.0f;
  r->patch_cache_usage = 2500;
}

// A started patch cache holding one patch whose slots are built with chosen levels.
struct CachedPatch {
  patchstruct* p;
  CachedPatch() {
    material_build(1, 1);
    patch_cache_init(10000);
    p = patch_alloc();
    patch_init(p);
    p->set.kind = 12;
  }
  // The patch goes back while the cache it was built in is still running.
  ~CachedPatch() {
    patch_free(p);
    patch_cache_shutdown();
  }
  void build(int slot, int l0, int l1, int l2, int l3) {
    // Marking the slot dirty lets it be built again with other levels, as slot 4 is when it goes
    // from level 6 to 8. With equal levels n, a slot takes (n + 1) x (n + 1) vertices: 9 at level
    // 2, 49 at 6, 81 at 8.
    patchdata_get(p)->dirty[slot] = static_cast<uint32_t>(material_vertex_mask(p->set.kind));
    const PatchSlotRegion& g = patch_slot_regions[slot];
    patch_gen_mesh(p, slot, g.t0, g.s0, g.tw, g.sw, l0, l1, l2, l3);
  }
};

// Frame-time state as at the end of start-up, over the fake tick.
void start_clock(uint32_t tick) {
  // The reset comes before the fake source is installed, and the tick is set before the clock
  // takes its starting point from it.
  main_state_reset();
  main_set_tick_source(fake_tick);
  g_tick = tick;
  // Counting starts at 1, so the first call of frame() is frame 2.
  yframe_number = 1;
  main_frame_clock_start();
}

// One frame as the loop counts it: frame number up, then the frame-time step after `ms`.
int frame(uint32_t ms) {
  // Raised before the time step, because the frame-rate line is worked out from the frame number.
  // The result is the clamped time in whole milliseconds.
  ++yframe_number;
  g_tick += ms;
  return main_frame_time();
}

std::vector<std::string> messages(const ytest::LogCapture& log, const std::string& part) {
  std::vector<std::string> v;
  for (const auto& l : log.lines())
    if (l.message.find(part) != std::string::npos) v.push_back(l.message);
  return v;
}

class FrameTimeTest : public ::testing::Test {
 protected:
  // Drops the injected tick source and report provider, so they do not carry over into later
  // tests.
  void TearDown() override { main_state_reset(); }
};

TEST_F(FrameTimeTest, StartValues) {
  start_clock(1000);
  // A sixtieth of a second in microseconds; as a float it is 16666.66796875.
  EXPECT_EQ(main_raw_frame_us(), 16666.668f);
  EXPECT_EQ(main_clamped_frame_us(), 16666.668f);
  EXPECT_EQ(static_cast<double>(main_raw_frame_us()), 16666.66796875);
  // An argument of 1 restarts the clock and returns -1 instead of a time.
  EXPECT_EQ(frameclock_elapsed_ms(1), -1.0);
}

// A time more than 100 ms above the previous accepted one becomes that one plus 80, and the result
// is then capped at 250. So 16 then 300 gives 96, and 240 then 400 gives 320, capped to 250. A
// first measurement has nothing to be compared with and is only capped. A 0 returns the last
// clamped value but is itself accepted, so 200 after it counts as a spike over 0 and gives 80.
TEST_F(FrameTimeTest, Table) {
  const struct {
    const char* what;
    uint32_t start;
    std::vector<uint32_t> measured;
    std::vector<int> returned;
  } rows[] = {
      {"steady", 1000, {16, 16, 16}, {16, 16, 16}},
      {"spike rule", 1000, {16, 16, 300}, {16, 16, 96}},
      {"first measurement capped", 1000, {400}, {250}},
      {"a difference of exactly 100 is no spike", 1000, {100, 200}, {100, 200}},
      {"just over 100", 1000, {100, 201}, {100, 180}},
      {"spike over a steady base", 1000, {100, 109, 215}, {100, 109, 189}},
      {"spikes climb by 80", 1000, {16, 1000, 1000, 1000, 1000}, {16, 96, 176, 250, 250}},
      {"first 0 reuses the start value", 1000, {0}, {16}},
      {"0 then 200", 1000, {0, 200}, {16, 80}},
      {"0 after frames reuses the last", 1000, {16, 33, 0}, {16, 33, 33}},
      {"capped at 250 after smoothing", 1000, {240, 400}, {240, 250}},
  };
  for (const auto& r : rows) {
    // Restarted for each row, or the last time of one row would serve as the base for the next.
    start_clock(r.start);
    std::vector<int> got;
    for (uint32_t ms : r.measured) got.push_back(frame(ms));
    EXPECT_EQ(got, r.returned) << r.what;
    // The raw time skips smoothing and cap: a last measurement of 400 stays 400000 microseconds
    // although 250 is returned.
    EXPECT_EQ(main_raw_frame_us(), static_cast<float>(r.measured.back() * 1000.0)) << r.what;
  }
}

TEST_F(FrameTimeTest, TickGoingBackwards) {
  // Close to the top of the 32-bit range, so a small tick afterwards reads as a step backwards.
  start_clock(4294967290u);
  g_tick = 5;
  ++yframe_number;
  EXPECT_EQ(main_frame_time(), 16);  // accepted <= 0: the previous clamped value
  // When the tick is lower than before, the clock adds 1000 to the difference, which here still
  // leaves it far below zero.
  const double raw_ms = 5.0 + 1000.0 - 4294967290.0;
  EXPECT_EQ(main_raw_frame_us(), static_cast<float>(raw_ms * 1000.0));
  // The negative accepted time makes the next frame a first measurement.
  EXPECT_EQ(frame(16), 16);
  // The 16 just accepted is the base again: 300 is more than 100 above it, so 16 + 80 = 96.
  EXPECT_EQ(frame(300), 96);
}

TEST_F(FrameTimeTest, ClockReset) {
  main_set_tick_source(fake_tick);
  g_tick = 500;
  EXPECT_EQ(frameclock_elapsed_ms(1), -1.0);
  g_tick = 530;
  // Each call measures from the previous one, so the reference moves to 530 here and the next
  // difference is 20 + 1000 - 530 = 490. An unchanged tick gives 0, without the 1000.
  EXPECT_EQ(frameclock_elapsed_ms(0), 30.0);
  g_tick = 20;
  EXPECT_EQ(frameclock_elapsed_ms(0), 20.0 + 1000.0 - 530.0);
  g_tick = 20;
  EXPECT_EQ(frameclock_elapsed_ms(0), 0.0);
}

TEST_F(FrameTimeTest, SlowLineUnderVerbose) {
  ytest::LogCapture log;
  start_clock(0);
  EXPECT_EQ(frame(400), 250);
  EXPECT_EQ(messages(log, "slow"), std::vector<std::string>({"..(slow:>=0.25sec).."}));
  EXPECT_EQ(log.lines()[0].level, YLOG_VERBOSE);
  EXPECT_EQ(log.lines()[0].module, "app");
  // A frame of 100 ms adds no slow line, so the count stays at one.
  frame(100);
  EXPECT_EQ(messages(log, "slow").size(), 1u);
}

// The line appears on the frame that finds at least 3000 ms already summed. Frames 2 to 189 are
// 188 x 16 = 3008 ms, so frame 190 reports 190 frames / 3.008 s = 63.16. The new sum begins with
// frame 190 itself, so frame 378 reports 188 / 3.008 = 62.50.
TEST_F(FrameTimeTest, FrameRateLine) {
  ytest::LogCapture log;
  start_clock(0);
  main_set_report_provider(provide_report);
  uint32_t first = 0, second = 0;
  // Enough frames to pass the second report at 378 but not to reach a third, 188 frames later.
  for (int i = 0; i < 400; ++i) {
    const size_t before = messages(log, "FPS").size();
    frame(16);
    const size_t after = messages(log, "FPS").size();
    if (after > before && !first)
      first = yframe_number;
    else if (after > before && !second)
      second = yframe_number;
  }
  EXPECT_EQ(first, 190u);
  EXPECT_EQ(second, 378u);
  const auto lines = messages(log, "FPS");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "63.16 FPS, LOD=220, FOV=33, MBIAS=0.0, PCACHE=2500(25%)");
  EXPECT_EQ(lines[1], "62.50 FPS, LOD=220, FOV=33, MBIAS=0.0, PCACHE=2500(25%)");
  for (const auto& l : log.lines()) {
    if (l.message.find("FPS") != std::string::npos) {
      EXPECT_EQ(l.level, YLOG_ALWAYS);
    }
  }
}

// The built-in application's report reads the patch cache: 141 and 173 vertices of the
// budget of 10000.
TEST_F(FrameTimeTest, FrameRateLineReportsThePatchCache) {
  ytest::LogCapture log;
  CachedPatch cached;
  cached.build(4, 6, 6, 6, 6);
  // Slot 4 holds 49 vertices and each of these four 23, which makes 141.
  for (int q = 0; q < 4; ++q) cached.build(q, 3, 3, 4, 4);
  ASSERT_EQ(patch_cache_usage(), 141);
  start_clock(0);
  main_set_report_provider(logic_frame_report);
  // The tail of the newest line, or an empty string when none was logged, as back() must not be
  // called on an empty vector.
  auto pcache = [&] {
    const auto lines = messages(log, "FPS");
    return lines.empty() ? std::string() : lines.back().substr(lines.back().find("PCACHE"));
  };
  for (int i = 0; i < 190; ++i) frame(16);
  EXPECT_EQ(pcache(), "PCACHE=141(1%)");
  // Building slot 4 again replaces its 49 vertices with 81: 141 - 49 + 81 = 173. The percentage is
  // rounded, so 1.73 prints as 2.
  cached.build(4, 8, 8, 8, 8);
  for (int i = 0; i < 190; ++i) frame(16);
  EXPECT_EQ(pcache(), "PCACHE=173(2%)");
}

TEST_F(FrameTimeTest, SlowPrefixOnTheReportingFrameOnly) {
  ytest::LogCapture log;
  start_clock(0);
  main_set_report_provider(provide_report);
  // 15 frames of 200 ms reach 3000; the 16th (frame 17) reports and is capped.
  for (int i = 0; i < 15; ++i) frame(200);
  EXPECT_TRUE(messages(log, "FPS").empty());
  // Exactly 100 above the previous 200 is no spike, so 300 goes to the cap and not to 280.
  EXPECT_EQ(frame(300), 250);
  for (int i = 0; i < 16; ++i) frame(200);
  const auto lines = messages(log, "FPS");
  ASSERT_EQ(lines.size(), 2u);
  // 17 frames over the 3.000 s summed before this frame give 5.67; the prefix is there because
  // this frame itself reached the cap.
  EXPECT_EQ(lines[0], "slow <5.67 FPS, LOD=220, FOV=33, MBIAS=0.0, PCACHE=2500(25%)");
  // Frame 32 reports the 15 frames since frame 17 (250 + 14 x 200 ms), not slow.
  EXPECT_EQ(lines[1], "4.92 FPS, LOD=220, FOV=33, MBIAS=0.0, PCACHE=2500(25%)");
}

TEST_F(FrameTimeTest, WithoutProviderTheSumStillRestarts) {
  ytest::LogCapture log;
  start_clock(0);
  for (int i = 0; i < 189; ++i) frame(16);  // frame 190 reported silently
  EXPECT_EQ(yframe_number, 190u);
  EXPECT_TRUE(messages(log, "FPS").empty());
  main_set_report_provider(provide_report);
  while (yframe_number < 378) frame(16);
  const auto lines = messages(log, "FPS");
  ASSERT_EQ(lines.size(), 1u);
  // 188 frames over 3.008 s. Had the silent report at frame 190 not restarted the sum, the
  // provider would have been asked on the very next frame.
  EXPECT_EQ(lines[0], "62.50 FPS, LOD=220, FOV=33, MBIAS=0.0, PCACHE=2500(25%)");
}

TEST_F(FrameTimeTest, ZeroFramesSkipTheSum) {
  ytest::LogCapture log;
  start_clock(0);
  main_set_report_provider(provide_report);
  for (int i = 0; i < 188; ++i) frame(16);  // sum 3008 before frame 190
  frame(0);                                 // frame 190: reuses 16, no report, sum unchanged
  EXPECT_TRUE(messages(log, "FPS").empty());
  frame(16);  // frame 191 reports
  const auto lines = messages(log, "FPS");
  ASSERT_EQ(lines.size(), 1u);
  // The frame number went up during the zero frame but the sum did not: 191 / 3.008 = 63.50.
  EXPECT_EQ(lines[0], "63.50 FPS, LOD=220, FOV=33, MBIAS=0.0, PCACHE=2500(25%)");
}

// ---- The loop and the pump ----

std::vector<std::string> g_events;

// Turns each event into a short text, so a whole run can be compared as one list. Frame ends show
// their two times in microseconds and keys their code. Any other payload is reduced to a question
// mark, which says only that one was there.
void record(const char* name4, void* payload, void*) {
  const std::string name(name4, 4);
  std::ostringstream s;
  s << name;
  if (name == "FrEn") {
    const float* f = static_cast<float*>(payload);
    s << "{" << f[0] << ", " << f[1] << "}";
  } else if (name == "KeyD" || name == "KeyU") {
    s << " " << *static_cast<int32_t*>(payload);
  } else if (payload && name != "_TDe") {
    s << " ?";
  }
  g_events.push_back(s.str());
}

int g_hook_calls = 0;
std::vector<double> g_hook_args;
// Counted from 0. With -1 the hook lets the loop go on at every call.
int g_hook_zero_at = -1;  // the call that returns 0
int g_quit_on_fren = -1;  // request_quit from the FrEn of this frame

int test_hook(double raw_us, double clamped_us) {
  g_hook_args.push_back(raw_us);
  g_hook_args.push_back(clamped_us);
  g_events.push_back("hook");
  // The comparison uses the count before the increment, so it is the index of the current call.
  return g_hook_calls++ == g_hook_zero_at ? 0 : 1;
}

void quit_on_fren(const char* name4, void*, void*) {
  if (std::string(name4, 4) == "FrEn" && static_cast<int>(yframe_number) == g_quit_on_fren)
    request_quit();
}

uint32_t g_step_tick = 0;
// Each reading moves time on by 16 ms, which gives frames of 16000 microseconds. The value is not
// reset between tests, since only differences count.
uint32_t step_tick() { return g_step_tick += 16; }

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before SDL_Init, which picks the driver; the dummy one needs no display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ycore_init(0, nullptr);
    input_init();
    main_state_reset();
    // The loop's own events go to the application trigger, while keys and pointer events come from
    // the input trigger. One listener hears both, so g_events holds them in their true order.
    main_set_loop_trigger(ycore_app_trigger());
    main_set_tick_source(step_tick);
    main_set_frame_hook(test_hook);
    yframe_number = 1;
    // Comes after the tick source and frame number are set, since it takes the starting time from
    // that source.
    main_frame_clock_start();
    listener_init(&listener_);
    listener_set_callback(&listener_, record);
    for (const char* e : {"FrSt", "FrEn", "Quit"})
      trigger_add_listener(ycore_app_trigger(), e, &listener_);
    for (const char* e : {"KeyD", "KeyU", "PAbs", "PRel", "PBDn"})
      trigger_add_listener(input_trigger(), e, &listener_);
    g_events.clear();
    g_hook_args.clear();
    g_hook_calls = 0;
    g_hook_zero_at = -1;
    g_quit_on_fren = -1;
  }
  void TearDown() override {
    listener_destroy(&listener_);
    input_reset();
    main_state_reset();
    SDL_Quit();
  }
  static void push_key(bool down, int sym) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = static_cast<SDLKey>(sym);
    // SDL_PushEvent returns 0 on success and -1 when the queue is full.
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  static void push_type(int type) {
    SDL_Event e{};
    e.type = static_cast<Uint8>(type);
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  YListener listener_;
};

// Both events are drained by the pump of frame 2. A quit does not cut the frame short: the hook
// and the frame end still follow, then "Quit".
TEST_F(LoopTest, InsertThenQuitRunsOneFrame) {
  ytest::LogCapture log;
  push_key(true, SDLK_INSERT);
  push_type(SDL_QUIT);
  main_loop();
  const std::vector<std::string> want = {"FrSt", "KeyD 277", "hook", "FrEn{16000, 16000}",
                                         "Quit"};
  EXPECT_EQ(g_events, want);
  EXPECT_EQ(yframe_number, 2u);
  EXPECT_EQ(log.count("Got quit; shutting down app..."), 1);
  EXPECT_EQ(main_quit_flag(), 1);
  // The first hook call gets the start values.
  ASSERT_EQ(g_hook_args.size(), 2u);
  // The hook runs before the frame's own time is measured, so it gets the start values while the
  // frame end already shows 16000.
  EXPECT_EQ(g_hook_args[0], 16666.66796875);
  EXPECT_EQ(g_hook_args[1], 16666.66796875);
}

// Log lines of the cache clears, in line with the loop's events.
int record_clears(const YLogRecord* rec) {
  const std::string m = rec->message ? rec->message : "";
  if (m.rfind("Forcing ", 0) == 0)
    g_events.push_back(std::string(ylog_level_name(rec->message_class)) + ":" +
                       rec->module_name + ":" + m);
  return 0;
}

TEST_F(LoopTest, DeleteAndInsertClearTheCachesInOrderBeforeTheKey) {
  const std::vector<std::string> clears = {
      "VERBOSE:app:Forcing yscript garbage collection...",
      "VERBOSE:app:Forcing patch cache clear...",
      "VERBOSE:app:Forcing texture cache clear...",
      "VERBOSE:app:Forcing audio cache clear..."};
  CachedPatch cached;
  const struct {
    bool down;
    int sym;
    bool clears;
  } rows[] = {{true, SDLK_DELETE, true},
              {true, SDLK_INSERT, true},
              {false, SDLK_DELETE, false},
              {false, SDLK_INSERT, false},
              {true, SDLK_BACKSPACE, false},
              {true, SDLK_HOME, false}};
  for (const auto& row : rows) {
    ytest::LogCapture log;
    ylog_add_sink(record_clears);
    g_events.clear();
    // Nine vertices before every key, so a usage of 0 afterwards can only come from a clear in
    // this round.
    cached.build(4, 2, 2, 2, 2);
    push_key(row.down, row.sym);
    main_pump_events();
    EXPECT_EQ(patch_cache_usage(), row.clears ? 0 : 9) << row.sym;
    // Only a key going down clears, and only Delete or Insert; the key event itself is delivered
    // in every row, after the clears.
    std::vector<std::string> want = row.clears ? clears : std::vector<std::string>{};
    want.push_back((row.down ? "KeyD " : "KeyU ") + std::to_string(row.sym));
    EXPECT_EQ(g_events, want) << row.sym << (row.down ? " down" : " up");
  }
}

// Turns the delivery of a key into a log line, so that it falls into the same sequence as the
// clear messages.
void log_key_delivery(const char* name4, void*, void*) {
  if (std::string(name4, 4) == "KeyD") YLOG("test", YLOG_ALWAYS, "main_test", "KeyD delivered");
}

TEST_F(LoopTest, InsertClearsTheAudioCachesLastBeforeTheKey) {
  ytest::LogCapture log;
  YListener marker;
  listener_init(&marker);
  listener_set_callback(&marker, log_key_delivery);
  trigger_add_listener(input_trigger(), "KeyD", &marker);
  push_key(true, SDLK_INSERT);
  push_type(SDL_QUIT);
  main_loop();
  // The marker is a local variable, so it has to leave the trigger before the test returns.
  listener_destroy(&marker);
  std::vector<std::string> seen;
  for (const auto& l : log.lines())
    if (l.message.find("Forcing") != std::string::npos || l.message == "KeyD delivered")
      seen.push_back(l.level_name + ":" + l.message);
  EXPECT_EQ(seen, std::vector<std::string>({"VERBOSE:Forcing yscript garbage collection...",
                                            "VERBOSE:Forcing patch cache clear...",
                                            "VERBOSE:Forcing texture cache clear...",
                                            "VERBOSE:Forcing audio cache clear...",
                                            "ALWAYS:KeyD delivered"}));
}

TEST_F(LoopTest, RequestQuitRunsOneMoreFrame) {
  YListener quitter;
  listener_init(&quitter);
  listener_set_callback(&quitter, quit_on_fren);
  trigger_add_listener(ycore_app_trigger(), "FrEn", &quitter);
  // Frame ends come after the pump, so a request made in frame 3 is not seen before frame 4, which
  // then runs to its end.
  g_quit_on_fren = 3;
  main_loop();
  listener_destroy(&quitter);
  const std::vector<std::string> want = {
      "FrSt", "hook", "FrEn{16000, 16000}",  // frame 2
      "FrSt", "hook", "FrEn{16000, 16000}",  // frame 3 asks to quit
      "FrSt", "hook", "FrEn{16000, 16000}",  // frame 4 sees it
      "Quit"};
  EXPECT_EQ(g_events, want);
  EXPECT_EQ(yframe_number, 4u);
  // From the second frame on the hook gets the previous frame's times.
  ASSERT_EQ(g_hook_args.size(), 6u);
  EXPECT_EQ(g_hook_args[2], 16000.0);
  EXPECT_EQ(g_hook_args[3], 16000.0);
}

TEST_F(LoopTest, HookReturningZeroEndsAfterThatFrame) {
  // The second hook call belongs to frame 3. No quit event is queued, so the zero result alone
  // ends the loop.
  g_hook_zero_at = 1;
  main_loop();
  const std::vector<std::string> want = {"FrSt", "hook", "FrEn{16000, 16000}",
                                         "FrSt", "hook", "FrEn{16000, 16000}", "Quit"};
  EXPECT_EQ(g_events, want);
  EXPECT_EQ(main_quit_flag(), 0);  // the hook ends the loop without the quit flag
}

TEST_F(LoopTest, NoLoopSourceNoLoopEvents) {
  main_set_loop_trigger(nullptr);
  push_key(true, 'x');
  push_type(SDL_QUIT);
  main_loop();
  // Without a loop trigger the frame and quit events are not sent, but keys still arrive through
  // the input trigger and the hook still runs. The code of 'x' is 120.
  EXPECT_EQ(g_events, std::vector<std::string>({"KeyD 120", "hook"}));
}

TEST_F(LoopTest, PumpRoutesAndIgnores) {
  ytest::LogCapture log;
  push_type(SDL_JOYHATMOTION);
  push_type(SDL_JOYBALLMOTION);
  push_type(SDL_VIDEOEXPOSE);
  {
    SDL_Event e{};
    e.type = SDL_VIDEORESIZE;
    e.resize.w = 100;
    e.resize.h = 50;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  push_key(true, SDLK_DELETE);
  push_key(false, SDLK_DELETE);
  push_type(SDL_USEREVENT + 3);  // any user event calibrates
  {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 2;
    e.motion.y = 3;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
  }
  EXPECT_EQ(main_pump_events(), 0);
  // The joystick, expose, resize and user events leave no trace. One mouse motion gives two
  // events, an absolute and a relative one.
  EXPECT_EQ(g_events, std::vector<std::string>({"KeyD 127", "KeyU 127", "PAbs ?", "PRel ?"}));
  EXPECT_EQ(main_pump_events(), 0);  // nothing left
  EXPECT_EQ(g_events.size(), 4u);
  push_type(SDL_QUIT);
  EXPECT_EQ(main_pump_events(), 1);
  // The quit event is gone from the queue by now; the result comes from the flag that stays set,
  // and the message is not logged again.
  EXPECT_EQ(main_pump_events(), 1);  // never cleared
  EXPECT_EQ(log.count("Got quit; shutting down app..."), 1);
}

// A key listener that keeps the queue fed: events pushed during the pump are drained by the
// same pump.
int g_to_push = 0;
int g_delivered = 0;
// Each delivered key puts at most one new key in the queue, into the place just freed, so the push
// cannot be refused for lack of room.
void refill(const char* name4, void*, void*) {
  if (std::string(name4, 4) != "KeyD") return;
  ++g_delivered;
  if (g_to_push > 0) {
    --g_to_push;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_a;
    SDL_PushEvent(&e);
  }
}

TEST_F(LoopTest, TenThousandEventsInOneFrame) {
  YListener l;
  listener_init(&l);
  listener_set_callback(&l, refill);
  trigger_add_listener(input_trigger(), "KeyD", &l);
  // SDL 1.2's queue holds 127 events; pushing more is refused, never lost silently.
  int queued = 0;
  for (int i = 0; i < 10000; ++i) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_b;
    if (SDL_PushEvent(&e) == 0) ++queued;
  }
  // At least one key must be waiting, because the listener refills only when a key is delivered.
  EXPECT_GT(queued, 0);
  // The refused part is fed in by the listener. If 127 were queued, 9873 would follow, and
  // together they make 10000. A pump that handled only what was queued at its start would deliver
  // fewer.
  g_to_push = 10000 - queued;
  g_delivered = 0;
  g_events.clear();
  EXPECT_EQ(main_pump_events(), 0);
  EXPECT_EQ(g_delivered, 10000);
  EXPECT_EQ(g_to_push, 0);
  listener_destroy(&l);
}

}  // namespace
