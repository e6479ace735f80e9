// The built-in application: the camera, the standard layers, "sector0" and the boot module.
#include "ylogic.h"

#include <cstdlib>
#include <cstring>

#include "../render/eye.h"
#include "graphnode.h"
#include "makegraph.h"
#include "patch.h"
#include "physicsworld.h"
#include "resnode.h"
#include "yeye.h"
#include "yflags.h"
#include "yhandles.h"
#include "ylayer.h"
#include "ylog.h"
#include "ymain.h"
#include "yscript.h"

// Builds the scene a run starts with and hands control to the boot script module. mainwork_init
// places the camera, sets up layers 0, 5 and 6, then calls logic_run_init, which publishes the
// graph of layer 0 as "sector0" before the module is included. The same camera serves the 3D
// layer, the post-processing layer and the per-frame report.
float patch_lod = 0;

namespace {

YEye g_app_eye;
// Heap copy owned here; null outside a run, when the name reads as "boot".
char* g_boot_name = nullptr;

// A new NOP root given to a 2D layer, which then holds its only reference.
void setup_2d_layer(int32_t index, int32_t flags) {
  graphnode* root = makegraphNopNode();
  physicsworld* world = physicsworld_new(root);
  layer_set_kind(index, LAYER_2D);
  layer2d_set_world(index, world);
  layer2d_set_graph(index, root);
  layer2d_set_flags(index, flags);
  graphnodeUnref(root);
}

}  // namespace

YEye* logic_app_eye() { return &g_app_eye; }

const char* logic_boot_module_name() { return g_boot_name ? g_boot_name : "boot"; }

int mainwork_init() {
  patch_lod = 220;

  eye_init(&g_app_eye);
  yhandle_register(&g_app_eye, YHANDLE_EYE);  // lives for the whole run
  // Radians: about 32.9 degrees.
  eye_set_fov(&g_app_eye, 0.57464963f);
  eye_set_pos(&g_app_eye, 4.157644f, 32.191128f, 20.616026f);
  eye_set_rot(&g_app_eye, 0.20158553f, -0.6856814f, 1.3060273f);

  graphnode* sector = makegraphNopNode();
  physicsworld* world = physicsworld_new(sector);
  layer_set_kind(0, LAYER_3D);
  layer3d_set_world(0, world);
  layer3d_set_eye(0, &g_app_eye);
  layer3d_set_graph(0, sector);
  layer3d_set_flags(0, LAYER3D_DEPTH_CLEAR | LAYER3D_SHADOWS);
  layer3d_set_clear_colour(0, 0.125f, 0.115f, 0.155f);
  layer_enable(0, 1);

  layer_set_kind(5, LAYER_POSTPROCESS);
  layerpp_set_flags(5, LAYERPP_GLOW | LAYERPP_EXPOSURE | LAYERPP_NOISE | LAYERPP_CURSOR);
  layer_enable(5, 1);
  layerpp_set_eye(5, &g_app_eye);

  // Drops the local reference once the layer has the graph; logic_run_init reaches it through
  // layer3d_graph(0).
  graphnodeUnref(sector);

  setup_2d_layer(6, LAYER2D_ORTHO);
  layer_enable(6, 1);

  YLOG("app", YLOG_VERBOSE, "logic_run", "About to set up game logic");
  return logic_run_init();
}

int mainwork_shutdown() { return logic_run_shutdown(); }

int logic_run_init() {
  // Lets a repeated init replace the name without leaking the old copy.
  free(g_boot_name);
  const char* flag = yengine_flags.bootscriptname;
  g_boot_name = ystrdup(flag ? flag : "boot");

  // A failed registration is only logged and the start goes on.
  if (!globalHandleAdd("sector0", layer3d_graph(0)))
    YLOG("app", YLOG_VERBOSE, "logic_run", "\aUH_OH.\n");

  // These layers are set up but, unlike 0, 5 and 6, not enabled here.
  for (int32_t index = 2; index <= 4; ++index)
    setup_2d_layer(index, LAYER2D_DEPTH_CLEAR | LAYER2D_ORTHO);

  yscript_include_module(logic_boot_module_name());
  YLOG("app", YLOG_ALWAYS, "logic_run", "Module '%s' started.", logic_boot_module_name());
  return 1;
}

int logic_run_frame() { return 1; }

int logic_run_shutdown() {
  // The name must still exist for this call, so it is freed afterwards.
  yscript_unref_module(logic_boot_module_name());
  free(g_boot_name);
  g_boot_name = nullptr;
  return 1;
}

void logic_frame_report(YFrameReport* out) {
  out->patch_lod = patch_lod;
  out->patch_cache_usage = patch_cache_usage();
  out->fov = g_app_eye.fov;
  out->lod_bias = g_app_eye.lod_bias;
}
