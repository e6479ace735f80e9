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
