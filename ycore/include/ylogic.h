// The built-in application: the application eye, the standard layers with their roots, the
// global name "sector0" and the boot module. Log class "app".
#pragma once
#include <cstdint>

struct YEye;
struct YFrameReport;

// The patch detail factor: 0 until start-up sets it, read by the patch refresh.
extern float patch_lod;

// The application eye: static storage for the whole run (layers 0 and 5, the LOD bias of
// each frame, the frame-rate line).
YEye* logic_app_eye();
// "boot", or the `s` flag (bootscriptname) when it is set; valid after logic_run_init.
const char* logic_boot_module_name();

// Start-up: the eye and layers 0, 5 and 6, then logic_run_init. Always 1.
int mainwork_init();
// Shutdown: logic_run_shutdown.
int mainwork_shutdown();
// "sector0", layers 2, 3 and 4, then the boot module. Always 1.
int logic_run_init();
// Nothing to do per frame; 1 keeps the frame loop going.
int logic_run_frame();
// Releases the boot module. 1.
int logic_run_shutdown();

// The values of the host's frame-rate line that the application supplies: LOD, the eye's
// field of view and LOD bias (the patch-cache usage is left as it is).
void logic_frame_report(YFrameReport* out);
