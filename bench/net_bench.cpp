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

// These are also the exact body lengths, so a fetch is checked by comparing its byte count with
// them.
constexpr size_t k10MiB = 10u << 20;
constexpr size_t k64MiB = 64u << 20;

// One server for the whole run.
ytest::HttpServer& server() {
  // Built on the first call and deliberately never deleted, so all benchmarks share it and no
  // destructor runs at exit. The large bodies are made once, in that first call.
  static ytest::HttpServer* s = [] {
    auto* srv = new ytest::HttpServer;
    srv->route("/10m", {{ytest::HttpStep::SEND,
                         ytest::HttpServer::reply(200, "OK", ytest::HttpServer::pattern(k10MiB))}});
    srv->route("/64m", {{ytest::HttpStep::SEND,
                         ytest::HttpServer::reply(200, "OK", ytest::HttpServer::pattern(k64MiB))}});
    srv->route("/2k", {{ytest::HttpStep::SEND,
                        ytest::HttpServer::reply(200, "OK", ytest::HttpServer::pattern(2048))}});
    // The header promises 1,000 bytes and none follow, so a client reads the headers and then
    // stays in the middle of its transfer.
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
    // A lookup of this name gets no answer and stays pending, which is what the loaded poll
    // benchmarks need.
    d->set("silent.test", ytest::DnsResponder::SILENT);
    return d;
  }();
  return *r;
}

// ---- The engine side: a native listener on the network source ----

struct Sink {
  // The link between on_net and the benchmark loops. sum holds byte values when read_payload is
  // set and a plain byte count otherwise; finals is what the loops wait for.
  uint64_t sum = 0;
  int finals = 0;
  bool read_payload = false;  // sum through the payload table's lookups
  int to_start = 0;           // fetches still to create from final events
  std::string url;
} g_sink;

uint64_t sum_bytes(const uint8_t* d, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += d[i];
  return s;
}

void on_net(const char* name4, void* payload, void*) {
  // Names that begin with an underscore and events without a payload are ignored before anything
  // is dereferenced.
  if (name4[0] == '_' || !payload) return;
  YPayload* p = static_cast<YPayload*>(payload);
  // Of the three names Engine subscribes to, only "FDat" has a D in second place. "FFin" and
  // "FErr" both fall through and count as final, so a failed fetch also ends the waiting loops.
  if (name4[1] == 'D') {  // FDat
    if (g_sink.read_payload) {
      YPayloadOut out;
      // The length is copied out at once, because the next lookup uses the same out.
      const int n = *static_cast<int*>(payload_find_field(p, "data_length", &out));
      const uint8_t* d = static_cast<uint8_t*>(payload_find_element(p, "data", 0, &out));
      g_sink.sum += sum_bytes(d, static_cast<size_t>(n));
    } else {
      // Reads just the chunk's length, so a complete 10 MiB fetch leaves exactly k10MiB in sum.
      g_sink.sum += static_cast<uint64_t>(static_cast<fetchchunk*>(p->data)->data_length);
    }
    return;
  }
  ++g_sink.finals;
  // Starts the next fetch from inside the event, so one finish brings one start and the number in
  // flight stays level until to_start reaches 0.
  if (g_sink.to_start > 0) {
    --g_sink.to_start;
    ynet_fetch_create(g_sink.url.c_str());
  }
}

struct Engine {
  YListener l;
  Engine() {
    // Set before the init calls, since c-ares reads RES_OPTIONS when a channel is set up. The long
    // retransmit time keeps silent lookups from timing out during a run, and no_proxy keeps
    // loopback traffic away from any proxy.
    setenv("no_proxy", "*", 1);
    setenv("RES_OPTIONS", "retrans:600000 retry:1", 1);
    ynet_init();
    ynet_events_init();
    listener_init(&l);
    listener_set_callback(&l, on_net);
    for (const char* n : {"FDat", "FFin", "FErr"}) trigger_add_listener(ynet_events_trigger(), n, &l);
    // Wipes what an earlier benchmark left behind. Fields such as read_payload and url must
    // therefore be set after the Engine is constructed, not before.
    g_sink = Sink{};
  }
  ~Engine() {
    // The listener goes while the network layer it listens to is still up.
    listener_destroy(&l);
    ynet_shutdown();
  }
};

size_t count_write(char*, size_t size, size_t n, void* user) {
  *static_cast<uint64_t*>(user) += size * n;
  // libcurl takes any other number than the one it passed in as a write error and aborts the
  // transfer, so the full size is returned.
  return size * n;
}

size_t sum_write(char* data, size_t size, size_t n, void* user) {
  *static_cast<uint64_t*>(user) += sum_bytes(reinterpret_cast<const uint8_t*>(data), size * n);
  return size * n;
}

// Swallows the verbose output. The work of producing it still happens, but nothing reaches stderr,
// where libcurl would otherwise print it.
int quiet_debug(CURL*, curl_infotype, char*, size_t, void*) { return 0; }

// A bare transfer. With `as_engine`, the options the engine sets too (fail on error, verbose
// with a debug callback, plain HTTP, 64 KiB buffer), so the pair compares the same libcurl work.
CURL* bare_easy(const std::string& url, curl_write_callback cb, uint64_t* sum,
                bool as_engine = false) {
  CURL* e = curl_easy_init();
  // libcurl copies the URL string, so callers may pass a temporary. The sum pointer is not copied
  // that way: its target must live as long as the transfer.
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, sum);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (as_engine) {
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, quiet_debug);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
  }
  return e;
}

// ---- 10 MiB: engine poll every 1 ms against curl_easy_perform ----

void BM_fetch10m_base(benchmark::State& state) {
  setenv("no_proxy", "*", 1);
  curl_global_init(CURL_GLOBAL_ALL);
  const std::string url = server().url("/10m");
  for (auto _ : state) {
    uint64_t sum = 0;
    // A new handle per iteration has no connection to reuse, so each fetch includes its own
    // connect.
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
    // Both fields are cleared before the fetch is created, because on_net only ever adds to them.
    g_sink.sum = 0;
    g_sink.finals = 0;
    ynet_fetch_create(url.c_str());
    // One poll per millisecond tick, as a frame loop would.
    auto tick = std::chrono::steady_clock::now();
    while (g_sink.finals == 0) {
      ynet_poll(1);
      ++polls;
      // Leaves before the sleep, so the poll that delivers the final event is not charged another
      // millisecond.
      if (g_sink.finals) break;
      // The tick moves by a fixed step from the start rather than from the current time. After a
      // poll of 3 ms the next ticks already lie in the past, so sleep_until returns at once until
      // the schedule is caught up.
      tick += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(tick);
    }
    if (g_sink.sum != k10MiB) state.SkipWithError("engine fetch failed");
  }
  // Average number of polls per fetch, shown beside the time.
  state.counters["polls"] = benchmark::Counter(static_cast<double>(polls) / state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k10MiB));
}

// Wall time is needed here: the sleeps and the server's thread would not show in this thread's CPU
// time. UseRealTime also adds "/real_time" to the name, which the target string has to repeat.
BENCHMARK(BM_fetch10m_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fetch10m_yolt)->Unit(benchmark::kMillisecond)->UseRealTime();
YOLT_BENCH_TARGET("BM_fetch10m/real_time", 1.2);

// ---- Bare counterparts of the engine's poll ----

// The DNS half's sequence: ares_getsock, a zero-time-out poll, ares_process_fd per ready
// socket, then the time-outs.
void bare_ares_poll(ares_channel ch) {
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  const int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
  // No bits set means that c-ares has no socket to watch, so an idle channel costs just this one
  // call.
  if (!bits) return;
  pollfd fds[ARES_GETSOCK_MAXNUM];
  nfds_t n = 0;
  // Two bits per slot say whether c-ares wants to read or write there. Slots with neither are left
  // out, so fds is packed and n may be smaller than the slot count.
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short ev = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
    if (ev) fds[n++] = {socks[i], ev, 0};
  }
  // The zero time-out means this never waits. An error or hang-up is passed on as both readable
  // and writable, so that c-ares touches the socket and learns of the failure.
  if (poll(fds, n, 0) > 0)
    for (nfds_t i = 0; i < n; ++i)
      if (fds[i].revents)
        ares_process_fd(ch, (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD,
                        (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD);
  // With no socket given, this call only deals with queries whose time has run out.
  ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

// The fetch half's sequence; the number of finished transfers.
int bare_multi_poll(CURLM* m) {
  int running = 0, queued = 0, done = 0;
  curl_multi_perform(m, &running);
  // Drains the whole message queue, as one perform can finish several transfers. The finished
  // handles stay attached; removing them is left to the caller.
  while (CURLMsg* msg = curl_multi_info_read(m, &queued))
    if (msg->msg == CURLMSG_DONE) ++done;
  return done;
}

struct BareLookup {
  // 3 while the query is pending, set by whoever starts it; bare_callback turns it into 2 for an
  // address or 7 for anything else.
  int32_t status;
  uint8_t address[4];
};

void bare_callback(void* arg, int status, int, hostent* h) {
  BareLookup* l = static_cast<BareLookup*>(arg);
  if (status == ARES_SUCCESS && h && h->h_addr_list && h->h_addr_list[0]) {
    // The host entry belongs to c-ares and is gone after the callback, so the address is copied.
    // Four bytes are right because every query here asks for AF_INET.
    memcpy(l->address, h->h_addr_list[0], 4);
    l->status = 2;
  } else {
    l->status = 7;
  }
}

struct BareNet {
  ares_channel ch = nullptr;
  CURLM* multi = nullptr;
  BareNet() {
    // The same environment as in Engine, set before ares_init reads it, so both sides work with
    // the same resolver time-outs.
    setenv("no_proxy", "*", 1);
    setenv("RES_OPTIONS", "retrans:600000 retry:1", 1);
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_init(&ch);
    ares_set_servers_ports_csv(ch, responder().server().c_str());
    curl_global_init(CURL_GLOBAL_ALL);
    multi = curl_multi_init();
  }
  ~BareNet() {
    // Channel and multi handle are released before the global clean-up of their library.
    ares_destroy(ch);
    ares_library_cleanup();
    curl_multi_cleanup(multi);
    curl_global_cleanup();
  }
};

// ---- Poll price: 10 stalled transfers and 10 silent lookups, or nothing ----

constexpr int kPending = 10;

void BM_poll_loaded_base(benchmark::State& state) {
  BareNet net;
  std::vector<CURL*> easies;
  std::vector<BareLookup*> lookups;
  uint64_t sink = 0;
  for (int i = 0; i < kPending; ++i) {
    easies.push_back(bare_easy(server().url("/stall"), count_write, &sink, true));
    curl_multi_add_handle(net.multi, easies.back());
    lookups.push_back(static_cast<BareLookup*>(malloc(sizeof(BareLookup))));
    // Set before the query starts, since c-ares may run the callback inside the call itself and a
    // later write would cover its result.
    lookups.back()->status = 3;
    ares_gethostbyname(net.ch, "silent.test", AF_INET, bare_callback, lookups.back());
  }
  for (int i = 0; i < 300; ++i) {  // connected, headers read
    bare_ares_poll(net.ch);
    bare_multi_poll(net.multi);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state) {
    bare_ares_poll(net.ch);
    benchmark::DoNotOptimize(bare_multi_poll(net.multi));
  }
  for (CURL* e : easies) {
    // A handle has to leave the multi before it is cleaned up.
    curl_multi_remove_handle(net.multi, e);
    curl_easy_cleanup(e);
  }
  // Cancelling runs the callback of each pending query, which writes to its lookup, so the memory
  // may be freed only afterwards.
  ares_cancel(net.ch);
  for (BareLookup* l : lookups) free(l);
}

void BM_poll_loaded_yolt(benchmark::State& state) {
  Engine eng;
  // Points the engine's resolver at the loopback responder. It has to follow the Engine's
  // construction and come before the first lookup.
  ynet_dns_test_set_servers(responder().server().c_str());
  std::vector<YDnsLookup*> lookups;
  for (int i = 0; i < kPending; ++i) {
    ynet_fetch_create(server().url("/stall").c_str());
    lookups.push_back(ynet_dns_lookup_new("silent.test"));
  }
  // The same 300 untimed rounds as the bare side, so both start from connected transfers whose
  // headers have been read.
  for (int i = 0; i < 300; ++i) {
    ynet_poll(16);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state) benchmark::DoNotOptimize(ynet_poll(16));
  // Freed while eng is still alive, as its destructor shuts the network layer down at the end of
  // the function.
  for (YDnsLookup* l : lookups) ynet_dns_lookup_free(l);
}

void BM_poll_idle_base(benchmark::State& state) {
  BareNet net;
  // With no queries and no transfers, this measures the fixed cost of asking both libraries and
  // finding nothing to do.
  for (auto _ : state) {
    bare_ares_poll(net.ch);
    benchmark::DoNotOptimize(bare_multi_poll(net.multi));
  }
}

void BM_poll_idle_yolt(benchmark::State& state) {
  Engine eng;
  for (auto _ : state) benchmark::DoNotOptimize(ynet_poll(16));
}

BENCHMARK(BM_poll_loaded_base);
BENCHMARK(BM_poll_loaded_yolt);
BENCHMARK(BM_poll_idle_base);
BENCHMARK(BM_poll_idle_yolt);
YOLT_BENCH_TARGET("BM_poll_loaded", 1.15);
YOLT_BENCH_TARGET("BM_poll_idle", 1.3);

// ---- 64 MiB summed byte by byte: through "FDat" and the payload table, or bare ----

void BM_sum64m_base(benchmark::State& state) {
  BareNet net;
  for (auto _ : state) {
    uint64_t sum = 0;
    CURL* e = bare_easy(server().url("/64m"), sum_write, &sum, true);
    curl_multi_add_handle(net.multi, e);
    // Polls again at once without sleeping, so the time is that of transfer and summing, not of
    // waiting for a tick. The engine's loop does the same.
    while (!bare_multi_poll(net.multi)) {
    }
    curl_multi_remove_handle(net.multi, e);
    curl_easy_cleanup(e);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k64MiB));
}

void BM_sum64m_yolt(benchmark::State& state) {
  Engine eng;
  // Has to follow the Engine's construction, which resets g_sink. From here on each chunk is read
  // through the payload table and summed byte by byte.
  g_sink.read_payload = true;
  for (auto _ : state) {
    g_sink.finals = 0;
    ynet_fetch_create(server().url("/64m").c_str());
    while (!g_sink.finals) ynet_poll(16);
    // The sum runs on across iterations and serves only to keep the byte loop alive; as an
    // unsigned value it may wrap without harm.
    benchmark::DoNotOptimize(g_sink.sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k64MiB));
}

BENCHMARK(BM_sum64m_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sum64m_yolt)->Unit(benchmark::kMillisecond)->UseRealTime();
YOLT_BENCH_TARGET("BM_sum64m/real_time", 1.05);

// ---- 500 fetches of 2 KiB, 50 in flight, each new one started at a finish ----

constexpr int kSmallFetches = 500;
constexpr int kInFlight = 50;

void BM_small500_base(benchmark::State& state) {
  BareNet net;
  const std::string url = server().url("/2k");
  uint64_t sum = 0;
  for (auto _ : state) {
    int started = 0, finished = 0, queued = 0, running = 0;
    // Leaves started at 50, so the refill below adds the other 450.
    for (; started < kInFlight; ++started) {
      curl_multi_add_handle(net.multi, bare_easy(url, count_write, &sum, true));
    }
    while (finished < kSmallFetches) {
      curl_multi_perform(net.multi, &running);
      while (CURLMsg* msg = curl_multi_info_read(net.multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // The handle is taken out of the message first, because the message is no longer valid
        // once the handle has been removed.
        CURL* e = msg->easy_handle;
        curl_multi_remove_handle(net.multi, e);
        curl_easy_cleanup(e);
        ++finished;
        // One start for each finish keeps 50 in flight. After the 500th start the rest simply run
        // out, and the outer loop ends at 500 finishes.
        if (started < kSmallFetches) {
          ++started;
          curl_multi_add_handle(net.multi, bare_easy(url, count_write, &sum, true));
        }
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallFetches);
}

void BM_small500_yolt(benchmark::State& state) {
  Engine eng;
  g_sink.url = server().url("/2k");
  for (auto _ : state) {
    g_sink.finals = 0;
    // 500 - 50 = 450 fetches are left for on_net to start. This is set before the first fetch is
    // created, so that no final event can find an old value.
    g_sink.to_start = kSmallFetches - kInFlight;
    for (int i = 0; i < kInFlight; ++i) ynet_fetch_create(g_sink.url.c_str());
    while (g_sink.finals < kSmallFetches) ynet_poll(16);
  }
  state.SetItemsProcessed(state.iterations() * kSmallFetches);
}

BENCHMARK(BM_small500_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_small500_yolt)->Unit(benchmark::kMillisecond)->UseRealTime();
YOLT_BENCH_TARGET("BM_small500/real_time", 1.15);

// ---- 2,000 answered lookups with 100 in flight; 100,000 synchronous dotted lookups ----

constexpr int kLookups = 2000;
constexpr int kLookupsInFlight = 100;
constexpr int kDotted = 100000;

void BM_lookups_async_base(benchmark::State& state) {
  BareNet net;
  for (auto _ : state) {
    std::vector<BareLookup*> slots(kLookupsInFlight, nullptr);
    int started = 0, finished = 0;
    while (finished < kLookups) {
      // Taken by reference, so a finished lookup is replaced in its own slot. The first sweep
      // finds all slots empty and starts 100 lookups.
      for (BareLookup*& l : slots) {
        // Any status other than pending counts as finished, so a failed lookup also moves the loop
        // on.
        if (l && l->status == 3) continue;
        if (l) {
          free(l);
          l = nullptr;
          ++finished;
        }
        // Once 2,000 have been started, emptied slots stay null, and the loop ends when the last
        // pending ones have been collected.
        if (started < kLookups) {
          ++started;
          l = static_cast<BareLookup*>(malloc(sizeof(BareLookup)));
          l->status = 3;
          ares_gethostbyname(net.ch, "ok.test", AF_INET, bare_callback, l);
        }
      }
      bare_ares_poll(net.ch);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_lookups_async_yolt(benchmark::State& state) {
  Engine eng;
  ynet_dns_test_set_servers(responder().server().c_str());
  for (auto _ : state) {
    std::vector<YDnsLookup*> slots(kLookupsInFlight, nullptr);
    int started = 0, finished = 0;
    while (finished < kLookups) {
      for (YDnsLookup*& l : slots) {
        // The same slot scheme as in the bare version, with YN_THINKING as the pending state.
        if (l && l->status == YN_THINKING) continue;
        if (l) {
          ynet_dns_lookup_free(l);
          l = nullptr;
          ++finished;
        }
        if (started < kLookups) {
          ++started;
          l = ynet_dns_lookup_new("ok.test");
        }
      }
      // Drives lookups only; no fetch exists here, so the fetch half of ynet_poll would only add
      // cost.
      ynet_dns_poll();
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_lookups_dotted_base(benchmark::State& state) {
  BareNet net;
  for (auto _ : state) {
    for (int i = 0; i < kDotted; ++i) {
      BareLookup* l = static_cast<BareLookup*>(malloc(sizeof(BareLookup)));
      l->status = 3;
      // c-ares answers a dotted address inside the call, without a query. The status is therefore
      // final on the next line and l can be freed at once.
      ares_gethostbyname(net.ch, "1.2.3.4", AF_INET, bare_callback, l);
      benchmark::DoNotOptimize(l->status);
      free(l);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDotted);
}

void BM_lookups_dotted_yolt(benchmark::State& state) {
  Engine eng;
  for (auto _ : state) {
    for (int i = 0; i < kDotted; ++i) {
      YDnsLookup* l = ynet_dns_lookup_new("1.2.3.4");
      // Read with no poll in between: as on the bare side, a dotted address needs no network
      // round.
      benchmark::DoNotOptimize(l->status);
      ynet_dns_lookup_free(l);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDotted);
}

BENCHMARK(BM_lookups_async_base)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lookups_async_yolt)->Unit(benchmark::kMillisecond)->UseRealTime();
// The dotted pair is compared by CPU time, since nothing waits on the network; its target string
// accordingly has no "/real_time".
BENCHMARK(BM_lookups_dotted_base)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookups_dotted_yolt)->Unit(benchmark::kMillisecond);
YOLT_BENCH_TARGET("BM_lookups_async/real_time", 1.10);
YOLT_BENCH_TARGET("BM_lookups_dotted", 1.25);

}  // namespace
