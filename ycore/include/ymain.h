// The host program: start-up in a fixed order, the frame loop with its clock and event pump,
// shutdown in a fixed order; and the archive file system's set-up with its search path.
#pragma once
#include <cstdint>

struct YTrigger;

// The whole run: start-up, frame loop, shutdown. The exit status: 0 after a clean shutdown,
// the failing step's negative status when a required part did not start (nothing is shut
// down then; the caller exits with it at once).
int main_run(int argc, char** argv);
// Start-up alone: 0, or the negative status of the step that failed.
int main_startup(int argc, char** argv);
// Shutdown alone (after main_loop); 0.
int main_shutdown();

// Runs frames until a quit; fires "Quit" after the last one.
void main_loop();
// Drains the window system's event queue; the quit flag.
int main_pump_events();
// Measures the frame just ended: the clamped frame time in whole milliseconds; stores the raw
// frame time.
int main_frame_time();
// With reset: restarts the clock, -1. Otherwise the milliseconds since the previous call
// (now + 1000 - previous when the tick went backwards).
double frameclock_elapsed_ms(int reset);
// Both frame times 16666.668 microseconds, clamped milliseconds 16, the clock restarted.
void main_frame_clock_start();

// The quit flag: set by the window system's quit request and by request_quit, never cleared.
void request_quit();
int main_quit_flag();

// The raw and clamped frame times of the last frame, in microseconds.
float main_raw_frame_us();
float main_clamped_frame_us();

// The sources scripts can listen on.
YTrigger* main_app_trigger();
YTrigger* main_input_trigger();
// The source "FrSt", "FrEn" and "Quit" are fired on (null: they are not fired).
void main_set_loop_trigger(YTrigger* t);

// The window system's tick in milliseconds; null restores SDL_GetTicks.
typedef uint32_t (*YTickSource)();
void main_set_tick_source(YTickSource source);
// The per-frame hook (raw, clamped microseconds); 0 ends the loop. Null restores
// mainwork_frame.
typedef int (*YFrameHook)(double raw_us, double clamped_us);
void main_set_frame_hook(YFrameHook hook);

// The values of the frame-rate line. Without a provider the line is not logged, while the sum
// still restarts every 3000 ms.
struct YFrameReport {
  float patch_lod;         // patch detail factor
  float fov;               // application eye's field of view, radians
  float lod_bias;          // application eye's LOD bias
  int32_t patch_cache_usage;
};
typedef void (*YFrameReportProvider)(YFrameReport* out);
void main_set_report_provider(YFrameReportProvider provider);

// Back to the values before start-up: frame times, smoothing and report state, quit flag,
// loop source, tick source, hook and provider (the frame number is left alone).
void main_state_reset();

// The archive file system: the library, the write directory $HOME/.pellicorn/games (created
// when missing), symbolic links allowed, and the search path. 1 on success, 0 on failure.
int main_init_filesystem(const char* program_path);
// Why the write directory could not be used ("<folder>: <error>"), or null when it could.
const char* main_write_dir_problem();
// Mounts the base directory joined with the path (a "/" after another dropped, ".." removing
// the component before it); entries longer than 999 characters are not mounted.
int main_add_search_path(const char* path, int append);
// The program's base directory (the library's, unless overridden).
const char* main_base_dir();
// Replaces the library's base directory (null: back to the library's). For tests.
void main_set_base_dir_override(const char* dir);
