// Event sources and listeners: hashing and probing, delivery order, changes made by
// callbacks during a fire, destruction of either side and the table limits.
#include "ytrigger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Event {
  std::string who;   // tag of the listener, "?" when the callback got no user data
  std::string name;  // the four name bytes
  void* payload;
  // Lets whole event lists be compared at once, order included. The payload is compared by
  // address, not by what it points to.
  bool operator==(const Event& o) const {
    return who == o.who && name == o.name && payload == o.payload;
  }
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.who << " " << e.name << " " << e.payload << "}";
}

// Shared by all probes, so the list shows the order of deliveries across listeners as well as
// their number.
std::vector<Event> g_events;

// A listener whose callback records every delivery and may run one action on its first
// event of a given name.
struct Probe {
  YListener l;
  std::string tag;
  std::string act_on;
  std::function<void()> action;
  int calls = 0;

  // The listener keeps a pointer to this probe as its user data, so a probe must stay at its
  // address. That is why copying is deleted below.
  explicit Probe(std::string t) : tag(std::move(t)) {
    listener_init(&l);
    listener_set_callback(&l, record);
    listener_set_userdata(&l, this);
  }
  // Detaches the listener from its remaining sources. Where a test holds its source in a smart
  // pointer, the probes are declared after it and so go first, while the source still exists.
  ~Probe() { listener_destroy(&l); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  static void record(const char* name4, void* payload, void* user) {
    Probe* p = static_cast<Probe*>(user);
    // The name is four raw bytes that need not end in a NUL, so the length is given explicitly.
    g_events.push_back({p ? p->tag : "?", std::string(name4, 4), payload});
    // Destroying a listener clears its user data, so a later callback from it arrives with null
    // and is recorded as "?".
    if (!p) return;
    ++p->calls;
    if (p->action && std::string(name4, 4) == p->act_on) {
      // The action is taken out before it runs, so a nested delivery of the same name cannot start
      // it again and the callable lives in a local while it executes. A moved-from std::function
      // has an unspecified state, hence the explicit null.
      auto a = std::move(p->action);
      p->action = nullptr;
      a();
    }
  }
};

struct TriggerDeleter {
  void operator()(YTrigger* t) const { trigger_destroy(t); }
};

class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_events.clear(); }
  void TearDown() override { g_events.clear(); }
};

// On a miss the search still writes an index, that of a free slot or -1, so the return value has
// to decide whether the index means a match.
int slot_of(const YTrigger* t, const char* name) {
  int idx = -2;
  return trigger_find_slot(t, name, &idx) ? idx : -1;
}

std::vector<std::string> who_got(const char* name) {
  std::vector<std::string> out;
  for (const Event& e : g_events)
    if (e.name == std::string(name, 4)) out.push_back(e.who);
  return out;
}

bool any_event_named(const char* name) { return !who_got(name).empty(); }

// Structural checks over a source and the listeners it may know.
void check_invariants(const YTrigger* t, const std::vector<const YListener*>& listeners) {
  int tde = slot_of(t, "_TDe");
  for (int k = 0; k < 256; ++k) {
    const YTriggerSlot& s = t->slots[k];
    if (s.name[0] == 0) {
      EXPECT_EQ(s.length, 0u) << "free slot " << k;
      EXPECT_EQ(s.list, nullptr) << "free slot " << k;
      continue;
    }
    // Searching for a slot's own name must lead back to that slot. This fails if the name is
    // stored twice or if its probe path is broken.
    EXPECT_EQ(slot_of(t, reinterpret_cast<const char*>(s.name)), k) << "slot " << k;
    int32_t live = 0;
    for (uint32_t i = 0; i < s.length; ++i) {
      const YListener* l = s.list[i];
      // Removal leaves a null entry in the list, so length counts positions and live counts
      // listeners.
      if (!l) continue;
      ++live;
      for (uint32_t j = i + 1; j < s.length; ++j) EXPECT_NE(s.list[j], l) << "duplicate";
      bool knows = false;
      // The link has to exist in both directions: the source holds the listener, and the listener
      // lists the source.
      for (uint32_t j = 0; j < l->length; ++j) knows |= l->sources[j] == t;
      EXPECT_TRUE(knows) << "listener in slot " << k << " does not list the source";
      ASSERT_GE(tde, 0);
      bool in_tde = false;
      const YTriggerSlot& ts = t->slots[tde];
      // Whoever listens to any name must also stand under "_TDe", so that one list names every
      // listener the source has to let go.
      for (uint32_t j = 0; j < ts.length; ++j) in_tde |= ts.list[j] == l;
      EXPECT_TRUE(in_tde) << "listener in slot " << k << " missing under _TDe";
    }
    EXPECT_EQ(live, s.live) << "slot " << k;
    // A slot with a name but no listener left should have been given up, because names compete for
    // only 256 slots.
    EXPECT_GT(live, 0) << "slot " << k << " should have been freed";
  }
  for (const YListener* l : listeners) {
    int32_t live = 0;
    for (uint32_t i = 0; i < l->length; ++i) live += l->sources[i] != nullptr;
    EXPECT_EQ(live, l->live);
    if (l->length == 0) {
      EXPECT_EQ(l->sources, nullptr);
    }
  }
}

TEST_F(TriggerTest, HashAndFirstFreeSlotOnAnEmptySource) {
  struct Case {
    const char* name;
    int h;
  } cases[] = {
      {"_TDe", 155}, {"KeyD", 148}, {"Keqd", 148}, {"LaEn", 249}, {"FErr", 249},
      {"a\x80" "bc", 42},  // bytes count as signed: an unsigned rotation gives 234
  };
  std::unique_ptr<YTrigger, TriggerDeleter> t(trigger_create());
  ASSERT_TRUE(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trigger_hash(c.name), static_cast<unsigned>(c.h));
    int idx = -2;
    // The table is empty, so the search misses and reports the first free slot on its path, which
    // is the hash value itself.
    EXPECT_EQ(trigger_find_slot(t.get(), c.name, &idx), 0);
    EXPECT_EQ(idx, c.h);
  }
}

// Both names hash to 148, so the second one is stored at 149. When the first is removed, a search
// for the second must continue past the empty slot 148 instead of ending there.
TEST_F(TriggerTest, CollidingNamesSurviveAHole) {
  std::unique_ptr<YTrigger, TriggerDeleter> t(trigger_create());
  Probe a("A"), b("B");
  trigger_add_listener(t.get(), "KeyD", &a.l);
  trigger_add_listener(t.get(), "Keqd", &b.l);
  EXPECT_EQ(slot_of(t.get(), "KeyD"), 148);
  EXPECT_EQ(slot_of(t.get(), "Keqd"), 149);

  EXPECT_EQ(trigger_remove_listener(t.get(), "KeyD", &a.l), 1);
  int idx = -2;
  EXPECT_EQ(trigger_find_slot(t.get(), "KeyD", &idx), 0);
  // On a miss the first free slot of the path is reported, so the hole is filled again before
  // later slots.
  EXPECT_EQ(idx, 148);
  // The freed slot keeps its stale bytes 1-3; a name starting with byte 0 must not match it.
  EXPECT_EQ(trigger_find_slot(t.get(), "\0eyD", &idx), 0);

  int payload = 7;
  trigger_fire(t.get(), "Keqd", &payload);
  trigger_fire(t.get(), "KeyD", &payload);
  EXPECT_EQ(g_events, (std::vector<Event>{{"B", "Keqd", &payload}}));

  trigger_add_listener(t.get(), "KeyD", &b.l);
  EXPECT_EQ(slot_of(t.get(), "KeyD"), 148);
  check_invariants(t.get(), {&a.l, &b.l});
}

TEST_F(TriggerTest, FireDeliversInListOrderWithNameCopyAndPayload) {
  std::unique_ptr<YTrigger, TriggerDeleter> t(trigger_create());
  Probe a("A"), b("B"), c("C");
  trigger_add_listener(t.get(), "KeyD", &a.l);
  trigger_add_listener(t.get(), "KeyD", &b.l);
  trigger_add_listener(t.get(), "KeyD", &a.l);  // already there: stays one entry
  trigger_add_listener(t.get(), "KeyU", &c.l);
  // The caller's name bytes are gone by the time the second listener runs.
  char name[4];
  memcpy(name, "KeyD", 4);
  a.act_on = "KeyD";
  // Overwrites the caller's buffer between the two deliveries. B must still see "KeyD", so the
  // fire has to work from its own copy of the name.
  a.action = [&] { memcpy(name, "KeyU", 4); };
  int payload = 0;
  trigger_fire(t.get(), name, &payload);
  EXPECT_EQ(g_events, (std::vector<Event>{{"A", "KeyD", &payload}, {"B", "KeyD", &payload}}));
  EXPECT_EQ(t->slots[slot_of(t.get(), "KeyD")].live, 2);
  trigger_fire(t.get(), "none", &payload);  // nobody listens: nothing happens
  EXPECT_EQ(g_events.size(), 2u);
  // The count of running fires must return to zero, also after a fire that found no listener.
  EXPECT_EQ(t->firing, 0);
}

// One fire of "KeyD" with A and B registered (in that order); A does the row's action on
// its first call. Then a second fire.
TEST_F(TriggerTest, CallbacksChangingTheSourceDuringAFire) {
  struct Row {
    const char* what;
    std::function<void(YTrigger*, Probe&, Probe&, Probe&, Probe&)> action;
    // Listeners expected in the first fire, during which the action runs, and in the second, which
    // shows the lasting effect.
    std::vector<std::string> first, second;
  };
  const std::vector<Row> rows = {
      {"A removes itself",
       [](YTrigger* t, Probe& a, Probe&, Probe&, Probe&) {
         // Removal nulls A's entry and does not move B forward. If the list closed up, B would
         // slide into the position already passed and miss the event.
         trigger_remove_listener(t, "KeyD", &a.l);
       },
       {"A", "B"}, {"B"}},
      {"A adds C",
       [](YTrigger* t, Probe&, Probe&, Probe& c, Probe&) { trigger_add_listener(t, "KeyD", &c.l); },
       {"A", "B", "C"}, {"A", "B", "C"}},
      {"A removes B",
       [](YTrigger* t, Probe&, Probe& b, Probe&, Probe&) {
         // B is removed before its turn, so the running fire must read the list afresh and not
         // work from a copy made at the start.
         trigger_remove_listener(t, "KeyD", &b.l);
       },
       {"A"}, {"A"}},
      {"A adds itself again",
       [](YTrigger* t, Probe& a, Probe&, Probe&, Probe&) { trigger_add_listener(t, "KeyD", &a.l); },
       {"A", "B"}, {"A", "B"}},
      {"A destroys listener B",
       [](YTrigger*, Probe&, Probe& b, Probe&, Probe&) { listener_destroy(&b.l); },
       {"A"}, {"A"}},
      {"A fires KeyD again, nested",
       [](YTrigger* t, Probe&, Probe&, Probe&, Probe&) { trigger_fire(t, "KeyD", nullptr); },
       {"A", "A", "B", "B"}, {"A", "B"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_events.clear();
    std::unique_ptr<YTrigger, TriggerDeleter> t(trigger_create());
    // Fresh probes for each row, declared after the source so that they detach before it is
    // destroyed.
    Probe a("A"), b("B"), c("C"), d("D");
    trigger_add_listener(t.get(), "KeyD", &a.l);
    trigger_add_listener(t.get(), "KeyD", &b.l);
    a.act_on = "KeyD";
    a.action = [&] { row.action(t.get(), a, b, c, d); };
    trigger_fire(t.get(), "KeyD", nullptr);
    EXPECT_EQ(who_got("KeyD"), row.first);
    EXPECT_FALSE(any_event_named("Keqd"));
    g_events.clear();
    trigger_fire(t.get(), "KeyD", nullptr);
    EXPECT_EQ(who_got("KeyD"), row.second);
    EXPECT_EQ(t->firing, 0);
    check_invariants(t.get(), {&a.l, &b.l, &c.l, &d.l});
  }
}

// A stands at position 0 and B at 1. The action frees slot 148 and "Keqd", which has the same
// hash, takes it with C and D. The running fire would find D at position 1, so it must notice that
// the slot now bears another name and stop.
TEST_F(TriggerTest, TheFreedSlotTakenByAnotherNameStopsTheFire) {
  std::unique_ptr<YTrigger, TriggerDeleter> t(trigger_create());
  Probe a("A"), b("B"), c("C"), d("D");
  trigger_add_listener(t.get(), "KeyD", &a.l);
  trigger_add_listener(t.get(), "KeyD", &b.l);
  a.act_on = "KeyD";
  a.action = [&] {
    trigger_remove_listener(t.get(), "KeyD", &a.l);
    trigger_remove_listener(t.get(), "KeyD", &b.l);
    trigger_add_listener(t.get(), "Keqd", &c.l);
    trigger_add_listener(t.get(), "Keqd", &d.l);
  };
  trigger_fire(t.get(), "KeyD", nullptr);
  EXPECT_EQ(g_events, (std::vector<Event>{{"A", "KeyD", nullptr}}));
  EXPECT_EQ(slot_of(t.get(), "Keqd"), 148);
  g_events.clear();
  trigger_fire(t.get(), "Keqd", nullptr);
  EXPECT_EQ(who_got("Keqd"), (std::vector<std::string>{"C", "D"}));
}

TEST_F(TriggerTest, NullEntriesAreReusedLowestInSlotsHighestInSourceLists) {
  std::unique_ptr<YTrigger, TriggerDeleter> t(trigger_create());
  Probe a("A"), b("B"), c("C"), d("D");
  for (Probe* p : {&a, &b, &c}) trigger_add_listener(t.get(), "KeyD", &p->l);
  trigger_remove_listener(t.get(), "KeyD", &a.l);
  trigger_remove_listener(t.get(), "KeyD", &b.l);
  // Positions 0 and 1 are null and D takes the lower one, so it is called before C, which has been
  // there longer.
  trigger_add_listener(t.get(), "KeyD", &d.l);
  trigger_fire(t.get(), "KeyD", nullptr);
  EXPECT_EQ(who_got("KeyD"), (std::vector<std::string>{"D", "C"}));
  EXPECT_EQ(t->slots[148].length, 3u);

  Probe l("L");
  YTrigger* s1 = trigger_create();
  YTrigger* s2 = trigger_create();
  YTrigger* s3 = trigger_create();
  YTrigger* s4 = trigger_create();
  for (YTrigger* s : {s1, s2, s3}) trigger_add_listener(s, "FrSt", &l.l);
  trigger_destroy(s1);
  trigger_destroy(s2);
  // In the listener's own list positions 0 and 1 are null as well, but here the higher one is
  // filled. The two lists follow opposite rules, and in the slot the choice decides the delivery
  // order.
  trigger_add_listener(s4, "FrSt", &l.l);
  ASSERT_EQ(l.l.length, 3u);
  EXPECT_EQ(l.l.sources[0], nullptr);
  EXPECT_EQ(l.l.sources[1], s4);
  EXPECT_EQ(l.l.sources[2], s3);
  EXPECT_EQ(l.l.live, 2);
  trigger_destroy(s3);
  trigger_destroy(s4);
}

TEST_F(TriggerTest, RepeatedListenUnlistenDoesNotGrowLists) {
  std::unique_ptr<YTrigger, TriggerDeleter> t(trigger_create());
  Probe a("A"), b("B");
  // B keeps the slot alive between the rounds. Otherwise each removal would free the slot and its
  // list, and reuse of the null entry would not be tested.
  trigger_add_listener(t.get(), "KeyD", &b.l);
  for (int i = 0; i < 100; ++i) {
    trigger_add_listener(t.get(), "KeyD", &a.l);
    ASSERT_EQ(trigger_remove_listener(t.get(), "KeyD", &a.l), 1);
  }
  EXPECT_EQ(t->slots[slot_of(t.get(), "KeyD")].length, 2u);
  EXPECT_EQ(a.l.length, 1u);
  EXPECT_EQ(trigger_remove_listener(t.get(), "KeyD", &a.l), 0);  // absent listener
  EXPECT_EQ(trigger_remove_listener(t.get(), "nope", &a.l), 0);  // absent name
  check_invariants(t.get(), {&a.l, &b.l});
}

TEST_F(TriggerTest, DestroyingTheSourceByAutodeleteMode) {
  struct Row {
    const char* what;
    int set_autodelete;  // -1: leave mode 0
    bool second_source;
  };
  const Row rows[] = {
      {"mode 0", -1, false},
      {"mode 1", 0, false},
      {"mode 1 with a second source", 0, true},
      {"mode 2", 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_events.clear();
    Probe p("P");
    // The argument is a flag and not the mode itself: 0 selects mode 1 and 1 selects mode 2. Mode
    // 0 is what initialisation leaves.
    if (row.set_autodelete >= 0) listener_set_autodelete(&p.l, row.set_autodelete);
    YTrigger* s1 = trigger_create();
    YTrigger* s2 = row.second_source ? trigger_create() : nullptr;
    trigger_add_listener(s1, "KeyD", &p.l);
    // The probe listens to two names of the same source, but losing that source must be reported
    // once, not once per name.
    trigger_add_listener(s1, "KeyU", &p.l);
    if (s2) trigger_add_listener(s2, "FrSt", &p.l);

    trigger_destroy(s1);
    // "_TDe" serves the table's own bookkeeping and must not reach a callback.
    EXPECT_FALSE(any_event_named("_TDe"));
    switch (p.l.autodelete) {
      case 0:
        EXPECT_TRUE(g_events.empty());
        EXPECT_EQ(p.l.live, 0);
        EXPECT_EQ(p.l.sources, nullptr);
        break;
      case 1:
        if (s2) {
          EXPECT_TRUE(g_events.empty());
          // One source is still left, so mode 1 stays silent until that one is destroyed too.
          EXPECT_EQ(p.l.live, 1);
          trigger_destroy(s2);
          // Keeps the cleanup after the switch from destroying the second source again.
          s2 = nullptr;
        }
        EXPECT_EQ(g_events, (std::vector<Event>{{"P", "_LAu", &p.l}}));
        break;
      case 2:
        // The two notices carry different payloads: "_LDe" passes the user data, while "_LAu"
        // passes the listener.
        EXPECT_EQ(g_events, (std::vector<Event>{{"P", "_LDe", &p}}));
        EXPECT_EQ(listener_get_userdata(&p.l), nullptr);
        listener_set_userdata(&p.l, &p);  // the destructor's detach reports once more
        break;
    }
    EXPECT_EQ(p.l.live, 0);
    EXPECT_EQ(p.l.length, 0u);
    if (s2) trigger_destroy(s2);
  }
}

TEST_F(TriggerTest, SetAutodeleteMapsZeroToModeOne) {
  YListener l;
  listener_init(&l);
  EXPECT_EQ(l.autodelete, 0);
  listener_set_autodelete(&l, 0);
  EXPECT_EQ(l.autodelete, 1);
  // Any nonzero argument gives mode 2, so 5 is not stored as it is.
  listener_set_autodelete(&l, 5);
  EXPECT_EQ(l.autodelete, 2);
}

TEST_F(TriggerTest, ListenerDestroyDetachesFromEverySource) {
  YTrigger* s1 = trigger_create();
  YTrigger* s2 = trigger_create();
  Probe p("P"), other("O");
  trigger_add_listener(s1, "KeyD", &p.l);
  trigger_add_listener(s2, "Keqd", &p.l);
  trigger_add_listener(s2, "FrSt", &other.l);

  listener_destroy(&p.l);
  // The payload is the user data.
  EXPECT_EQ(g_events, (std::vector<Event>{{"P", "_LDe", &p}}));
  EXPECT_EQ(listener_get_userdata(&p.l), nullptr);
  EXPECT_EQ(p.l.live, 0);
  EXPECT_EQ(p.l.sources, nullptr);

  g_events.clear();
  trigger_fire(s1, "KeyD", nullptr);
  trigger_fire(s2, "Keqd", nullptr);
  EXPECT_TRUE(g_events.empty());
  // P was the only listener of the first source, so both its "KeyD" slot and its "_TDe" slot must
  // be free again.
  EXPECT_EQ(slot_of(s1, "KeyD"), -1);
  EXPECT_EQ(slot_of(s1, "_TDe"), -1);
  EXPECT_EQ(slot_of(s2, "Keqd"), -1);
  EXPECT_GE(slot_of(s2, "_TDe"), 0);  // still held by the other listener
  check_invariants(s2, {&other.l});
  trigger_destroy(s1);
  trigger_destroy(s2);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(TriggerTest, AFullTableRefusesTheNextNameSilently) {
  YTrigger* t = trigger_create();
  Probe p("P");
  listener_set_autodelete(&p.l, 0);
  char name[8];
  // "_TDe" takes one slot, so 255 user names fill the table.
  for (int i = 0; i < 255; ++i) {
    // Pads to exactly four characters, "0000" to "0254", since a name is always four bytes. The
    // buffer also has room for the NUL.
    snprintf(name, sizeof name, "%04d", i);
    trigger_add_listener(t, name, &p.l);
  }
  for (int k = 0; k < 256; ++k) ASSERT_NE(t->slots[k].name[0], 0) << k;
  Probe late("L");
  trigger_add_listener(t, "late", &late.l);
  int idx = -2;
  EXPECT_EQ(trigger_find_slot(t, "late", &idx), 0);
  // An index of -1 tells a full table from an ordinary miss, which would report a free slot.
  EXPECT_EQ(idx, -1);
  trigger_fire(t, "late", nullptr);
  trigger_fire(t, "0254", nullptr);
  EXPECT_EQ(g_events, (std::vector<Event>{{"P", "0254", nullptr}}));
  EXPECT_EQ(late.l.live, 1);  // still knows the source and sits under "_TDe"
  listener_set_autodelete(&late.l, 0);
  check_invariants(t, {&p.l, &late.l});

  g_events.clear();
  trigger_destroy(t);
  // L holds no slot for its own name, yet it is told about the destruction because it stands under
  // "_TDe", after P, which was added first.
  EXPECT_EQ(g_events, (std::vector<Event>{{"P", "_LAu", &p.l}, {"L", "_LAu", &late.l}}));
}

TEST_F(TriggerTest, TheDestroyEntryCannotBeRemovedByName) {
  YTrigger* t = trigger_create();
  Probe p("P");
  listener_set_autodelete(&p.l, 0);
  trigger_add_listener(t, "KeyD", &p.l);
  EXPECT_EQ(trigger_remove_listener(t, "_TDe", &p.l), 0);
  // Dropping the last ordinary name does not cut the tie to the source. The "_TDe" entry stays, so
  // the destruction below is still reported.
  EXPECT_EQ(trigger_remove_listener(t, "KeyD", &p.l), 1);
  EXPECT_GE(slot_of(t, "_TDe"), 0);
  trigger_destroy(t);
  EXPECT_EQ(g_events, (std::vector<Event>{{"P", "_LAu", &p.l}}));
}

// A first byte of 0 is how the table marks a free slot, so such a name could not be told from an
// empty one. The refusal must come before the listener is linked, hence live stays 0 and no "_TDe"
// slot appears.
TEST_F(TriggerTest, NamesStartingWithByteZeroAreRefused) {
  YTrigger* t = trigger_create();
  Probe p("P");
  trigger_add_listener(t, "\0eyD", &p.l);
  EXPECT_EQ(p.l.live, 0);
  EXPECT_EQ(slot_of(t, "_TDe"), -1);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(t->slots[k].name[0], 0);
  trigger_fire(t, "\0eyD", nullptr);
  EXPECT_EQ(trigger_remove_listener(t, "\0eyD", &p.l), 0);
  EXPECT_TRUE(g_events.empty());
  trigger_destroy(t);
}

TEST_F(TriggerTest, ReservedNames) {
  struct Case {
    const char* name;
    int reserved;
  } cases[] = {{"_TDe", 1}, {"_LDe", 1}, {"_LAu", 1}, {"_TDE", 0}, {"KeyD", 0}, {"_LA\0", 0}};
  for (const Case& c : cases) EXPECT_EQ(trigger_is_reserved_event(c.name), c.reserved) << c.name;
}

TEST_F(TriggerTest, ListenerDestroyedFromItsAutodeleteCallback) {
  // The script side drops its listener when "_LAu" arrives.
  YTrigger* s1 = trigger_create();
  Probe p("P");
  listener_set_autodelete(&p.l, 0);
  trigger_add_listener(s1, "KeyD", &p.l);
  p.act_on = "_LAu";
  // Destroys the listener while its source is still being destroyed. The source must cope with the
  // listener changing under it, and the nested "_LDe" is recorded after the "_LAu" that caused it.
  p.action = [&] { listener_destroy(&p.l); };
  trigger_destroy(s1);
  EXPECT_EQ(g_events, (std::vector<Event>{{"P", "_LAu", &p.l}, {"P", "_LDe", &p}}));
  EXPECT_EQ(p.l.live, 0);
}

TEST_F(TriggerTest, DestroyingAnotherSourceDuringAFire) {
  YTrigger* s1 = trigger_create();
  YTrigger* s2 = trigger_create();
  Probe a("A"), b("B");
  trigger_add_listener(s1, "KeyD", &a.l);
  trigger_add_listener(s1, "KeyD", &b.l);
  trigger_add_listener(s2, "KeyD", &b.l);
  a.act_on = "KeyD";
  // B listens to both sources, so this changes B's source list while the fire on s1 has yet to
  // reach B. B must still get the event and keep s1 as its one remaining source.
  a.action = [&] { trigger_destroy(s2); };
  trigger_fire(s1, "KeyD", nullptr);
  EXPECT_EQ(who_got("KeyD"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(b.l.live, 1);
  check_invariants(s1, {&a.l, &b.l});
  trigger_destroy(s1);
}

#ifndef NDEBUG
TEST_F(TriggerTest, DestroyInsideItsOwnFireIsCaughtInDebugBuilds) {
  // In this style the child process starts the test binary anew instead of continuing from a fork,
  // which suits a program that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        YTrigger* t = trigger_create();
        Probe a("A");
        trigger_add_listener(t, "KeyD", &a.l);
        a.act_on = "KeyD";
        a.action = [&] { trigger_destroy(t); };
        trigger_fire(t, "KeyD", nullptr);
      },
      "during a fire");
}
#endif

// Random listen/unlisten/fire/destroy sequences over names that collide a lot; after every
// step the table's structure holds and the probe (which stops at never-used slots) gives
// the same answer as a probe over all 256 slots.
TEST_F(TriggerTest, RandomOperationsKeepTheTableConsistent) {
  std::mt19937 rng(12345);
  // Names over a tiny alphabet: many share a hash.
  std::vector<std::string> names;
  const char alpha[] = {'a', 'b', 'Q', '\x90'};
  // Each pair of bits in i picks one letter, so 64 values cover all 4 * 4 * 4 endings. For i = 27
  // the picks are 3, 2 and 1, giving 'n', '\x90', 'Q', 'b'.
  for (int i = 0; i < 64; ++i) {
    std::string n = "n";
    n += alpha[i & 3];
    n += alpha[(i >> 2) & 3];
    n += alpha[(i >> 4) & 3];
    names.push_back(n);
  }
  // The reference search: it looks at all 256 slots from the hash onward without stopping early,
  // and notes the first free one on the way.
  auto full_probe = [](const YTrigger* t, const std::string& n, int* first_free) {
    unsigned h = trigger_hash(n.data());
    *first_free = -1;
    for (int k = 0; k < 256; ++k) {
      // Wraps at the end of the table: hash 250 with k = 10 gives 260, which becomes slot 4.
      int i = (h + k) & 255;
      const YTriggerSlot& s = t->slots[i];
      if (s.name[0] == 0) {
        if (*first_free < 0) *first_free = i;
      } else if (memcmp(s.name, n.data(), 4) == 0) {
        return i;
      }
    }
    return -1;
  };

  for (int round = 0; round < 4; ++round) {
    YTrigger* t = trigger_create();
    std::vector<std::unique_ptr<Probe>> probes;
    std::vector<const YListener*> ls;
    for (int i = 0; i < 6; ++i) {
      // Held by pointer because the listener keeps the probe's address, which must not change when
      // the vector grows.
      probes.push_back(std::make_unique<Probe>("P" + std::to_string(i)));
      ls.push_back(&probes.back()->l);
    }
    for (int step = 0; step < 1500; ++step) {
      Probe& p = *probes[rng() % probes.size()];
      const std::string& n = names[rng() % names.size()];
      // Adding and removing each take three eighths of the steps, so slots keep filling and
      // emptying. Destroying a listener happens in about one step of 64.
      switch (rng() % 8) {
        case 0: case 1: case 2: trigger_add_listener(t, n.data(), &p.l); break;
        case 3: case 4: case 5: trigger_remove_listener(t, n.data(), &p.l); break;
        case 6: trigger_fire(t, n.data(), nullptr); break;
        case 7: if (rng() % 8 == 0) listener_destroy(&p.l); break;
      }
      for (const std::string& q : names) {
        int ref_free, idx = -2;
        int ref = full_probe(t, q, &ref_free);
        int found = trigger_find_slot(t, q.data(), &idx);
        ASSERT_EQ(found, ref >= 0 ? 1 : 0) << "step " << step;
        // On a miss the reported free slot has to agree too, because a wrong one would store the
        // next name off its probe path.
        ASSERT_EQ(idx, ref >= 0 ? ref : ref_free) << "step " << step;
      }
      check_invariants(t, ls);
      // The helper's failed checks do not end this test by themselves, so stop at the first bad
      // step and avoid repeating the failure for the steps that follow.
      if (::testing::Test::HasFailure()) return;
    }
    g_events.clear();
    trigger_destroy(t);
    EXPECT_FALSE(any_event_named("_TDe"));
    for (const YListener* l : ls) EXPECT_EQ(l->live, 0);
  }
}

}  // namespace
