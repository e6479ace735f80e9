// Sound definitions, decoded packets and the decoder over the archive file system, with no
// OpenAL: ranges, packet bounds and samples, chained files, bad files and handle leaks.
#include <gtest/gtest.h>
#include <physfs.h>
#include <tremor/ivorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_testing.h"

namespace {

// Creates the caches directly with a 3 MiB budget and never starts audio. DefRecord objects local
// to a test release their references before TearDown destroys the caches.
class SoundDefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    yal_caches_create(3145728);
  }
  void TearDown() override { yal_caches_destroy(); }

  const YSoundDef* def(ytest::DefRecord& d) { return yal_sounddef_fetch(d.r.source); }
  // Reads the cache's index directly rather than through hashcache_get, so the caller has no
  // reference to release afterwards.
  YHashCacheEntry* lookup(int cache, const std::string& name) {
    return static_cast<YHashCacheEntry*>(strmap_get(&yal_cache(cache)->index, name.c_str()));
  }

  ytest::SoundDir dir_;
};

// Frames first..first+frames of a file, decoded by Tremor alone from a plain FILE*.
std::vector<int16_t> bare_decode(const std::string& file, int64_t first, int32_t frames,
                                 int channels) {
  FILE* f = fopen(file.c_str(), "rb");
  OggVorbis_File vf;
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  if (!f || ov_open(f, &vf, nullptr, 0) != 0) {
    ADD_FAILURE() << "cannot open " << file;
    return {};
  }
  EXPECT_EQ(ov_pcm_seek(&vf, first), 0);
  size_t bytes = 0;
  const size_t want = out.size() * 2;
  int bs = 0;
  // ov_read may hand back less than was asked for, so the loop goes on until the buffer is full.
  // An early end or an error leaves bytes short, which the check after ov_clear reports.
  while (bytes < want) {
    const long got = ov_read(&vf, reinterpret_cast<char*>(out.data()) + bytes,
                             static_cast<int>(want - bytes), &bs);
    if (got <= 0) break;
    bytes += static_cast<size_t>(got);
  }
  // A successful ov_open took over the FILE*, so this closes it too; an fclose here would close it
  // twice.
  ov_clear(&vf);
  EXPECT_EQ(bytes, want);
  return out;
}

TEST_F(SoundDefTest, DefinitionNamesGiveRangesOrFail) {
  // 96 + 4 gives a path of exactly 100 characters, the longest a definition keeps. p120 adds 20
  // more, and only the 100-character file exists on disk.
  const std::string p100 = std::string(96, 'x') + ".ogg";
  const std::string p120 = p100 + std::string(20, 'y');
  dir_.write(p100, ytest::audio_bytes("ten8k.ogg"));
  std::string rnd(3000, '\0');
  // A fixed formula instead of a random generator keeps the bad file the same on each run.
  for (size_t i = 0; i < rnd.size(); ++i) rnd[i] = static_cast<char>((i * 7919 + 13) & 0xff);
  const std::string step = ytest::audio_bytes("step.ogg");
  dir_.write("random.ogg", rnd);
  dir_.write("empty.ogg", "");
  // Writing a file below it makes dir.ogg a directory, a name that exists but cannot be read as a
  // sound.
  dir_.write("dir.ogg/inside", "x");
  dir_.write("half.ogg", step.substr(0, step.size() / 2));

  struct Row {
    std::string name;
    int loads;  // 0 fails, 1 with a length, 2 without one
    double start, end;
  };
  // ten8k.ogg lasts 10 seconds. An end of 50 is clamped to 10 and a start of -1 to 0, but an empty
  // or reversed range such as s10 or s2e1 fails. Missing or undecodable files still give a
  // definition, with no length and the end 12345678. The p120 row expects 0 to 10: its path is cut
  // to the 100-character file and its s2 has no effect.
  const Row rows[] = {
      {"ten8k.ogg", 1, 0, 10},
      {"ten8k.ogg#s2e3", 1, 2, 3},
      {"ten8k.ogg#e50", 1, 0, 10},
      {"ten8k.ogg#s-1e3", 1, 0, 3},
      {"ten8k.ogg#s12", 0, 0, 0},
      {"ten8k.ogg#s10", 0, 0, 0},
      {"ten8k.ogg#s2e1", 0, 0, 0},
      {"ten8k.ogg#e0", 0, 0, 0},
      {"ten8k.ogg#e-1", 0, 0, 0},
      {"ten8k.ogg#s" + std::string(400, '9'), 0, 0, 0},
      {"ten8k.ogg#s2#e3", 1, 2, 3},
      {p100 + "#s2", 1, 2, 10},
      {p120 + "#s2", 1, 0, 10},
      {"chainA.ogg", 1, 0, 1.5},
      {"missing.ogg", 2, 0, 12345678.0},
      {"random.ogg", 2, 0, 12345678.0},
      {"empty.ogg", 2, 0, 12345678.0},
      {"dir.ogg", 2, 0, 12345678.0},
      {"half.ogg", 2, 0, 12345678.0},
      {"six.ogg", 2, 0, 12345678.0},
      {"", 2, 0, 12345678.0},
      {std::string(300, 'z'), 2, 0, 12345678.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.substr(0, 40));
    ytest::DefRecord d(row.name);
    const YSoundDef* sd = def(d);
    ASSERT_EQ(sd != nullptr, row.loads != 0);
    double s = -1, e = -1;
    // The range call answers 1 only for a definition with a known length, so both failed and
    // lengthless rows expect 0.
    EXPECT_EQ(yal_sounddef_get_range(&d.r, &s, &e), row.loads == 1 ? 1 : 0);
    if (!sd) continue;
    EXPECT_EQ(sd->no_length, row.loads == 2 ? 1 : 0);
    EXPECT_DOUBLE_EQ(sd->start, row.start);
    EXPECT_DOUBLE_EQ(sd->end, row.end);
    EXPECT_LE(sd->path.size(), 100u);
    if (row.loads == 2) {
      // A definition without a length exists but has no audio behind it, so even its first packet
      // is refused.
      EXPECT_EQ(yal_packet_get(&d.r, sd->path + "#p0"), nullptr);
    }
  }
}

TEST_F(SoundDefTest, PacketsEndOnMultiplesOf2048AndMatchABareDecode) {
  ytest::DefRecord d("ten8k.ogg");
  struct Row {
    const char* name;
    int32_t first, frames, cost;  // frames 0: the load fails
    bool compare;
  };
  // A packet runs from its first frame to the next multiple of 2048 or the end of the sound. From
  // 5000 that is 6144 - 5000 = 1144 frames; 2.5 seconds at 8000 Hz is frame 20000, leaving 480 up
  // to 20480; from 79872 only 128 remain before 80000. The cost is two bytes a sample plus 20, so
  // 1144 * 2 + 20 = 2308. A start at or past the end, or a negative one, fails.
  const Row rows[] = {
      {"ten8k.ogg#p5000", 5000, 1144, 2308, true},
      {"ten8k.ogg#p6144", 6144, 2048, 4116, false},
      {"ten8k.ogg#t2.500000", 20000, 480, 980, true},
      {"ten8k.ogg#p79872", 79872, 128, 276, false},
      {"ten8k.ogg#p80000", 0, 0, 0, false},
      {"ten8k.ogg#t10.000000", 0, 0, 0, false},
      {"ten8k.ogg#t100.000000", 0, 0, 0, false},
      {"ten8k.ogg#p-5", 0, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const YSoundPacket* p = yal_packet_get(&d.r, row.name);
    ASSERT_EQ(p != nullptr, row.frames != 0);
    if (!p) continue;
    EXPECT_EQ(p->first, row.first);
    EXPECT_EQ(p->frames, row.frames);
    EXPECT_EQ(p->channels, 1);
    EXPECT_EQ(p->rate, 8000);
    EXPECT_EQ(yal_packet_size(const_cast<YSoundPacket*>(p)), row.cost);
    if (row.compare) {
      const std::vector<int16_t> want =
          bare_decode(ytest::audio_fixture("ten8k.ogg"), p->first, p->frames, 1);
      ASSERT_EQ(want.size(), static_cast<size_t>(p->frames));
      EXPECT_EQ(memcmp(want.data(), p->samples, want.size() * 2), 0);
    }
  }
  // Every name the definition used stays referenced through its packet map.
  EXPECT_NE(lookup(YAL_CACHE_PACKETS, "ten8k.ogg#p80000"), nullptr);
}

// A packet never crosses into another link, as it carries a single channel count and rate. In
// chainA the first link ends at frame 22050, so the packet from 20480 stops there with 1570
// frames. The next one runs to 22528, a multiple of 2048 counted from the start of the file, which
// gives 478 stereo frames and a cost of 478 * 4 + 20 = 1932.
TEST_F(SoundDefTest, StereoAndChainedPacketsCarryTheirLinksFormat) {
  struct Row {
    const char* def;
    const char* name;
    int32_t frames, channels, rate, cost;
  };
  // chainB's rows run in this order: the second needs no seek, and begins the new link.
  const Row rows[] = {
      {"stereo.ogg", "stereo.ogg#p0", 2048, 2, 44100, 8212},
      {"chainA.ogg", "chainA.ogg#p20480", 1570, 1, 22050, 3160},
      {"chainA.ogg", "chainA.ogg#p22050", 478, 2, 44100, 1932},
      {"chainB.ogg", "chainB.ogg#p6144", 2048, 1, 22050, 4116},
      {"chainB.ogg", "chainB.ogg#p8192", 2048, 2, 44100, 8212},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ytest::DefRecord d(row.def);
    const YSoundPacket* p = yal_packet_get(&d.r, row.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->frames, row.frames);
    EXPECT_EQ(p->channels, row.channels);
    EXPECT_EQ(p->rate, row.rate);
    EXPECT_EQ(yal_packet_size(const_cast<YSoundPacket*>(p)), row.cost);
  }
  // The left channel of stereo.ogg is the 500 Hz one: more zero crossings on the right.
  ytest::DefRecord d("stereo.ogg");
  const YSoundPacket* p = yal_packet_get(&d.r, "stereo.ogg#p0");
  ASSERT_NE(p, nullptr);
  // Samples are interleaved, so channel c of frame i is at 2 * i + c.
  int crossings[2] = {0, 0};
  for (int32_t i = 1; i < p->frames; ++i)
    for (int c = 0; c < 2; ++c)
      if ((p->samples[2 * (i - 1) + c] < 0) != (p->samples[2 * i + c] < 0)) ++crossings[c];
  // A sine crosses zero twice a cycle, which gives about 46 crossings here and 69 on the right.
  // With a tolerance of 3 the two ranges cannot overlap, so swapped channels would fail.
  EXPECT_NEAR(crossings[0], 2 * 500 * 2048 / 44100, 3);
  EXPECT_NEAR(crossings[1], 2 * 750 * 2048 / 44100, 3);
}

// PhysicsFS refuses to unmount an archive while a file from it is open, so the result of
// PHYSFS_unmount shows whether a decoder still holds a handle.
TEST_F(SoundDefTest, BadFilesLeaveNoHandleOpenAndGoodOnesCloseOnFlush) {
  ytest::TempDir bad;
  std::string rnd(5000, '\0');
  for (size_t i = 0; i < rnd.size(); ++i) rnd[i] = static_cast<char>((i * 31 + 7) & 0xff);
  bad.write("random.ogg", rnd);
  bad.write("empty.ogg", "");
  bad.write("dir.ogg/inside", "x");
  bad.write("six.ogg", ytest::audio_bytes("six.ogg"));
  ASSERT_NE(PHYSFS_mount(bad.path().c_str(), "bad", 1), 0);
  for (const char* n : {"bad/random.ogg", "bad/empty.ogg", "bad/dir.ogg", "bad/six.ogg"}) {
    ytest::DefRecord d(n);
    // The definition itself loads for a bad file; the failure shows only when a packet is asked
    // for.
    EXPECT_NE(def(d), nullptr) << n;
    EXPECT_EQ(yal_packet_get(&d.r, std::string(n) + "#p0"), nullptr) << n;
  }
  EXPECT_NE(PHYSFS_unmount(bad.path().c_str()), 0) << "a bad file's handle stayed open";

  ytest::TempDir good;
  good.write("tone.ogg", ytest::audio_bytes("tone440.ogg"));
  ASSERT_NE(PHYSFS_mount(good.path().c_str(), "good", 1), 0);
  ytest::DefRecord d("good/tone.ogg");
  ASSERT_NE(yal_packet_get(&d.r, "good/tone.ogg#p0"), nullptr);
  EXPECT_EQ(PHYSFS_unmount(good.path().c_str()), 0) << "the cached decoder holds its file";
  // The flush closes the decoder even though d still holds its reference on the definition.
  yal_caches_flush();
  EXPECT_NE(PHYSFS_unmount(good.path().c_str()), 0);
}

TEST_F(SoundDefTest, SeventeenFilesEvictOneDecoderThatReopensUnchanged) {
  const std::string bytes = ytest::audio_bytes("tone440.ogg");
  std::vector<std::unique_ptr<ytest::DefRecord>> defs;
  for (int i = 0; i < 17; ++i) {
    const std::string name = "copy" + std::to_string(i) + ".ogg";
    dir_.write(name, bytes);
    defs.push_back(std::make_unique<ytest::DefRecord>(name));
  }
  // The counter is compared as a difference, so closes from before this point do not matter.
  const int32_t closes = yal_decoder_close_count();
  std::vector<int16_t> first_samples;
  for (int i = 0; i < 17; ++i) {
    const YSoundPacket* p = yal_packet_get(&defs[i]->r, "copy" + std::to_string(i) + ".ogg#p0");
    ASSERT_NE(p, nullptr);
    // Copied because the packet's memory belongs to the cache. The tone is mono, so the frame
    // count is also the sample count.
    if (i == 0) first_samples.assign(p->samples, p->samples + p->frames);
  }
  // Seventeen files with one close means that 16 decoders stay open at a time.
  EXPECT_EQ(yal_decoder_close_count() - closes, 1);
  int evicted = -1;
  // Finds the evicted file by its unloaded entry, so the test does not depend on which one the
  // cache chooses.
  for (int i = 0; i < 17; ++i)
    if (!lookup(YAL_CACHE_FILES, "copy" + std::to_string(i) + ".ogg")->loaded) evicted = i;
  ASSERT_GE(evicted, 0);
  // Its next packet reopens the file and decodes the same samples.
  const std::string name = "copy" + std::to_string(evicted) + ".ogg";
  // Frame 2048 of this file has not been requested before, so no cached packet can answer and the
  // decoder has to open again.
  const YSoundPacket* p = yal_packet_get(&defs[evicted]->r, name + "#p2048");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(lookup(YAL_CACHE_FILES, name)->loaded, nullptr);
  const YSoundPacket* again = yal_packet_get(&defs[0]->r, "copy0.ogg#p0");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(std::equal(first_samples.begin(), first_samples.end(), again->samples));
}

TEST_F(SoundDefTest, AHeldDefinitionReloadsAfterAFlushAndKeepsTheNewEntryBound) {
  ytest::DefRecord held("ten8k.ogg#s2e3");
  ASSERT_NE(def(held), nullptr);
  EXPECT_EQ(held.r.source->refcount, 1);
  yal_caches_flush();
  // The flush drops the loaded definition but not the entry, which the held reference keeps alive;
  // the next fetch loads it again.
  EXPECT_EQ(held.r.source->loaded, nullptr);
  ASSERT_NE(def(held), nullptr);
  EXPECT_DOUBLE_EQ(def(held)->start, 2.0);
  YHashCacheEntry* old = held.r.source;
  {
    ytest::DefRecord fresh("ten8k.ogg#s2e3");
    // The flush also unbound the name, so a new lookup makes a second entry beside the held one.
    EXPECT_NE(fresh.r.source, old);
    // Releasing the old entry must not remove the name from the index, as it now belongs to the
    // new entry.
    yal_source_release(old);
    // Cleared so that the destructor of held does not release the same entry a second time.
    held.r.source = nullptr;
    EXPECT_EQ(lookup(YAL_CACHE_DEFS, "ten8k.ogg#s2e3"), fresh.r.source);
    ASSERT_NE(def(fresh), nullptr);
  }
}

TEST_F(SoundDefTest, APacketBudgetBelowOnePacketStillAdmitsEachPacket) {
  // Replaces the 3 MiB budget from SetUp with 100 bytes, less than the smallest packet of this
  // sound, which costs 2204.
  yal_caches_create(100);
  ytest::DefRecord d("tone440.ogg");
  // The 44100 frames make 22 packets; the last starts at 43008 and has 1092 frames.
  for (int32_t first = 0; first < 44100; first += 2048) {
    const YSoundPacket* p = yal_packet_get(&d.r, yal_packet_name_frame("tone440.ogg", first));
    ASSERT_NE(p, nullptr) << first;
    EXPECT_EQ(p->first, first);
  }
  // Only the latest packet is held.
  EXPECT_EQ(cache_usage(&yal_cache(YAL_CACHE_PACKETS)->loaded), 44100 % 2048 * 2 + 20);
}

TEST(SoundNames, PathsAndPacketNames) {
  const char* opt = nullptr;
  EXPECT_EQ(yal_split_name("a/b.ogg#s2", &opt), "a/b.ogg");
  EXPECT_STREQ(opt, "s2");
  EXPECT_EQ(yal_split_name("a/b.ogg", &opt), "a/b.ogg");
  // opt still pointed at "s2" from the first call, so this shows that a name without options
  // resets it to null.
  EXPECT_EQ(opt, nullptr);
  // Only the first # splits the name; later ones stay in the options.
  EXPECT_EQ(yal_split_name("x#y#z", &opt), "x");
  EXPECT_STREQ(opt, "y#z");
  EXPECT_EQ(yal_packet_name_time("f.ogg", 2.5), "f.ogg#t2.500000");
  EXPECT_EQ(yal_packet_name_frame("f.ogg", 2147483647), "f.ogg#p2147483647");
  // 1e300 prints as 301 digits, then a point and six decimals, which are the 7. The whole length
  // shows that the name is not cut to a fixed buffer.
  EXPECT_EQ(yal_packet_name_time("f", 1e300).size(), std::string("f#t").size() + 301 + 7);
}

}  // namespace
