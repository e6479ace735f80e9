// The network steps of the host, run in-process under a private Xvfb: start-up (a failure
// only logs), lookups and fetches completed by the real frame hook, and shutdown.
#include <ares.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "net_servers.h"
#include "xvfb.h"
#include "ymain.h"
#include "ymainwork.h"
#include "ynet.h"
#include "ypayload.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

using Lines = std::vector<std::string>;

// "LEVEL:module:message" of every log-file line ("LEVEL:module:file:line:message").
Lines log_lines(const std::string& text) {
  // A line is kept only when it has four colons. They end the level, module, file and line number,
  // so the message may hold further colons: "ERROR:app:a.cpp:12:x: y" becomes "ERROR:app:x: y". A
  // line with fewer colons, such as the tail of a multi-line message, is dropped.
  Lines out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at[4];
    size_t from = 0;
    bool whole = true;
    for (size_t& a : at) {
      a = line.find(':', from);
      if (a == std::string::npos) whole = false;
      if (!whole) break;
      from = a + 1;
    }
    if (!whole) continue;
    out.push_back(line.substr(0, at[1]) + ":" + line.substr(at[3] + 1));
  }
  return out;
}

size_t index_of(const Lines& v, const std::string& s) {
  // A missing string gives v.size(). The tests rely on that: EXPECT_LT against got.size() means
  // present, EXPECT_EQ means absent.
  return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

class NetHost : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running. HOME must point at the temporary
  // directory before start(), because the log is later read back from beneath it.
  void SetUp() override {
    // Keeps the GL library loaded after SDL_Quit so the leak check can attribute what it keeps.
    libgl = dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(libgl, nullptr) << dlerror();
    ASSERT_TRUE(x.ok()) << x.error();
    x.use();
    setenv("HOME", home.path().c_str(), 1);
  }
  int start() {
    // The arguments are static, writable arrays because argv takes char* and not string literals,
    // and they stay valid after start() returns. The count of 5 passed below leaves out the
    // closing null.
    static char arg0[] = "pellicorn", quiet[] = "q", verbose[] = "v", w[] = "W=64", h[] = "H=48";
    static char* argv[] = {arg0, quiet, verbose, w, h, nullptr};
    main_set_base_dir_override(YOLT_PROGRAM_DIR "/");
    const int r = main_startup(5, argv);
    if (r == 0) ytest::pin_gl_driver();
    return r;
  }
  Lines shutdown_and_read_log() {
    // Shutdown comes before the read, so the log also holds the lines that shutdown writes.
    EXPECT_EQ(main_shutdown(), 0);
    return log_lines(ytest::read_file(home.path() + "/.pellicorn/games/log.txt"));
  }

  void* libgl = nullptr;
  ytest::Xvfb x;
  ytest::TempDir home;
};

TEST_F(NetHost, DnsStartFailureOnlyLogs) {
  // The failure is armed before start(), since it applies to the next init, which happens during
  // start-up.
  ynet_dns_test_fail_next_init(ARES_EFILE);
  ASSERT_EQ(start(), 0);
  EXPECT_NE(ynet_events_trigger(), nullptr);  // the events step still ran
  // With the network support not initialized, creating a fetch yields null.
  EXPECT_EQ(ynet_fetch_create("http://127.0.0.1:1/"), nullptr);
  const Lines got = shutdown_and_read_log();
  const size_t at = index_of(got, "ALWAYS:app:About to initialize ynet support...");
  // Guards the five-line range below: at + 4 is the last index it reads. It also catches a missing
  // first line, because at is then got.size().
  ASSERT_LT(at + 4, got.size()) << ::testing::PrintToString(got);
  EXPECT_EQ(Lines(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at) + 5),
            (Lines{"ALWAYS:app:About to initialize ynet support...",
                   "ALWAYS:\"ynet\":ares init failed: A configuration file could not be read.",
                   "ALWAYS:ynet:ynet_dns init failed.  Aborting ynet_init.",
                   "ERROR:app:Could not initialize ynet network support!",
                   "ERROR:app:... attempting to continue anyway."}));
  EXPECT_EQ(index_of(got, "ERROR:app:There was a problem initializing the program.  Sorry."),
            got.size());
  EXPECT_LT(index_of(got, "VERBOSE:app:Shutting down ynet system..."), got.size());
}

// What the network source delivered, per fetch.
struct NetSeen {
  std::vector<std::pair<void*, std::string>> finals;
  std::string body;
  YDnsLookup* lookup = nullptr;
  void* fetch = nullptr;
  int frames = 0;
} g_net;

void on_net(const char* name4, void* payload, void*) {
  // Names that begin with an underscore and calls without a payload are skipped before the payload
  // is read.
  if (name4[0] == '_' || !payload) return;
  const YPayload* p = static_cast<const YPayload*>(payload);
  // The name is taken as exactly four characters, so no terminator is needed. FDat carries a chunk
  // of the body; the other names this listener is added for, FFin and FErr, carry an outcome.
  if (std::string(name4, 4) == "FDat") {
    const fetchchunk* c = static_cast<const fetchchunk*>(p->data);
    // Chunks are appended in order of arrival, and those of another fetch are left out, so body
    // belongs to g_net.fetch alone.
    if (c->fetch == g_net.fetch)
      g_net.body.append(reinterpret_cast<const char*>(c->data), static_cast<size_t>(c->data_length));
    return;
  }
  const fetchoutcome* o = static_cast<const fetchoutcome*>(p->data);
  g_net.finals.push_back({o->fetch, std::string(name4, 4) + " " + o->result});
}

// Ends the loop once the lookup and the fetch are done (or after a bound of frames).
void on_frame(const char* name4, void*, void*) {
  if (name4[0] == '_') return;
  ++g_net.frames;
  const bool looked_up = g_net.lookup && g_net.lookup->status != YN_THINKING;
  bool fetched = false;
  for (const auto& f : g_net.finals) fetched |= f.first == g_net.fetch;
  // The frame bound keeps a lookup or fetch that never ends from hanging the test; the checks
  // after main_loop() then fail instead.
  if ((looked_up && fetched) || g_net.frames > 5000) request_quit();
}

TEST_F(NetHost, FrameHookCompletesLookupsAndFetchesAndShutdownEndsTheRest) {
  ytest::DnsResponder dns;
  ytest::HttpServer server;
  ASSERT_TRUE(dns.ok());
  ASSERT_TRUE(server.ok());
  dns.set("ok.test", ytest::DnsResponder::A, {10, 20, 30, 40});
  server.add_standard_routes();

  ASSERT_EQ(start(), 0);
  // The resolver is pointed at the local responder after start-up and before the lookup is
  // created, so ok.test is answered by the record set above.
  ASSERT_EQ(ynet_dns_test_set_servers(dns.server().c_str()), 1);
  YListener net, frame;
  listener_init(&net);
  listener_set_callback(&net, on_net);
  for (const char* n : {"FDat", "FFin", "FErr"}) trigger_add_listener(ynet_events_trigger(), n, &net);
  listener_init(&frame);
  listener_set_callback(&frame, on_frame);
  trigger_add_listener(main_app_trigger(), "FrEn", &frame);

  g_net.lookup = ynet_dns_lookup_new("ok.test");
  ASSERT_NE(g_net.lookup, nullptr);
  EXPECT_EQ(g_net.lookup->status, YN_THINKING);
  g_net.fetch = ynet_fetch_create(server.url("/ok").c_str());
  // This fetch is kept out of g_net.fetch, so on_frame does not wait for it and it is still open
  // when the loop ends.
  void* stall = ynet_fetch_create(server.url("/stall").c_str());
  ASSERT_NE(g_net.fetch, nullptr);
  ASSERT_NE(stall, nullptr);
  main_loop();

  EXPECT_EQ(g_net.lookup->status, YN_SUCCESS);
  EXPECT_EQ(g_net.lookup->address[2], 30);
  EXPECT_EQ(g_net.body, "hello world");
  // A single outcome shows that the stalled fetch had not finished or failed by now.
  ASSERT_EQ(g_net.finals.size(), 1u);
  EXPECT_EQ(g_net.finals[0].second, "FFin OK");
  EXPECT_EQ(ynet_dns_lookup_free(g_net.lookup), 1);

  // The frame listener goes first, but net stays attached through shutdown so that an outcome sent
  // for the stalled fetch would be recorded and counted.
  listener_destroy(&frame);
  const Lines got = shutdown_and_read_log();
  EXPECT_EQ(g_net.finals.size(), 1u);  // the stalled fetch got nothing at shutdown
  listener_destroy(&net);
  EXPECT_LT(index_of(got, "ALWAYS:app:ynet support okay."), got.size());
  const size_t lua = index_of(got, "VERBOSE:yscript:Calling lua_close()...");
  const size_t ynet = index_of(got, "VERBOSE:app:Shutting down ynet system...");
  const size_t layers = index_of(got, "VERBOSE:app:Destroying all layers...");
  ASSERT_LT(layers, got.size());
  // A missing lua_close line fails here too, as its index would then be got.size().
  EXPECT_LT(lua, ynet);
  ASSERT_LT(ynet, layers);
  // Between them only libcurl's own lines about the connections it closes.
  for (size_t i = ynet + 1; i < layers; ++i)
    EXPECT_EQ(got[i].rfind("RAREWARNING:ynet_fetch:[YNETFETCH META]: ", 0), 0u) << got[i];
}

TEST(NetFrameTime, MillisecondsSaturate) {
  // The input is in microseconds and the result is cut toward zero: 999.9 gives 0 and -1500 gives
  // -1. 4.29e12 is 4.29e9 ms, beyond an int, so it becomes INT_MAX, and NaN gives 0.
  const std::vector<std::pair<double, int>> rows = {
      {16666.668, 16}, {0.0, 0},           {999.9, 0},         {-1500.0, -1},
      {-4.29e12, INT_MIN}, {4.29e12, INT_MAX}, {2147483647000.0, INT_MAX}, {NAN, 0},
      {INFINITY, INT_MAX}, {-INFINITY, INT_MIN}};
  for (const auto& r : rows) EXPECT_EQ(mainwork_saturated_ms(r.first), r.second) << r.first;
}

}  // namespace
