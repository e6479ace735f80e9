// Audio: decoding a file into cached packets against a bare Tremor read loop; replaying cached
// packets against a map look-up; the per-frame voice work against the same OpenAL calls, sort
// and time steps done directly. Sounds come from the build's audio_fixtures folder.
#include <AL/al.h>
#include <physfs.h>
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_ratio.h"
#include "yal.h"

namespace {

// The names match the pairs below: a _base function does the bare work and its _yolt partner does
// it through the engine. Benchmarks here without a _base partner have no target.
YOLT_BENCH_TARGET("decode", 1.2);
YOLT_BENCH_TARGET("replay", 1.5);
YOLT_BENCH_TARGET("frame", 1.5);

// decode_base opens files under this folder with plain fopen; the engine finds the same files by
// bare name through the PhysFS mount.
const std::string kFixtures = std::string(YOLT_BINARY_DIR) + "/audio_fixtures";

// The archive file system with the fixtures at its root, and the audio system on the null
// driver; set up once per process.
// Twenty copies of stereo10.ogg ("copies/c0.ogg" ...) sit in a folder of their own.
std::string g_copies;

// Runs at exit. Audio shuts down while the file system is still up, and the folder of copies goes
// last, after PhysFS has dropped its mount.
void stop_all() {
  yolt_shutdown_audio();
  PHYSFS_deinit();
  if (!g_copies.empty()) std::filesystem::remove_all(g_copies);
}

// Initialised before main and after kFixtures and g_copies, which it reads and sets, so it must
// stay below them. Because stop_all is registered after g_copies is constructed, it also runs
// before that string is destroyed.
bool g_ready = [] {
  // OpenAL Soft reads this variable when it starts up, so it has to be set before yolt_init_audio.
  setenv("ALSOFT_DRIVERS", "null", 1);
  if (!PHYSFS_init(nullptr) || !PHYSFS_mount(kFixtures.c_str(), nullptr, 1)) return false;
  // mkdtemp overwrites the X characters in place, so the template must be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/yolt_audio_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_copies = tmpl;
  std::error_code ec;
  for (int i = 0; i < 20; ++i)
    std::filesystem::copy_file(kFixtures + "/stereo10.ogg",
                               g_copies + "/c" + std::to_string(i) + ".ogg", ec);
  // Mounted under "copies", the file c3.ogg is opened as "copies/c3.ogg", the form copy_path
  // builds.
  if (ec || !PHYSFS_mount(g_copies.c_str(), "copies", 1)) return false;
  const bool ok = yolt_init_audio(3145728) == 1;
  atexit(stop_all);
  return ok;
}();

std::string copy_path(int i) { return "copies/c" + std::to_string(i) + ".ogg"; }

// After a false answer the caller must return at once: SkipWithError marks the run as failed but
// does not leave the function.
bool ready(benchmark::State& state) {
  if (!g_ready) state.SkipWithError("no fixtures or no audio device");
  return g_ready;
}

// A minimal active record for yal_packet_get, with no sound object or voice behind it. It owns one
// reference to a definition and gives it back when destroyed; a copy would release that reference
// twice, so containers hold it by pointer.
struct Def {
  explicit Def(const std::string& name) {
    r.source = hashcache_get(yal_cache(YAL_CACHE_DEFS), name.c_str());
  }
  ~Def() { yal_source_release(r.source); }
  YActiveSound r{};
};

// Every packet of a file in order; returns the frames decoded.
int64_t stream_packets(Def& d, const std::string& path) {
  int64_t frames = 0;
  // The next packet starts where the last one ended, so full packets lead from 0 to 2048 to 4096.
  // A null answer ends the walk, at the end of the file or on a failed load.
  for (int32_t first = 0;;) {
    const YSoundPacket* p = yal_packet_get(&d.r, yal_packet_name_frame(path, first));
    if (!p) break;
    frames += p->frames;
    first = p->first + p->frames;
  }
  return frames;
}

void decode_base(benchmark::State& state) {
  if (!ready(state)) return;
  // Room for 2048 frames of 16-bit stereo, 4 bytes a frame, the length of one engine packet.
  std::vector<char> buf(2048 * 4);
  int64_t frames = 0;
  for (auto _ : state) {
    FILE* f = fopen((kFixtures + "/long60.ogg").c_str(), "rb");
    OggVorbis_File vf;
    if (!f || ov_open(f, &vf, nullptr, 0) != 0) {
      state.SkipWithError("cannot open long60.ogg");
      return;
    }
    // Reset on each pass, so the counter shows the frames of one decode and can be compared with
    // the one from decode_yolt.
    frames = 0;
    for (;;) {
      int got = 0, bs = 0;
      // ov_read may return fewer bytes than asked for, so it is called until the block is full.
      // The last block can be short and still counts; a block with no bytes at all ends the file.
      while (got < 2048 * 4) {
        const long n = ov_read(&vf, buf.data() + got, 2048 * 4 - got, &bs);
        if (n <= 0) break;
        got += static_cast<int>(n);
      }
      if (got == 0) break;
      frames += got / 4;
    }
    // A successful ov_open hands the FILE over to the decoder, so ov_clear closes it too and no
    // fclose is needed.
    ov_clear(&vf);
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(decode_base)->Unit(benchmark::kMillisecond);

void decode_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  int64_t frames = 0;
  {
    yolt_flush_audio_caches();
    Def warm("long60.ogg");
    stream_packets(warm, "long60.ogg");  // the allocator's arenas grow once, untimed
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied before each pass, since otherwise the second pass would find its packets in the
    // cache and measure look-ups. The Def of the pass before is already gone here.
    yolt_flush_audio_caches();
    state.ResumeTiming();
    Def d("long60.ogg");
    frames = stream_packets(d, "long60.ogg");
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(decode_yolt)->Unit(benchmark::kMillisecond);

// No target: twenty paths streamed in turn against an open-file budget of 16, so every
// packet reopens its file and seeks.
void decode_thrash_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    yolt_flush_audio_caches();
    std::vector<std::unique_ptr<Def>> defs;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
      paths.push_back(copy_path(i));
      defs.push_back(std::make_unique<Def>(paths.back()));
    }
    // First frame wanted next from each path, or -1 once that path has answered null.
    std::vector<int32_t> next(20, 0);
    state.ResumeTiming();
    // One packet per path and round, so the same file is never asked for twice running while
    // others remain. A round that finds no path left leaves any false and ends the loop.
    for (bool any = true; any;) {
      any = false;
      for (int i = 0; i < 20; ++i) {
        if (next[i] < 0) continue;
        const YSoundPacket* p =
            yal_packet_get(&defs[i]->r, yal_packet_name_frame(paths[i], next[i]));
        next[i] = p ? p->first + p->frames : -1;
        any = true;
        ++packets;
      }
    }
  }
  state.SetItemsProcessed(packets);
}
BENCHMARK(decode_thrash_yolt)->Unit(benchmark::kMillisecond);

// The packet names of stereo10.ogg in order.
std::vector<int32_t> packet_firsts() {
  // 441000 frames in steps of 2048 give 216 starts, from 0 to 440320; the last packet holds the
  // remaining 680 frames.
  std::vector<int32_t> firsts;
  for (int32_t f = 0; f < 441000; f += 2048) firsts.push_back(f);
  return firsts;
}

void replay_base(benchmark::State& state) {
  const std::vector<int32_t> firsts = packet_firsts();
  std::unordered_map<std::string, const void*> map;
  char name[64];
  for (int32_t f : firsts) {
    snprintf(name, sizeof name, "stereo10.ogg#p%d", f);
    // The stored value is just a non-null pointer, since the look-up alone is being timed.
    map[name] = &map;
  }
  size_t k = 0;
  for (auto _ : state) {
    // The name is formatted again on each pass, as replay_yolt also builds its name inside the
    // timed loop.
    snprintf(name, sizeof name, "stereo10.ogg#p%d", firsts[k++ % firsts.size()]);
    benchmark::DoNotOptimize(map.find(name)->second);
  }
}
BENCHMARK(replay_base);

void replay_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  yolt_flush_audio_caches();
  Def d("stereo10.ogg");
  const std::vector<int32_t> firsts = packet_firsts();
  stream_packets(d, "stereo10.ogg");
  const int32_t loads = yal_packet_load_count();
  const std::string path = "stereo10.ogg";
  size_t k = 0;
  for (auto _ : state) {
    const YSoundPacket* p =
        yal_packet_get(&d.r, yal_packet_name_frame(path, firsts[k++ % firsts.size()]));
    benchmark::DoNotOptimize(p);
  }
  // A changed load count means that some packet was decoded again, so the time would not be that
  // of cache hits and the run is rejected.
  if (yal_packet_load_count() != loads) state.SkipWithError("the replay decoded");
}
BENCHMARK(replay_yolt);

// The per-frame work: 14 voiced sounds streaming from the cache and 500 voiceless ones.
struct Scene {
  std::vector<YSound*> sounds;
  // `own_files`: each voiced sound plays a copy of its own, so no packet is shared.
  explicit Scene(int voiced, int voiceless, bool own_files = false) {
    // The fixed seed repeats the same layout in each run; coordinates fall in -100..99.
    std::mt19937 rng(99);
    for (int i = 0; i < voiced + voiceless; ++i) {
      YSound* s = yolt_sound_new();
      // Just twenty copies exist, so with own_files set, voiced must not exceed 20.
      const std::string name = own_files && i < voiced ? copy_path(i) : "stereo10.ogg";
      yolt_sound_set_source_name(s, name.c_str());
      const bool v = i < voiced;
      yolt_sound_set_priority(s, v ? 1 : 0);
      yolt_sound_set_position(s, static_cast<float>(rng() % 200) - 100, 0,
                              static_cast<float>(rng() % 200) - 100);
      yolt_sound_play(s);
      sounds.push_back(s);
    }
  }
  ~Scene() {
    for (YSound*& s : sounds) yolt_sound_free(&s);
  }
  void frame(int n) {
    // The listener moves one unit a frame and wraps after 100, so distances, and with them the
    // ranking, keep changing.
    yolt_listener_set_position(static_cast<float>(n % 100), 0, 0);
    yolt_process_audio(1.0 / 60);
    // Sounds found in state 3 are started again, so a long run does not end up with a list of
    // finished sounds.
    for (YSound* s : sounds)
      if (yolt_sound_get_state(s) == 3) yolt_sound_play(s);
  }
};

// Call this once the Scene exists: its sounds then already refer to the definition, which keeps it
// in use after the local Def lets go.
void warm_stereo10() {
  Def d("stereo10.ogg");
  stream_packets(d, "stereo10.ogg");
}

void frame_base(benchmark::State& state) {
  if (!ready(state)) return;
  yolt_flush_audio_caches();
  Def d("stereo10.ogg");
  stream_packets(d, "stereo10.ogg");
  const YSoundPacket* p = yal_packet_get(&d.r, "stereo10.ogg#p0");
  // A copy of the first packet, two samples a frame, so the timed loop does not depend on the
  // cache entry.
  std::vector<int16_t> samples(p->samples, p->samples + p->frames * 2);
  ALuint src[14];
  alGenSources(14, src);
  for (ALuint s : src) {
    // Nine queued buffers for each source, as many as YAL_BUFFERS.
    for (int b = 0; b < 9; ++b) {
      ALuint buf;
      alGenBuffers(1, &buf);
      alBufferData(buf, AL_FORMAT_STEREO16, samples.data(), 8192, 44100);
      alSourceQueueBuffers(s, 1, &buf);
    }
    alSourcePlay(s);
  }
  struct Rec {
    float x, z, key;
    double time;
  };
  std::mt19937 rng(99);
  std::vector<Rec> recs(514);
  for (Rec& r : recs) r = {static_cast<float>(rng() % 200) - 100, static_cast<float>(rng() % 200) - 100, 0, 0};
  // The order carries over between frames, so each sort starts from the result of the one before.
  std::vector<Rec*> order;
  for (Rec& r : recs) order.push_back(&r);
  int n = 0;
  for (auto _ : state) {
    const float lx = static_cast<float>(n++ % 100);
    alListener3f(AL_POSITION, lx, 0, 0);
    for (ALuint s : src) {
      ALint queued = 0, processed = 0;
      alGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
      alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
      // Each played buffer is refilled and queued again, so the queue stays nine deep.
      for (ALint i = 0; i < processed; ++i) {
        ALuint buf;
        alSourceUnqueueBuffers(s, 1, &buf);
        alBufferData(buf, AL_FORMAT_STEREO16, samples.data(), 8192, 44100);
        alSourceQueueBuffers(s, 1, &buf);
      }
      benchmark::DoNotOptimize(queued);
    }
    // Squared distance to the listener plus a small constant: a record 3 away in x and 4 in z gets
    // 25.01.
    for (Rec& r : recs) r.key = ((r.x - lx) * (r.x - lx) + r.z * r.z + 0.01f) / 1.0f;
    std::sort(order.begin(), order.end(), [](const Rec* a, const Rec* b) { return a->key < b->key; });
    for (Rec& r : recs) r.time += 1.0 / 60;
    benchmark::DoNotOptimize(order.data());
  }
  for (ALuint s : src) {
    // Stopping a source marks its whole queue as processed, so all its buffers can be unqueued and
    // deleted; OpenAL refuses to delete a buffer that is still queued.
    alSourceStop(s);
    ALint processed = 0;
    alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
      ALuint buf;
      alSourceUnqueueBuffers(s, 1, &buf);
      alDeleteBuffers(1, &buf);
    }
  }
  alDeleteSources(14, src);
}
BENCHMARK(frame_base)->Unit(benchmark::kMicrosecond);

void frame_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  yolt_flush_audio_caches();
  Scene scene(14, 500);
  warm_stereo10();
  for (int i = 0; i < 3; ++i) scene.frame(i);  // the voices start and fill
  const int32_t loads = yal_packet_load_count();
  int n = 0;
  for (auto _ : state) scene.frame(n++);
  // Packets decoded during the timed frames; 0 means they all came from the cache.
  state.counters["decodes"] = yal_packet_load_count() - loads;
}
BENCHMARK(frame_yolt)->Unit(benchmark::kMicrosecond);

// No target: 64 playing sounds of which 14 hold the voices.
void frame64_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  yolt_flush_audio_caches();
  Scene scene(14, 50);
  warm_stereo10();
  for (int i = 0; i < 3; ++i) scene.frame(i);
  int n = 0;
  for (auto _ : state) scene.frame(n++);
}
BENCHMARK(frame64_yolt)->Unit(benchmark::kMicrosecond);

// No target: the first frame after 14 sounds start together from empty caches (9 packets
// decoded for each).
void first_frame_yolt(benchmark::State& state) {
  if (!ready(state)) return;
  int32_t decodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    yolt_flush_audio_caches();
    // Allocated on the heap so that it can be built and deleted while the timer is paused.
    Scene* scene = new Scene(14, 0, true);
    const int32_t loads = yal_packet_load_count();
    state.ResumeTiming();
    yolt_process_audio(1.0 / 60);
    state.PauseTiming();
    // Overwritten on each pass, so the counter reports a single first frame: 14 sounds with 9
    // packets each make 126.
    decodes = yal_packet_load_count() - loads;
    delete scene;
    state.ResumeTiming();
  }
  state.counters["decodes"] = decodes;
}
BENCHMARK(first_frame_yolt)->Unit(benchmark::kMillisecond);

}  // namespace
