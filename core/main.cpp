// The host program: brings the engine up in a fixed order, runs the frame loop with its clock
// and event pump, and shuts the engine down in a fixed order.
#include "ymain.h"

#include <SDL.h>
#include <physfs.h>

#include <cmath>
#include <cstdio>

#include "../render/gl_draw.h"
#include "ybindings.h"
#include "../render/gl_init.h"
#include "yaudio.h"
#include "ycore.h"
#include "yflags.h"
#include "yinput.h"
#include "ylog.h"
#include "graphnode.h"
#include "patch.h"
#include "physicsworld.h"
#include "resnode.h"
#include "ylog_sinks.h"
#include "ylayer.h"
#include "ylogic.h"
#include "ymainwork.h"
#include "ynet.h"
#include "yscript.h"
#include "ytexture.h"
#include "ytext.h"
#include "ytrigger.h"

namespace {

// Drives the whole run: main_run calls main_startup, then main_loop, then main_shutdown, and a
// non-zero start-up status skips the last two. Each turn of the loop fires a start event, drains
// SDL events, calls the frame hook, measures the time and fires an end event. The measured time is
// kept twice, raw and with spikes limited, and a frame hook receives the pair measured at the end
// of the turn before. Quitting goes through one flag that the event pump returns, or through a
// hook that returns zero.
constexpr float kStartFrameUs = 16666.668f;
constexpr int kStartFrameMs = 16;
// A frame is a spike only if it exceeds the previous accepted time both by this factor and by more
// than kSpikeMs. It is then accepted as the previous time plus kSpikeStepMs.
constexpr double kSpikeFactor = static_cast<double>(1.1f);
constexpr double kSpikeMs = 100.0;
constexpr double kSpikeStepMs = 80.0;
constexpr double kMaxFrameMs = 250.0;
constexpr double kReportEveryMs = 3000.0;

int host_argc = 0;
char** host_argv = nullptr;
// Open only between open_log_file and main_shutdown, which closes it.
PHYSFS_File* log_file = nullptr;

int quit_flag = 0;
YTrigger* loop_trigger = nullptr;

float raw_frame_us = 0.0f;
// Holds whole milliseconds times 1000 after the first measurement, since main_frame_time returns
// an int.
float clamped_frame_us = 0.0f;
int clamped_ms = 0;
double previous_accepted = -1.0;  // negative: no measurement yet
// Accepted milliseconds since the last frame-rate report, not wall time: limited spikes count with
// their limited length.
double report_sum = 0.0;
uint32_t report_frame = 0;
double clock_previous = 0.0;

YTickSource tick_source = nullptr;
YFrameHook frame_hook = nullptr;
YFrameReportProvider report_provider = nullptr;

void loop_fire(const char* name) {
  // Without a trigger, as after main_state_reset, loop events are dropped.
  if (loop_trigger) trigger_fire(loop_trigger, name, nullptr);
}

// A required part that did not start: its message, the "problem" line when asked for, and the
// exit status.
int startup_failed(int32_t level, const char* message, bool problem, int status) {
  YLOG("app", level, "main", "%s", message);
  if (problem) YLOG("app", YLOG_ERROR, "main", "There was a problem initializing the program.  Sorry.");
  return status;
}

// "log.txt" in the write directory, unbuffered; the file sink once it is open.
void open_log_file() {
  PHYSFS_File* f =
      yengine_flags.append_log ? PHYSFS_openAppend("log.txt") : PHYSFS_openWrite("log.txt");
  if (!f) {
    // Written straight to standard error because main_startup attaches its sinks only after this
    // function returns.
    fprintf(stderr, "failed to open file %s for logging. :(  Continuing...\n", "log.txt");
    return;
  }
  PHYSFS_setBuffer(f, 8192);
  // A size of 0 switches buffering off, so each line goes to the file as it is written and is not
  // held back if the program dies.
  PHYSFS_setBuffer(f, 0);
  main_write_line("-----------------------------------------------", f);
  main_write_line("Log started at (some time).", f);
  log_file = f;
  main_log_set_file(f);
  // Attached last, when the file is already known to the sink. A failed open returns earlier and
  // leaves no file sink.
  ylog_add_sink(main_log_file_sink);
}

void log_start_banner(int argc, char** argv) {
  YLOG("app", YLOG_ALWAYS, "main", "Engine: %s (%s) %s.%sr%s (%s @ %s)",
       ycore_text_or_null(ycore_info_string(11)), ycore_text_or_null(ycore_info_string(12)),
       ycore_text_or_null(ycore_info_string(13)), ycore_text_or_null(ycore_info_string(14)),
       ycore_text_or_null(ycore_info_string(15)), ycore_text_or_null(ycore_info_string(17)),
       ycore_text_or_null(ycore_info_string(16)));
  for (int i = 0; i < argc; ++i)
    YLOG("app", YLOG_VERBOSE, "main", "my own argv[%d] was '%s'", i,
         ycore_text_or_null(argv[i]));
  YLOG("app", YLOG_ALWAYS, "main", "Platform is (%s) / (%s) / (%s)",
       ycore_text_or_null(ycore_info_string(0)), ycore_text_or_null(ycore_info_string(1)),
       ycore_text_or_null(ycore_info_string(2)));
  YLOG("app", YLOG_ALWAYS, "main", "Locale is (%s) / (%s) / (%s) / %d",
       ycore_text_or_null(ycore_info_string(8)), ycore_text_or_null(ycore_info_string(9)),
       ycore_text_or_null(ycore_info_string(10)), ycore_info_int(24));
}

// Delete and Insert empty the engine's caches before the key is delivered. In this order:
// script garbage collection, patch cache, texture cache, audio caches -- each with its part.
void clear_caches() {
  YLOG("app", YLOG_VERBOSE, "main", "Forcing yscript garbage collection...");
  yscript_collect_garbage();
  YLOG("app", YLOG_VERBOSE, "main", "Forcing patch cache clear...");
  // Asking for as much as is now in use empties the cache.
  patch_cache_evict(patch_cache_usage());
  YLOG("app", YLOG_VERBOSE, "main", "Forcing texture cache clear...");
  texture_flush_cache();
  YLOG("app", YLOG_VERBOSE, "main", "Forcing audio cache clear...");
  yolt_flush_audio_caches();
}

// No log sink exists yet, so an unusable write folder is told on standard error alone
// (unless the quiet flag is given); the flags are read early for that.
void report_write_dir_problem(int argc, char** argv) {
  const char* problem = main_write_dir_problem();
  // Null when the library itself failed to start, so that case prints nothing here.
  if (!problem) return;
  for (int i = 1; i < argc; ++i) ycore_flags_parse(argv[i]);
  if (!yengine_flags.quiet) fprintf(stderr, "pellicorn: cannot use the write folder %s\n", problem);
}

// Loads a start-up chunk under a temporary name, runs it and forgets it; its result is ignored.
void run_chunk(const char* name) {
  yscript_load(name, "_TMPCHUNKFUNC");
  yscript_run("_TMPCHUNKFUNC");
  yscript_clear("_TMPCHUNKFUNC");
}

void log_frame_rate(bool slow) {
  YFrameReport r{};
  report_provider(&r);
  // Unsigned subtraction keeps the count right if the frame number wraps. 180 frames over a
  // report_sum of 3000 ms print as 60.00 FPS.
  const double frames = static_cast<double>(static_cast<uint32_t>(yframe_number - report_frame));
  const double usage = r.patch_cache_usage;
  YLOG("app", YLOG_ALWAYS, "main", "%s%0.2f FPS, LOD=%0.0f, FOV=%0.0f, MBIAS=%0.1f, PCACHE=%d(%0.0f%%)",
       slow ? "slow <" : "", frames * 1000.0 / report_sum, static_cast<double>(r.patch_lod),
       static_cast<double>(r.fov) * 360.0 / (2.0 * M_PI), static_cast<double>(r.lod_bias),
       r.patch_cache_usage, usage * 0.0001 * 100.0);  // share of the budget of 10000
}

}  // namespace

int main_startup(int argc, char** argv) {
  host_argc = argc;
  host_argv = argv;
  ycore_flags_reset();

  // No sink until the flags are read: whatever the core and the archives log is dropped.
  ylog_init(nullptr);
  ylog_set_mask(YLOG_DEFAULT_MASK);
  ylog_set_fatal_mask(0);

  // Failures return at once, each with its own message; main_run then passes the status on without
  // calling main_shutdown.
  if (!ycore_init(argc, argv))
    return startup_failed(YLOG_ALWAYS, "Could not initialize yolt core!", true, -7);
  if (!main_init_filesystem(argc > 0 ? argv[0] : nullptr)) {
    report_write_dir_problem(argc, argv);
    return startup_failed(YLOG_ALWAYS, "Could not initialize PhysicsFS.", true, -2);
  }

  for (int i = 1; i < argc; ++i) ycore_flags_parse(argv[i]);  // bad flags are ignored
  // Adds the verbose bit and keeps the rest of the mask. It comes before the sinks are attached,
  // so the banner's verbose lines are already let through.
  if (yengine_flags.verbose) ylog_set_mask(ylog_get_mask() | YLOG_VERBOSE);
  if (yengine_flags.do_logging) open_log_file();
  ylog_add_sink(main_log_stderr_sink);
  // The broadcast sink is given its trigger before it is attached, so its first message already
  // has one.
  main_log_set_trigger(ycore_app_trigger());
  ylog_add_sink(main_log_broadcast_sink);
  log_start_banner(argc, argv);

  if (!yscript_init("script"))
    return startup_failed(YLOG_ALWAYS, "Could not initialize scripting.", true, -9);
  yscript_include_module("glbugs");
  // The module is included and released at once, before video starts; it is not kept for the run.
  yscript_unref_module("glbugs");
  if (!gl_init_video())
    return startup_failed(YLOG_ALWAYS, "Could not initialize graphics.", true, -3);
  // Sound is optional: a failure is logged and start-up continues.
  if (!yolt_init_audio(3145728))
    YLOG("app", YLOG_ALWAYS, "main", "Could not initialize audio subsystem.  So, no sound.");
  layers_init();
  if (!texture_init(8000000))
    return startup_failed(YLOG_ERROR, "Could not initialize texture subsystem. :(", false, -11);
  if (!input_init())
    return startup_failed(YLOG_ALWAYS, "Could not initialize mouse/pointer subsystem.", false, -6);
  globalHandleClear();
  // From here on loop events go to the application trigger, the same one the log broadcasts on.
  loop_trigger = ycore_app_trigger();
  draw_init();
  patch_cache_init(10000);  // counted in tessellated mesh vertices
  if (!physics_init())
    return startup_failed(YLOG_ERROR, "Could not initialize physics simulation.", false, -7);

  // main_loop adds one before anything else, so its first frame is number 2.
  yframe_number = 1;
  YLOG("app", YLOG_VERBOSE, "main", "*** ENGINE INIT FINISHED, APP INIT BEGINS ***");
  yengine_started = 1;
  // The clock starts before the network, text and application set-up, so the first measurement
  // includes them. If they and the first frame take 2000 ms, the raw time is 2000000 and the
  // clamped one 250000.
  main_frame_clock_start();

  // The network is optional: a failure only logs.
  YLOG("app", YLOG_ALWAYS, "main", "About to initialize ynet support...");
  if (ynet_init()) {
    YLOG("app", YLOG_ALWAYS, "main", "ynet support okay.");
  } else {
    YLOG("app", YLOG_ERROR, "main", "Could not initialize ynet network support!");
    YLOG("app", YLOG_ERROR, "main", "... attempting to continue anyway.");
  }
  // Runs whether or not ynet_init succeeded.
  ynet_events_init();

  YLOG("app", YLOG_VERBOSE, "main", "calling ytext_init()");
  if (!ytext_init())
    return startup_failed(YLOG_ERROR, "Could not initialize ytext text subsystem. :(", false, -14);

  run_chunk("ylua_postinit");
  // Sits between the two script chunks: the boot module is included after "ylua_postinit" has run
  // and before "ylua_protect" does.
  if (!mainwork_init())
    return startup_failed(YLOG_ERROR, "Could not initialize test-app. :(", false, -4);
  // Until this is set, main_frame_time skips the frame-rate line.
  main_set_report_provider(logic_frame_report);
  run_chunk("ylua_protect");
  return 0;
}

int main_shutdown() {
  YLOG("app", YLOG_VERBOSE, "main", "SHUTTING DOWN APP...");
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down app logic...");
  // Releases the boot module by name, so it has to come before the script driver is shut down.
  mainwork_shutdown();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down script driver...");
  yscript_shutdown();
  graph_bindings_release();
  yservices_release_script_objects();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down ytext system...");
  ytext_shutdown();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down ynet system...");
  ynet_events_shutdown();
  ynet_shutdown();
  YLOG("app", YLOG_VERBOSE, "main", "Destroying all layers...");
  // Layers hold references to their root nodes, so they let go before the node manager closes.
  layers_release();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down graphnode manager...");
  graphnodeShutdown();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down audio driver...");
  yolt_shutdown_audio();
  patch_cache_shutdown();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down physics driver...");
  physics_bindings_release();
  physics_shutdown();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down texture system...");
  texture_shutdown();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down SDL (+video)...");
  SDL_Quit();
  if (yengine_flags.do_logging) {
    YLOG("app", YLOG_VERBOSE, "main", "Shutting down custom log function...");
    // Null when logging was asked for but the file did not open. The file has to be closed here,
    // while PhysicsFS is still running.
    if (log_file) {
      PHYSFS_close(log_file);
      log_file = nullptr;
      main_log_set_file(nullptr);  // the file sink stays and writes nothing
    }
  }
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down PhysicsFS...");
  PHYSFS_deinit();
  YLOG("app", YLOG_VERBOSE, "main", "Shutting down yolt core...");
  ycore_shutdown();
  YLOG("app", YLOG_ALWAYS, "main", "Finished cleanly.");
  // Comes last so that the message above still reaches the sinks.
  ylog_shutdown();
  return 0;
}

int main_run(int argc, char** argv) {
  const int status = main_startup(argc, argv);
  if (status != 0) return status;
  main_loop();
  return main_shutdown();
}

void main_loop() {
  int quit = 0;
  for (;;) {
    ++yframe_number;
    loop_fire("FrSt");
    // A quit request does not cut the frame short: the hook still runs and "FrEn" still fires
    // before the loop ends.
    quit |= main_pump_events();
    // Looked up every turn, so a hook set during the run takes effect on the next frame; null
    // means mainwork_frame.
    const YFrameHook hook = frame_hook ? frame_hook : mainwork_frame;
    if (!hook(static_cast<double>(raw_frame_us), static_cast<double>(clamped_frame_us))) quit = 1;
    // This call also refreshes raw_frame_us, so "FrEn" carries both times of the frame just
    // finished. A result of 16 is stored as 16000.
    clamped_frame_us = static_cast<float>(main_frame_time() * 1000.0);
    const float times[2] = {raw_frame_us, clamped_frame_us};
    if (loop_trigger) trigger_fire_bare(loop_trigger, "FrEn", times);
    if (quit) break;
  }
  loop_fire("Quit");
}

int main_pump_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_KEYDOWN:
        // The caches are emptied first, so handlers of this key press see them already cleared.
        // The key is then delivered like any other.
        if (event.key.keysym.sym == SDLK_DELETE || event.key.keysym.sym == SDLK_INSERT)
          clear_caches();
        input_event(&event);
        break;
      case SDL_ACTIVEEVENT:
      case SDL_KEYUP:
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_JOYAXISMOTION:
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP:
        input_event(&event);
        break;
      case SDL_QUIT:
        YLOG("app", YLOG_VERBOSE, "main", "Got quit; shutting down app...");
        // The flag stays set until main_state_reset, and the remaining events in the queue are
        // still handled.
        quit_flag = 1;
        break;
      case SDL_VIDEORESIZE:
        gl_resize_hook(&event.resize);
        break;
      default:
        if (event.type >= SDL_USEREVENT && event.type < SDL_NUMEVENTS) input_event(&event);
        break;  // joystick ball and hat, window manager, expose, reserved
    }
  }
  return quit_flag;
}

double frameclock_elapsed_ms(int reset) {
  const double now = static_cast<double>(tick_source ? tick_source() : SDL_GetTicks());
  // A reset only records the starting point; -1 marks that there is no interval to report.
  if (reset) {
    clock_previous = now;
    return -1.0;
  }
  // A reading lower than the last is treated as one turn of a counter of 1000: 980 followed by 20
  // gives 40.
  const double elapsed = clock_previous > now ? now + 1000.0 - clock_previous : now - clock_previous;
  clock_previous = now;
  return elapsed;
}

void main_frame_clock_start() {
  raw_frame_us = kStartFrameUs;
  clamped_frame_us = kStartFrameUs;
  clamped_ms = kStartFrameMs;
  frameclock_elapsed_ms(1);
}

int main_frame_time() {
  const double ms = frameclock_elapsed_ms(0);
  raw_frame_us = static_cast<float>(ms * 1000.0);
  // The first measurement is compared with itself, so it can never count as a spike; only the
  // upper limit applies.
  if (previous_accepted < 0.0) previous_accepted = ms;
  double accepted = ms;
  // With 20 ms accepted before, 200 ms passes both tests and becomes 100, while 110 ms is only 90
  // longer and stays 110. The limited value is the next base, so a second 200 ms frame is accepted
  // in full.
  if (ms > previous_accepted * kSpikeFactor && ms - previous_accepted > kSpikeMs)
    accepted = previous_accepted + kSpikeStepMs;
  if (accepted > kMaxFrameMs) accepted = kMaxFrameMs;
  previous_accepted = accepted;
  // Two readings within the same tick give 0; the last clamped value is returned again and nothing
  // is added to the report. The raw time is 0 for that frame.
  if (accepted <= 0.0) return clamped_ms;

  const bool slow = accepted >= kMaxFrameMs;
  if (slow) YLOG("app", YLOG_VERBOSE, "main", "..(slow:>=%0.2fsec)..", 0.25);
  // Tested before this frame is added, so the sum covers earlier frames only. The window restarts
  // even when no provider is set.
  if (report_sum >= kReportEveryMs) {
    if (report_provider) log_frame_rate(slow);
    report_sum = 0.0;
    report_frame = yframe_number;
  }
  clamped_ms = static_cast<int>(accepted);
  report_sum += accepted;
  return clamped_ms;
}

// Seen when main_pump_events next returns; that frame is then completed.
void request_quit() { quit_flag = 1; }
int main_quit_flag() { return quit_flag; }

float main_raw_frame_us() { return raw_frame_us; }
float main_clamped_frame_us() { return clamped_frame_us; }

YTrigger* main_app_trigger() { return ycore_app_trigger(); }
YTrigger* main_input_trigger() { return input_trigger(); }
// Null silences the loop's own events without touching the application trigger.
void main_set_loop_trigger(YTrigger* t) { loop_trigger = t; }

void main_set_tick_source(YTickSource source) { tick_source = source; }
void main_set_frame_hook(YFrameHook hook) { frame_hook = hook; }
void main_set_report_provider(YFrameReportProvider provider) { report_provider = provider; }

void main_state_reset() {
  quit_flag = 0;
  // The trigger is only forgotten, not destroyed: main_startup borrows it from the core.
  loop_trigger = nullptr;
  raw_frame_us = clamped_frame_us = 0.0f;
  clamped_ms = 0;
  // Back to "no measurement yet", so the next time measured is again its own base.
  previous_accepted = -1.0;
  report_sum = 0.0;
  report_frame = 0;
  clock_previous = 0.0;
  tick_source = nullptr;
  frame_hook = nullptr;
  report_provider = nullptr;
}
