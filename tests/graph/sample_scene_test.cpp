// The sample scene shipped in resource/model.pak loads through the program folder's search
// path, include, mesh and physics nodes all, with and without a world.
#include <gtest/gtest.h>
#include <physfs.h>

#include <cstdlib>
#include <string>

#include "graphfile_support.h"
#include "../physics/physicstest.h"
#include "readwrite_graph.h"
#include "ycore.h"
#include "ymain.h"
#include "ytest_support.h"

namespace {

// Runs the whole start-up by hand: program folder, file system, textures, materials, physics. It
// then loads the same scene twice, first with a world and then without, and takes everything down
// again in reverse, checking the live counts between the steps.
TEST(SampleScene, LoadsFromTheProgramFolder) {
  ytest::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  main_set_base_dir_override(YOLT_PROGRAM_DIR "/");
  ASSERT_NE(main_init_filesystem("/proc/self/exe"), 0);
  ASSERT_NE(PHYSFS_getRealDir("models/sample.grph"), nullptr) << "resource/model.pak is missing";
  // PHYSFS_getRealDir names the mount that supplies the file, so this tells the packed scene from
  // a loose copy elsewhere on the search path.
  EXPECT_NE(std::string(PHYSFS_getRealDir("models/sample.grph")).find("model.pak"), std::string::npos);
  texture_init(8000000);
  material_build(1, 1);
  ASSERT_EQ(physics_init(), 1);
  physicsworld* world = physicsworld_new(nullptr);
  yframe_number = 1;
  graphnode* root = nullptr;
  ytest::LogCapture log;
  ASSERT_EQ(readwrite_graph_load("models/sample.grph", &root, world), 0);
  EXPECT_EQ(odephys_simulation_body_count(world->simulation), 1);
  graphnodeUnref(root);
  // The unref alone is not relied on to remove the bodies; pending destruction is run before they
  // are counted.
  graphnodeDestroyPending();
  EXPECT_EQ(graphfiletest::live_bodies(), 0);
  ASSERT_EQ(readwrite_graph_load("models/sample.grph", &root, nullptr), 0);
  // This dumps the second load: without a world the 17 nodes still appear with their values.
  EXPECT_EQ(graphfiletest::dump(root),
            "22 models/sample.grph U 1 -\n"
            "  16 stand U 1 T(0,0,-5)\n"
            "    18 ~ U 1 R(0,0.5,0)\n"
            "      19 lamp_bounds U 1 B1 sphere\n"
            "        16 models/sample_lamp.grph U 1 T(0,1,0)\n"
            "          1 bulb U 1 L(1,0.9,0.8)(0,0,0) p3 r10.9087 s1\n"
            "  16 ~ U 1 T(2,1,0)\n"
            "    1 fill U 1 L(0.5,0.5,1)(0,0,0) p1.5 r7.68115 s1\n"
            "  17 crate U 1 P(0,0,0) g1/1\n"
            "    9 crate_mesh U 1 M12 k0 box(0,0,0)\n"
            "  17 floor U 1 P(0,0,0) g1/1\n"
            "  2 view U 1 -\n");
  EXPECT_TRUE(log.lines().empty());
  graphnodeUnref(root);
  graphnodeShutdown();
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), 0);
  EXPECT_EQ(graphfiletest::live_geoms(), 0);
  // Texture entries outlast the nodes that used them, until texture_shutdown.
  EXPECT_EQ(graphfiletest::texture_entries(), 2);
  physicstest::physicsworld_destroy(world);
  physics_shutdown();
  texture_shutdown();
  PHYSFS_deinit();
  main_set_base_dir_override(nullptr);
}

}  // namespace
