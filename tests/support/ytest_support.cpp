/*
 * Gives tests a throwaway folder, file helpers, a monotonic clock and a log recorder. The recorder
 * keeps its records in one process-wide list that the static sink fills, so LogCapture objects
 * hold no lines themselves: creating or destroying one empties the list for all, and captures
 * should not overlap.
 */
#include "ytest_support.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ytest {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, hence the writable,
  // null-terminated copy.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/yolt-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

void TempDir::write(const std::string& rel, const std::string& bytes) const {
  std::string full = file(rel);
  make_dirs(std::filesystem::path(full).parent_path().string());
  std::ofstream out(full, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {
std::vector<LogLine>& captured() {
  static std::vector<LogLine> v;
  return v;
}
}  // namespace

LogCapture::LogCapture(int32_t mask) {
  // Shutdown and clearing come before ylog_init, so records logged earlier cannot reach this
  // capture's counts.
  ylog_shutdown();
  captured().clear();
  ylog_set_mask(mask);
  ylog_set_fatal_mask(0);
  ylog_init(&LogCapture::sink);
}

LogCapture::~LogCapture() {
  ylog_shutdown();
  ylog_set_mask(~0);
  captured().clear();
}

const std::vector<LogLine>& LogCapture::lines() const { return captured(); }
void LogCapture::clear() { captured().clear(); }

// Counts lines, not occurrences: a message holding the text twice adds one, and an empty text
// matches every line.
int LogCapture::count(const std::string& text) const {
  int n = 0;
  for (const auto& l : captured())
    if (l.message.find(text) != std::string::npos) ++n;
  return n;
}

int LogCapture::sink(const YLogRecord* rec) {
  LogLine l;
  // Null texts are stored as empty strings below, so only these flags tell null from empty.
  l.module_null = rec->module_name == nullptr;
  l.origin_null = rec->origin_name == nullptr;
  l.message_null = rec->message == nullptr;
  l.module = rec->module_name ? rec->module_name : "";
  l.origin = rec->origin_name ? rec->origin_name : "";
  l.level = rec->message_class;
  l.level_name = rec->message_class_name ? rec->message_class_name : "";
  l.message = rec->message ? rec->message : "";
  captured().push_back(l);
  return 0;
}

}  // namespace ytest
