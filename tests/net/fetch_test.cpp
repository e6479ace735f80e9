// HTTP fetches against a scripted server on a loopback port: results and their events, calls
// made from inside listeners, the transfer table, payloads, libcurl's debug lines, shutdown.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "net_servers.h"
#include "yhandles.h"
#include "ylog_sinks.h"
#include "ynet.h"
#include "ypayload.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

// What a native listener on the network source saw.
struct Seen {
  std::vector<std::string> events;  // "FDat", "FFin OK", "FErr NOT_FOUND", in order
  // Chunks joined in order of arrival, keyed by the fetch handle. The key is only compared, so it
  // stays usable after the fetch is freed.
  std::map<void*, std::string> body;
  std::map<void*, std::vector<std::string>> per_fetch;
  size_t largest_chunk = 0;
  // Runs inside every event, after it is recorded.
  std::function<void(const std::string& name, void* fetch, YPayload* p)> hook;
};
// The listener callback reaches the running test's record through this pointer; while it is null,
// events are ignored.
Seen* g_seen = nullptr;

// payload_find_field gives the address of the field inside the payload, not its value, so a
// pointer field needs one more dereference. Null means the payload has no such field.
void* field_pointer(YPayload* p, const char* name) {
  YPayloadOut out{};
  void* at = payload_find_field(p, name, &out);
  return at ? *static_cast<void**>(at) : nullptr;
}

// Turns each event into one text line and files it under its fetch. Names starting with an
// underscore and events without a payload are skipped, because there is no fetch to read from
// them.
void on_net(const char* name4, void* payload, void*) {
  if (!g_seen || name4[0] == '_' || !payload) return;
  // The name is taken as exactly four characters, without relying on a terminator.
  const std::string name(name4, 4);
  YPayload* p = static_cast<YPayload*>(payload);
  void* fetch = field_pointer(p, "fetch");
  std::string e = name;
  if (name == "FDat") {
    const fetchchunk* c = static_cast<const fetchchunk*>(p->data);
    // The data is copied by its length, so it may contain zero bytes and need not outlive the
    // event.
    g_seen->body[fetch].append(reinterpret_cast<const char*>(c->data),
                               static_cast<size_t>(c->data_length));
    if (static_cast<size_t>(c->data_length) > g_seen->largest_chunk)
      g_seen->largest_chunk = static_cast<size_t>(c->data_length);
  } else {
    e += " ";
    e += static_cast<const char*>(field_pointer(p, "result"));
  }
  g_seen->events.push_back(e);
  g_seen->per_fetch[fetch].push_back(e);
  // The hook comes last because it may free the fetch or start another one; nothing after it reads
  // the payload.
  if (g_seen->hook) g_seen->hook(name, fetch, p);
}

// Finals of one fetch (its "FFin"/"FErr" lines).
int finals(const std::vector<std::string>& v) {
  int n = 0;
  // rfind with position 0 is a prefix test, so "FFin OK" and "FErr PARTIAL" each add 1 and "FDat"
  // adds 0.
  for (const std::string& e : v) n += e.rfind("FFin", 0) == 0 || e.rfind("FErr", 0) == 0;
  return n;
}
// How many chunks a body arrives in depends on the network, so tests compare the event list with
// the chunks left out.
std::vector<std::string> without_data(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  for (const std::string& e : v)
    if (e != "FDat") out.push_back(e);
  return out;
}

// Brings up both network halves with a listener for the three fetch events, which on_net writes
// into seen. Tests create a fetch and pump; the polls inside the pumping drive libcurl and fire
// the events. TearDown expects ynet_shutdown to answer 1, so a test that stops the fetch half
// itself must start it again.
class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    server.add_standard_routes();
    live_at_start = yhandle_live_count(YHANDLE_FETCH);
    ASSERT_EQ(ynet_init(), 1);
    ASSERT_EQ(ynet_events_init(), 1);
    ASSERT_NE(ynet_events_trigger(), nullptr);
    listener_init(&listener);
    listener_set_callback(&listener, on_net);
    for (const char* n : {"FDat", "FFin", "FErr"})
      trigger_add_listener(ynet_events_trigger(), n, &listener);
    g_seen = &seen;
  }
  void TearDown() override {
    // Shutdown comes first, while the listener and the server still exist. The listener is
    // destroyed only when no more events can reach it.
    EXPECT_EQ(ynet_shutdown(), 1);
    g_seen = nullptr;
    listener_destroy(&listener);
    server.stop();
    EXPECT_EQ(yhandle_live_count(YHANDLE_FETCH), live_at_start);
  }
  // Pumps until the fetch had its final event.
  bool finish(void* f) {
    // Indexing the map creates an empty entry for f, so a test that checks with count() that a
    // fetch had no events must not call finish on it.
    return ytest::pump_until([&] { return finals(seen.per_fetch[f]) > 0; });
  }

  ytest::LogCapture log;
  ytest::HttpServer server;
  YListener listener;
  Seen seen;
  int live_at_start = 0;
};

// A port nothing listens on: bound, read, closed.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the kernel pick a free port, and getsockname then reads which one it was. After
  // the close, connecting to it is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One URL with everything it should cause: the body, the single final event, the log line and the
// requests counted at the server.
struct ResultRow {
  const char* label;
  const char* url;   // "/path" on the server; PORT, CLOSED and FILE are replaced
  const char* body;  // what "FDat" delivered in all; "<big>" for the 4 MiB pattern
  const char* final_event;
  const char* log;   // a line that must appear, or null: no "non-http" line
  int requests;      // at the server for the path (-1: no connection at all)
};

// Replaces the first match only, and returns the text unchanged if there is none.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

void PrintTo(const ResultRow& r, std::ostream* os) { *os << r.label; }

class FetchResults : public Fetch, public ::testing::WithParamInterface<ResultRow> {};

TEST_P(FetchResults, EventsAndResult) {
  const ResultRow& row = GetParam();
  ytest::TempDir dir;
  dir.write("secret.txt", "local file");
  std::string url = row.url;
  // An empty URL is fine here: index 0 of an empty std::string is the terminator, so the "empty"
  // row goes to libcurl as it is.
  if (url[0] == '/') url = server.url(url);
  url = replace(url, "PORT", std::to_string(server.port()));
  url = replace(url, "CLOSED", std::to_string(closed_port()));
  url = replace(url, "FILE", dir.file("secret.txt"));
  void* f = ynet_fetch_create(url.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(yhandle_is(f, YHANDLE_FETCH));
  ASSERT_TRUE(finish(f));
  const std::string want_body =
      std::string(row.body) == "<big>" ? ytest::HttpServer::pattern(4 << 20) : row.body;
  // Compared through a bool so that a mismatch prints the size and not up to 4 MiB of data.
  EXPECT_TRUE(seen.body[f] == want_body) << "got " << seen.body[f].size() << " bytes";
  EXPECT_LE(seen.largest_chunk, static_cast<size_t>(CURL_MAX_WRITE_SIZE));
  EXPECT_EQ(without_data(seen.per_fetch[f]), std::vector<std::string>{row.final_event});
  // An empty body must mean no "FDat" at all, not one with zero bytes.
  if (want_body.empty()) {
    EXPECT_EQ(seen.per_fetch[f].size(), 1u);
  }
  if (row.log) {
    EXPECT_EQ(log.count(row.log), 1);
  } else {
    EXPECT_EQ(log.count("non-http fetch error"), 0);
  }
  if (row.requests < 0) {
    // Counts connections and not requests, so even a connection that sent nothing would fail the
    // row.
    EXPECT_EQ(server.connections(), 0);
  } else if (row.url[0] == '/') {
    EXPECT_EQ(server.requests(row.url), row.requests);
  }
  // Released after the final event.
  EXPECT_FALSE(yhandle_is(f, YHANDLE_FETCH));
}

// Statuses from 400 up give an error event and no body, while 301 counts as success and delivers
// its own body. The rows with other schemes mostly point at the live server's port, so a
// connection attempt would show up in its count. The number in each log line is libcurl's code: 1
// for an unsupported protocol or reply, 3 for a malformed URL, 7 for no connection, 18 for a body
// cut short, 52 for an empty reply.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchResults,
    ::testing::Values(
        ResultRow{"ok", "/ok", "hello world", "FFin OK", nullptr, 1},
        ResultRow{"chunked", "/chunked", "alphabetagamma", "FFin OK", nullptr, 1},
        ResultRow{"big", "/big", "<big>", "FFin OK", nullptr, 1},
        ResultRow{"moved", "/301", "moved away", "FFin OK", nullptr, 1},
        ResultRow{"notfound", "/404", "", "FErr NOT_FOUND", nullptr, 1},
        ResultRow{"unauthorized", "/401", "", "FErr UNAUTHORIZED", nullptr, 1},
        ResultRow{"teapot", "/418", "", "FErr UNKNOWN", nullptr, 1},
        ResultRow{"servererror", "/500", "", "FErr SERVER_ERROR", nullptr, 1},
        ResultRow{"partial", "/partial", "0123456789", "FErr PARTIAL",
                  "non-http fetch error 18 (PARTIAL)", 1},
        ResultRow{"nothing", "/nothing", "", "FErr UNKNOWN", "non-http fetch error 52 (UNKNOWN)",
                  1},
        ResultRow{"garbage", "/garbage", "", "FErr BAD_URL", "non-http fetch error 1 (BAD_URL)",
                  1},
        ResultRow{"refused", "http://127.0.0.1:CLOSED/", "", "FErr COULD_NOT_CONNECT",
                  "non-http fetch error 7 (COULD_NOT_CONNECT)", -1},
        ResultRow{"file", "file://FILE", "", "FErr BAD_URL", "non-http fetch error 1 (BAD_URL)",
                  -1},
        ResultRow{"ftp", "ftp://127.0.0.1:PORT/ok", "", "FErr BAD_URL",
                  "non-http fetch error 1 (BAD_URL)", -1},
        ResultRow{"gopher", "gopher://127.0.0.1:PORT/ok", "", "FErr BAD_URL",
                  "non-http fetch error 1 (BAD_URL)", -1},
        ResultRow{"https", "https://127.0.0.1:PORT/ok", "", "FErr BAD_URL",
                  "non-http fetch error 1 (BAD_URL)", -1},
        ResultRow{"empty", "", "", "FErr BAD_URL", "non-http fetch error 3 (BAD_URL)", -1},
        ResultRow{"schemeonly", "http://", "", "FErr BAD_URL", "non-http fetch error 3 (BAD_URL)",
                  -1},
        ResultRow{"space", "http://127.0.0.1:PORT/a b", "", "FErr BAD_URL",
                  "non-http fetch error 3 (BAD_URL)", -1}),
    [](const ::testing::TestParamInfo<ResultRow>& i) { return std::string(i.param.label); });

// Proxy variables of the caller's environment never take loopback fetches elsewhere.
TEST_F(Fetch, ProxyVariablesAreIgnoredForLoopback) {
  // The proxy address refuses connections, so a fetch that used it would end in an error and not
  // in "FFin OK".
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  setenv("http_proxy", dead.c_str(), 1);
  setenv("all_proxy", dead.c_str(), 1);
  void* f = ynet_fetch_create(server.url("/ok").c_str());
  ASSERT_TRUE(finish(f));
  EXPECT_EQ(seen.per_fetch[f], (std::vector<std::string>{"FDat", "FFin OK"}));
  unsetenv("http_proxy");
  unsetenv("all_proxy");
}

// A redirect to another scheme is refused too.
TEST_F(Fetch, RedirectsAreNotFollowed) {
  // The 302 reply carries a body of its own. Receiving exactly that body with "OK" shows that the
  // redirect target was never opened.
  server.route("/tofile", {{ytest::HttpStep::SEND,
                            ytest::HttpServer::reply(302, "Found", "see file",
                                                     "Location: file:///etc/passwd\r\n")}});
  void* f = ynet_fetch_create(server.url("/tofile").c_str());
  ASSERT_TRUE(finish(f));
  EXPECT_EQ(seen.body[f], "see file");
  EXPECT_EQ(without_data(seen.per_fetch[f]), std::vector<std::string>{"FFin OK"});
}

TEST(FetchNames, HttpCodes) {
  // The rows sit on the edges of the ranges: 99 and 100, 399 and 400, 499 and 500, 599 and 600.
  // Codes in the 400s without a name of their own, such as 402, give "UNKNOWN".
  const std::vector<std::pair<long, const char*>> rows = {
      {99, "UNKNOWN"},  {100, "OK"},           {399, "OK"},
      {400, "BAD_REQUEST"}, {401, "UNAUTHORIZED"}, {402, "UNKNOWN"},
      {403, "FORBIDDEN"}, {404, "NOT_FOUND"}, {405, "METHOD_NOT_ALLOWED"},
      {408, "TIMEOUT"}, {414, "TOO_LONG"}, {499, "UNKNOWN"},
      {500, "SERVER_ERROR"}, {599, "SERVER_ERROR"}, {600, "UNKNOWN"}};
  for (const auto& r : rows) EXPECT_STREQ(ynet_fetch_http_result_name(r.first), r.second) << r.first;
}

TEST(FetchNames, CurlCodes) {
  // Several libcurl codes share a name: 23, 26 and 42 are failures on the callback side and all
  // read "ABORTED". Codes without a name, and values out of range such as -1, give "UNKNOWN".
  const std::vector<std::pair<int, const char*>> rows = {
      {0, "OK"},        {1, "BAD_URL"},  {3, "BAD_URL"},     {4, "BAD_URL"},
      {5, "PROXY"},     {6, "DNS"},      {7, "COULD_NOT_CONNECT"}, {18, "PARTIAL"},
      {22, "HTTP"},     {23, "ABORTED"}, {26, "ABORTED"},    {28, "TIMEOUT"},
      {33, "RANGE"},    {42, "ABORTED"}, {46, "BAD_URL"},    {52, "UNKNOWN"},
      {55, "SOCKET"},   {56, "SOCKET"},  {-1, "UNKNOWN"}};
  for (const auto& r : rows) EXPECT_STREQ(ynet_fetch_curl_result_name(r.first), r.second) << r.first;
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_FETCH), "fetch");
}

// ---- Calls from inside listeners ----

TEST_F(Fetch, CancelBeforeTheFirstChunkAborts) {
  void* f = ynet_fetch_create(server.url("/slow").c_str());
  // Cancelling does not fire the event itself. It arrives through the polls in finish, and since
  // the abort was asked for, no "non-http" line is logged.
  EXPECT_EQ(ynet_fetch_cancel(f), 1);
  ASSERT_TRUE(finish(f));
  EXPECT_EQ(seen.per_fetch[f], std::vector<std::string>{"FErr ABORTED"});
  EXPECT_EQ(log.count("non-http fetch error"), 0);
}

TEST_F(Fetch, CancelInTheFirstChunkAborts) {
  seen.hook = [](const std::string& name, void* f, YPayload*) {
    if (name == "FDat") ynet_fetch_cancel(f);
  };
  void* f = ynet_fetch_create(server.url("/big").c_str());
  ASSERT_TRUE(finish(f));
  // The body is 4 MiB and would come in many chunks, so a single "FDat" shows that the transfer
  // stopped right after the cancel.
  EXPECT_EQ(seen.per_fetch[f], (std::vector<std::string>{"FDat", "FErr ABORTED"}));
}

// Frees the fetch while libcurl is still inside that fetch's write callback. The handle must be
// dead to callers at once, yet libcurl's own object has to last until the callback has returned.
TEST_F(Fetch, FreeOwnFetchInItsFirstChunk) {
  // Declared ahead of the hook, which captures it by reference and sees the value assigned later.
  void* f = nullptr;
  int frees = 0;
  seen.hook = [&](const std::string& name, void* h, YPayload*) {
    if (name == "FDat" && h == f) frees += ynet_fetch_free(h);
  };
  f = ynet_fetch_create(server.url("/big").c_str());
  ASSERT_TRUE(ytest::pump_until([&] { return frees == 1; }));
  EXPECT_FALSE(yhandle_is(f, YHANDLE_FETCH));  // dead at once
  EXPECT_EQ(yhandle_live_count(YHANDLE_FETCH), live_at_start);
  EXPECT_EQ(ynet_fetch_table_length(), 1);
  // Its entry is free again after the poll that made it.
  void* g = ynet_fetch_create(server.url("/ok").c_str());
  EXPECT_EQ(ynet_fetch_find_slot(g), 0);
  ASSERT_TRUE(finish(g));
  // Extra polls give a late chunk or final event of the freed fetch the chance to appear; its list
  // must still hold one "FDat".
  for (int i = 0; i < 5; ++i) ynet_poll(16);
  EXPECT_EQ(seen.per_fetch[f], std::vector<std::string>{"FDat"});
  EXPECT_EQ(log.count("failed to locate"), 0);
}

TEST_F(Fetch, FreeAnotherRunningFetchInAChunk) {
  void* stall = ynet_fetch_create(server.url("/stall").c_str());
  // Waits until the server has the request, so the fetch being freed is really running and not
  // merely queued.
  ASSERT_TRUE(ytest::pump_until([&] { return server.requests("/stall") == 1; }));
  int frees = 0;
  seen.hook = [&](const std::string& name, void*, YPayload*) {
    // The big body brings many chunks, so the guard frees the stalled fetch only in the first one.
    if (name == "FDat" && !frees) frees += ynet_fetch_free(stall);
  };
  void* big = ynet_fetch_create(server.url("/big").c_str());
  ASSERT_TRUE(finish(big));
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(seen.per_fetch[big].back(), "FFin OK");
  for (int i = 0; i < 5; ++i) ynet_poll(16);
  // count() is used because indexing would create the entry whose absence is being checked.
  EXPECT_EQ(seen.per_fetch.count(stall), 0u);
}

// A transfer cannot be added to libcurl from inside its own callback, so the new fetch has to wait
// until the step is over. Both must then complete, with the big body undamaged.
TEST_F(Fetch, CreateInAChunkStartsAfterTheStep) {
  void* made = nullptr;
  seen.hook = [&](const std::string& name, void*, YPayload*) {
    if (name == "FDat" && !made) made = ynet_fetch_create(server.url("/ok").c_str());
  };
  void* big = ynet_fetch_create(server.url("/big").c_str());
  ASSERT_TRUE(ytest::pump_until([&] { return made && finals(seen.per_fetch[made]) > 0; }));
  ASSERT_TRUE(finish(big));
  EXPECT_EQ(seen.body[made], "hello world");
  EXPECT_EQ(seen.per_fetch[made].back(), "FFin OK");
  EXPECT_EQ(seen.body[big].size(), 4u << 20);
}

// The listener's free succeeds, and the release that normally follows the final event then finds
// the fetch gone. That accounts for the first "failed to locate" line; the explicit second free
// below adds another.
TEST_F(Fetch, FreeOwnFetchInItsFinalEventLogsOnce) {
  seen.hook = [](const std::string& name, void* f, YPayload*) {
    if (name == "FFin") {
      EXPECT_EQ(ynet_fetch_free(f), 1);
    }
  };
  void* f = ynet_fetch_create(server.url("/ok").c_str());
  ASSERT_TRUE(finish(f));
  EXPECT_EQ(log.count("failed to locate index of given *easy"), 1);
  // Freed twice: one more line, nothing freed.
  EXPECT_EQ(ynet_fetch_free(f), 0);
  EXPECT_EQ(log.count("failed to locate index of given *easy"), 2);
}

TEST_F(Fetch, CreateFromFinalEventsReusesTheTable) {
  int started = 0, done = 0;
  seen.hook = [&](const std::string& name, void*, YPayload*) {
    if (name == "FDat") return;
    // Each final event starts one successor until 120 have been started: 20 from the loop below
    // and 100 from here. Fetches ending after that start nothing, so done stops at 120.
    ++done;
    if (started < 120) {
      ++started;
      ASSERT_NE(ynet_fetch_create(server.url("/ok").c_str()), nullptr);
    }
  };
  for (; started < 20; ++started) ynet_fetch_create(server.url("/ok").c_str());
  ASSERT_TRUE(ytest::pump_until([&] { return done == 120; }, 30.0));
  // Each new fetch is made before the finished one is released: one entry more, reused.
  EXPECT_EQ(ynet_fetch_table_length(), 21);
  EXPECT_EQ(server.requests("/ok"), 120);
}

// A "ylog" listener runs inside libcurl's debug callback: its fetch starts after the step.
TEST(FetchLog, LogListenerCreatesAFetch) {
  ytest::HttpServer server;
  server.add_standard_routes();
  ytest::LogCapture log;
  YTrigger* app = trigger_create();
  main_log_set_trigger(app);
  ylog_add_sink(main_log_broadcast_sink);
  ASSERT_EQ(ynet_init(), 1);
  ynet_events_init();
  // These are static because the listeners are plain function pointers, so their lambdas cannot
  // capture locals.
  static void* made = nullptr;
  static std::string url;
  static std::vector<std::string> finals_of_made;
  url = server.url("/ok");
  YListener on_log;
  listener_init(&on_log);
  listener_set_callback(&on_log, [](const char* name4, void* payload, void*) {
    if (name4[0] == '_' || !payload) return;
    const YLogRecord* rec = static_cast<const YLogRecord*>(static_cast<YPayload*>(payload)->data);
    // The length 16 covers "[YNETFETCH META]" exactly. The test on made keeps the new fetch's own
    // debug lines from starting yet another fetch.
    if (!made && strncmp(rec->message, "[YNETFETCH META]", 16) == 0)
      made = ynet_fetch_create(url.c_str());
  });
  trigger_add_listener(app, "ylog", &on_log);
  YListener on_net;
  listener_init(&on_net);
  listener_set_callback(&on_net, [](const char* name4, void* payload, void*) {
    if (name4[0] == '_' || !payload) return;
    const fetchoutcome* o = static_cast<const fetchoutcome*>(static_cast<YPayload*>(payload)->data);
    // The first fetch ends in "FErr NOT_FOUND" on the same trigger, so outcomes are filtered by
    // handle.
    if (o->fetch == made) finals_of_made.push_back(std::string(name4, 4) + " " + o->result);
  });
  trigger_add_listener(ynet_events_trigger(), "FFin", &on_net);
  trigger_add_listener(ynet_events_trigger(), "FErr", &on_net);
  void* first = ynet_fetch_create(server.url("/404").c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(ytest::pump_until([&] { return !finals_of_made.empty(); }));
  EXPECT_EQ(finals_of_made, std::vector<std::string>{"FFin OK"});
  EXPECT_EQ(server.requests("/ok"), 1);
  ynet_shutdown();
  // The log must let go of the trigger before it is destroyed, or the next log line would be sent
  // to freed memory.
  main_log_set_trigger(nullptr);
  listener_destroy(&on_log);
  listener_destroy(&on_net);
  trigger_destroy(app);
}

// ---- Table and release ----

TEST_F(Fetch, FreedEntriesAreReusedLowestFirst) {
  // The stalled route keeps all three transfers unfinished, so their entries stay taken until they
  // are freed here.
  void* a = ynet_fetch_create(server.url("/stall").c_str());
  void* b = ynet_fetch_create(server.url("/stall").c_str());
  void* c = ynet_fetch_create(server.url("/stall").c_str());
  EXPECT_EQ(ynet_fetch_find_slot(c), 2);
  EXPECT_EQ(ynet_fetch_free(a), 1);
  EXPECT_EQ(ynet_fetch_free(b), 1);
  void* d = ynet_fetch_create(server.url("/stall").c_str());
  // Entries 0 and 1 are both free and the lowest is taken; the table stays at 3 because the new
  // fetch needs no extra entry.
  EXPECT_EQ(ynet_fetch_find_slot(d), 0);
  EXPECT_EQ(ynet_fetch_table_length(), 3);
  EXPECT_EQ(log.count("failed to locate"), 0);
  EXPECT_EQ(ynet_fetch_cancel(a), 0);
  EXPECT_EQ(log.count("failed to locate index of given *easy"), 1);
}

// A new fetch may get the same address as a freed one, so the pointer alone cannot tell them
// apart. The generation can: a release meant for the old fetch carries the old number and must
// leave the new one running.
TEST_F(Fetch, ReleaseWithAStaleGenerationLeavesTheNewFetch) {
  void* a = ynet_fetch_create(server.url("/stall").c_str());
  const uint32_t old_generation = ynet_fetch_generation(a);
  ASSERT_EQ(ynet_fetch_free(a), 1);
  void* b = ynet_fetch_create(server.url("/ok").c_str());
  ASSERT_EQ(ynet_fetch_find_slot(b), 0);
  EXPECT_NE(ynet_fetch_generation(b), old_generation);
  EXPECT_EQ(ynet_fetch_release(b, old_generation), 0);
  EXPECT_EQ(log.count("failed to locate index of given *easy"), 1);
  EXPECT_TRUE(yhandle_is(b, YHANDLE_FETCH));
  ASSERT_TRUE(finish(b));
  EXPECT_EQ(seen.body[b], "hello world");
}

// The write callback called directly: what it answers libcurl, and what it fires.
TEST_F(Fetch, WriteCallbackAnswers) {
  // Nothing polls in this test, so the transfer gets no data from the network and the events come
  // from the direct calls alone.
  void* f = ynet_fetch_create(server.url("/stall-early").c_str());
  ASSERT_NE(f, nullptr);
  char data[8] = "abcdefg";
  // Answering the full size times count means accepted. libcurl aborts on a different number,
  // which is why the refusals below answer one less: 6 for 7 bytes.
  EXPECT_EQ(ynet_fetch_write_callback(data, 1, 7, f), 7u);
  EXPECT_EQ(seen.body[f], "abcdefg");
  // Too long for the payload's length field: aborted before anything is read or fired.
  const size_t huge = static_cast<size_t>(INT32_MAX) + 1;
  // The size is 2147483648, one more than an int32_t holds. The null data pointer would crash the
  // test if the callback read the data before checking the length.
  EXPECT_EQ(ynet_fetch_write_callback(nullptr, 1, huge, f), huge - 1);
  EXPECT_EQ(ynet_fetch_write_callback(data, 1, 7, nullptr), 6u);  // not a transfer
  ASSERT_EQ(ynet_fetch_cancel(f), 1);
  EXPECT_EQ(ynet_fetch_write_callback(data, 7, 1, f), 6u);
  EXPECT_EQ(seen.events, std::vector<std::string>{"FDat"});
  // A listener answering 0 aborts too.
  ynet_fetch_set_callback([](void*, const fetchresult*) { return 0; });
  void* g = ynet_fetch_create(server.url("/stall-early").c_str());
  EXPECT_EQ(ynet_fetch_write_callback(data, 1, 7, g), 6u);
  ynet_events_init();
}

// ---- Payloads and debug lines ----

TEST_F(Fetch, ChunkAndOutcomePayloads) {
  int checked = 0;
  void* f = nullptr;
  seen.hook = [&](const std::string& name, void* h, YPayload* p) {
    // Events fire from polls and not from ynet_fetch_create, so f already has its value when the
    // hook first runs.
    EXPECT_EQ(h, f);
    YPayloadOut out{};
    char* base = static_cast<char*>(p->data);
    void* at = payload_find_field(p, "fetch", &out);
    EXPECT_EQ(out.type, YPT_POINTER);
    if (name != "FDat") {
      // Comparing addresses with offsetof proves that the field description matches the struct
      // layout, which comparing values alone could miss.
      EXPECT_EQ(at, base + offsetof(fetchoutcome, fetch));
      at = payload_find_field(p, "result", &out);
      EXPECT_EQ(out.type, YPT_TEXT);
      EXPECT_EQ(at, base + offsetof(fetchoutcome, result));
      EXPECT_STREQ(*static_cast<const char**>(at), "OK");
      return;
    }
    EXPECT_EQ(at, base + offsetof(fetchchunk, fetch));
    const int* len = static_cast<int*>(payload_find_field(p, "data_length", &out));
    EXPECT_EQ(out.type, YPT_INT);
    EXPECT_EQ(static_cast<void*>(const_cast<int*>(len)), base + offsetof(fetchchunk, data_length));
    EXPECT_EQ(payload_element_count(p, "data"), *len);
    const uint8_t* data = *reinterpret_cast<const uint8_t**>(base + offsetof(fetchchunk, data));
    // Samples every 97th byte, at 0, 97, 194 and so on, to keep the check cheap over 4 MiB.
    for (int k = 0; k < *len; k += 97) {
      const uint8_t* e = static_cast<uint8_t*>(payload_find_element(p, "data", k, &out));
      EXPECT_EQ(out.type, YPT_BYTE);
      // The element lookup must point into the chunk's own buffer and not at a copy.
      ASSERT_EQ(e, data + k);
    }
    ++checked;
  };
  f = ynet_fetch_create(server.url("/big").c_str());
  ASSERT_TRUE(finish(f));
  EXPECT_GT(checked, 0);
  EXPECT_EQ(seen.body[f], ytest::HttpServer::pattern(4 << 20));
}

// Debug lines stop after 50, and the 50th has "(final)@" at the start of its origin. The 25
// fetches, 13 of them to /404 and 12 to /ok, produce more than enough text to reach that limit.
TEST_F(Fetch, DebugLinesAreCountedTextOnly) {
  for (int i = 0; i < 25; ++i) {
    void* f = ynet_fetch_create(server.url(i % 2 ? "/ok" : "/404").c_str());
    ASSERT_TRUE(finish(f));
  }
  std::vector<ytest::LogLine> meta;
  for (const ytest::LogLine& l : log.lines())
    if (l.message.rfind("[YNETFETCH META]: ", 0) == 0) meta.push_back(l);
  ASSERT_EQ(meta.size(), 50u);
  EXPECT_EQ(meta[0].module, "ynet_fetch");
  EXPECT_EQ(meta[0].level, YLOG_RAREWARNING);
  // The prefix with its colon and space is 18 characters, so a longer message has some text from
  // libcurl after it.
  EXPECT_GT(meta[0].message.size(), 18u);
  EXPECT_NE(meta[0].message.back(), '\n');
  EXPECT_EQ(meta[49].origin.rfind("(final)@", 0), 0u);
  EXPECT_EQ(meta[48].origin.rfind("(final)@", 0), std::string::npos);
  EXPECT_GE(log.count("The requested URL returned error: 404"), 1);
  // Searches all lines, not just the debug ones: neither body bytes nor header lines may reach the
  // log.
  for (const ytest::LogLine& l : log.lines()) {
    EXPECT_EQ(l.message.find("hello world"), std::string::npos);
    EXPECT_EQ(l.message.find("Content-Length"), std::string::npos);
  }
}

TEST_F(Fetch, DebugCallbackBlocks) {
  // libcurl passes a pointer and a length without a terminator, so the callback must not treat the
  // block as a C string.
  std::vector<char> block(16384, 'x');  // no terminator anywhere
  EXPECT_EQ(ynet_fetch_debug_callback(nullptr, CURLINFO_DATA_IN, block.data(), block.size(),
                                      nullptr), 0);
  EXPECT_EQ(ynet_fetch_debug_callback(nullptr, CURLINFO_HEADER_IN, block.data(), block.size(),
                                      nullptr), 0);
  EXPECT_EQ(log.lines().size(), 0u);
  std::vector<char> text(2000, 't');
  EXPECT_EQ(ynet_fetch_debug_callback(nullptr, CURLINFO_TEXT, text.data(), text.size(), nullptr), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  // The text is cut so the whole message is 498 characters: 18 for the prefix and 480 of the 2000
  // given.
  EXPECT_EQ(log.lines()[0].message.size(), 498u);
  EXPECT_EQ(log.lines()[0].message.rfind("[YNETFETCH META]: ttt", 0), 0u);
  char nl[] = {'a', '\n'};
  ynet_fetch_debug_callback(nullptr, CURLINFO_TEXT, nl, 2, nullptr);
  EXPECT_EQ(log.lines().back().message, "[YNETFETCH META]: a");
  // A length of 0 logs nothing, so the total stays at the two lines from the calls before.
  ynet_fetch_debug_callback(nullptr, CURLINFO_TEXT, nl, 0, nullptr);
  EXPECT_EQ(log.lines().size(), 2u);
}

// ---- Shutdown, start-up failure, no callback ----

TEST_F(Fetch, ShutdownWithLiveTransfersFiresNothing) {
  void* headers = ynet_fetch_create(server.url("/stall").c_str());
  void* early = ynet_fetch_create(server.url("/stall-early").c_str());
  ASSERT_NE(headers, nullptr);
  ASSERT_NE(early, nullptr);
  // Both requests have reached the server and the polls below run a few steps more, so the
  // shutdown meets transfers that are truly under way.
  ASSERT_TRUE(ytest::pump_until([&] {
    return server.requests("/stall") == 1 && server.requests("/stall-early") == 1;
  }));
  for (int i = 0; i < 10; ++i) ynet_poll(16);
  EXPECT_EQ(yhandle_live_count(YHANDLE_FETCH), live_at_start + 2);
  EXPECT_EQ(ynet_fetch_shutdown(), 1);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(yhandle_live_count(YHANDLE_FETCH), live_at_start);
  EXPECT_EQ(ynet_fetch_shutdown(), 0);
  EXPECT_EQ(ynet_fetch_create(server.url("/ok").c_str()), nullptr);
  EXPECT_EQ(ynet_fetch_poll(), 0);
  // Brings the fetch half back up for TearDown, which expects ynet_shutdown to answer 1.
  ASSERT_EQ(ynet_fetch_init(), 1);
}

// The DNS half is started first and stays up when the fetch half fails. ynet_init answers 0 all
// the same, so that 0 does not mean that nothing is running.
TEST(FetchStart, MultiInitFailureLeavesDnsWorking) {
  ytest::LogCapture log;
  ynet_fetch_test_fail_next_multi_init();
  EXPECT_EQ(ynet_init(), 0);
  EXPECT_EQ(log.count("ynet_fetch init failed.  Aborting ynet_init."), 1);
  YDnsLookup* l = ynet_dns_lookup_new("1.2.3.4");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->status, YN_SUCCESS);
  EXPECT_EQ(ynet_dns_lookup_free(l), 1);
  EXPECT_EQ(ynet_poll(16), 0);
  EXPECT_EQ(ynet_fetch_create("http://127.0.0.1:1/"), nullptr);
  EXPECT_EQ(ynet_fetch_init(), 1);  // a later start works
  EXPECT_EQ(ynet_fetch_init(), 1);  // and a second one is a no-op
  EXPECT_EQ(ynet_shutdown(), 1);
}

// Does without the fixture, because that one installs the event callback. With no callback,
// received data is still accepted, but the finished fetch is not released by itself: it keeps
// entry 0 until the caller frees it.
TEST(FetchStart, WithoutACallbackDataIsAcceptedAndNothingDelivered) {
  ytest::HttpServer server;
  server.add_standard_routes();
  ASSERT_EQ(ynet_fetch_init(), 1);
  void* f = ynet_fetch_create(server.url("/ok").c_str());
  ASSERT_TRUE(ytest::pump_until([&] { return server.requests("/ok") == 1; }));
  // Enough polls for the reply to arrive and the transfer to end after the server has seen the
  // request.
  for (int i = 0; i < 20; ++i) ynet_poll(16);
  EXPECT_EQ(ynet_fetch_find_slot(f), 0);  // still in the table
  EXPECT_EQ(ynet_fetch_free(f), 1);
  EXPECT_EQ(ynet_fetch_shutdown(), 1);
}

// Only inside a network namespace with a downed loopback (its own ctest entry, run through
// unshare): the resolver fails at once and no packet leaves the host.
TEST(FetchIsolated, DISABLED_UnresolvableHostIsDns) {
  ytest::LogCapture log;
  ASSERT_EQ(ynet_init(), 1);
  ynet_events_init();
  static std::string result;
  YListener l;
  listener_init(&l);
  listener_set_callback(&l, [](const char* name4, void* payload, void*) {
    if (name4[0] == '_' || !payload) return;
    // The text is copied into a std::string, so it can be checked after the event and its payload
    // are gone.
    result = static_cast<const fetchoutcome*>(static_cast<YPayload*>(payload)->data)->result;
  });
  trigger_add_listener(ynet_events_trigger(), "FErr", &l);
  trigger_add_listener(ynet_events_trigger(), "FFin", &l);
  ASSERT_NE(ynet_fetch_create("http://nohost.test/"), nullptr);
  ASSERT_TRUE(ytest::pump_until([&] { return !result.empty(); }, 30.0));
  EXPECT_EQ(result, "DNS");
  // Code 6 is libcurl's failure to resolve the host, the same pairing with "DNS" as in the code
  // table above.
  EXPECT_EQ(log.count("non-http fetch error 6 (DNS)"), 1);
  ynet_shutdown();
  listener_destroy(&l);
}

}  // namespace
