// Named resource cache: shared entries, loads and reloads after eviction, failed loads,
// flushes that orphan held entries, and a random run under the invariant checker.
#include "yhashcache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A fake resource. The block and its name are separate heap allocations, both released by free_fn.
struct Data {
  char* name;
  int32_t cost;
};

// The cache's functions get no context, so the counters are file-wide.
struct World {
  int loads = 0;   // load function calls, failed ones included
  // Failed loads are left out, so this must equal frees once a cache is gone. A smaller frees
  // means a leak, a larger one a block freed twice.
  int made = 0;    // data blocks returned
  int frees = 0;
  std::map<std::string, int32_t> costs;  // missing: cost 1
  std::vector<std::string> freed;
};
World g;

// A name that begins with "bad" stands for a resource that cannot be loaded. Such a call counts in
// loads but not in made.
void* load_fn(const char* name) {
  ++g.loads;
  if (strncmp(name, "bad", 3) == 0) return nullptr;
  Data* d = static_cast<Data*>(malloc(sizeof(Data)));
  d->name = strdup(name);
  auto it = g.costs.find(name);
  d->cost = it == g.costs.end() ? 1 : it->second;
  ++g.made;
  return d;
}

void free_fn(void* p) {
  Data* d = static_cast<Data*>(p);
  // The name is copied into the list before its memory is released. The list keeps the order of
  // the frees, so its last element tells which object went most recently.
  g.freed.push_back(d->name);
  ++g.frees;
  free(d->name);
  free(d);
}

int32_t size_fn(void* p) { return static_cast<Data*>(p)->cost; }

// A reference the test holds; orphans were held across a flush.
struct Held {
  // The same entry appears once per reference, which lets check compare the number of appearances
  // with the refcount.
  YHashCacheEntry* e;
  bool orphan;
};

::testing::AssertionResult check(YHashCache* hc, const std::vector<Held>& held) {
  // Walks the cache's index first and then the held references. The caller has to list all
  // references it owns, because the refcounts are compared exactly.
  const YCache* c = &hc->loaded;
  int64_t sum = 0;
  int32_t holes = 0;
  std::set<void*> seen;
  for (int32_t i = 0; i < c->count; ++i) {
    YHashCacheItem* item = static_cast<YHashCacheItem*>(c->index[i]);
    // An evicted or released object may leave an empty position behind. Such holes carry no cost
    // and are compared with the cache's own hole count after the loop.
    if (!item) {
      ++holes;
      continue;
    }
    if (!seen.insert(item).second) return ::testing::AssertionFailure() << "indexed twice";
    if (item->link.cache != c || item->link.index != i)
      return ::testing::AssertionFailure() << "link of position " << i;
    YHashCacheEntry* e = item->entry;
    // Entry, item and cache point at one another, and all these links have to agree. If one were
    // stale, an eviction could clear the wrong entry.
    if (item->link.owner != e || e->loaded != item || e->cache != hc)
      return ::testing::AssertionFailure() << "entry and item disagree at " << i;
    if (strcmp(static_cast<Data*>(item->data)->name, e->name) != 0)
      return ::testing::AssertionFailure() << "data of another name at " << i;
    sum += item->link.size;
  }
  if (sum != c->usage) return ::testing::AssertionFailure() << "usage " << c->usage << " sum " << sum;
  if (holes != c->holes) return ::testing::AssertionFailure() << "holes";
  // No test here stores a derived object, so the second level must stay empty.
  if (hc->derived.usage != 0) return ::testing::AssertionFailure() << "derived level used";
  std::map<YHashCacheEntry*, int> refs;
  for (const Held& h : held) {
    ++refs[h.e];
    void* bound = strmap_get(&hc->index, h.e->name);
    // A current entry must be the one its name is bound to. For an orphan the name may be unbound
    // or belong to a newer entry, but it must not lead back to the orphan.
    if (h.orphan ? bound == h.e : bound != h.e)
      return ::testing::AssertionFailure() << "index binding of " << h.e->name;
    // An entry without an object is fine, since eviction takes the object and leaves the entry. An
    // object that the walk above did not meet would be missing from the usage as well.
    if (h.e->loaded && !seen.count(h.e->loaded))
      return ::testing::AssertionFailure() << h.e->name << " has an object outside the index";
    if (h.e->derived) return ::testing::AssertionFailure() << "derived object";
  }
  for (auto& r : refs)
    if (r.first->refcount != r.second)
      return ::testing::AssertionFailure() << r.first->name << " refcount " << r.first->refcount
                                           << " held " << r.second;
  return ::testing::AssertionSuccess();
}

class HashCacheTest : public ::testing::Test {
 protected:
  // A new World clears the counters that the previous test left in the global, and the fixed seed
  // makes runs repeat.
  void SetUp() override {
    g = World();
    srand(1);
  }
  void TearDown() override {
    // Tests that destroy the cache themselves and do not set it up again clear inited_, so it is
    // not destroyed twice. The balance check below has to come after this, when the cache has
    // given up its last objects.
    if (inited_) hashcache_destroy(&hc_);
    EXPECT_EQ(g.made, g.frees);
  }
  // May be called again after a destroy on the same hc_. The flush tests depend on this, because
  // held entries keep pointing at that address.
  void init(int32_t budget, bool sized) {
    hashcache_init(&hc_, budget, 1, sized ? size_fn : nullptr, nullptr, free_fn, nullptr, load_fn);
    inited_ = true;
  }
  // The mask goes in as a request and comes back as what was delivered: YHC_LOADED on success, 0
  // when nothing could be loaded.
  void* fetch(YHashCacheEntry* e, int* mask_out = nullptr) {
    int mask = YHC_LOADED;
    void* d = hashcache_fetch(&hc_, e, &mask);
    if (mask_out) *mask_out = mask;
    return d;
  }

  YHashCache hc_ = {};
  bool inited_ = false;
};

TEST_F(HashCacheTest, SameNameSharesOneEntryUntilTheLastRelease) {
  init(100, false);
  YHashCacheEntry* a = hashcache_get(&hc_, "x");
  YHashCacheEntry* b = hashcache_get(&hc_, "x");
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->refcount, 2);
  EXPECT_EQ(g.loads, 0);  // get never loads
  EXPECT_STREQ(hashcache_entry_name(&hc_, a), "x");
  ASSERT_NE(fetch(a), nullptr);
  EXPECT_TRUE(check(&hc_, {{a, false}, {a, false}}));

  // A release returns the references that remain. At 1 the object stays; the next release reaches
  // 0, frees the object and unbinds the name, after which the pointer a must not be used.
  EXPECT_EQ(hashcache_release(&hc_, a), 1);
  EXPECT_NE(a->loaded, nullptr);
  EXPECT_EQ(g.frees, 0);
  EXPECT_EQ(hashcache_release(&hc_, a), 0);
  EXPECT_EQ(g.frees, 1);
  EXPECT_EQ(cache_usage(&hc_.loaded), 0);
  EXPECT_EQ(strmap_get(&hc_.index, "x"), nullptr);

  YHashCacheEntry* c = hashcache_get(&hc_, "x");
  EXPECT_EQ(c->refcount, 1);
  EXPECT_EQ(c->loaded, nullptr);
  ASSERT_NE(fetch(c), nullptr);
  // The new entry starts without an object, so the same name is loaded a second time.
  EXPECT_EQ(g.loads, 2);
  EXPECT_EQ(hashcache_release(&hc_, c), 0);
}

TEST_F(HashCacheTest, EntryKeepsItsOwnCopyOfTheName) {
  init(100, false);
  char name[] = "fonts/a.ttf";
  YHashCacheEntry* e = hashcache_get(&hc_, name);
  // Changing the caller's buffer must not rename the entry, and the old name must still find it.
  name[0] = 'X';
  EXPECT_STREQ(hashcache_entry_name(&hc_, e), "fonts/a.ttf");
  EXPECT_EQ(hashcache_get(&hc_, "fonts/a.ttf"), e);
  hashcache_release(&hc_, e);
  // The lookup inside the check above took a second reference, so two releases are needed.
  hashcache_release(&hc_, e);
}

TEST_F(HashCacheTest, SeventeenthFileEvictsExactlyOneAndTheEvictedReloads) {
  init(16, false);
  std::vector<Held> held;
  for (int i = 0; i < 17; ++i) {
    YHashCacheEntry* e = hashcache_get(&hc_, ("sound" + std::to_string(i) + ".ogg").c_str());
    held.push_back({e, false});
    ASSERT_NE(fetch(e), nullptr);
    ASSERT_TRUE(check(&hc_, held));
    // Each object costs 1 against a budget of 16. The indices 0 to 15 fill it, and the one at 16
    // pushes out a single object.
    EXPECT_EQ(g.frees, i < 16 ? 0 : 1);
  }
  EXPECT_EQ(cache_usage(&hc_.loaded), 16);
  // The victim is looked up by its missing object and not assumed, so the test does not depend on
  // which one the cache picks.
  YHashCacheEntry* evicted = nullptr;
  for (const Held& h : held) {
    EXPECT_EQ(strmap_get(&hc_.index, h.e->name), h.e);  // every entry stays
    if (!h.e->loaded) evicted = h.e;
  }
  ASSERT_NE(evicted, nullptr);
  EXPECT_EQ(g.freed.back(), evicted->name);
  int loads = g.loads;
  int mask = 0;
  void* d = fetch(evicted, &mask);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(mask, YHC_LOADED);
  EXPECT_STREQ(static_cast<Data*>(d)->name, evicted->name);
  EXPECT_EQ(g.loads, loads + 1);
  // The cache was full again, so bringing the evicted object back costs another one its place.
  EXPECT_EQ(g.frees, 2);
  EXPECT_TRUE(check(&hc_, held));
  for (const Held& h : held) hashcache_release(&hc_, h.e);
  EXPECT_EQ(g.frees, g.made);
}

TEST_F(HashCacheTest, FetchByMaskAndState) {
  struct Case {
    const char* name;
    int mask_in;
    bool preload;
    bool data;
    int mask_out;
    int loads;  // load calls made by the fetch
  };
  // Asking for the derived bit as well still yields just YHC_LOADED. Without the loaded bit the
  // fetch returns null and a mask of 0, even when an object is already there.
  const Case cases[] = {
      {"a", YHC_LOADED, false, true, YHC_LOADED, 1},
      {"a", YHC_LOADED | YHC_DERIVED, false, true, YHC_LOADED, 1},
      {"a", YHC_LOADED, true, true, YHC_LOADED, 0},
      {"a", YHC_LOADED | YHC_DERIVED, true, true, YHC_LOADED, 0},
      {"a", YHC_DERIVED, false, false, 0, 0},  // nothing loads without the loaded bit
      {"a", YHC_DERIVED, true, false, 0, 0},
      {"a", 0, false, false, 0, 0},
      {"a", 0, true, false, 0, 0},
      {"bad.png", YHC_LOADED, false, false, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.name << " mask " << k.mask_in << " preload " << k.preload);
    // Each row gets new counters and a new cache, and takes the cache down at its end so that the
    // balance of made and freed blocks holds per row.
    g = World();
    init(10, false);
    YHashCacheEntry* e = hashcache_get(&hc_, k.name);
    void* before = k.preload ? fetch(e) : nullptr;
    // Taken after the preload, so the difference below counts the loads of the tested fetch alone.
    int loads = g.loads;
    int mask = k.mask_in;
    void* d = hashcache_fetch(&hc_, e, &mask);
    EXPECT_EQ(d != nullptr, k.data);
    EXPECT_EQ(mask, k.mask_out);
    EXPECT_EQ(g.loads - loads, k.loads);
    if (k.preload && k.data) {
      // The same pointer shows that the existing object was handed out and not an equal copy.
      EXPECT_EQ(d, before);
    }
    EXPECT_TRUE(check(&hc_, {{e, false}}));
    EXPECT_EQ(hashcache_release(&hc_, e), 0);
    hashcache_destroy(&hc_);
    inited_ = false;
    EXPECT_EQ(g.made, g.frees);
  }
}

TEST_F(HashCacheTest, FailedLoadLeavesTheEntryAndIsRetried) {
  init(10, false);
  YHashCacheEntry* e = hashcache_get(&hc_, "bad/missing.jpg");
  int mask = -1;
  EXPECT_EQ(fetch(e, &mask), nullptr);
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(e->loaded, nullptr);
  EXPECT_EQ(hashcache_get(&hc_, "bad/missing.jpg"), e);
  EXPECT_EQ(e->refcount, 2);
  EXPECT_EQ(fetch(e), nullptr);
  // A failure is not remembered: both fetches reached the load function. It leaves no item behind
  // either, so the usage stays at zero.
  EXPECT_EQ(g.loads, 2);
  EXPECT_EQ(cache_usage(&hc_.loaded), 0);
  EXPECT_TRUE(check(&hc_, {{e, false}, {e, false}}));
  EXPECT_EQ(hashcache_release(&hc_, e), 1);
  EXPECT_EQ(hashcache_release(&hc_, e), 0);
}

TEST_F(HashCacheTest, LoadOnAnEntryWithAnObjectReturnsIt) {
  init(10, false);
  YHashCacheEntry* e = hashcache_get(&hc_, "tex.sgi");
  void* d = fetch(e);
  ASSERT_NE(d, nullptr);
  YHashCacheItem* item = e->loaded;
  int mask = YHC_LOADED;
  // Calling the load step directly on an entry that already has an object must return the same
  // item. A second load would put two items for one entry in the cache, hence the checks for one
  // load and one indexed item.
  EXPECT_EQ(hashcache_load(&hc_, e, &mask), item);
  EXPECT_EQ(mask, YHC_LOADED);
  EXPECT_EQ(item->data, d);
  EXPECT_EQ(g.loads, 1);
  EXPECT_EQ(hc_.loaded.count, 1);
  hashcache_release(&hc_, e);
}

TEST_F(HashCacheTest, SizeFunctionSetsTheCostAndACostlyObjectStillEnters) {
  init(100, true);
  g.costs = {{"a", 30}, {"b", 30}, {"c", 30}, {"huge", 150}, {"free", 0}};
  std::vector<Held> held;
  for (const char* n : {"a", "b", "c", "free"}) {
    held.push_back({hashcache_get(&hc_, n), false});
    ASSERT_NE(fetch(held.back().e), nullptr);
  }
  // 30 + 30 + 30 + 0 makes 90, still within the budget of 100, so nothing has been evicted yet.
  EXPECT_EQ(cache_usage(&hc_.loaded), 90);
  EXPECT_EQ(g.frees, 0);
  held.push_back({hashcache_get(&hc_, "huge"), false});
  ASSERT_NE(fetch(held.back().e), nullptr);
  EXPECT_EQ(g.frees, 4);  // everything else had to go
  // The object is larger than the whole budget and is kept all the same. Even the one that costs 0
  // is evicted first, and the usage then stands at 150 against a budget of 100.
  EXPECT_EQ(cache_usage(&hc_.loaded), 150);
  EXPECT_TRUE(check(&hc_, held));
  for (const Held& h : held) hashcache_release(&hc_, h.e);
}

TEST_F(HashCacheTest, WithoutASizeFunctionEveryObjectCostsOne) {
  init(1000, false);
  g.costs = {{"big", 5000}};
  YHashCacheEntry* e = hashcache_get(&hc_, "big");
  ASSERT_NE(fetch(e), nullptr);
  // The data block carries a cost of 5000, but without a size function the cache does not see it.
  EXPECT_EQ(cache_usage(&hc_.loaded), 1);
  EXPECT_EQ(e->loaded->link.size, 1);
  hashcache_release(&hc_, e);
}

TEST_F(HashCacheTest, FlushOrphansHeldEntriesWithoutLosingTheNewOnes) {
  init(16, false);
  YHashCacheEntry* e1 = hashcache_get(&hc_, "music.ogg");
  ASSERT_NE(fetch(e1), nullptr);
  // A flush is a destroy followed by a new init. The held entry survives because the test still
  // owns a reference, but it loses its object and its place in the index.
  hashcache_destroy(&hc_);
  EXPECT_EQ(g.frees, 1);  // the old object went with the cache
  EXPECT_EQ(e1->loaded, nullptr);
  init(16, false);

  ASSERT_NE(fetch(e1), nullptr);  // the orphan reloads
  EXPECT_EQ(g.loads, 2);
  // The index does not know the orphan, so the same name yields a second entry. From here on two
  // entries share one name, each with its own refcount.
  YHashCacheEntry* e2 = hashcache_get(&hc_, "music.ogg");
  EXPECT_NE(e2, e1);
  EXPECT_EQ(e2->refcount, 1);
  EXPECT_TRUE(check(&hc_, {{e1, true}, {e2, false}}));

  // Releasing the orphan must free its object without removing the name from the index, because
  // the name now belongs to e2. The next lookup proves that the binding is still there.
  EXPECT_EQ(hashcache_release(&hc_, e1), 0);
  EXPECT_EQ(g.frees, 2);
  EXPECT_EQ(hashcache_get(&hc_, "music.ogg"), e2);  // still bound
  EXPECT_EQ(e2->refcount, 2);
  EXPECT_TRUE(check(&hc_, {{e2, false}, {e2, false}}));
  hashcache_release(&hc_, e2);
  EXPECT_EQ(hashcache_release(&hc_, e2), 0);
  EXPECT_EQ(strmap_get(&hc_.index, "music.ogg"), nullptr);
}

TEST_F(HashCacheTest, ReleaseAfterDestroyCallsNothing) {
  init(16, false);
  YHashCacheEntry* loaded = hashcache_get(&hc_, "a");
  YHashCacheEntry* bare = hashcache_get(&hc_, "b");
  YHashCacheEntry* twice = hashcache_get(&hc_, "c");
  hashcache_addref(&hc_, twice);
  EXPECT_EQ(twice->refcount, 2);
  ASSERT_NE(fetch(loaded), nullptr);
  ASSERT_NE(fetch(twice), nullptr);
  hashcache_destroy(&hc_);
  inited_ = false;
  // The entries a and c had objects, and the destroy frees both. The entry b was never fetched and
  // adds nothing.
  EXPECT_EQ(g.frees, 2);
  // With the function pointers cleared, later releases can just drop references. The counters
  // below stay the same until the last entry is gone.
  EXPECT_EQ(hc_.free_fn, nullptr);
  EXPECT_EQ(hc_.load_fn, nullptr);
  int loads = g.loads;
  EXPECT_EQ(hashcache_release(&hc_, loaded), 0);
  EXPECT_EQ(hashcache_release(&hc_, bare), 0);
  EXPECT_EQ(hashcache_release(&hc_, twice), 1);
  EXPECT_EQ(hashcache_release(&hc_, twice), 0);
  EXPECT_EQ(g.frees, 2);
  EXPECT_EQ(g.loads, loads);
}

TEST_F(HashCacheTest, RandomGetFetchReleaseAndFlushKeepTheInvariants) {
  init(12, true);
  const int names = 30;
  // Costs run from 0 to 3, so free and cheap objects mix. The name n7 costs 3 + 20 = 23, more than
  // the whole budget of 12, and forces the oversized case.
  for (int i = 0; i < names; ++i) g.costs["n" + std::to_string(i)] = i % 4 + (i == 7 ? 20 : 0);
  std::vector<Held> held;
  srand(1);
  for (int step = 0; step < 3000; ++step) {
    int op = rand() % 10;
    if (op < 3 || held.empty()) {
      // The two numbers past the list, 30 and 31, become names that fail to load.
      int n = rand() % (names + 2);
      std::string name = n < names ? "n" + std::to_string(n) : "bad" + std::to_string(n);
      held.push_back({hashcache_get(&hc_, name.c_str()), false});
      for (Held& h : held)
        if (h.e == held.back().e) h.orphan = false;
    } else if (op < 5) {
      size_t k = static_cast<size_t>(rand()) % held.size();
      YHashCacheEntry* e = held[k].e;
      // Read before the release, since the entry may no longer exist afterwards.
      int expect = e->refcount - 1;
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
      ASSERT_EQ(hashcache_release(&hc_, e), expect);
    } else if (op < 9) {
      YHashCacheEntry* e = held[static_cast<size_t>(rand()) % held.size()].e;
      int mask = 0;
      void* d = fetch(e, &mask);
      bool bad = strncmp(e->name, "bad", 3) == 0;
      ASSERT_EQ(d == nullptr, bad) << e->name;
      ASSERT_EQ(mask, bad ? 0 : YHC_LOADED);
      if (d) {
        ASSERT_STREQ(static_cast<Data*>(d)->name, e->name);
      }
    } else if (rand() % 8 == 0) {
      // About one step in eighty flushes. All objects go at once, the held entries stay and become
      // orphans, and the new cache starts at the same address.
      hashcache_destroy(&hc_);
      for (const Held& h : held) ASSERT_EQ(h.e->loaded, nullptr);
      for (Held& h : held) h.orphan = true;
      init(12, true);
    }
    ASSERT_TRUE(check(&hc_, held)) << "step " << step << " op " << op;
  }
  while (!held.empty()) {
    hashcache_release(&hc_, held.back().e);
    held.pop_back();
  }
  EXPECT_EQ(hc_.loaded.usage, 0);
  // Guards the test itself: a run with few frees would have exercised hardly any evictions.
  EXPECT_GT(g.frees, 100);
}

}  // namespace
