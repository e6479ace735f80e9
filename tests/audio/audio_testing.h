// Helpers of the audio tests: the sounds synthesised at build time, a mounted folder holding
// copies of them, and handles on definitions.
#pragma once
#include <gtest/gtest.h>
#include <physfs.h>

#include <string>

#include "imagewriters.h"
#include "yal.h"
#include "ytest_support.h"

namespace ytest {

inline std::string audio_fixture(const std::string& name) {
  return std::string(YOLT_BINARY_DIR) + "/audio_fixtures/" + name;
}

// The build's sound, as bytes; a missing one fails the test (the build always makes them).
inline std::string audio_bytes(const std::string& name) {
  const std::string bytes = read_file(audio_fixture(name));
  EXPECT_FALSE(bytes.empty()) << "missing build output " << audio_fixture(name);
  return bytes;
}

// A mounted folder with copies of the build's sounds.
class SoundDir {
 public:
  SoundDir() {
    for (const char* n : {"tone440.ogg", "short.ogg", "step.ogg", "ten8k.ogg", "stereo.ogg",
                          "chainA.ogg", "chainB.ogg", "six.ogg"})
      dir_.write(n, audio_bytes(n));
  }
  bool ok() const { return dir_.ok(); }
  void write(const std::string& rel, const std::string& bytes) const { dir_.write(rel, bytes); }
  const std::string& path() const { return dir_.path(); }

 private:
  MountedDir dir_;
};

// An active record holding its own reference on a definition, as a started sound does.
struct DefRecord {
  explicit DefRecord(const std::string& name) {
    r.source = hashcache_get(yal_cache(YAL_CACHE_DEFS), name.c_str());
  }
  ~DefRecord() { yal_source_release(r.source); }
  DefRecord(const DefRecord&) = delete;
  DefRecord& operator=(const DefRecord&) = delete;
  YActiveSound r{};
};

}  // namespace ytest

#include <unistd.h>

#include <functional>

namespace ytest {

// Runs the frame work every 10 ms with the measured time as dt, until `done` answers true or
// `limit` seconds have passed (a bound against hangs, not a check). Returns the seconds run.
inline double pump_audio(double limit, const std::function<bool()>& done) {
  const double t0 = monotonic_seconds();
  double last = t0;
  while (!done()) {
    const double now = monotonic_seconds();
    if (now - t0 > limit) break;
    yolt_process_audio(now - last);
    last = now;
    usleep(10000);
  }
  return monotonic_seconds() - t0;
}

// Writes an OpenAL Soft configuration into the folder and points the process at it; call
// before the first OpenAL call. `drivers` empty leaves ALSOFT_DRIVERS as it is.
inline void use_openal_config(const TempDir& dir, const std::string& drivers, int sources,
                              const std::string& wav = "") {
  std::string conf = "[general]\n";
  if (!drivers.empty()) conf += "drivers = " + drivers + "\n";
  conf += "channels = stereo\nsample-type = int16\nfrequency = 44100\nhrtf = false\n"
          "stereo-mode = speakers\noutput-limiter = false\ndither = false\n";
  conf += "sources = " + std::to_string(sources) + "\n";
  if (!wav.empty()) conf += "[wave]\nfile = " + wav + "\n";
  dir.write("alsoft.conf", conf);
  setenv("ALSOFT_CONF", dir.file("alsoft.conf").c_str(), 1);
  if (!drivers.empty()) setenv("ALSOFT_DRIVERS", drivers.c_str(), 1);
}

}  // namespace ytest
