// Audio start-up against devices that refuse or ration: no device at all (disabled audio),
// and OpenAL granting fewer sources than asked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio_testing.h"

namespace {

// Without a device the module still keeps sounds, names and reference counts, while calls that
// would change playback state are dropped silently.
TEST(NoDevice, AudioIsDisabledYetSoundsCanBeMadeNamedAndFreed) {
  // The driver name has to be in the environment before yolt_init_audio makes the first OpenAL
  // call, because OpenAL Soft picks its backends while starting up.
  setenv("ALSOFT_DRIVERS", "bogus", 1);
  ytest::SoundDir dir;
  ytest::LogCapture log;
  EXPECT_EQ(yolt_init_audio(3145728), 0);
  EXPECT_EQ(log.count("Audio driver initialization returned (FAIL)"), 1);
  EXPECT_EQ(log.count("Error returned from OpenAL Init1. :("), 1);
  EXPECT_EQ(yolt_audio_enabled(), 0);

  YSound* a = yolt_sound_new();
  YSound* b = yolt_sound_new();
  yolt_sound_set_source_name(a, "tone440.ogg");
  EXPECT_STREQ(a->source->name, "tone440.ogg");
  EXPECT_EQ(a->source->refcount, 1);
  yolt_sound_set_source_sound(b, a);
  // Both sounds share one cache entry, so the second binding raises the count from 1 to 2 instead
  // of loading another definition.
  EXPECT_EQ(a->source->refcount, 2);
  EXPECT_EQ(b->source, a->source);

  // Start-up logged its errors above; clearing here makes the later empty-log check cover just the
  // calls in between.
  log.clear();
  yolt_sound_play(a);
  yolt_sound_time_seek(a, 1);
  yolt_sound_pause(a);
  yolt_sound_set_gain(a, 0.5f);
  yolt_sound_set_down_pitch(a, 0.5f);
  yolt_sound_set_priority(a, 3);
  yolt_sound_set_position(a, 1, 2, 3);
  yolt_sound_set_attenuated(a, 0);
  yolt_sound_set_listener_relative(a, 1);
  yolt_listener_set_position(1, 2, 3);
  yolt_listener_set_orientation(1, 0, 0, 0, 1, 0);
  yolt_listener_set_gain(0.5f);
  yolt_listener_set_reference_distance(2);
  yolt_process_audio(0.1);
  yolt_flush_audio_caches();
  yolt_sound_stop(a);
  EXPECT_EQ(yolt_sound_get_state(a), 0);
  EXPECT_EQ(a->active, nullptr);
  // The setters were given 0.5, 3 and 0, yet the defaults 1.0, 0 and 1 remain: with audio disabled
  // a setter stores nothing to apply later.
  EXPECT_EQ(a->gain, 1.0f);
  EXPECT_EQ(a->priority, 0);
  EXPECT_EQ(a->attenuated, 1);
  float l[3];
  yolt_listener_get_position(l);
  EXPECT_EQ(l[0], 0.0f);
  int32_t count, holes, capacity;
  yolt_active_list(&count, &holes, &capacity);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(log.lines().empty());

  // b goes first because the shared entry's count is read through a, which must still exist.
  yolt_sound_free(&b);
  EXPECT_EQ(a->source->refcount, 1);
  yolt_sound_free(&a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(yolt_shutdown_audio(), 1);
}

class FewSources : public ::testing::Test {
 protected:
  // Writes the configuration before yolt_init_audio, since OpenAL Soft reads it at start-up. The
  // empty driver string leaves the choice of driver to the environment.
  void start(int sources) {
    ytest::use_openal_config(conf_, "", sources);
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(yolt_init_audio(3145728), 1);
  }
  // Runs before the fixture's members are destroyed, so sounds and audio are gone while the sound
  // folder is still mounted.
  void TearDown() override {
    for (YSound*& s : sounds_) yolt_sound_free(&s);
    yolt_shutdown_audio();
  }
  YSound* sound(const char* name) {
    YSound* s = yolt_sound_new();
    yolt_sound_set_source_name(s, name);
    sounds_.push_back(s);
    return s;
  }
  ytest::TempDir conf_;
  ytest::SoundDir dir_;
  std::vector<YSound*> sounds_;
};

TEST_F(FewSources, TenSourcesGiveTenVoicesAndTheEleventhSoundWaits) {
  // Must exist before start(), because the messages checked below are logged during
  // initialisation.
  ytest::LogCapture log;
  start(10);
  std::vector<std::string> got;
  for (const auto& l : log.lines())
    if (l.message.find("OUT_OF_MEMORY") != std::string::npos ||
        l.message.find("OpenAL voices") != std::string::npos)
      got.push_back(l.message);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("(manual onceonly) OpenAL Error at al_audio:", 0), 0u);
  EXPECT_NE(got[0].find("AL_OUT_OF_MEMORY: Unable to allocate memory"), std::string::npos);
  EXPECT_EQ(got[1], "Allocated 10 OpenAL voices.");
  for (int i = 0; i < 11; ++i) yolt_sound_play(sound("ten8k.ogg"));
  yolt_process_audio(0.01);
  int voiceless = 0;
  // Slot 0 means that the sound has an active record but no voice.
  for (YSound* s : sounds_) voiceless += s->active->voice.slot == 0;
  EXPECT_EQ(voiceless, 1);
}

TEST_F(FewSources, OneSourcePlaysASoundAgainInFullAfterItEnded) {
  ytest::LogCapture log;
  start(1);
  ASSERT_EQ(yal_voice_count(), 1);
  YSound* s = sound("tone440.ogg");
  auto stopped = [&] { return yolt_sound_get_state(s) == 3; };
  for (int round = 0; round < 2; ++round) {
    yolt_sound_play(s);
    // The null driver plays in real time: the reused source must play the whole second
    // again rather than drop every newly queued buffer.
    EXPECT_GE(ytest::pump_audio(10, stopped), 0.95) << round;
    // pump_audio also returns when its 10 second limit passes, so the state is checked to tell an
    // ended sound from a timeout.
    EXPECT_TRUE(stopped());
  }
  EXPECT_EQ(log.count("probably-buggy openal"), 0);
  EXPECT_EQ(yal_live_buffer_count(), 0);
}

}  // namespace
