// Shared test helpers: temporary folders and a capturing log sink.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ylog.h"

namespace ytest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file below the folder (creating parent folders).
  void write(const std::string& rel, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void make_dirs(const std::string& path);

// Seconds on the monotonic clock, for deadlines.
double monotonic_seconds();

// One captured log record, with its texts copied.
struct LogLine {
  std::string module;
  std::string origin;
  int32_t level;
  std::string level_name;
  std::string message;
  bool module_null, origin_null, message_null;
};

// Installs itself as the only log sink (mask all levels, fatal mask 0) and records every
// record; restores an empty sink list on destruction.
class LogCapture {
 public:
  explicit LogCapture(int32_t mask = ~0);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<LogLine>& lines() const;
  void clear();
  // Number of captured lines whose message contains the text.
  int count(const std::string& text) const;
  static int sink(const YLogRecord* rec);
};

}  // namespace ytest
