// What the speakers get: OpenAL Soft's wave driver writes the mix to a WAV that these tests
// measure (tone, spans, channel balance, silence). Each test runs its scenarios one after
// another into one file; times are compared as spans and offsets within that file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio_testing.h"
#include "wav_measure.h"

namespace {

using namespace ytest::wav;

class WaveOut : public ::testing::Test {
 protected:
  void start(int sources) {
    ytest::use_openal_config(conf_, "wave", sources, conf_.file("out.wav"));
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(yolt_init_audio(3145728), 1);
    t0_ = ytest::monotonic_seconds();
  }
  // Seconds since start-up: the WAV's clock, give or take the device's start.
  double now() const { return ytest::monotonic_seconds() - t0_; }
  Wav finish() {
    for (YSound*& s : sounds_) yolt_sound_free(&s);
    yolt_shutdown_audio();  // the WAV header gets its sizes when the device closes
    return read_wav(conf_.file("out.wav"));
  }
  YSound* sound(const char* name) {
    YSound* s = yolt_sound_new();
    yolt_sound_set_source_name(s, name);
    yolt_sound_set_listener_relative(s, 1);
    sounds_.push_back(s);
    return s;
  }
  // Plays until the sound stops (or `stop_after` seconds, then stops it), then leaves 0.4 s of
  // silence, so that each scenario gives the file one span of its own.
  void scenario(YSound* s, double stop_after = 1e9, const std::function<void()>& each = nullptr) {
    yolt_sound_play(s);
    const double t = ytest::monotonic_seconds();
    ytest::pump_audio(10, [&] {
      if (each) each();
      if (ytest::monotonic_seconds() - t >= stop_after) yolt_sound_stop(s);
      return yolt_sound_get_state(s) == 3;
    });
    ytest::pump_audio(0.4, [] { return false; });
  }

  ytest::TempDir conf_;
  ytest::SoundDir dir_;
  std::vector<YSound*> sounds_;
  double t0_ = 0;
};

TEST_F(WaveOut, ToneSpanPlacementOrientationPitchAndStop) {
  start(20);
  YSound* tone = sound("tone440.ogg");
  scenario(tone);  // centred
  yolt_sound_set_listener_relative(tone, 0);
  yolt_sound_set_position(tone, 5, 0, 0);
  scenario(tone);  // right, a fifth of the amplitude at distance 5
  yolt_sound_set_position(tone, -5, 0, 0);
  scenario(tone);  // left
  yolt_sound_set_position(tone, 5, 0, 0);
  yolt_sound_set_attenuated(tone, 0);
  scenario(tone);  // right, unattenuated
  yolt_sound_set_attenuated(tone, 1);
  yolt_listener_set_orientation(1, 0, 0, 0, 0, 0);  // falls back to facing +z
  scenario(tone);  // the same place is now on the left
  yolt_listener_set_orientation(0, 0, -1, 0, 1, 0);
  YSound* slow = sound("tone440.ogg");
  yolt_sound_set_down_pitch(slow, 0.5f);
  yolt_sound_set_gain(slow, 0.5f);
  scenario(slow);
  scenario(sound("tone440.ogg"), 0.5);

  const Wav w = finish();
  const std::vector<Span> spans = find_spans(w);
  ASSERT_EQ(spans.size(), 7u);
  const Span& s1 = spans[0];
  EXPECT_NEAR(s1.length(), 1.0, 0.05);
  EXPECT_NEAR(frequency(w, 0, s1.onset + 0.3), 440, 10);
  const double l1 = rms(w, 0, s1.onset + 0.2, s1.onset + 0.7);
  const double r1 = rms(w, 1, s1.onset + 0.2, s1.onset + 0.7);
  EXPECT_NEAR(l1 / r1, 1.0, 0.05);

  const int loud_channel[4] = {1, 0, 1, 0};
  double amplitude[4];
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Span& s = spans[1 + i];
    EXPECT_NEAR(s.length(), 1.0, 0.05);
    const double loud = rms(w, loud_channel[i], s.onset + 0.2, s.onset + 0.7);
    const double quiet = rms(w, 1 - loud_channel[i], s.onset + 0.2, s.onset + 0.7);
    EXPECT_LT(quiet, 0.01 * loud);
    amplitude[i] = loud;
  }
  EXPECT_NEAR(amplitude[2] / amplitude[0], 5.0, 0.5);

  const Span& s6 = spans[5];
  EXPECT_NEAR(frequency(w, 0, s6.onset + 0.5), 220, 6);
  EXPECT_LE(s6.length(), 2.0 + 0.05);
  EXPECT_GE(s6.length(), 2.0 - 0.093 - 0.05);
  EXPECT_NEAR(rms(w, 0, s6.onset + 0.3, s6.onset + 1.3) / l1, 0.5, 0.05);

  // Stopped after half a second of the clock: the 1-s tone is cut well short. How much of it
  // was heard depends on when the device thread ran, so only the cut is checked.
  const Span& s9 = spans[6];
  EXPECT_GT(s9.length(), 0.25);
  EXPECT_LT(s9.length(), 0.8);
  EXPECT_LT(peak(w, kBoth, s9.end + 0.01, w.seconds()), kLoud);
}

TEST_F(WaveOut, SeeksEndMarksAndFlushesWhilePlaying) {
  start(20);
  YSound* step = sound("step.ogg");
  yolt_sound_time_seek(step, 2.0);
  ytest::pump_audio(10, [&] { return yolt_sound_get_state(step) == 3; });
  ytest::pump_audio(0.4, [] { return false; });
  scenario(sound("step.ogg#s2e3"));
  double last_flush = 0;
  scenario(sound("tone440.ogg"), 1e9, [&] {
    if (now() - last_flush >= 0.1) {
      yolt_flush_audio_caches();
      last_flush = now();
    }
  });

  const Wav w = finish();
  const std::vector<Span> spans = find_spans(w);
  ASSERT_EQ(spans.size(), 3u);
  const Span& s4 = spans[0];
  EXPECT_NEAR(s4.length(), 2.0, 0.05);
  EXPECT_NEAR(frequency(w, 0, s4.onset + 0.02), 900, 20);
  EXPECT_NEAR(frequency(w, 0, s4.end - 0.1), 1200, 20);

  const Span& s5 = spans[1];
  EXPECT_NEAR(s5.length(), 1.0, 0.05);
  EXPECT_NEAR(frequency(w, 0, s5.onset + 0.5), 900, 20);
  EXPECT_NEAR(frequency(w, 0, s5.end - 0.06), 900, 20);  // never reaches the 1200 Hz second

  const Span& s8 = spans[2];
  EXPECT_NEAR(s8.length(), 1.0, 0.05);
  EXPECT_LE(s8.longest_gap, 0.02);
}

TEST_F(WaveOut, OneSourceServesTwoSoundsInTurnWithTheirChannels) {
  start(1);
  YSound* a = sound("tone440.ogg");
  YSound* b = sound("stereo.ogg");
  yolt_sound_play(a);
  const double t = ytest::monotonic_seconds();
  bool b_started = false;
  ytest::pump_audio(10, [&] {
    if (!b_started && ytest::monotonic_seconds() - t >= 1.5) {
      yolt_sound_play(b);
      b_started = true;
    }
    return b_started && yolt_sound_get_state(a) == 3 && yolt_sound_get_state(b) == 3;
  });
  ytest::pump_audio(0.3, [] { return false; });
  const Wav w = finish();
  const std::vector<Span> spans = find_spans(w);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_NEAR(spans[0].length(), 1.0, 0.05);
  EXPECT_NEAR(spans[1].length(), 1.0, 0.05);
  EXPECT_NEAR(spans[1].onset - spans[0].onset, 1.5, 0.05);
  EXPECT_NEAR(frequency(w, 0, spans[1].onset + 0.3), 500, 10);
  EXPECT_NEAR(frequency(w, 1, spans[1].onset + 0.3), 750, 10);
}

}  // namespace
