// Live-handle registry: registration, kinds, counts, and removal under heavy churn (the
// backward-shift deletion must never lose an entry of a probe run).
#include "yhandles.h"
#include "ytrigger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

// A second kind to set against graph nodes. The first test expects the count of this kind to end
// at exactly zero, so nothing else in the process may keep such handles alive.
constexpr int32_t kOther = 2;

TEST(Handles, RegisterLookUpAndUnregister) {
  // Other code in the same process may hold live graph nodes, so the checks compare with this
  // starting count.
  const int32_t base = yhandle_live_count(YHANDLE_GRAPHNODE);
  // Just the addresses serve as handles, so the variables need no values.
  int a, b;
  EXPECT_EQ(yhandle_kind(&a), YHANDLE_NONE);
  yhandle_register(&a, YHANDLE_GRAPHNODE);
  yhandle_register(&b, kOther);
  EXPECT_TRUE(yhandle_is(&a, YHANDLE_GRAPHNODE));
  EXPECT_FALSE(yhandle_is(&a, kOther));
  EXPECT_FALSE(yhandle_is(&b, YHANDLE_GRAPHNODE));
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), base + 1);
  // Re-registering changes the kind and keeps one entry.
  yhandle_register(&a, kOther);
  EXPECT_EQ(yhandle_kind(&a), kOther);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GRAPHNODE), base);
  EXPECT_EQ(yhandle_unregister(&a), kOther);
  EXPECT_EQ(yhandle_unregister(&a), YHANDLE_NONE);
  EXPECT_EQ(yhandle_unregister(&b), kOther);
  EXPECT_EQ(yhandle_live_count(kOther), 0);
  // Null and kinds out of range are ignored.
  yhandle_register(nullptr, YHANDLE_GRAPHNODE);
  yhandle_register(&a, YHANDLE_NONE);
  yhandle_register(&a, YHANDLE_KIND_LIMIT);
  EXPECT_EQ(yhandle_kind(&a), YHANDLE_NONE);
  EXPECT_FALSE(yhandle_is(nullptr, YHANDLE_NONE));
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_GRAPHNODE), "graph node");
  EXPECT_STREQ(yhandle_kind_name(31), "unknown");
}

TEST(Handles, ChurnAgainstAReferenceSet) {
  // The fixed seed makes a failing step reproducible.
  std::mt19937 rng(42);
  // Addresses 16 bytes apart, as heap blocks are, so probe runs form.
  std::vector<char> arena(16 * 20000);
  std::set<const void*> live;
  const int32_t base = yhandle_live_count(YHANDLE_NONE);
  for (int step = 0; step < 200000; ++step) {
    const void* p = &arena[16 * (rng() % 20000)];
    // Two steps in three register, so the table stays well filled and removals often hit the
    // middle of a probe run.
    if (rng() % 3) {
      yhandle_register(p, kOther);
      live.insert(p);
    } else {
      // The erase updates the reference set and also tells what to expect: the kind if the address
      // was live, YHANDLE_NONE if it was not.
      EXPECT_EQ(yhandle_unregister(p), live.erase(p) ? kOther : YHANDLE_NONE);
    }
    // A full sweep looks up all 20000 addresses, so it runs on ten of the steps and not on each
    // one.
    if (step % 20000 == 0) {
      for (size_t i = 0; i < 20000; ++i) {
        const void* q = &arena[16 * i];
        ASSERT_EQ(yhandle_is(q, kOther), live.count(q) == 1) << "step " << step;
      }
    }
  }
  EXPECT_EQ(yhandle_live_count(kOther), static_cast<int32_t>(live.size()));
  for (const void* p : live) EXPECT_EQ(yhandle_unregister(p), kOther);
  EXPECT_EQ(yhandle_live_count(YHANDLE_NONE), base);
  yhandle_reserve(100000);
  // Reserving room must not add or drop entries.
  EXPECT_EQ(yhandle_live_count(YHANDLE_NONE), base);
}

}  // namespace

TEST(Handles, EventSourcesAreRegisteredWhileTheyLive) {
  const int32_t before = yhandle_live_count(YHANDLE_TRIGGER);
  YTrigger* t = trigger_create();
  // The trigger's own create and destroy functions do the registering; the test makes no registry
  // call that changes anything.
  EXPECT_TRUE(yhandle_is(t, YHANDLE_TRIGGER));
  EXPECT_FALSE(yhandle_is(t, YHANDLE_GRAPHNODE));
  EXPECT_EQ(yhandle_live_count(YHANDLE_TRIGGER), before + 1);
  trigger_destroy(t);
  EXPECT_EQ(yhandle_live_count(YHANDLE_TRIGGER), before);
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_TRIGGER), "event source");
}
