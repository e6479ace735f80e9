// The DNS, fetch and network-source families of `yolt` in-process, against a DNS responder and
// an HTTP server on 127.0.0.1: lookups and their status names, fetch events read by script
// listeners, handle refusals, frees inside and after final events, and the lookups scripts
// never freed.
#include <gtest/gtest.h>

#include <string>

#include "../script/script_fixture.h"
#include "net_servers.h"
#include "yhandles.h"
#include "ynet.h"
#include "ybindings.h"

namespace {

// Runs the script bindings against two local servers. Most tests call start_net(), which installs
// a Lua listener that records each network event in a table; they then pump until a condition on
// that table or on a lookup holds, and compare. Handle counts taken in SetUp are checked again in
// TearDown, so a leaked lookup or fetch fails whichever test made it.
class ServicesNet : public yscript_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(http_.ok());
    ASSERT_TRUE(dns_.ok());
    http_.add_standard_routes();
    dns_.set("ok.test", ytest::DnsResponder::A, {10, 20, 30, 40});
    dns_.set("slow.test", ytest::DnsResponder::A, {1, 1, 1, 1}, 400);
    // Taken before the network or any script starts, so later counts are differences from this
    // baseline.
    live_dns_ = yhandle_live_count(YHANDLE_DNS);
    live_fetch_ = yhandle_live_count(YHANDLE_FETCH);
  }
  // Scripts are closed and their leftovers freed before the network goes down, and handles are
  // counted only after that. The servers stop last, so they are still there for any request open
  // during shutdown.
  void TearDown() override {
    yscript_shutdown();
    yservices_release_script_objects();
    if (net_) {
      EXPECT_EQ(ynet_shutdown(), 1);
    }
    EXPECT_EQ(yhandle_live_count(YHANDLE_DNS), live_dns_);
    EXPECT_EQ(yhandle_live_count(YHANDLE_FETCH), live_fetch_);
    http_.stop();
    dns_.stop();
    ScriptTest::TearDown();
  }
  // The resolver is pointed at the local responder after ynet_init() and before any script can
  // look up a name. BASE is set once the scripts have started, so that fetches can be built from
  // it.
  void start_net() {
    net_ = true;
    ASSERT_EQ(ynet_init(), 1);
    ASSERT_EQ(ynet_events_init(), 1);
    ASSERT_EQ(ynet_dns_test_set_servers(dns_.server().c_str()), 1);
    start();
    set_text("BASE", http_.url(""));
    // Every network event as "<event> <fetch id> <data or result>" in `events`; fetches are
    // numbered by `track`.
    ASSERT_EQ(eval("events, ids = {}, {} "
                   "function track(f) ids[f] = #events + 1000 return f end "
                   "local function on(ev) "
                   "  local name = yolt.payload_get_field('name', ev) "
                   "  local p = yolt.payload_get_field('data', ev) "
                   "  local f = yolt.payload_get_field('fetch', p) "
                   "  local what "
                   "  if name == 'FDat' then "
                   "    local n, b = yolt.payload_get_field('data_length', p), {} "
                   "    for k = 1, n do "
                   "      b[k] = string.char(yolt.payload_get_arrayindex('data', k, p)) end "
                   "    what = table.concat(b) "
                   "  else what = yolt.payload_get_field('result', p) end "
                   "  events[#events + 1] = {name, ids[f] or 'unknown', what, f} "
                   "  if on_event then on_event(name, f) end "
                   "end "
                   "net_listener = yolt.new_listener(on) "
                   "for _, n in ipairs({'FDat', 'FFin', 'FErr'}) do "
                   "  yolt.trigger_listen(yolt.get_net_trigger(), n, net_listener) end "
                   "return 'ok'"),
              "ok");
  }
  // Passes the length explicitly, so the text may hold NUL bytes.
  void set_text(const char* name, const std::string& v) {
    lua_pushlstring(L, v.data(), v.size());
    lua_setglobal(L, name);
  }
  // The events of one fetch: FDat data concatenated into one entry, then the final event.
  std::string story(const std::string& fetch) {
    // `fetch` is pasted in as Lua source, normally the name of a global. `data` stays nil until an
    // FDat arrives, so a fetch without data has no FDat part and one without events gives "".
    // Final events are appended one after another, so a repeated one would break an exact
    // comparison.
    return eval("local s, data = '', nil for _, e in ipairs(events) do "
                "  if e[4] == " + fetch + " then "
                "    if e[1] == 'FDat' then data = (data or '') .. e[3] "
                "    else s = s .. e[1] .. ':' .. tostring(e[3]) end end end "
                "return (data and ('FDat:' .. data .. ' ') or '') .. s");
  }
  // The condition is evaluated afresh on each try and must come out as the single boolean true;
  // any other value counts as not yet.
  bool pump(const std::string& cond) {
    return ytest::pump_until([&] { return eval("return " + cond) == "true"; });
  }

  ytest::HttpServer http_;
  ytest::DnsResponder dns_;
  // Set by start_net() so that TearDown shuts down only a network that a test tried to start.
  bool net_ = false;
  int32_t live_dns_ = 0, live_fetch_ = 0;
};

TEST_F(ServicesNet, LookupsGiveStatusNamesAndAddressBytes) {
  start_net();
  // A numeric address succeeds on the first read, with no pumping. The five results are the status
  // name and the four address bytes.
  EXPECT_EQ(results("yolt.dns_lookup_get(yolt.dns_lookup_new('1.2.3.4'))"), "#5,SUCCESS,1,2,3,4");
  // Four outcomes: a known name, a name the responder was given no record for, a malformed name
  // with an empty label, and a late answer. The malformed one still yields a handle, and its error
  // is read from the lookup.
  EXPECT_EQ(raised("ok = yolt.dns_lookup_new('ok.test') nx = yolt.dns_lookup_new('nx.test') "
                   "bad = yolt.dns_lookup_new('a..b') slow = yolt.dns_lookup_new('slow.test')"),
            "no error");
  EXPECT_EQ(results("yolt.dns_lookup_get(slow)"), "#1,THINKING");
  // Lua keeps only the first result of a call inside a comparison, so the address bytes after the
  // status do not disturb the test.
  ASSERT_TRUE(pump("yolt.dns_lookup_get(ok) ~= 'THINKING' and yolt.dns_lookup_get(nx) ~= "
                   "'THINKING' and yolt.dns_lookup_get(slow) ~= 'THINKING'"));
  EXPECT_EQ(results("yolt.dns_lookup_get(ok)"), "#5,SUCCESS,10,20,30,40");
  EXPECT_EQ(results("yolt.dns_lookup_get(nx)"), "#1,ERROR_NOTFOUND");
  EXPECT_EQ(results("yolt.dns_lookup_get(bad)"), "#1,ERROR_FORMAT");
  EXPECT_EQ(results("yolt.dns_lookup_get(slow)"), "#5,SUCCESS,1,1,1,1");
  EXPECT_EQ(raised("yolt.dns_lookup_free(ok)"), "no error");
  // Freed, null, other kinds and missing names.
  set_handle("trig", ycore_app_trigger());
  // A userdata that is not a live lookup raises an error, whether it was freed, is of another kind
  // or is no handle. Null and a plain number instead return no results quietly.
  const std::string stale_get = "yoltlua_dns_lookup_get: not a live DNS lookup.\n";
  const std::string stale_free = "yoltlua_dns_lookup_free: not a live DNS lookup.\n";
  EXPECT_EQ(raised("yolt.dns_lookup_free(ok)"), stale_free);
  EXPECT_EQ(raised("yolt.dns_lookup_get(ok)"), stale_get);
  EXPECT_EQ(raised("yolt.dns_lookup_get(trig)"), stale_get);
  EXPECT_EQ(raised("yolt.dns_lookup_free(newproxy())"), stale_free);
  EXPECT_EQ(results("yolt.dns_lookup_get(yolt.get_null())"), "#0");
  EXPECT_EQ(results("yolt.dns_lookup_free(yolt.get_null())"), "#0");
  EXPECT_EQ(results("yolt.dns_lookup_get(5)"), "#0");
  // Cleared so that the count of 1 below belongs to this one call. A table as host name is logged
  // as a failed assertion, but the script sees no error, only an empty result.
  log_.clear();
  EXPECT_EQ(results("yolt.dns_lookup_new({})"), "#0");
  EXPECT_EQ(log_.count("assert failed: hoststring"), 1);
  // Zero and two arguments are both refused, which pins the count from either side.
  for (const char* f : {"dns_lookup_new", "dns_lookup_get", "dns_lookup_free", "fetch_create",
                        "fetch_free", "fetch_cancel"}) {
    EXPECT_EQ(raised(std::string("yolt.") + f + "()"), "function expects 1 parameter\n") << f;
    EXPECT_EQ(raised(std::string("yolt.") + f + "(1, 2)"), "function expects 1 parameter\n") << f;
  }
  EXPECT_EQ(raised("yolt.get_net_trigger(0)"), "function expects no parameters\n");
  // Trailing nils are not counted as parameters, while the 0 above is.
  EXPECT_EQ(raised("yolt.get_net_trigger(nil, nil)"), "no error");
}

TEST_F(ServicesNet, FetchEventsReachScriptListeners) {
  start_net();
  // Cancelling and freeing differ: a cancelled fetch still delivers a final FErr with ABORTED,
  // while a freed one delivers nothing more. Both use the slow route so that they are still
  // running when the call is made.
  ASSERT_EQ(raised("ok = track(yolt.fetch_create(BASE .. '/ok')) "
                   "missing = track(yolt.fetch_create(BASE .. '/404')) "
                   "file = track(yolt.fetch_create('file:///etc/hostname')) "
                   "cancelled = track(yolt.fetch_create(BASE .. '/slow')) "
                   "yolt.fetch_cancel(cancelled) "
                   "freed = yolt.fetch_create(BASE .. '/slow') yolt.fetch_free(freed)"),
            "no error");
  // Counts events other than FDat. Four are due, from ok, missing, file and cancelled; the freed
  // fetch adds none.
  ASSERT_TRUE(pump("#events > 0 and (function() local n = 0 for _, e in ipairs(events) do "
                   "if e[1] ~= 'FDat' then n = n + 1 end end return n end)() == 4"));
  EXPECT_EQ(story("ok"), "FDat:hello world FFin:OK");
  // An exact match also shows that no data event came before the error, since story() would have
  // put an FDat part in front.
  EXPECT_EQ(story("missing"), "FErr:NOT_FOUND");
  EXPECT_EQ(story("file"), "FErr:BAD_URL");
  EXPECT_EQ(story("cancelled"), "FErr:ABORTED");
  EXPECT_EQ(story("freed"), "");
  // A fetch dies at its final event: freeing it later is a stale handle.
  for (const char* f : {"fetch_free", "fetch_cancel"})
    EXPECT_EQ(raised(std::string("yolt.") + f + "(ok)"),
              std::string("yoltlua_") + f + ": not a live fetch.\n");
  EXPECT_EQ(results("yolt.fetch_free(yolt.get_null())"), "#0");
  EXPECT_EQ(results("yolt.fetch_cancel(yolt.get_null())"), "#0");
  EXPECT_EQ(results("yolt.fetch_create({})"), "#0");
}

TEST_F(ServicesNet, FreesInsideEventsEndTheirFetch) {
  start_net();
  // Both frees happen while the listener is still handling an event of the same fetch. The first
  // comes in the middle of the data and also starts a new fetch from inside the callback; the
  // second comes in the final event, when the fetch is ending anyway.
  ASSERT_EQ(raised("big = track(yolt.fetch_create(BASE .. '/big')) "
                   "fin = track(yolt.fetch_create(BASE .. '/ok')) "
                   "function on_event(name, f) "
                   "  if f == big and name == 'FDat' then yolt.fetch_free(big) "
                   "    again = track(yolt.fetch_create(BASE .. '/ok')) end "
                   "  if f == fin and name == 'FFin' then yolt.fetch_free(fin) end "
                   "end"),
            "no error");
  // `again` is nil until the first data of big arrives, so the first half cannot hold before the
  // nested fetch exists and has finished.
  ASSERT_TRUE(pump("(function() for _, e in ipairs(events) do "
                   "if e[4] == again and e[1] == 'FFin' then return true end end "
                   "return false end)() and (function() for _, e in ipairs(events) do "
                   "if e[4] == fin and e[1] == 'FFin' then return true end end "
                   "return false end)()"));
  // The one row is the FDat that triggered the free. Neither further data nor a final event may
  // follow it.
  EXPECT_EQ(eval("local n = 0 for _, e in ipairs(events) do if e[4] == big then n = n + 1 end "
                 "end return n"),
            "1");
  // Freeing in the final event must not repeat or change that event, and the fetch started inside
  // the callback must run to its end like any other.
  EXPECT_EQ(story("fin"), "FDat:hello world FFin:OK");
  EXPECT_EQ(story("again"), "FDat:hello world FFin:OK");
}

// Only the scripts are started here. The trigger is then null and the creating calls return no
// results without raising, so a script can test for a missing network.
TEST_F(ServicesNet, NetworkDownGivesNothing) {
  start();
  EXPECT_EQ(results("yolt.get_net_trigger() == yolt.get_null()"), "#1,true");
  EXPECT_EQ(results("yolt.dns_lookup_new('1.2.3.4')"), "#0");
  EXPECT_EQ(results("yolt.fetch_create('http://127.0.0.1/')"), "#0");
}

TEST_F(ServicesNet, LookupsLeftByScriptsAreFreedAtTheClose) {
  start_net();
  // This name gets no answer, so c is still pending when the scripts close. Together with a, which
  // is already resolved, it makes the sweep free lookups in different states.
  dns_.set("silent.test", ytest::DnsResponder::SILENT);
  EXPECT_EQ(raised("a = yolt.dns_lookup_new('1.2.3.4') b = yolt.dns_lookup_new('ok.test') "
                   "c = yolt.dns_lookup_new('silent.test')"),
            "no error");
  // Makes sure the three lookups are really held at this point; otherwise the return to the
  // baseline in TearDown would prove nothing.
  EXPECT_EQ(yhandle_live_count(YHANDLE_DNS), live_dns_ + 3);
  // TearDown closes the scripts, sweeps and checks the counts.
}

}  // namespace
