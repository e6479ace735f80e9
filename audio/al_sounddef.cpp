// Sound definitions, decoded packets and the Ogg Vorbis decoder over the archive file system.
#include <physfs.h>
#include <tremor/ivorbisfile.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "yal.h"
#include "yflags.h"

// Decoder state shared by the packets of one file, along with its read position. vf may go to
// ov_clear only while alive is 1, as yal_oggfile_open has already cleaned up the other cases.
struct YOggFile {
  OggVorbis_File vf;
  int alive;  // 0: the file was missing its decoder; it answers no length and no data
};

namespace {

YHashCache g_files, g_packets, g_defs;
bool g_caches_live = false;
int32_t g_packet_budget = 0;
int32_t g_closes = 0;
int32_t g_packet_loads = 0;

struct DefOptions {
  double start_time;
  double end_time;
};
const YFlagDef kDefFlags[] = {
    {'s', YFLAG_DOUBLE, offsetof(DefOptions, start_time), "start_time"},
    {'e', YFLAG_DOUBLE, offsetof(DefOptions, end_time), "end_time"},
    {0, YFLAG_END, 0, nullptr},
};

struct PacketOptions {
  int32_t pcm_pos;
  double time_pos;
};
const YFlagDef kPacketFlags[] = {
    {'p', YFLAG_INT, offsetof(PacketOptions, pcm_pos), "pcm_pos"},
    {'t', YFLAG_DOUBLE, offsetof(PacketOptions, time_pos), "time_pos"},
    {0, YFLAG_END, 0, nullptr},
};

// Follows the rules of fread: the result counts whole items, not bytes, so 10 bytes read with size
// 4 give 2. End of file and failure both give 0. The tests before the read keep size * count from
// wrapping or passing the signed range of PhysFS.
size_t ogg_read(void* p, size_t size, size_t count, void* src) {
  if (size == 0 || count > std::numeric_limits<size_t>::max() / size) return 0;
  const size_t want = size * count;
  if (want > static_cast<size_t>(std::numeric_limits<PHYSFS_sint64>::max())) return 0;
  const PHYSFS_sint64 got = PHYSFS_readBytes(static_cast<PHYSFS_File*>(src), p, want);
  if (got <= 0) return 0;
  return static_cast<size_t>(got) / size;
}

// Tremor takes any result but -1 as success, so every failure answers -1.
int ogg_seek(void* src, ogg_int64_t offset, int whence) {
  PHYSFS_File* f = static_cast<PHYSFS_File*>(src);
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = PHYSFS_tell(f);
  } else if (whence == SEEK_END) {
    base = PHYSFS_fileLength(f);
  } else if (whence != SEEK_SET) {
    return -1;
  }
  if (base < 0) return -1;
  // Only a positive offset can overflow, since base is not negative by now. With a length of 1000,
  // SEEK_END and -100 give 900, while -1100 gives a negative target and fails.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return -1;
  const int64_t target = base + offset;
  if (target < 0) return -1;
  return PHYSFS_seek(f, static_cast<PHYSFS_uint64>(target)) ? 0 : -1;
}

int ogg_close(void* src) {
  ++g_closes;
  PHYSFS_close(static_cast<PHYSFS_File*>(src));
  return 0;
}

long ogg_tell(void* src) { return static_cast<long>(PHYSFS_tell(static_cast<PHYSFS_File*>(src))); }

const ov_callbacks kCallbacks = {ogg_read, ogg_seek, ogg_close, ogg_tell};

// Every link must be mono or stereo at a usable rate.
bool links_usable(OggVorbis_File* vf) {
  const long links = ov_streams(vf);
  if (links < 1) return false;
  for (long i = 0; i < links; ++i) {
    vorbis_info* vi = ov_info(vf, static_cast<int>(i));
    if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate < 1 ||
        vi->rate > std::numeric_limits<int32_t>::max())
      return false;
  }
  return true;
}

// Null covers both a failed fetch and a file that opened without a usable decoder.
OggVorbis_File* decoder_of(YHashCacheEntry* e) {
  int mask = YHC_LOADED;
  YOggFile* f = static_cast<YOggFile*>(yal_cache_fetch(&g_files, e, &mask));
  return (f && f->alive) ? &f->vf : nullptr;
}

void packet_ref_release(void* entry) {
  hashcache_release(&g_packets, static_cast<YHashCacheEntry*>(entry));
}

// Seconds as whole milliseconds, when that is a finite value Tremor can take.
bool to_ms(double seconds, ogg_int64_t* ms) {
  const double v = seconds * 1000.0;
  if (!std::isfinite(v) || v < 0 || v >= 9.0e18) return false;
  *ms = static_cast<ogg_int64_t>(v);
  return true;
}

}  // namespace

// A second call drops the live caches first, which is how yal_caches_flush empties them while
// keeping the budget.
void yal_caches_create(int32_t packet_budget) {
  if (g_caches_live) yal_caches_destroy();
  g_packet_budget = packet_budget;
  hashcache_init(&g_files, 16, 1, nullptr, nullptr, yal_oggfile_free, nullptr, yal_oggfile_open);
  hashcache_init(&g_packets, packet_budget, 1, yal_packet_size, nullptr, yal_packet_free, nullptr,
                 yal_packet_load);
  hashcache_init(&g_defs, 128, 1, nullptr, nullptr, yal_sounddef_free, nullptr,
                 yal_sounddef_load);
  g_caches_live = true;
}

void yal_caches_destroy() {
  if (!g_caches_live) return;
  // Definitions go first, because freeing one releases entries in the packet and file caches,
  // which must still exist.
  hashcache_destroy(&g_defs);
  hashcache_destroy(&g_packets);
  hashcache_destroy(&g_files);
  g_caches_live = false;
}

bool yal_caches_made() { return g_caches_live; }

void yal_caches_flush() { yal_caches_create(g_packet_budget); }

YHashCache* yal_cache(int which) {
  switch (which) {
    case YAL_CACHE_FILES: return &g_files;
    case YAL_CACHE_PACKETS: return &g_packets;
    default: return &g_defs;
  }
}

// Splits at the first #: "a.ogg#p4096" returns "a.ogg" and sets options to "p4096". options points
// into name, so it lives no longer than name does, and it is null when no # was found. Paths are
// cut to YAL_MAX_PATH characters.
std::string yal_split_name(const char* name, const char** options) {
  *options = nullptr;
  size_t i = 0;
  while (i <= static_cast<size_t>(YAL_MAX_PATH) && name[i] && name[i] != '#') ++i;
  if (i <= static_cast<size_t>(YAL_MAX_PATH) && name[i] == '#') {
    *options = name + i + 1;
    return std::string(name, i);
  }
  return std::string(name, i < static_cast<size_t>(YAL_MAX_PATH) ? i : YAL_MAX_PATH);
}

// The name is both the cache key and the order to the loader: yal_packet_load parses the frame or
// time back out of it.
std::string yal_packet_name_frame(const std::string& path, int32_t frame) {
  char buf[24];
  snprintf(buf, sizeof buf, "#p%d", static_cast<int>(frame));
  return path + buf;
}

std::string yal_packet_name_time(const std::string& path, double t) {
  // Measures first, because %f writes out every digit before the point and a large value would not
  // fit a small fixed buffer. A time of 1.5 becomes "#t1.500000".
  const int n = snprintf(nullptr, 0, "#t%f", t);
  std::string name = path;
  if (n <= 0) return name;
  std::string tail(static_cast<size_t>(n) + 1, '\0');
  snprintf(&tail[0], tail.size(), "#t%f", t);
  tail.resize(static_cast<size_t>(n));
  return name + tail;
}

void yal_sound_init_source(YSound* s) { s->source = hashcache_get(&g_defs, "audio/core/bad.ogg"); }

void yal_source_release(YHashCacheEntry* e) {
  if (e) hashcache_release(&g_defs, e);
}

void yal_sound_release_source(YSound* s) {
  yal_source_release(s->source);
  s->source = nullptr;
}

YHashCacheEntry* yal_sound_ref_source(YSound* s) {
  if (s->source) hashcache_addref(&g_defs, s->source);
  return s->source;
}

void yal_sound_set_source_name(YHashCacheEntry** slot, const char* name) {
  yal_source_release(*slot);
  *slot = hashcache_get(&g_defs, name);
}

void* yal_cache_fetch(YHashCache* cache, YHashCacheEntry* entry, int* mask) {
  return hashcache_fetch(cache, entry, mask);
}

YSoundDef* yal_sounddef_fetch(YHashCacheEntry* entry) {
  if (!entry) return nullptr;
  int mask = YHC_LOADED;
  return static_cast<YSoundDef*>(yal_cache_fetch(&g_defs, entry, &mask));
}

// start and end are written only on success, so callers must set them beforehand or test the
// result.
int yal_sounddef_get_range(YActiveSound* r, double* start, double* end) {
  const YSoundDef* d = yal_sounddef_fetch(r->source);
  if (!d || d->no_length) return 0;
  *start = d->start;
  *end = d->end;
  return 1;
}

// The definition's map keeps one reference per packet name, so a repeated request finds its entry
// there without taking another. yal_sounddef_free gives these references back together.
const YSoundPacket* yal_packet_get(YActiveSound* r, const std::string& name) {
  YSoundDef* d = yal_sounddef_fetch(r->source);
  if (!d) return nullptr;
  YHashCacheEntry* e = static_cast<YHashCacheEntry*>(strmap_get(&d->packets, name.c_str()));
  if (!e) {
    e = hashcache_get(&g_packets, name.c_str());
    if (!e) return nullptr;
    strmap_set(&d->packets, e, name.c_str());
  }
  int mask = YHC_LOADED;
  return static_cast<const YSoundPacket*>(yal_cache_fetch(&g_packets, e, &mask));
}

int32_t yal_packet_size(void* packet) {
  const YSoundPacket* p = static_cast<const YSoundPacket*>(packet);
  return p->channels * p->frames * 2 + 20;
}

// There are three outcomes: null if the file can't be opened or memory runs out, a record with
// alive 0 if Tremor or links_usable rejects it, and a live decoder. Once ov_open_callbacks
// succeeds, vf owns the handle and ov_clear closes it through ogg_close.
void* yal_oggfile_open(const char* path) {
  PHYSFS_File* f = PHYSFS_openRead(path);
  if (!f) return nullptr;
  YOggFile* o = static_cast<YOggFile*>(calloc(1, sizeof(YOggFile)));
  if (!o) {
    PHYSFS_close(f);
    return nullptr;
  }
  PHYSFS_setBuffer(f, 8192);
  if (ov_open_callbacks(f, &o->vf, nullptr, 0, kCallbacks) != 0) {
    // Tremor does not close what it failed to open.
    PHYSFS_close(f);
    return o;
  }
  if (!links_usable(&o->vf)) {
    ov_clear(&o->vf);
    return o;
  }
  PHYSFS_setBuffer(f, 14000);
  o->alive = 1;
  return o;
}

void yal_oggfile_free(void* file) {
  YOggFile* o = static_cast<YOggFile*>(file);
  if (o->alive) ov_clear(&o->vf);
  free(o);
}

// A file with no known length still yields a definition, with no_length set and no end frame. A
// range that is empty or begins past the end of the file yields null.
void* yal_sounddef_load(const char* name) {
  const char* options = nullptr;
  YSoundDef* d = new YSoundDef();
  d->path = yal_split_name(name, &options);
  // NaN marks an end time that was not given, since a plain number could be a real option.
  DefOptions opt = {0.0, std::numeric_limits<double>::quiet_NaN()};
  if (options) flagparse_parse(options, kDefFlags, &opt);
  strmap_init(&d->packets);
  d->end_frame = -1;
  d->file = hashcache_get(&g_files, d->path.c_str());
  OggVorbis_File* vf = d->file ? decoder_of(d->file) : nullptr;

  double duration = -1;
  if (vf) {
    const ogg_int64_t ms = ov_time_total(vf, -1);
    if (ms != OV_EINVAL) duration = static_cast<double>(ms) * 0.001;
  }
  d->start = opt.start_time > 0 ? opt.start_time : 0;
  if (!(duration > 0)) {
    d->no_length = 1;
    d->end = YAL_NO_LENGTH_END;
    return d;
  }
  d->end = std::isnan(opt.end_time) ? duration : std::fmin(opt.end_time, duration);
  // This also turns down a NaN start, which compares false here although d->start became 0. In a
  // 60 s file, start 2 with end 5 passes and start 61 does not.
  if (!(opt.start_time < duration && d->start < d->end)) {
    yal_sounddef_free(d);
    return nullptr;
  }
  ogg_int64_t end_ms = 0;
  // Seeking and then asking for the position turns the end time into a frame: 5 s at 44100 Hz
  // gives 220500. An end at the file's own end stays -1, and playback runs until no data comes.
  // The seek moves the shared decoder, which yal_packet_load allows for by checking the position.
  if (d->end < duration && to_ms(d->end, &end_ms) && ov_time_seek(vf, end_ms) == 0)
    d->end_frame = ov_pcm_tell(vf);
  return d;
}

void yal_sounddef_free(void* def) {
  YSoundDef* d = static_cast<YSoundDef*>(def);
  strmap_free_values(&d->packets, packet_ref_release);
  if (d->file) hashcache_release(&g_files, d->file);
  delete d;
}

// Decodes up to wanted frames of a single format into a block the caller must free. A read error
// or the end of the data ends the packet early with what was decoded so far; with no whole frame
// the result is 0 and samples is null.
int32_t yal_decode_frames(OggVorbis_File* vf, int16_t** samples, int32_t* channels, int32_t* rate,
                          int32_t wanted) {
  *samples = nullptr;
  *channels = 0;
  *rate = 0;
  if (wanted <= 0 || !ov_info(vf, -1)) return 0;
  // Room for stereo; the first read is capped at a mono packet's size, since the link it
  // comes from (and so the format) is known only once it has returned data.
  const int32_t room = wanted * 4;
  char* buf = static_cast<char*>(malloc(static_cast<size_t>(room)));
  if (!buf) return 0;
  int32_t bytes = 0;
  int link = -1;
  for (;;) {
    // With wanted 1000 the first cap is 2000 bytes. If that read fills it and turns out stereo,
    // 4000 - 2000 = 2000 more may follow; for mono the cap is then 0 and the loop ends.
    const int32_t cap = (*channels ? wanted * *channels * 2 : wanted * 2) - bytes;
    if (cap <= 0) break;
    int bitstream = 0;
    const long got = ov_read(vf, buf + bytes, cap, &bitstream);
    if (got <= 0) break;
    if (link < 0) {
      vorbis_info* vi = ov_info(vf, bitstream);
      if (!vi) break;
      link = bitstream;
      *channels = vi->channels;
      *rate = static_cast<int32_t>(vi->rate);
    } else if (bitstream != link) {
      break;  // a new link: the next packet seeks back to its first frame
    }
    bytes += static_cast<int32_t>(got);
  }
  const int32_t frames = *channels ? bytes / (*channels * 2) : 0;
  if (frames == 0) {
    free(buf);
    return 0;
  }
  char* shrunk = static_cast<char*>(realloc(buf, static_cast<size_t>(frames * *channels * 2)));
  *samples = reinterpret_cast<int16_t*>(shrunk ? shrunk : buf);
  return frames;
}

void* yal_packet_load(const char* name) {
  ++g_packet_loads;
  const char* options = nullptr;
  const std::string path = yal_split_name(name, &options);
  PacketOptions opt = {0, 0.0};
  if (options) flagparse_parse(options, kPacketFlags, &opt);
  YHashCacheEntry* fe = hashcache_get(&g_files, path.c_str());
  if (!fe) return nullptr;
  OggVorbis_File* vf = decoder_of(fe);
  YSoundPacket* p = nullptr;
  int64_t first = -1;
  if (vf) {
    ogg_int64_t ms = 0;
    if (opt.time_pos > 0) {
      if (to_ms(opt.time_pos, &ms) && ov_time_seek(vf, ms) == 0) first = ov_pcm_tell(vf);
    } else if (opt.pcm_pos >= 0) {
      first = opt.pcm_pos;
      // Packets read in sequence skip the seek, as the decoder already stands at the right frame.
      // Another voice on the same file may have moved it, and then the seek puts it back.
      if (ov_pcm_tell(vf) != first && ov_pcm_seek(vf, first) != 0) first = -1;
    }
  }
  if (first >= 0 && first <= std::numeric_limits<int32_t>::max()) {
    // Ends the packet on a multiple of YAL_PACKET_FRAMES. Were that 1000, a first of 2300 would
    // want 700 frames, and the next packet would start at 3000, where other voices can share it by
    // name.
    const int32_t wanted = YAL_PACKET_FRAMES - static_cast<int32_t>(first % YAL_PACKET_FRAMES);
    int16_t* samples = nullptr;
    int32_t channels = 0, rate = 0;
    const int32_t frames = yal_decode_frames(vf, &samples, &channels, &rate, wanted);
    if (frames > 0 && first + frames <= std::numeric_limits<int32_t>::max()) {
      p = static_cast<YSoundPacket*>(malloc(sizeof(YSoundPacket)));
      if (p) *p = {static_cast<int32_t>(first), samples, frames, rate, channels};
    }
    if (!p) free(samples);
  }
  // The samples are a copy, so the file need not be held once the packet is made.
  hashcache_release(&g_files, fe);
  return p;
}

void yal_packet_free(void* packet) {
  YSoundPacket* p = static_cast<YSoundPacket*>(packet);
  free(p->samples);
  free(p);
}

int32_t yal_decoder_close_count() { return g_closes; }
int32_t yal_packet_load_count() { return g_packet_loads; }
