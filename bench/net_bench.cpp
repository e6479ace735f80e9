// The network layer against bare libcurl and c-ares on loopback servers started here: a
// 10 MiB fetch polled every millisecond against curl_easy_perform; a 64 MiB body summed in
// "FDat" against a bare multi download; 500 small fetches with 50 in flight; lookups
// answered by a loopback responder and synchronous dotted lookups; the per-call price of a
// loaded and an idle poll.
#include <ares.h>
#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/net_servers.h"
#include "bench_ratio.h"
#include "ynet.h"
#include "ypayload.h"
#include "ytrigger.h"

namespace {

constexpr size_t k10MiB = 10u << 20;
constexpr size_t k64MiB = 64u << 20;

// One server for the whole run.
ytest::HttpServer& server() {
  static ytest::HttpServer* s = [] {
    auto* srv = new ytest::HttpServer;
    srv->route("/10m", {{ytest::HttpStep::SEND,
                         ytest::HttpServer::reply(200, "OK", ytest::HttpServer::pattern(k10MiB))}});
    srv->route("/64m", {{ytest::HttpStep::SEND,
                         ytest::HttpServer::reply(200, "OK", ytest::HttpServer::pattern(k64MiB))}});
    srv->route("/2k", {{ytest::HttpStep::SEND,
                        ytest::HttpServer::reply(200, "OK", ytest::HttpServer::pattern(2048))}});
    srv->route("/stall", {{ytest::HttpStep::SEND,
                           "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"},
                          {ytest::HttpStep::STALL, ""}});
    return srv;
  }();
  return *s;
}

ytest::DnsResponder& responder() {
  static ytest::DnsResponder* r = [] {
    auto* d = new ytest::DnsResponder;
    d->set("ok.test", ytest::DnsResponder::A, {10, 20, 30, 40});
    d->set("silent.test", ytest::DnsResponder::SILENT);
    return d;
  }();
  return *r;
}

// ---- The engine side: a native listener on the network source ----

struct Sink {
  uint64_t sum = 0;
  int finals = 0;
  bool read_payload = false;  // sum through the payload table's lookups
  int to_start = 0;           // fetches still to create from final events
  std::string url;
} g_sink;

void on_net(const char* name4, void* payload, void*) {
  if (name4[0] == '_' || !payload) return;
  YPayload* p = static_cast<YPayload*>(payload);
  if (name4[1] == 'D') {  // FDat
    if (g_sink.read_payload) {
      YPayloadOut out;
      const int n = *static_cast<int*>(payload_find_field(p, "data_length", &out));
      const uint8_t* d = static_cast<uint8_t*>(payload_find_element(p, "data", 0, &out));
      for (int i = 0; i < n; ++i) g_sink.sum += d[i];
    } else {
      g_sink.sum += static_cast<uint64_t>(static_cast<fetchchunk*>(p->data)->data_length);
    }
    return;
  }
  ++g_sink.finals;
  if (g_sink.to_start > 0) {
    --g_sink.to_start;
    ynet_fetch_create(g_sink.url.c_str());
  }
}

struct Engine {
  YListener l;
  Engine() {
    setenv("no_proxy", "*", 1);
    ynet_init();
    ynet_events_init();
    listener_init(&l);
    listener_set_callback(&l, on_net);
    for (const char* n : {"FDat", "FFin", "FErr"}) trigger_add_listener(ynet_events_trigger(), n, &l);
    g_sink = Sink{};
  }
  ~Engine() {
    listener_destroy(&l);
    ynet_shutdown();
  }
};

size_t count_write(char*, size_t size, size_t n, void* user) {
  *static_cast<uint64_t*>(user) += size * n;
  return size * n;
}

size_t sum_write(char* data, size_t size, size_t n, void* user) {
  uint64_t s = 0;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size * n; ++i) s += d[i];
  *static_cast<uint64_t*>(user) += s;
  return size * n;
}

CURL* bare_easy(const std::string& url, curl_write_callback cb, uint64_t* sum) {
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, sum);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  return e;
}

// ---- 10 MiB: engine poll every 1 ms against curl_easy_perform ----

void BM_fetch10m_base(benchmark::State& state) {
  setenv("no_proxy", "*", 1);
  curl_global_init(CURL_GLOBAL_ALL);
  const std::string url = server().url("/10m");
  for (auto _ : state) {
    uint64_t sum = 0;
    CURL* e = bare_easy(url, count_write, &sum);
    if (curl_easy_perform(e) != CURLE_OK || sum != k10MiB) state.SkipWithError("bare fetch failed");
    curl_easy_cleanup(e);
  }
  curl_global_cleanup();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k10MiB));
}

void BM_fetch10m_yolt(benchmark::State& state) {
  Engine eng;
  const std::string url = server().url("/10m");
  int64_t polls = 0;
  for (auto _ : state) {
    g_sink.sum = 0;
    g_sink.finals = 0;
    ynet_fetch_create(url.c_str());
    // One poll per millisecond tick, as a frame loop would.
    auto tick = std::chrono::steady_clock::now();
    while (g_sink.finals == 0) {
      ynet_poll(1);
      ++polls;
      if (g_sink.finals) break;
      tick += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(tick);
    }
    if (g_sink.sum != k10MiB) state.SkipWithError("engine fetch failed");
  }
  state.counters["polls"] = benchmark::Counter(static_cast<double>(polls) / state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k10MiB));
}

BENCHMARK(BM_fetch10m_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fetch10m_yolt)->Unit(benchmark::kMillisecond)->UseRealTime();
YOLT_BENCH_TARGET("BM_fetch10m/real_time", 1.2);

}  // namespace
