// Runs the registered benchmarks and prints, for every base/yolt pair, the ratio of their
// real times measured in this run (times in each benchmark's own unit).
#include "bench_ratio.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace yolt_bench {
namespace {
// Built on first use, because YOLT_BENCH_TARGET calls set_target from static initialisers of other
// source files, which may run before a plain global here is constructed.
std::map<std::string, double>& targets() {
  static std::map<std::string, double> t;
  return t;
}

// -1 marks a half that has not been measured.
struct Pair {
  double base = -1, yolt = -1;
};

// Splits "fire_yolt/8" into key "fire/8" and kind "yolt".
bool classify(const std::string& name, std::string* key, std::string* kind) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  bool found = false;
  for (auto& p : parts) {
    for (const char* k : {"base", "yolt"}) {
      std::string suffix = std::string("_") + k;
      // A part that is just the kind is emptied and then left out of the key, so "fire/yolt/8"
      // also becomes "fire/8".
      if (p == k) {
        *kind = k;
        p.clear();
        found = true;
      } else if (p.size() > suffix.size() &&
                 p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) {
        *kind = k;
        p.resize(p.size() - suffix.size());
        found = true;
      }
    }
  }
  // A name without either suffix, such as missing_bind, belongs to no pair and appears in the
  // normal table only.
  if (!found) return false;
  key->clear();
  for (auto& p : parts) {
    if (p.empty()) continue;
    if (!key->empty()) *key += "/";
    *key += p;
  }
  return true;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Pair> pairs;
  std::vector<std::string> order;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Failed runs and aggregates such as mean or stddev are left out. With repetitions, each
      // later run overwrites the earlier time.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      std::string key, kind;
      if (!classify(r.benchmark_name(), &key, &kind)) continue;
      // Keeps the order in which keys first appear, since the map sorts them. The test has to come
      // before pairs[key], which inserts the key.
      if (!pairs.count(key)) order.push_back(key);
      (kind == "base" ? pairs[key].base : pairs[key].yolt) = r.GetAdjustedRealTime();
    }
  }
};
}  // namespace

// Returns a value only so that the macro can call it as the initialiser of a static int.
int set_target(const char* key, double max_ratio) {
  targets()[key] = max_ratio;
  return 0;
}
}  // namespace yolt_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  yolt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-44s %12s %12s %8s %8s\n", "ratio (yolt / base)", "base", "yolt",
              "ratio", "target");
  for (const auto& key : reporter.order) {
    const auto& p = reporter.pairs[key];
    // Skips pairs with a missing half and keeps the division below away from zero.
    if (p.base <= 0 || p.yolt < 0) continue;
    auto t = yolt_bench::targets().find(key);
    char target[32] = "-";
    // The target is only printed. A ratio above it does not change the exit code.
    if (t != yolt_bench::targets().end()) std::snprintf(target, sizeof target, "<=%.2f", t->second);
    std::printf("%-44s %12.2f %12.2f %7.2fx %8s\n", key.c_str(), p.base, p.yolt, p.yolt / p.base,
                target);
  }
  benchmark::Shutdown();
  return 0;
}
