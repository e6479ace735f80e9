// Firing events: a source with 32 names (including the colliding "KeyD"/"Keqd") against a
// plain vector of {callback, user} pairs, and a fire of an absent name against a hash-map
// miss.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_ratio.h"
#include "ytrigger.h"

namespace {

// Measures what it costs to deliver an event by name. Source registers listeners that all bump one
// counter; fire_yolt times trigger_fire on it, while fire_base calls the same callback through a
// flat vector with no lookup. The miss pair looks up a name that nobody holds. Both yolt runs
// check the counter after timing, so a wrong delivery is reported as an error and not as a fast
// result.
YOLT_BENCH_TARGET("fire/1", 3.0);
YOLT_BENCH_TARGET("fire/8", 1.3);
YOLT_BENCH_TARGET("fire/64", 1.3);
YOLT_BENCH_TARGET("miss", 2.0);

// Kept out of line so that both sides pay for a real call and the base loop can't be folded into
// one addition.
__attribute__((noinline)) void count_cb(const char*, void*, void* user) {
  ++*static_cast<uint64_t*>(user);
}

struct Pair {
  YListenerCallback cb;
  void* user;
};

// Reads exactly four bytes, so the name must have at least that many; anything after them is
// ignored.
uint32_t key_of(const char* n) {
  uint32_t k;
  memcpy(&k, n, 4);
  return k;
}

// The 32 names held by the source; "KeyD" is fired, "Keqd" shares its hash.
std::vector<std::string> source_names() {
  std::vector<std::string> names = {"KeyD", "Keqd", "KeyU", "FrSt", "FrEn", "Quit", "ylog",
                                    "GLst", "LaSt", "LaEn", "MoMo", "MoBD", "MoBU", "JAbs",
                                    "JBtD", "JBtU", "FDat", "FFin", "FErr", "ctct"};
  // Twenty fixed names leave twelve to fill, "ev10" to "ev21"; counting from 10 keeps each at four
  // characters.
  for (int i = 0; names.size() < 32; ++i) names.push_back("ev" + std::to_string(10 + i));
  return names;
}

struct Source {
  YTrigger* t = trigger_create();
  // Held by pointer so that a listener's address stays the same when the vector grows, since the
  // trigger is handed that raw address.
  std::vector<std::unique_ptr<YListener>> listeners;
  uint64_t counter = 0;
  explicit Source(int fired_listeners) {
    for (const std::string& n : source_names()) {
      // Only the fired name gets the benchmark's count: fire/64 holds 64 + 31 = 95 listeners.
      int count = n == "KeyD" ? fired_listeners : 1;
      for (int i = 0; i < count; ++i) {
        listeners.push_back(std::make_unique<YListener>());
        YListener* l = listeners.back().get();
        listener_init(l);
        listener_set_callback(l, count_cb);
        listener_set_userdata(l, &counter);
        trigger_add_listener(t, n.c_str(), l);
      }
    }
  }
  ~Source() {
    // The trigger goes first, while the listeners registered with it still exist.
    trigger_destroy(t);
    for (auto& l : listeners) listener_destroy(l.get());
  }
};

void fire_base(benchmark::State& state) {
  uint64_t counter = 0;
  std::vector<Pair> pairs(static_cast<size_t>(state.range(0)), Pair{count_cb, &counter});
  const char* name = "KeyD";
  int payload = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i].cb(name, &payload, pairs[i].user);
  }
  benchmark::DoNotOptimize(counter);
}

void fire_yolt(benchmark::State& state) {
  Source src(static_cast<int>(state.range(0)));
  const char* name = "KeyD";
  int payload = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    trigger_fire(src.t, name, &payload);
  }
  benchmark::DoNotOptimize(src.counter);
  // With 8 listeners, 1000 iterations must count 8000; a delivery to "Keqd" as well would
  // overshoot.
  if (src.counter != state.iterations() * static_cast<uint64_t>(state.range(0)))
    state.SkipWithError("wrong number of callbacks");
}

BENCHMARK(fire_base)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(fire_yolt)->Arg(1)->Arg(8)->Arg(64);

// "simr" is a typical name nobody listens to on a source.
const char* const kAbsent = "simr";

void miss_base(benchmark::State& state) {
  uint64_t counter = 0;
  std::unordered_map<uint32_t, std::vector<Pair>> map;
  for (const std::string& n : source_names()) map[key_of(n.c_str())].push_back({count_cb, &counter});
  const char* name = kAbsent;
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    auto it = map.find(key_of(name));
    if (it != map.end())
      for (const Pair& p : it->second) p.cb(name, nullptr, p.user);
  }
  benchmark::DoNotOptimize(counter);
}

void miss_yolt(benchmark::State& state) {
  Source src(1);
  const char* name = kAbsent;
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    trigger_fire(src.t, name, nullptr);
  }
  if (src.counter != 0) state.SkipWithError("absent name was delivered");
}

BENCHMARK(miss_base);
BENCHMARK(miss_yolt);

}  // namespace
