// The core functions of `yolt`: counts and refusals, payload and raw-memory reads, listener
// life cycles, names and firing, finaliser objects, the caption and the quit request.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "../../script/api_util.h"
#include "graphnode.h"
#include "makegraph.h"
#include "resnode.h"
#include "payload_sample.h"
#include "script_fixture.h"
#include "ymain.h"
#include "ypayload.h"
#include "ytrigger.h"

namespace {

using yscript_test::ScriptTest;
using yscript_test::notes;

class ApiTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // The script state is started for each test, after the base fixture is ready, so globals and
    // listeners of one test are not seen by the next.
    start();
  }
  void TearDown() override {
    // The script side is torn down first, while the nodes and named handles that scripts may refer
    // to still exist.
    ScriptTest::TearDown();
    graphnodeShutdown();
    globalHandleClear();
  }
  // Runs a check script that returns "" when every case held, else the failures.
  void expect_clean(const std::string& code) { EXPECT_EQ(eval(code), ""); }
  // The same for check lines run with Y = yolt and same(what, got, want) in scope, which
  // records a failure where got ~= want.
  void expect_same(const std::string& lines) {
    // The given lines are pasted between a prologue and an epilogue and run as one chunk, so they
    // can also add to fails directly, as the local err helpers do. Values are compared exactly
    // with ~=, so a NaN can never match. An early return in the lines would skip the report of
    // failures.
    expect_clean(R"lua(
    local Y = yolt
    local fails = {}
    local function same(what, got, want)
      if got ~= want then fails[#fails + 1] = what .. ": " .. tostring(got) .. " ~= " .. tostring(want) end
    end
)lua" + lines + R"lua(
    return table.concat(fails, "\n")
)lua");
  }
};

// Every function's wrong counts, as non-nil dummies, and f(nil) for the raw-0 functions.
TEST_F(ApiTest, WrongCountsRaiseTheirTexts) {
  // Compared again at the end: a new_listener call refused for its count must not leave a record
  // behind.
  const int before = yscript_listener_records();
  // yolt holds the rows of the families and the test rows, nothing else.
  std::set<std::string> names;
  // A family may have no rows, hence the null test on r. The set counts a name listed twice once,
  // as the script table does with its keys.
  for (int32_t f = 0; f < YSF_COUNT; ++f)
    for (const luaL_Reg* r = yscript_family_rows(f); r && r->name; ++r) names.insert(r->name);
  for (const luaL_Reg* r = yscript_test::kTestRows; r->name; ++r) names.insert(r->name);
  // The total goes to the script as a global, because the check there walks yolt with pairs and
  // needs a number to compare with.
  lua_pushnumber(L, static_cast<lua_Number>(names.size()));
  lua_setglobal(L, "expected_rows");
  // For each row the script tries the counts from 0 to one above the largest accepted and skips
  // the accepted ones. For script_load, which takes 1 or 2, it tries 0 and 3; for trigger_listen,
  // which takes 3, it tries 0, 1, 2 and 4. The message must match exactly, with its newline and
  // without a position prefix. Functions of no parameters are also called with a single nil, which
  // counts as an argument.
  expect_clean(R"lua(
    local rows = {
      {"get_null", "raw", {0}, "function expects no parameters\n"},
      {"script_load", "trimmed", {1, 2}, "function expects 1 or 2 parameters\n"},
      {"script_run", "raw", {1}, "function expects exactly 1 parameter\n"},
      {"strstr", "raw", {2}, "function expects 2 parameters\n"},
      {"new_listener", "raw", {1}, "function expects 1 parameter\n"},
      {"listener_allow_autodelete", "raw", {1}, "function expects exactly 1 parameter\n"},
      {"listener_block", "raw", {1}, "function expects exactly 1 parameter\n"},
      {"trigger_listen", "raw", {3}, "function expects exactly 3 parameters\n"},
      {"trigger_unlisten", "raw", {3}, "function expects exactly 3 parameters\n"},
      {"get_app_trigger", "raw", {0}, "function expects no parameters\n"},
      {"get_input_trigger", "raw", {0}, "function expects no parameters\n"},
      {"resourcetrigger_listen", "raw", {3}, "function expects exactly 3 parameters\n"},
      {"resourcetrigger_unlisten", "raw", {3}, "function expects exactly 3 parameters\n"},
      {"listener_gc", "raw", {1}, "function expects exactly 1 parameter\n"},
      {"trigger_scriptevent", "raw", {3}, "function expects exactly 3 parameters\n"},
      {"trigger_userdataevent", "raw", {3}, "function expects exactly 3 parameters\n"},
      {"new_trigger", "raw", {0}, "function expects no parameters\n"},
      {"userdata_to_int", "raw", {1, 2}, "function expects 1 or 2 parameters\n"},
      {"userdata_to_double", "raw", {1, 2}, "function expects 1 or 2 parameters\n"},
      {"userdata_to_float", "raw", {1, 2}, "function expects 1 or 2 parameters\n"},
      {"userdata_to_string", "raw", {1}, "function expects exactly 1 parameter\n"},
      {"payload_get_field", "trimmed", {2, 3}, "function expects 2 or 3 parameters\n"},
      {"payload_get_arrayindex", "trimmed", {3, 4}, "function expects 3 or 4 parameters\n"},
      {"dtud", "raw", {0}, "function expects no parameters\n"},
      {"request_quit", "raw", {0}, "function expects no parameters\n"},
      {"set_app_caption", "trimmed", {1, 2}, "function expects 1/2 parameters\n"},
    }
    local fails, seen = {}, 0
    local function check(name, msg, ...)
      local ok, e = pcall(yolt[name], ...)
      if ok or e ~= msg then
        fails[#fails + 1] = name .. "/" .. select("#", ...) .. ": " .. tostring(e)
      end
    end
    for _, r in ipairs(rows) do
      local name, kind, accepted, msg = r[1], r[2], r[3], r[4]
      seen = seen + 1
      local ok_counts = {}
      for _, c in ipairs(accepted) do ok_counts[c] = true end
      for n = 0, accepted[#accepted] + 1 do
        if not ok_counts[n] then check(name, msg, unpack({7, 7, 7, 7, 7, 7}, 1, n)) end
      end
      if accepted[1] == 0 then check(name, msg, nil) end
    end
    local ok, e = pcall(yolt.script_run, "x", nil)
    if e ~= "function expects exactly 1 parameter\n" then fails[#fails + 1] = "script_run(x, nil)" end
    if #yolt ~= 0 or seen ~= 26 then fails[#fails + 1] = "rows " .. seen end
    local count = 0
    for k in pairs(yolt) do count = count + 1 end
    if count ~= expected_rows then fails[#fails + 1] = "yolt holds " .. count end
    return table.concat(fails, "\n")
  )lua");
  // The core rows are exactly the 26 and each is in yolt as registered.
  int core = 0;
  // Each name is looked up in yolt and its C function compared with the registered one, so a later
  // row that replaced a core function would show. The pop of 2 removes the function and the table.
  for (const luaL_Reg* r = yoltlua_core_rows; r->name; ++r, ++core) {
    lua_getglobal(L, "yolt");
    lua_getfield(L, -1, r->name);
    EXPECT_EQ(lua_tocfunction(L, -1), r->func) << r->name;
    lua_pop(L, 2);
  }
  EXPECT_EQ(core, 26);
  EXPECT_EQ(yscript_listener_records(), before);  // new_listener(7, 7) made nothing
  // Trailing nils: script_load("x", nil) counts 1, set_app_caption("a", nil) counts 1.
  EXPECT_EQ(eval("return tostring(select('#', yolt.script_load('absent', nil)))"), "0");
  EXPECT_EQ(eval("return tostring(pcall(yolt.set_app_caption, 'a', nil))"), "true");
}

TEST_F(ApiTest, WrongKindsAndStaleHandlesRaise) {
  graphnode* nop = makegraphNopNode();
  graphnode* res = makegraphResourceNode();
  graphnode* gone = makegraphResourceNode();
  // Dropping the only reference and running the pending destruction leaves the pointer in gone
  // stale. The script must get an error from it, not a read of freed memory.
  graphnodeUnref(gone);
  graphnodeDestroyPending();
  set_handle("nop", nop);
  set_handle("res", res);
  set_handle("gone", gone);
  // The same live node under a second name, used where an event source is expected: a valid
  // address alone must not be enough.
  set_handle("not_a_source", nop);
  // Cases are collected first and run in one loop, each with its argument count, and the error
  // text must match exactly. The two sides treat names differently: listening takes a longer name
  // such as KeyDx by its first four bytes, while firing wants exactly four, so 12345 fails as five
  // characters. A released listener is left out for listener_gc, because releasing twice is
  // allowed.
  expect_clean(R"lua(
    local l = yolt.new_listener(function() end)
    local released = yolt.new_listener(function() end)
    yolt.listener_gc(released)
    local d = yolt.dtud()
    local null = yolt.get_null()
    local app = yolt.get_app_trigger()
    local function E(fn, reason) return "yoltlua_" .. fn .. ": " .. reason .. ".\n" end
    local four = "Event name must be exactly four characters long.\n"
    local cases = {}
    local function add(want, fn, ...)
      cases[#cases + 1] = {want = want, fn = fn, n = select("#", ...), ...}
    end
    add(E("script_load", "text argument expected"), "script_load", {})
    add(E("script_load", "text argument expected"), "script_load", "x", {})
    add(E("script_run", "text argument expected"), "script_run", {})
    add(E("strstr", "text argument expected"), "strstr", {}, "a")
    add(E("strstr", "text argument expected"), "strstr", "a", null)
    add(E("payload_get_field", "text argument expected"), "payload_get_field", {}, null)
    add(E("payload_get_arrayindex", "text argument expected"), "payload_get_arrayindex", {}, 1, null)
    for _, fn in ipairs({"listener_allow_autodelete", "listener_block", "listener_gc"}) do
      for _, v in ipairs({null, d, 5, "x", {}, print}) do add(E(fn, "not a live listener"), fn, v) end
      if fn ~= "listener_gc" then add(E(fn, "not a live listener"), fn, released) end
    end
    for _, fn in ipairs({"trigger_listen", "trigger_unlisten"}) do
      for _, v in ipairs({null, not_a_source, l, 5, "x"}) do add(E(fn, "not an event source"), fn, v, "KeyD", l) end
      for _, n in ipairs({"Key", "", "\0abc", {}, null}) do add(four, fn, app, n, l) end
      for _, n in ipairs({"_TDe", "_LDe", "_LAu", "_LAux"}) do add(E(fn, "reserved event name"), fn, app, n, l) end
      for _, v in ipairs({null, d, released, 5}) do add(E(fn, "not a live listener"), fn, app, "KeyD", v) end
    end
    for _, fn in ipairs({"resourcetrigger_listen", "resourcetrigger_unlisten"}) do
      for _, v in ipairs({nop, gone, null}) do add(E(fn, "not a RESOURCE node"), fn, v, "KeyD", l) end
      for _, v in ipairs({d, {}, true}) do
        add("function's first param must be userdata or string\n", fn, v, "KeyD", l)
      end
      add(four, fn, res, "Key", l)
      add(E(fn, "reserved event name"), fn, res, "_TDe", l)
      add(E(fn, "not a live listener"), fn, res, "KeyD", released)
    end
    for _, fn in ipairs({"trigger_scriptevent", "trigger_userdataevent"}) do
      add(E(fn, "not an event source"), fn, null, "KeyD", 0)
      add(E(fn, "not an event source"), fn, not_a_source, "KeyD", 0)
      for _, n in ipairs({"KeyDx", "Key", 12345, {}}) do add(four, fn, app, n, 0) end
      for _, n in ipairs({"_TDe", "_LDe", "_LAu"}) do add(E(fn, "reserved event name"), fn, app, n, 0) end
    end
    for _, fn in ipairs({"userdata_to_int", "userdata_to_double", "userdata_to_float"}) do
      add(E(fn, "pointer was NULL"), fn, null)
      add(E(fn, "pointer was NULL"), fn, 5, 1)
    end
    local fails = {}
    for i, c in ipairs(cases) do
      local ok, e = pcall(yolt[c.fn], unpack(c, 1, c.n))
      if ok or e ~= c.want then fails[#fails + 1] = i .. " " .. c.fn .. ": " .. tostring(e) end
    end
    return table.concat(fails, "\n")
  )lua");
  // The listener metatable is hidden, so "__gc" cannot be taken away from a live listener.
  EXPECT_EQ(eval("local l = yolt.new_listener(print) local mt = getmetatable(l)\n"
                 "return tostring(mt) .. ' ' .. tostring(pcall(function() getmetatable(l).__gc = nil end))\n"
                 "  .. ' ' .. tostring(pcall(setmetatable, l, {}))"),
            "listener false false");
  graphnodeUnref(nop);
  graphnodeUnref(res);
}

using payload_sample::Everything;
using payload_sample::kEverythingFields;
using payload_sample::kSubFields;
using payload_sample::Sub;

TEST_F(ApiTest, PayloadReads) {
  float farr[3] = {1.5f, 2.5f, 3.5f};
  double darr[2] = {0.25, -8.0};
  int32_t iarr[2] = {-1, 2147483647};
  uint8_t barr[2] = {255, 0};
  Sub subs[2] = {{10.0f, 11}, {20.0f, 21}};
  int marker = 0;
  // The values are chosen to show conversions: 7 in the boolean field must read as true, 255 must
  // not turn negative, and 1e300 does not fit a float. The 2 after subs is its element count,
  // which bounds the array reads below.
  Everything e{"hello", 0.5f, 1e300, -1, 7, 255, farr, darr, iarr, barr, &marker, {3.0f, -4},
               subs, 2, nullptr, 0};
  // A pair is a record's address with the table describing its fields. Scripts may pass the pair
  // alone or the record and the table as two arguments.
  YPayload pair{&e, kEverythingFields};
  // Payload reads are allowed only while a delivery is in progress. This object marks the pair
  // live until the end of the test, so the reads need no event to be fired.
  YLivePayload live(&pair);  // as during its event
  set_handle("p", &pair);
  set_handle("data", &e);
  set_handle("fields", const_cast<YPayloadField*>(kEverythingFields));
  set_handle("marker", &marker);
  // These addresses are given to the script only for comparison with the pointers that nested
  // fields and array elements return.
  set_handle("sub_addr", &e.sub);
  set_handle("subs_addr", subs);
  set_handle("sub1_addr", &subs[1]);
  set_handle("sub_fields", const_cast<YPayloadField*>(kSubFields));
  // A null pointer field gives one nil, while an unknown field gives no value at all, so both are
  // checked with select. A nested record gives its address and its field table, which can be
  // passed straight back in. Array indices start at 1: 0.5 is above zero and reads the first
  // element, while 0, negatives and NaN are refused. Index 4 of the three floats is beyond the
  // count, but 1e300 fails earlier, as out of range.
  expect_same(R"lua(
    local function both(name)  -- the pair form and the (data, table) form agree
      local a = {Y.payload_get_field(name, p)}
      local b = {Y.payload_get_field(name, data, fields)}
      same(name .. " count", #a, #b)
      for i = 1, #a do same(name .. " " .. i, a[i], b[i]) end
      return unpack(a)
    end
    same("text", both("text"), "hello")
    same("f", both("f"), 0.5)
    same("d", both("d"), 1e300)
    same("i", both("i"), -1)
    same("b", both("b"), true)
    same("byte", both("byte"), 255)
    same("ptr", both("ptr"), marker)
    same("none", both("none"), nil)
    same("none count", select("#", Y.payload_get_field("none", p)), 1)
    local a, t = both("sub")
    same("sub addr", a, sub_addr) same("sub table", t, sub_fields)
    same("sub.y", Y.payload_get_field("y", a, t), -4)
    a, t = both("subs")
    same("subs ptr", a, subs_addr) same("subs table", t, sub_fields)
    same("absent", select("#", Y.payload_get_field("absent", p)), 0)
    local function err(want, ...)
      local ok, e = pcall(...)
      if ok or e ~= want then fails[#fails + 1] = "want " .. want .. " got " .. tostring(e) end
    end
    local nonvoid = "Tried to fetch a non-void* pointer... don't really like that..\n"
    for _, n in ipairs({"farr", "darr", "iarr", "barr"}) do err(nonvoid, Y.payload_get_field, n, p) end
    err("Returned field was of unhandled type.\n", Y.payload_get_field, "odd", p)
    err("Payload pointer was NULL.\n", Y.payload_get_field, "f", Y.get_null())
    local nullpair = "Payload dataptr or fieldsptr pointer was NULL (perhaps trying to index a non-payload).\n"
    err(nullpair, Y.payload_get_field, "f", Y.get_null(), fields)
    err(nullpair, Y.payload_get_field, "f", data, Y.get_null())
    -- elements
    same("farr 1", Y.payload_get_arrayindex("farr", 1, p), 1.5)
    same("farr 0.5", Y.payload_get_arrayindex("farr", 0.5, p), 1.5)
    same("farr 3", Y.payload_get_arrayindex("farr", 3, data, fields), 3.5)
    same("darr 2", Y.payload_get_arrayindex("darr", 2, p), -8)
    same("iarr 1", Y.payload_get_arrayindex("iarr", 1, p), -1)
    same("iarr 2", Y.payload_get_arrayindex("iarr", 2, p), 2147483647)
    same("barr 1", Y.payload_get_arrayindex("barr", 1, p), 255)
    same("farr count", select("#", Y.payload_get_arrayindex("farr", 1, p)), 1)
    a, t = Y.payload_get_arrayindex("subs", 2, p)
    same("subs 2", a, sub1_addr) same("subs 2 table", t, sub_fields)
    same("subs 2 x", Y.payload_get_field("x", a, t), 20)
    local zero = "Array indexed from lua with 0-index, but our array indices start at 1, not 0.\n"
    err(zero, Y.payload_get_arrayindex, "farr", 0, p)
    err(zero, Y.payload_get_arrayindex, "farr", -3, p)
    err(zero, Y.payload_get_arrayindex, "farr", 0/0, p)
    err(zero, Y.payload_get_arrayindex, "farr", -1e300, p)
    err("yoltlua_payload_get_arrayindex: count out of range.\n", Y.payload_get_arrayindex, "farr", 1e300, p)
    local beyond = "Array index beyond the element count.\n"
    err(beyond, Y.payload_get_arrayindex, "farr", 4, p)
    err(beyond, Y.payload_get_arrayindex, "subs", 3, p)
    err(beyond, Y.payload_get_arrayindex, "iarr", 3, p)
    local nonarray = "nonexistant/nonarray field indexed as an array.\n"
    err(nonarray, Y.payload_get_arrayindex, "f", 1, p)
    err(nonarray, Y.payload_get_arrayindex, "sub", 1, p)
    err(nonarray, Y.payload_get_arrayindex, "absent", 1, p)
    err("Payload pointer was NULL.\n", Y.payload_get_arrayindex, "farr", 1, Y.get_null())
    err("Payload dataptr or fieldsptr pointer was NULL.\n", Y.payload_get_arrayindex, "farr", 1, Y.get_null(), fields)
  )lua");
}

TEST_F(ApiTest, RawMemoryAndTexts) {
  int32_t ints[3] = {5, -1, 2147483647};
  double doubles[2] = {0.125, -3.0};
  // 16666.668 has no exact float form. The nearest float is 16666.66796875, which is the number
  // the script must see after widening to double.
  float floats[2] = {0.5f, 16666.668f};
  const char* text = "chars";
  // Live as bare payloads are during their events.
  YLivePayload live_ints(ints, sizeof ints), live_doubles(doubles, sizeof doubles),
      live_floats(floats, sizeof floats), live_text(text, strlen(text) + 1);
  // The pointers go in without a type. Which userdata_to_ function the script picks decides how
  // the bytes are read.
  set_handle("ints", ints);
  set_handle("doubles", doubles);
  set_handle("floats", floats);
  set_handle("text", const_cast<char*>(text));
  // The list helper joins the values and adds their count, so "#0" means nothing was returned and
  // "#1" a single nil. A count is cut to a whole number, 2.9 to 2, and zero, negative and NaN
  // counts give no values; very large ones raise. The strstr offsets start at 0, numbers are
  // searched as their text, and the search ends at a zero byte, so "b" is not found in "a\0b".
  expect_same(R"lua(
    local function list(...) return table.concat({...}, ",") .. "#" .. select("#", ...) end
    same("int 3", list(Y.userdata_to_int(ints, 3)), "5,-1,2147483647#3")
    same("int 1", list(Y.userdata_to_int(ints)), "5#1")
    same("int 2.9", list(Y.userdata_to_int(ints, 2.9)), "5,-1#2")
    same("int 0", list(Y.userdata_to_int(ints, 0)), "#0")
    same("int -1", list(Y.userdata_to_int(ints, -1)), "#0")
    same("int nan", list(Y.userdata_to_int(ints, 0/0)), "#0")
    same("int -huge", list(Y.userdata_to_int(ints, -1e300)), "#0")
    same("double 2", list(Y.userdata_to_double(doubles, 2)), "0.125,-3#2")
    same("float 2", list(Y.userdata_to_float(floats, 2)), "0.5," .. tostring(16666.66796875) .. "#2")
    local ok, e = pcall(Y.userdata_to_int, ints, 1e9)
    same("int 1e9", e, "yoltlua_userdata_to_int: count out of range.\n")
    ok, e = pcall(Y.userdata_to_float, ints, 1e300)
    same("float 1e300", e, "yoltlua_userdata_to_float: count out of range.\n")
    same("string", Y.userdata_to_string(text), "chars")
    same("string null", list(Y.userdata_to_string(Y.get_null())), "#1")
    same("strstr empty", list(Y.strstr("abc", "")), "0#1")
    same("strstr 2", list(Y.strstr("abcabc", "ca")), "2#1")
    same("strstr none", list(Y.strstr("abc", "x")), "#0")
    same("strstr numbers", list(Y.strstr(12345, 34)), "2#1")
    same("strstr zero byte", list(Y.strstr("a\0b", "b")), "#0")
    same("get_null", Y.get_null(), Y.get_null())
    same("get_null type", type(Y.get_null()), "userdata")
  )lua");
}

// A C++ listener beside the script ones: records the payloads it sees.
struct Recorder {
  YListener l;
  std::vector<std::string> names;
  std::vector<void*> payloads;
  // The name is stored with an explicit length of 4, so it need not end in a zero byte. The user
  // pointer is the Recorder set in the constructor.
  static void cb(const char* name4, void* payload, void* user) {
    Recorder* r = static_cast<Recorder*>(user);
    r->names.emplace_back(name4, 4);
    r->payloads.push_back(payload);
  }
  // The listener keeps the address of this object as its user data, so a Recorder must stay where
  // it was constructed and not be copied or moved.
  Recorder() {
    listener_init(&l);
    listener_set_callback(&l, cb);
    listener_set_userdata(&l, this);
  }
  // Destroying the listener with the object keeps a later fire from calling back with a dead
  // Recorder.
  ~Recorder() { listener_destroy(&l); }
};

// What scripts may read through: only pairs and extents of a delivery in progress, with
// every read inside its extent; everything else is a script error naming the function.
TEST_F(ApiTest, ReadsOutsideLivePayloadsAreRefused) {
  float subs_x[2] = {1.0f, 2.0f};
  Sub subs[2] = {{10.0f, 11}, {20.0f, 21}};
  Everything e{"hello", 0.5f, 2.0, 3, 1, 9, subs_x, nullptr, nullptr, nullptr, nullptr,
               {3.0f, -4}, subs, 2, nullptr, 0};
  YPayload pair{&e, kEverythingFields};
  // The array's field has YPC_NONE in place of a count, so nothing says how many elements may be
  // read. Even index 1 must then be refused.
  const YPayloadField kUnknownLength[] = {
      {"arr", YPT_FLOAT_ARRAY, 0, nullptr, sizeof(float), YPC_NONE, 0},
      YPAYLOAD_END,
  };
  // The record described by kUnknownLength is just this pointer variable: the field sits at offset
  // 0 and holds the address of the floats. Hence the pair takes &arr and not arr.
  float* arr = subs_x;
  YPayload unknown{&arr, kUnknownLength};
  set_handle("fields", const_cast<YPayloadField*>(kEverythingFields));
  set_handle("sub_fields", const_cast<YPayloadField*>(kSubFields));
  // The listeners store outcomes in the global got and keep pointers in globals named kept_, so
  // that the second script can use them after delivery ends. Inside the event the same reads must
  // succeed. The nested fire delivers the same pair again, and the end of the inner delivery must
  // not end the outer one, which "after nested" checks.
  expect_same(R"lua(
    local Y = yolt
    got = {}  -- what each listener saw, by case
    local function try(what, ...)
      local ok, e = pcall(...)
      got[what] = ok and "ok" or e
    end
    local app = Y.get_app_trigger()
    local function on(name, fn) Y.trigger_listen(app, name, Y.new_listener(fn)) end
    on("Pair", function(ev)
      kept_ev = ev
      local p = Y.payload_get_field("data", ev)
      kept_p = p
      kept_sub, kept_sub_t = Y.payload_get_field("sub", p)
      kept_el, kept_el_t = Y.payload_get_arrayindex("subs", 2, p)
      try("pair y", function() assert(Y.payload_get_field("y", kept_sub, kept_sub_t) == -4) end)
      try("element x", function() assert(Y.payload_get_field("x", kept_el, kept_el_t) == 20) end)
      try("data with a sub table", Y.payload_get_field, "x", p, sub_fields)
      try("pair read raw", Y.userdata_to_int, p)
      try("record raw", function() assert(Y.userdata_to_int(kept_sub, 2) ~= nil) end)
      try("record raw past", Y.userdata_to_int, kept_sub, 100)  -- past the whole record
      try("element raw past", Y.userdata_to_float, kept_el, 3)
      -- a nested delivery of this pair: still live inside and after it
      Y.trigger_userdataevent(app, "Nest", p)
      try("after nested", function() assert(Y.payload_get_field("i", p) == 3) end)
    end)
    on("Nest", function(ev)
      local p = Y.payload_get_field("data", ev)
      try("nested", function() assert(Y.payload_get_field("text", p) == "hello") end)
    end)
    on("Bare", function(ev)
      local d = Y.payload_get_field("data", ev)
      kept_bare = d
      try("bare floats", function() local a, b = Y.userdata_to_float(d, 2) assert(a == 1 and b == 2) end)
      try("bare past", Y.userdata_to_double, d, 1000)
      try("bare float 3", Y.userdata_to_float, d, 3)
      try("bare as pair", Y.payload_get_field, "x", d)
      try("bare text", function() assert(Y.userdata_to_string(d) == "") end)  -- 1.0f starts with a 0
    end)
    on("Unkn", function(ev)
      try("unknown length", Y.payload_get_arrayindex, "arr", 1, Y.payload_get_field("data", ev))
    end)
    on("Scrp", function(ev)
      try("script event data", Y.payload_get_field, "x", Y.payload_get_field("data", ev))
      try("script event raw", Y.userdata_to_int, Y.payload_get_field("data", ev))
    end)
  )lua");
  trigger_fire(ycore_app_trigger(), "Pair", &pair);
  // A bare payload has no field table, only an extent, here the bytes of two floats. Reading two
  // floats fits; asking for a third needs 12 bytes of 8 and must be refused.
  const float two[2] = {1.0f, 2.0f};
  trigger_fire_bare(ycore_app_trigger(), "Bare", two);
  trigger_fire(ycore_app_trigger(), "Unkn", &unknown);
  // The data of a script event is not a readable payload, so both the field read and the raw read
  // inside its listener must fail.
  eval("yolt.trigger_scriptevent(yolt.get_app_trigger(), 'Scrp', 0)");
  // All deliveries are over, so what was kept must now be refused, even with the right field table
  // passed along. Listeners and dtud objects are refused as not being raw pointers, while an event
  // source is one but lies in no live payload. The two closing loops compare in both directions: a
  // case that never ran shows as a nil, and one without an expected result is reported too.
  expect_same(R"lua(
    local function try(what, ...)
      local ok, e = pcall(...)
      got[what] = ok and "ok" or e
    end
    local l = Y.new_listener(print)
    local u = Y.dtud()
    try("kept ev", Y.payload_get_field, "name", kept_ev)
    try("kept data", Y.payload_get_field, "text", kept_p)
    try("kept data form", Y.payload_get_field, "text", kept_p, fields)
    try("kept record", Y.payload_get_field, "y", kept_sub, kept_sub_t)
    try("kept element", Y.payload_get_arrayindex, "x", 1, kept_el, kept_el_t)
    try("kept bare", Y.userdata_to_float, kept_bare)
    try("listener as table", Y.payload_get_field, "x", l, l)
    try("listener as table, element", Y.payload_get_arrayindex, "x", 1, l, l)
    try("listener as pair", Y.payload_get_field, "x", l)
    try("dtud as pair", Y.payload_get_field, "x", u)
    try("source as pair", Y.payload_get_field, "x", Y.get_app_trigger())
    for _, f in ipairs({"int", "double", "float", "string"}) do
      try("dtud " .. f, Y["userdata_to_" .. f], u)
      try("listener " .. f, Y["userdata_to_" .. f], l)
      try("source " .. f, Y["userdata_to_" .. f], Y.get_app_trigger())
    end
    try("null string", function() assert(Y.userdata_to_string(Y.get_null()) == nil) end)
    local E = function(fn, why) return "yoltlua_" .. fn .. ": " .. why .. ".\n" end
    local dead = E("payload_get_field", "not a live event payload")
    local want = {
      ["pair y"] = "ok", ["element x"] = "ok", ["nested"] = "ok", ["after nested"] = "ok",
      ["record raw"] = "ok", ["bare floats"] = "ok", ["bare text"] = "ok", ["null string"] = "ok",
      ["data with a sub table"] = dead,
      ["pair read raw"] = E("userdata_to_int", "not inside a live event payload"),
      ["record raw past"] = E("userdata_to_int", "read beyond the payload"),
      ["element raw past"] = E("userdata_to_float", "read beyond the payload"),
      ["bare past"] = E("userdata_to_double", "read beyond the payload"),
      ["bare float 3"] = E("userdata_to_float", "read beyond the payload"),
      ["bare as pair"] = dead,
      ["unknown length"] = E("payload_get_arrayindex", "array of unknown length"),
      ["script event data"] = dead,
      ["script event raw"] = E("userdata_to_int", "not inside a live event payload"),
      ["kept ev"] = dead, ["kept data"] = dead, ["kept data form"] = dead, ["kept record"] = dead,
      ["kept element"] = E("payload_get_arrayindex", "not a live event payload"),
      ["kept bare"] = E("userdata_to_float", "not inside a live event payload"),
      ["listener as table"] = dead,
      ["listener as table, element"] = E("payload_get_arrayindex", "not a live event payload"),
      ["listener as pair"] = dead, ["dtud as pair"] = dead, ["source as pair"] = dead,
    }
    for _, f in ipairs({"int", "double", "float", "string"}) do
      want["dtud " .. f] = E("userdata_to_" .. f, "not a raw pointer")
      want["listener " .. f] = E("userdata_to_" .. f, "not a raw pointer")
      want["source " .. f] = E("userdata_to_" .. f, "not inside a live event payload")
    end
    for k, v in pairs(want) do same(k, got[k], v) end
    for k in pairs(got) do if not want[k] then same("unexpected case " .. k, got[k], nil) end end
  )lua");
}

// A bare text payload without its NUL is read up to the end of its extent.
TEST_F(ApiTest, StringReadStopsAtTheExtentEnd) {
  const char bytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  // Only the first four of the six bytes are live. Reading from offset 2 starts inside the extent
  // and must stop at the same end, giving "cd", so the limit belongs to the extent and not to the
  // start of the read.
  YLivePayload live(bytes, 4);
  set_handle("t", const_cast<char*>(bytes));
  set_handle("t2", const_cast<char*>(bytes + 2));
  EXPECT_EQ(eval("return yolt.userdata_to_string(t) .. ' ' .. yolt.userdata_to_string(t2)"), "abcd cd");
}

TEST_F(ApiTest, DeliveryWrapperAndBarePayload) {
  // The listener gets a wrapper with the event's name and data, not the payload itself. A null
  // payload must arrive as a pointer equal to get_null, and the listener then writes "none"
  // instead of reading it. The returned 5 has no effect on the delivery.
  eval(R"lua(
    seen = {}
    local l = yolt.new_listener(function(ev)
      local name = yolt.payload_get_field("name", ev)
      local data = yolt.payload_get_field("data", ev)
      seen[#seen + 1] = name .. "=" .. tostring(data ~= yolt.get_null() and yolt.userdata_to_int(data) or "none")
      return 5
    end)
    yolt.trigger_listen(yolt.get_app_trigger(), "KeyD", l)
    yolt.trigger_listen(yolt.get_app_trigger(), "FrSt", l)
  )lua");
  int32_t key = 27;
  trigger_fire_bare(ycore_app_trigger(), "KeyD", key);
  trigger_fire(ycore_app_trigger(), "FrSt", nullptr);
  // Nothing listens for KeyU, so this fire must leave no third entry in seen.
  trigger_fire_bare(ycore_app_trigger(), "KeyU", key);
  EXPECT_EQ(eval("return table.concat(seen, ' ')"), "KeyD=27 FrSt=none");
}

TEST_F(ApiTest, RaisingListenerDoesNotStopTheNext) {
  // The listeners are attached in the order a, c, b, so b runs only if both failures before it
  // were contained. new_listener accepts the 42, and calling it fails at the fire. The level 0 in
  // error leaves out the position, which lets the log line be matched exactly.
  eval(R"lua(
    order = {}
    local src = yolt.new_trigger()
    trig = src
    local a = yolt.new_listener(function(ev) order[#order + 1] = "a" error("listener a failed", 0) end)
    local b = yolt.new_listener(function(ev) order[#order + 1] = "b" end)
    local c = yolt.new_listener(42)  -- not a function: fails only at delivery
    yolt.trigger_listen(src, "Test", a)
    yolt.trigger_listen(src, "Test", c)
    yolt.trigger_listen(src, "Test", b)
  )lua");
  // Emptied so that the counts below cover this one fire. Each failure must be logged once, and
  // the eval that fired the event must still return its result.
  log_.clear();
  EXPECT_EQ(eval("yolt.trigger_scriptevent(trig, 'Test', 0) return table.concat(order, ',')"), "a,b");
  EXPECT_EQ(exact("(#1) / listener a failed STOP."), 1);
  EXPECT_EQ(exact("(#1) / attempt to call a number value STOP."), 1);
}

TEST_F(ApiTest, ScriptEventIsSynchronousWithTheMainStateAsPayload) {
  Recorder rec;
  // Attached to the same source and name as the script's listener, so it sees the raw payload
  // pointer the script never gets to inspect.
  trigger_add_listener(ycore_app_trigger(), "KeyD", &rec.l);
  // The coroutine reads #got right after each fire, so 1 and then 2 proves that the listener had
  // already run when the call returned. The last fire, of 1234, goes to another name and must
  // reach neither the script listener nor rec.
  EXPECT_EQ(eval(R"lua(
    local got = {}
    local l = yolt.new_listener(function(ev) got[#got + 1] = yolt.payload_get_field("name", ev) end)
    yolt.trigger_listen(yolt.get_app_trigger(), "KeyD", l)
    local co = coroutine.create(function()
      yolt.trigger_scriptevent(yolt.get_app_trigger(), "KeyD", {})
      coroutine.yield(#got)
      yolt.trigger_userdataevent(yolt.get_app_trigger(), "KeyD", yolt.get_null())
      return #got
    end)
    local _, first = coroutine.resume(co)
    local _, second = coroutine.resume(co)
    yolt.trigger_scriptevent(yolt.get_app_trigger(), 1234, 0)
    return first .. " " .. second .. " " .. coroutine.status(co)
  )lua"),
            "1 2 dead");
  // Two payloads: the script event carries the state, and the userdata event carries the null it
  // was given.
  ASSERT_EQ(rec.payloads.size(), 2u);
  EXPECT_EQ(rec.payloads[0], static_cast<void*>(yscript_state()));  // the main state, not the coroutine
  EXPECT_EQ(rec.payloads[1], nullptr);
  // A number fires its text: "1234" reaches listeners of that name.
  Recorder other;
  trigger_add_listener(ycore_app_trigger(), "1234", &other.l);
  eval("yolt.trigger_scriptevent(yolt.get_app_trigger(), 1234, 0)");
  EXPECT_EQ(other.names, std::vector<std::string>{"1234"});
}

TEST_F(ApiTest, ListenerReleasingItselfDuringAFire) {
  // The first listener gives up its own reference while its function is running and then forces a
  // collection. The function must survive until it returns, and the walk over the listeners must
  // still reach the next one. No script variable refers to the second listener any more; its
  // attachment alone keeps it.
  eval(R"lua(
    calls = {}
    src = yolt.new_trigger()
    local self_l
    self_l = yolt.new_listener(function(ev)
      calls[#calls + 1] = "self"
      yolt.listener_gc(self_l)
      yolt.listener_gc(self_l)  -- a second release does nothing
      collectgarbage()
    end)
    local after = yolt.new_listener(function(ev) calls[#calls + 1] = "after" end)
    yolt.trigger_listen(src, "Evnt", self_l)
    yolt.trigger_listen(src, "Evnt", after)
  )lua");
  // Both listeners still have a record before the first fire. Afterwards only the unreleased one
  // has.
  EXPECT_EQ(yscript_listener_records(), 2);
  // The first fire gives "self,after" and the second only "after", as the released listener has
  // left the source.
  EXPECT_EQ(eval("yolt.trigger_scriptevent(src, 'Evnt', 0) yolt.trigger_scriptevent(src, 'Evnt', 0)\n"
                 "return table.concat(calls, ',')"),
            "self,after,after");
  EXPECT_EQ(yscript_listener_records(), 1);
}

TEST_F(ApiTest, ListenersAddedAndRemovedDuringAFire) {
  // Changes made during a fire take effect within it: victim is removed before its turn and never
  // runs, and late is added at the end and still runs. In the second fire the first listener adds
  // late again, and a single call shows that a repeated attachment is not doubled.
  EXPECT_EQ(eval(R"lua(
    local calls = {}
    local src = yolt.new_trigger()
    local late = yolt.new_listener(function() calls[#calls + 1] = "late" end)
    local victim = yolt.new_listener(function() calls[#calls + 1] = "victim" end)
    local first = yolt.new_listener(function()
      calls[#calls + 1] = "first"
      yolt.trigger_unlisten(src, "Evnt", victim)
      yolt.trigger_listen(src, "Evnt", late)
    end)
    yolt.trigger_listen(src, "Evnt", first)
    yolt.trigger_listen(src, "Evnt", victim)
    yolt.trigger_scriptevent(src, "Evnt", 0)
    calls[#calls + 1] = "|"
    yolt.trigger_scriptevent(src, "Evnt", 0)
    return table.concat(calls, ",")
  )lua"),
            "first,late,|,first,late");
}

TEST_F(ApiTest, SelfRefiringChainEndsInOneStackOverflow) {
  log_.clear();
  // Each fire from inside the listener nests one more C call until Lua's limit on nested C calls,
  // about 200, raises an error. The wide bounds on depth leave room for calls made around the
  // fire, so the test does not depend on the exact number.
  EXPECT_EQ(eval(R"lua(
    local depth = 0
    local src = yolt.new_trigger()
    local l = yolt.new_listener(function()
      depth = depth + 1
      yolt.trigger_scriptevent(src, "Deep", 0)
    end)
    yolt.trigger_listen(src, "Deep", l)
    yolt.trigger_scriptevent(src, "Deep", 0)
    return depth > 50 and depth < 250
  )lua"),
            "true");
  // The innermost delivery catches and logs the error. The outer ones then return normally, so the
  // message must not repeat once per level.
  EXPECT_EQ(log_.count("C stack overflow"), 1);
}

TEST_F(ApiTest, BlockAndAutodeleteOnAResourceNode) {
  graphnode* node = makegraphResourceNode();
  ASSERT_NE(node, nullptr);
  resourcegnode* r = static_cast<resourcegnode*>(node->payload);
  // The name lets the script reach the node by the text "res" as well as by its pointer. The
  // second name is bound to a node of another kind, for the refusal below.
  globalHandleAdd("res", node);
  graphnode* nop = makegraphNopNode();
  globalHandleAdd("nopnode", nop);
  set_handle("node", node);
  // l1 is attached through the pointer and l2 through the name. An unbound name does nothing, and
  // a number is taken as a name, so neither raises. Blocking l2 stops its calls but leaves it
  // attached.
  eval(R"lua(
    got = {}
    l1 = yolt.new_listener(function(ev) got[#got + 1] = "l1" end)
    l2 = yolt.new_listener(function(ev) got[#got + 1] = "l2" end)
    app_l = yolt.new_listener(function(ev) got[#got + 1] = "app" end)
    yolt.listener_allow_autodelete(l1)
    yolt.listener_allow_autodelete(l2)
    yolt.listener_allow_autodelete(app_l)
    yolt.resourcetrigger_listen(node, "KeyD", l1)
    yolt.resourcetrigger_listen("res", "KeyD", l2)
    yolt.resourcetrigger_listen("unbound.name", "KeyD", l2)  -- silently nothing
    yolt.resourcetrigger_listen(5, "KeyD", l2)               -- the name "5": nothing
    yolt.trigger_listen(yolt.get_app_trigger(), "KeyD", app_l)
    yolt.listener_block(l2)
  )lua");
  log_.clear();
  // A name bound to the wrong kind of node writes a log line and returns, while passing such a
  // node by pointer raises an error. The "nil" is the result of a chunk that returns nothing.
  EXPECT_EQ(eval("yolt.resourcetrigger_listen('nopnode', 'KeyD', l1)"), "nil");
  EXPECT_EQ(exact("Found a node by that name, but it's not a resourcenode..."), 1);
  resourcegnodeFire(r, "KeyD", nullptr);
  EXPECT_EQ(eval("return table.concat(got, ',')"), "l1");  // l2 is blocked
  EXPECT_EQ(yscript_listener_records(), 3);
  // The node goes: both listeners get "_LAu" (blocked or not) and only scripts hold them.
  globalHandleRemoveNode(node);
  graphnodeUnref(node);
  graphnodeDestroyPending();
  eval("collectgarbage()");
  EXPECT_EQ(yscript_listener_records(), 3);  // still held by the globals
  // With the node gone and autodelete allowed, the globals were the last holders of l1 and l2.
  // Clearing them leaves the one record of app_l.
  eval("l1 = nil l2 = nil collectgarbage()");
  EXPECT_EQ(yscript_listener_records(), 1);
  // Autodelete on the application source: never released before the close.
  eval("app_l = nil collectgarbage()");
  EXPECT_EQ(yscript_listener_records(), 1);
  // The application listener has no script reference left, yet it must still be called, because
  // its source keeps it. The got table gains "app" after the earlier "l1".
  trigger_fire(ycore_app_trigger(), "KeyD", nullptr);
  EXPECT_EQ(eval("return table.concat(got, ',')"), "l1,app");
  globalHandleRemoveNode(nop);
  graphnodeUnref(nop);
}

TEST_F(ApiTest, ListenerAfterLauIsInactiveForGood) {
  graphnode* node = makegraphResourceNode();
  set_handle("node", node);
  // The listener is kept in a global, so it outlives the node and can be attached a second time
  // after its source has gone.
  eval(R"lua(
    got = 0
    l = yolt.new_listener(function(ev) got = got + 1 end)
    yolt.listener_allow_autodelete(l)
    yolt.resourcetrigger_listen(node, "KeyD", l)
  )lua");
  graphnodeUnref(node);
  graphnodeDestroyPending();
  // Attaching it again is allowed but delivers nothing.
  EXPECT_EQ(eval("yolt.trigger_listen(yolt.get_app_trigger(), 'KeyD', l)\n"
                 "yolt.trigger_scriptevent(yolt.get_app_trigger(), 'KeyD', 0) return got"),
            "0");
  // Although it was attached to the application source again, the listener is held only by the
  // global, so the collection must release it and its record.
  eval("l = nil collectgarbage()");
  EXPECT_EQ(yscript_listener_records(), 0);
  trigger_fire(ycore_app_trigger(), "KeyD", nullptr);  // it left the source when collected
}

TEST_F(ApiTest, ReleasedListenerIsRefusedAndUnlistenKeepsMembership) {
  // The second attachment names the same event by its first four bytes, so one fire calls the
  // listener once. After the unlisten it is not called but can still be released, even twice. The
  // final attachment fails because the handle is no longer live.
  EXPECT_EQ(eval(R"lua(
    local got = 0
    local src = yolt.new_trigger()
    local l = yolt.new_listener(function(ev) got = got + 1 end)
    yolt.trigger_listen(src, "KeyD", l)
    yolt.trigger_listen(src, "KeyDx", l)  -- the first four bytes: the same name
    yolt.trigger_scriptevent(src, "KeyD", 0)
    yolt.trigger_unlisten(src, "KeyD", l)
    yolt.trigger_scriptevent(src, "KeyD", 0)
    yolt.listener_gc(l)
    yolt.listener_gc(l)
    local ok = pcall(yolt.trigger_listen, src, "KeyD", l)
    return got .. " " .. tostring(ok)
  )lua"),
            "1 false");
  EXPECT_EQ(yscript_listener_records(), 0);
}

TEST_F(ApiTest, CollectgarbageDuringDelivery) {
  // The loop variable is gone once the listeners are attached, so only the source holds them. Each
  // one forces a full collection in the middle of the fire, and a count of 20 shows that none of
  // those still waiting was collected and that the walk went on.
  EXPECT_EQ(eval(R"lua(
    local got = 0
    local src = yolt.new_trigger()
    for i = 1, 20 do
      local l = yolt.new_listener(function(ev)
        got = got + 1
        collectgarbage()
        local tmp = yolt.dtud()
      end)
      yolt.trigger_listen(src, "Many", l)
    end
    yolt.trigger_scriptevent(src, "Many", 0)
    return got
  )lua"),
            "20");
}

TEST_F(ApiTest, DtudTakesDtcAtCreation) {
  // A dtud object takes its finaliser from the global DTC at the moment it is made. The object a
  // was made while DTC was nil and has none, and b keeps the first function although DTC was
  // replaced before the collection. So just "first" is noted.
  eval(R"lua(
    local a = yolt.dtud()         -- DTC nil: no finaliser
    DTC = function(o) yolt.note("first") end
    local b = yolt.dtud()
    DTC = function(o) yolt.note("second") end
    a, b = nil, nil
    collectgarbage()
  )lua");
  EXPECT_EQ(notes(), std::vector<std::string>{"first"});
  // DTC still holds the second function. The global keep holds the object until the state closes,
  // so its finaliser has to run during the shutdown itself.
  eval("keep = yolt.dtud()");
  yscript_shutdown();
  EXPECT_EQ(notes(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(ApiTest, QuitRequestAndCaption) {
  main_state_reset();
  EXPECT_EQ(main_quit_flag(), 0);
  EXPECT_EQ(eval("yolt.request_quit() return 1"), "1");
  EXPECT_EQ(main_quit_flag(), 1);
  // Takes the quit request back, so that the flag set above does not stay on for later tests.
  main_state_reset();
  // SDL's window caption calls belong to its video part, so that is started first. SDL_Quit at the
  // end closes it again.
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  char* title = nullptr;
  char* icon = nullptr;
  eval("yolt.set_app_caption('a')");
  SDL_WM_GetCaption(&title, &icon);
  EXPECT_STREQ(title, "a");
  EXPECT_STREQ(icon, "a");
  eval("yolt.set_app_caption('b', 'c')");
  SDL_WM_GetCaption(&title, &icon);
  EXPECT_STREQ(title, "b");
  EXPECT_STREQ(icon, "c");
  // Both titles are cut to 4096 bytes, never inside a UTF-8 character.
  const struct {
    const char* lua;  // the text, as a Lua expression
    size_t kept;
  } cuts[] = {
      {"string.rep('a', 4096)", 4096},
      {"string.rep('a', 16 * 1024 * 1024)", 4096},
      {"string.rep('a', 4095) .. '\\195\\169'", 4095},           // a 2-byte character across the end
      {"string.rep('a', 4094) .. '\\226\\130\\172'", 4094},      // 3 bytes
      {"string.rep('a', 4093) .. '\\240\\159\\152\\128'", 4093}, // 4 bytes
      {"string.rep('a', 4092) .. '\\240\\159\\152\\128x'", 4096}, // a 4-byte one that fits
  };
  // The text is built afresh by its Lua expression in each call. For the 2-byte case, 4095 + 2 =
  // 4097 bytes; a cut at 4096 would split the character, so 4095 bytes remain. In the last row the
  // 4-byte character ends exactly at 4096, and just the x is dropped.
  for (const auto& c : cuts) {
    eval(std::string("yolt.set_app_caption(") + c.lua + ", " + c.lua + ")");
    // The strings belong to SDL and are not freed here. They are fetched again after each change,
    // since the old pointers may no longer be good.
    SDL_WM_GetCaption(&title, &icon);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(strlen(title), c.kept) << c.lua;
    EXPECT_EQ(strlen(icon), c.kept) << c.lua;
    // A right length could hide wrong bytes, so the title is also compared with the start of the
    // same text, cut by Lua to the expected length.
    EXPECT_EQ(eval(std::string("return string.sub(") + c.lua + ", 1, " + std::to_string(c.kept) + ")"),
              std::string(title))
        << c.lua;
  }
  eval("yolt.set_app_caption(string.rep('b', 5000))");  // one text: the icon title is cut alike
  SDL_WM_GetCaption(&title, &icon);
  EXPECT_EQ(strlen(icon), 4096u);
  SDL_Quit();
}

}  // namespace
