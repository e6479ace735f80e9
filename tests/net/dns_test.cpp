// Host-name lookups against a DNS responder on a loopback port (the channel pointed at it),
// the hosts file for "localhost", and names c-ares answers itself.
#include <ares.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "net_servers.h"
#include "yhandles.h"
#include "ynet.h"
#include "ytest_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<int> address_of(const YDnsLookup* l) {
  return {l->address[0], l->address[1], l->address[2], l->address[3]};
}

// Scripts the responder and records the live count, but leaves starting the channel to each test,
// because some must first set RES_OPTIONS or arrange a failing start. TearDown shuts the resolver
// down whatever state the test left it in, then checks that no lookup handle is left over.
class Dns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns.ok());
    dns.set("ok.test", ytest::DnsResponder::A, {10, 20, 30, 40});
    dns.set("nx.test", ytest::DnsResponder::NXDOMAIN);
    dns.set("sf.test", ytest::DnsResponder::SERVFAIL);
    dns.set("", ytest::DnsResponder::NXDOMAIN);
    dns.set("silent.test", ytest::DnsResponder::SILENT);
    dns.set("late.test", ytest::DnsResponder::A, {1, 1, 1, 1}, 100);
    // Leak checks compare against this count and not against zero, so handles from earlier in the
    // process do not matter.
    live_at_start = yhandle_live_count(YHANDLE_DNS);
  }
  // Starts the channel pointed at the responder.
  void start() {
    // c-ares reads RES_OPTIONS when the channel is made, so a test that sets it must do so before
    // calling start.
    ASSERT_EQ(ynet_dns_init(), 1);
    ASSERT_EQ(ynet_dns_test_set_servers(dns.server().c_str()), 1);
  }
  void TearDown() override {
    ynet_dns_shutdown();
    EXPECT_EQ(yhandle_live_count(YHANDLE_DNS), live_at_start);
  }

  ytest::LogCapture log;
  ytest::DnsResponder dns;
  int live_at_start = 0;
};

// One lookup by name: the status straight after the call, the status once it has settled, and how
// many datagrams for that name the responder may have seen. An empty address means the address is
// not checked.
struct NameRow {
  const char* label;
  const char* name;
  int32_t at_return;
  int32_t after;        // 0: no pumping
  std::vector<int> address;
  // Both bounds are inclusive. 0 and 0 demand that no query was sent, 1 and 1 that there was no
  // retry, and 1 to 100 leaves room for retries.
  int min_datagrams, max_datagrams;
};

void PrintTo(const NameRow& r, std::ostream* os) { *os << r.label; }

class DnsNames : public Dns, public ::testing::WithParamInterface<NameRow> {};

TEST_P(DnsNames, StatusAndAddress) {
  const NameRow& row = GetParam();
  // Short retransmission and a single try make the unanswered query give up soon, so the wait
  // below ends with a status and not with a pump timeout.
  if (std::string(row.label) == "silent") setenv("RES_OPTIONS", "retrans:200 retry:1", 1);
  start();
  YDnsLookup* l = ynet_dns_lookup_new(row.name);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(yhandle_is(l, YHANDLE_DNS));
  // Comparing the names and not the numbers makes a failure print readable statuses.
  EXPECT_STREQ(ynet_dns_status_name(l->status), ynet_dns_status_name(row.at_return));
  if (row.after) {
    ASSERT_TRUE(ytest::pump_until([&] { return l->status != YN_THINKING; }));
    EXPECT_STREQ(ynet_dns_status_name(l->status), ynet_dns_status_name(row.after));
  }
  if (!row.address.empty()) {
    EXPECT_EQ(address_of(l), row.address);
  }
  const int seen = dns.datagrams(row.name);
  EXPECT_GE(seen, row.min_datagrams);
  EXPECT_LE(seen, row.max_datagrams);
  EXPECT_EQ(ynet_dns_lookup_free(l), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnsNames,
    ::testing::Values(
        NameRow{"dotted", "1.2.3.4", YN_SUCCESS, 0, {1, 2, 3, 4}, 0, 0},
        NameRow{"broadcast", "255.255.255.255", YN_SUCCESS, 0, {255, 255, 255, 255}, 0, 0},
        NameRow{"localhost", "localhost", YN_SUCCESS, 0, {127, 0, 0, 1}, 0, 0},
        NameRow{"badname", "a..b", YN_ERROR_FORMAT, 0, {}, 0, 0},
        NameRow{"answered", "ok.test", YN_THINKING, YN_SUCCESS, {10, 20, 30, 40}, 1, 1},
        NameRow{"nxdomain", "nx.test", YN_THINKING, YN_ERROR_NOTFOUND, {}, 1, 1},
        NameRow{"servfail", "sf.test", YN_THINKING, YN_ERROR_MISC, {}, 1, 100},
        NameRow{"empty", "", YN_THINKING, YN_ERROR_NOTFOUND, {}, 1, 1},
        NameRow{"silent", "silent.test", YN_THINKING, YN_ERROR_MISC, {}, 1, 100}),
    [](const ::testing::TestParamInfo<NameRow>& i) { return std::string(i.param.label); });

// The log line is neither limited nor merged: 60 null names give 60 lines, and none of them leaves
// a live handle.
TEST_F(Dns, MissingNameLogsEveryTimeAndStartsNothing) {
  start();
  for (int i = 0; i < 60; ++i) EXPECT_EQ(ynet_dns_lookup_new(nullptr), nullptr);
  int lines = 0;
  for (const ytest::LogLine& l : log.lines())
    if (l.message == "assert failed: hoststring") {
      ++lines;
      // The quotation marks are part of the module text here.
      EXPECT_EQ(l.module, "\"ynet\"");
      EXPECT_EQ(l.level, YLOG_ERROR);
    }
  EXPECT_EQ(lines, 60);
  EXPECT_EQ(yhandle_live_count(YHANDLE_DNS), live_at_start);
}

TEST_F(Dns, StatusNames) {
  const char* names[] = {"UNDEF", "INIT", "SUCCESS", "THINKING", "CANCELLED",
                         "ERROR_NOTFOUND", "ERROR_FORMAT", "ERROR_MISC", "UNDEF"};
  // Runs one past the last named status: 7 is ERROR_MISC, while 8 falls back to the same text as 0
  // and -1.
  for (int s = 0; s <= 8; ++s) EXPECT_STREQ(ynet_dns_status_name(s), names[s]) << s;
  EXPECT_STREQ(ynet_dns_status_name(-1), "UNDEF");
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_DNS), "dns lookup");
}

// Freeing a running lookup takes two stages. The handle dies at once, but the memory must stay
// until c-ares delivers its answer, since the callback still holds the pointer.
TEST_F(Dns, FreeWhileRunningCancelsAndTheAnswerFreesIt) {
  start();
  YDnsLookup* l = ynet_dns_lookup_new("late.test");
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->status, YN_THINKING);
  EXPECT_EQ(ynet_dns_lookup_free(l), 1);
  EXPECT_EQ(l->status, YN_CANCELLED);  // still the resolver's memory
  EXPECT_EQ(yhandle_live_count(YHANDLE_DNS), live_at_start);
  // A second free would hand c-ares freed memory: refused.
  EXPECT_EQ(ynet_dns_lookup_free(l), 0);
  ASSERT_TRUE(ytest::pump_until([&] { return dns.answered("late.test") == 1; }));
  // The responder having answered does not mean that c-ares has read the answer; these polls let
  // the completion run.
  ynet_poll(16);
  ynet_poll(16);
  // LeakSanitizer checks that the completion freed it.
}

TEST_F(Dns, ShutdownEndsRunningLookupsAndFreesCancelledOnes) {
  // The long timeout keeps both lookups unanswered and running, so it is the shutdown that ends
  // them.
  setenv("RES_OPTIONS", "retrans:60000 retry:1", 1);
  start();
  YDnsLookup* running = ynet_dns_lookup_new("silent.test");
  YDnsLookup* cancelled = ynet_dns_lookup_new("silent.test");
  ASSERT_NE(running, nullptr);
  ASSERT_NE(cancelled, nullptr);
  // Two datagrams for the name show that both queries are on their way before one is cancelled.
  ASSERT_TRUE(ytest::pump_until([&] { return dns.datagrams("silent.test") >= 2; }));
  EXPECT_EQ(ynet_dns_lookup_free(cancelled), 1);
  EXPECT_EQ(ynet_dns_shutdown(), 1);
  // The lookup still owned by the caller survives the shutdown with an error status and remains
  // the one extra live handle. The cancelled one has no owner left, so the shutdown must free it.
  EXPECT_EQ(running->status, YN_ERROR_MISC);
  EXPECT_EQ(yhandle_live_count(YHANDLE_DNS), live_at_start + 1);
  // Down: free does nothing. Up again, the leftover lookup is freed.
  EXPECT_EQ(ynet_dns_lookup_free(running), 0);
  EXPECT_EQ(ynet_dns_poll(), 0);
  EXPECT_EQ(ynet_dns_lookup_new("1.2.3.4"), nullptr);
  ASSERT_EQ(ynet_dns_init(), 1);
  EXPECT_EQ(ynet_dns_lookup_free(running), 1);
}

TEST_F(Dns, IdlePollAnswersOne) {
  start();
  EXPECT_EQ(ynet_dns_poll(), 1);
}

// Describes the hostent handed to the completion: whether it exists, has an address list and has a
// first entry, plus its family and length. The expected status and assert text follow.
struct EntryRow {
  const char* label;
  int status;
  bool with_host, with_list, with_first;
  int family, length;
  int32_t expected;
  const char* line;  // assert line, or null
};

void PrintTo(const EntryRow& r, std::ostream* os) { *os << r.label; }

class DnsCompletion : public Dns, public ::testing::WithParamInterface<EntryRow> {};

// The completion called directly: failures map to statuses, malformed entries are never read.
TEST_P(DnsCompletion, Maps) {
  const EntryRow& row = GetParam();
  start();
  // A dotted address finishes at once, which gives a real lookup with no query in flight. Its
  // status is then set back to YN_THINKING, as the completion logs a failed check for a lookup
  // that is already finished.
  YDnsLookup* l = ynet_dns_lookup_new("1.2.3.4");
  ASSERT_NE(l, nullptr);
  l->status = YN_THINKING;
  char addr[4] = {9, 8, 7, 6};
  // The list ends with a null pointer, as hostent requires; without a first entry it is a valid
  // but empty list.
  char* list[2] = {row.with_first ? addr : nullptr, nullptr};
  hostent h{};
  h.h_addrtype = row.family;
  h.h_length = row.length;
  h.h_addr_list = row.with_list ? list : nullptr;
  // Drops earlier lines so the counts below cover the completion alone.
  log.clear();
  ynet_dns_callback(l, row.status, 0, row.with_host ? &h : nullptr);
  EXPECT_STREQ(ynet_dns_status_name(l->status), ynet_dns_status_name(row.expected));
  if (row.expected == YN_SUCCESS) {
    EXPECT_EQ(address_of(l), (std::vector<int>{9, 8, 7, 6}));
  }
  if (row.line) {
    EXPECT_EQ(log.count(std::string("assert failed: ") + row.line), 1);
  } else {
    EXPECT_EQ(log.lines().size(), 0u);
  }
  EXPECT_EQ(ynet_dns_lookup_free(l), 1);
}

// Success without a hostent gives YN_ERROR_MISC silently, while a hostent with unusable contents
// also logs the failed expression. The "ipv6" row claims 16 bytes but points at 4, so it must be
// refused by family or length before the address is read.
INSTANTIATE_TEST_SUITE_P(
    Table, DnsCompletion,
    ::testing::Values(
        EntryRow{"success", ARES_SUCCESS, true, true, true, AF_INET, 4, YN_SUCCESS, nullptr},
        EntryRow{"notfound", ARES_ENOTFOUND, false, false, false, 0, 0, YN_ERROR_NOTFOUND,
                 nullptr},
        EntryRow{"badname", ARES_EBADNAME, false, false, false, 0, 0, YN_ERROR_FORMAT, nullptr},
        EntryRow{"refused", ARES_ECONNREFUSED, false, false, false, 0, 0, YN_ERROR_MISC,
                 nullptr},
        EntryRow{"timeout", ARES_ETIMEOUT, false, false, false, 0, 0, YN_ERROR_MISC, nullptr},
        EntryRow{"nohost", ARES_SUCCESS, false, false, false, 0, 0, YN_ERROR_MISC, nullptr},
        EntryRow{"nolist", ARES_SUCCESS, true, false, false, AF_INET, 4, YN_ERROR_MISC,
                 "hostent->h_addr_list"},
        EntryRow{"emptylist", ARES_SUCCESS, true, true, false, AF_INET, 4, YN_ERROR_MISC,
                 "*hostent->h_addr_list"},
        EntryRow{"ipv6", ARES_SUCCESS, true, true, true, AF_INET6, 16, YN_ERROR_MISC,
                 "*hostent->h_addr_list"}),
    [](const ::testing::TestParamInfo<EntryRow>& i) { return std::string(i.param.label); });

// The status check only logs. The completion carries on and overwrites YN_SUCCESS with the new
// result.
TEST_F(Dns, CompletionOnAFinishedLookupLogsTheCheck) {
  start();
  YDnsLookup* l = ynet_dns_lookup_new("1.2.3.4");
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->status, YN_SUCCESS);
  ynet_dns_callback(l, ARES_ENOTFOUND, 0, nullptr);
  EXPECT_EQ(log.count("assert failed: ha->status == YN_CANCELLED || ha->status == YN_THINKING"), 1);
  EXPECT_EQ(l->status, YN_ERROR_NOTFOUND);
  EXPECT_EQ(ynet_dns_lookup_free(l), 1);
}

struct InitRow {
  const char* label;
  int code;
  const char* message;
};

void PrintTo(const InitRow& r, std::ostream* os) { *os << r.label; }

class DnsStartFailure : public Dns, public ::testing::WithParamInterface<InitRow> {};

// The DNS half starts first, so its failure must stop ynet_init before the fetch half comes up.
// Every call afterwards has to answer 0 or null and not touch a channel that does not exist.
TEST_P(DnsStartFailure, LogsAndLeavesBothHalvesDown) {
  const InitRow& row = GetParam();
  ynet_dns_test_fail_next_init(row.code);
  EXPECT_EQ(ynet_init(), 0);
  std::vector<std::string> got;
  for (const ytest::LogLine& l : log.lines()) got.push_back(l.module + ":" + l.message);
  EXPECT_EQ(got, (std::vector<std::string>{std::string("\"ynet\":ares init failed: ") + row.message,
                                           "ynet:ynet_dns init failed.  Aborting ynet_init."}));
  EXPECT_EQ(log.lines().back().level, YLOG_ALWAYS);
  EXPECT_EQ(ynet_fetch_create("http://127.0.0.1:1/"), nullptr);  // fetch half never started
  EXPECT_EQ(ynet_fetch_shutdown(), 0);
  EXPECT_EQ(ynet_dns_lookup_new("1.2.3.4"), nullptr);
  EXPECT_EQ(ynet_dns_poll(), 0);
  EXPECT_EQ(ynet_poll(16), 0);
  // This lookup lives on the stack, so the free must refuse it while the resolver is down.
  YDnsLookup fake{YN_SUCCESS, {0, 0, 0, 0}};
  EXPECT_EQ(ynet_dns_lookup_free(&fake), 0);
  EXPECT_EQ(ynet_shutdown(), 0);
}

// The last row uses a code without a text of its own and gets the fallback message.
INSTANTIATE_TEST_SUITE_P(
    Table, DnsStartFailure,
    ::testing::Values(InitRow{"efile", ARES_EFILE, "A configuration file could not be read."},
                      InitRow{"enomem", ARES_ENOMEM,
                              "The process's available memory was exhausted."},
                      InitRow{"other", ARES_ENOTINITIALIZED, "(nonstandard ares init code)"}),
    [](const ::testing::TestParamInfo<InitRow>& i) { return std::string(i.param.label); });

// c-ares's socket numbered above FD_SETSIZE: the poll must not use fd sets.
TEST_F(Dns, HighDescriptorDoesNotAbort) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The loop below needs descriptors up to 1100, and 1200 leaves some room for the sockets opened
  // after it.
  if (rl.rlim_max < 1200) GTEST_SKIP() << "hard open-file limit below 1200";
  const rlimit old = rl;
  rl.rlim_cur = rl.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  std::vector<int> extra;
  for (;;) {
    // A new descriptor takes the lowest free number, so filling everything up to 1100 pushes the
    // socket c-ares opens next above FD_SETSIZE, which is 1024 on Linux.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    extra.push_back(fd);
    if (fd >= 1100) break;
  }
  start();
  YDnsLookup* l = ynet_dns_lookup_new("ok.test");
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(ytest::pump_until([&] { return l->status != YN_THINKING; }));
  EXPECT_EQ(l->status, YN_SUCCESS);
  EXPECT_EQ(ynet_dns_lookup_free(l), 1);
  // Closes the channel's socket before the fillers are closed and the limit is lowered; the second
  // shutdown in TearDown is then harmless.
  ynet_dns_shutdown();
  for (int fd : extra) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
