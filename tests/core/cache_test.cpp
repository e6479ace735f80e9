// Budgeted object cache: amounts evicted, index positions, refused objects, and a long random
// run under the invariant checker.
#include "ycache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

// The price the cache charges comes from cost, read through size_fn, while link.size holds what
// the cache last recorded. Keeping the two apart lets a test change cost and see the books follow
// only after cache_update_size.
struct Obj {
  int32_t cost;
  int32_t id;
  char pad[3];  // keeps the link away from offset 0
  YCacheLink link;
};

// An object's link keeps the address of its Owner, so an Owner must not move while its slot is
// filled. The fixture therefore sizes its vector in init and does not grow it afterwards.
struct Owner {
  int32_t id;
  char tag;
  void* obj;  // the cache's slot
};

// Class functions get no context, so the counters are file-wide; every test resets them.
struct World {
  int creates = 0;
  int frees = 0;
  int32_t next_cost = 10;
  bool create_null = false;
  // Filled by new_obj and emptied by free_fn; whatever is left at TearDown has leaked.
  std::set<Obj*> live;
  std::vector<int32_t> freed_costs;  // link sizes of freed objects, in order
  std::vector<Owner*> freed_owners;
};
// Replaced by a fresh World in SetUp and again in loops that run several caches within one test,
// so that each round counts from zero.
World g;

// calloc leaves the link all zero, so index starts at 0 and not at -1. A test that hands such an
// object straight to free_fn must set the index itself first.
Obj* new_obj(int32_t cost) {
  Obj* o = static_cast<Obj*>(calloc(1, sizeof(Obj)));
  o->cost = cost;
  o->id = ++g.creates;
  g.live.insert(o);
  return o;
}

// The argument is ignored: the cost comes from g.next_cost, which has to be set before the
// cache_get that may create the object.
void* create_fn(void*) {
  if (g.create_null) return nullptr;
  return new_obj(g.next_cost);
}

// Doubles as a check on the state in which the cache releases an object. ADD_FAILURE records a
// problem without leaving the function, so the counters still move and later checks stay
// meaningful.
void free_fn(void* p) {
  Obj* o = static_cast<Obj*>(p);
  if (!g.live.erase(o)) ADD_FAILURE() << "freed an object that is not live";
  if (o->link.cache != nullptr || o->link.index != -1) ADD_FAILURE() << "link not reset before free";
  // The link must still name the owner here, although the owner's slot has to be null already;
  // check order in the cache is slot first, free second.
  Owner* w = static_cast<Owner*>(o->link.owner);
  if (w && w->obj != nullptr) ADD_FAILURE() << "owner slot still set during free";
  // Records the size the cache had accounted for, not cost, because check_walk compares these
  // numbers with an amount measured in usage.
  g.freed_costs.push_back(o->link.size);
  g.freed_owners.push_back(w);
  ++g.frees;
  free(o);
}

int32_t size_fn(void* p) { return static_cast<Obj*>(p)->cost; }

// The two offsets are all the cache has to find the slot inside an Owner and the link inside an
// Obj. The empty initializer leaves every field not assigned here at zero.
YCacheClass test_class() {
  YCacheClass cls = {};
  cls.slot_offset = static_cast<int32_t>(offsetof(Owner, obj));
  cls.link_offset = static_cast<int32_t>(offsetof(Obj, link));
  cls.free_fn = free_fn;
  cls.create_fn = create_fn;
  cls.size_fn = size_fn;
  cls.object_size = static_cast<int32_t>(sizeof(Obj));
  return cls;
}

YCacheLink* link_of(const YCache* c, void* obj) {
  return reinterpret_cast<YCacheLink*>(static_cast<char*>(obj) + c->cls.link_offset);
}

// The cache's invariants, seen from the index and from the owners.
::testing::AssertionResult check(const YCache* c, const std::vector<Owner>& owners) {
  // count includes the holes, so it is the number of positions in use and may exceed the number of
  // objects. The growth step has to stay 2.
  if (c->count < 0 || c->count > c->capacity || c->grow != 2)
    return ::testing::AssertionFailure() << "count " << c->count << " capacity " << c->capacity;
  // Summed in 64 bits so that the total of many 32-bit sizes cannot wrap and match usage by
  // accident.
  int64_t sum = 0;
  int32_t holes = 0, indexed = 0;
  std::set<void*> seen;
  // First pass, from the index outwards: each object must know its own position, and its owner's
  // slot must lead back to it.
  for (int32_t i = 0; i < c->count; ++i) {
    void* obj = c->index[i];
    if (!obj) {
      ++holes;
      continue;
    }
    ++indexed;
    if (!seen.insert(obj).second) return ::testing::AssertionFailure() << "indexed twice at " << i;
    const YCacheLink* l = link_of(c, obj);
    if (l->cache != c) return ::testing::AssertionFailure() << "link cache wrong at " << i;
    if (l->index != i) return ::testing::AssertionFailure() << "link index " << l->index << " at " << i;
    if (!l->owner) return ::testing::AssertionFailure() << "no owner at " << i;
    if (static_cast<Owner*>(l->owner)->obj != obj)
      return ::testing::AssertionFailure() << "owner slot does not point back at " << i;
    sum += l->size;
  }
  if (sum != c->usage) return ::testing::AssertionFailure() << "usage " << c->usage << " sum " << sum;
  if (holes != c->holes) return ::testing::AssertionFailure() << "holes " << c->holes << " seen " << holes;
  // Second pass, from the owners inwards. It finds objects that the index has lost. An owner may
  // hold an object outside the index only if that object was refused, which shows as a null cache
  // and index -1.
  int32_t from_owners = 0;
  for (const Owner& w : owners) {
    if (!w.obj) continue;
    const YCacheLink* l = link_of(c, w.obj);
    if (l->owner != &w) return ::testing::AssertionFailure() << "owner " << w.id << " link owner wrong";
    if (l->cache == c) {
      ++from_owners;
      if (l->index < 0 || l->index >= c->count || c->index[l->index] != w.obj)
        return ::testing::AssertionFailure() << "owner " << w.id << " not at its position";
    } else if (l->cache != nullptr || l->index != -1) {
      return ::testing::AssertionFailure() << "refused object of owner " << w.id << " has a position";
    }
  }
  // Each owner's object was just matched to its position, so equal counts also prove that no
  // indexed object belongs to an owner outside the vector.
  if (from_owners != indexed)
    return ::testing::AssertionFailure() << "indexed " << indexed << " owners " << from_owners;
  return ::testing::AssertionSuccess();
}

// An eviction of amount stops as soon as the freed sum reaches it, or when nothing but the
// object being added is left.
::testing::AssertionResult check_walk(const YCache* c, size_t freed_before, int64_t amount,
                                      const void* adding = nullptr) {
  // Only frees recorded since freed_before count, so the caller must take that mark just before
  // the operation it checks.
  int64_t sum = 0;
  for (size_t i = freed_before; i < g.freed_costs.size(); ++i) sum += g.freed_costs[i];
  size_t n = g.freed_costs.size() - freed_before;
  if (amount <= 0) {
    if (n) return ::testing::AssertionFailure() << n << " freed for amount " << amount;
    return ::testing::AssertionSuccess();
  }
  bool empty = true;
  // Holes and the object being added do not count as something left to evict.
  for (int32_t i = 0; i < c->count; ++i) empty = empty && (!c->index[i] || c->index[i] == adding);
  if (sum < amount && !empty)
    return ::testing::AssertionFailure() << "freed " << sum << " < " << amount << " with objects left";
  // Without its last victim the walk must still have been short. With amount 30 and objects of 10,
  // three frees pass since 30 - 10 = 20, but a fourth fails since 40 - 10 = 30.
  if (n && sum - g.freed_costs.back() >= amount)
    return ::testing::AssertionFailure() << "walk went past the amount " << amount;
  return ::testing::AssertionSuccess();
}

// Owns one cache and its owners, and makes each test end with a leak check. A test that destroys
// the cache itself must set inited_ to false, or TearDown destroys it a second time.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = World();
    // Evictions draw from rand(), so a fixed seed makes each test repeatable.
    srand(1);
  }
  void TearDown() override {
    // Destroying first frees the indexed objects and clears their slots; the drop loop then meets
    // only refused objects or empty slots.
    if (inited_) cache_destroy(&c_);
    for (Owner& w : owners_) cache_drop(&c_, &w);  // refused objects belong to their owners
    EXPECT_EQ(g.creates, g.frees);
    EXPECT_TRUE(g.live.empty());
  }
  // Overwrites both the cache and the owners, so an earlier cache must be destroyed and its slots
  // emptied before a second call.
  void init(int32_t budget, int evict_on_add, int n_owners = 64) {
    YCacheClass cls = test_class();
    cache_init(&c_, &cls, budget, evict_on_add);
    inited_ = true;
    owners_.assign(static_cast<size_t>(n_owners), Owner{});
    for (int i = 0; i < n_owners; ++i) owners_[static_cast<size_t>(i)].id = i;
  }
  // The cost matters only if the owner has no object yet; otherwise the existing object comes back
  // unchanged.
  Obj* get(int i, int32_t cost) {
    g.next_cost = cost;
    return static_cast<Obj*>(cache_get(&c_, &owners_[static_cast<size_t>(i)]));
  }
  Obj* slot(int i) { return static_cast<Obj*>(owners_[static_cast<size_t>(i)].obj); }
  // Gives -1 for a refused object and -2 for an owner without one, so the two cases cannot be
  // confused.
  int pos(int i) { return slot(i) ? slot(i)->link.index : -2; }

  YCache c_ = {};
  bool inited_ = false;
  std::vector<Owner> owners_;
};

TEST_F(CacheTest, AddEvictsTheMissingAmountOrFivePercentFirst) {
  struct Case {
    int32_t budget, n, cost, add;
    int frees;
    int32_t usage;
  };
  // In the first row usage is 990 and 20 is added: 10 is missing, but 5% of 1000 is 50, so five
  // objects go and usage ends at 990 - 50 + 20 = 960. In the last row 150 is missing and only 100
  // can be freed, so usage ends above the budget.
  const Case cases[] = {
      {1000, 99, 10, 20, 5, 960},    // room 10: 5% (50) wins
      {1000, 50, 10, 600, 10, 1000}, // room 500: 100 missing
      {1000, 100, 10, 10, 5, 960},   // full
      {1000, 10, 10, 50, 0, 150},    // fits
      {16, 16, 1, 1, 1, 16},         // 5% of 16 is 0: exactly the missing 1
      {100, 10, 10, 150, 10, 150},   // costlier than the budget: admitted after everything
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "budget " << k.budget << " n " << k.n << " add " << k.add);
    g = World();
    // One owner more than there are fillers; the last one receives the object whose arrival
    // triggers the eviction.
    init(k.budget, 1, k.n + 1);
    for (int i = 0; i < k.n; ++i) ASSERT_NE(get(i, k.cost), nullptr);
    ASSERT_TRUE(check(&c_, owners_));
    ASSERT_EQ(g.frees, 0);
    size_t before = g.freed_costs.size();
    Obj* fresh = get(k.n, k.add);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(g.frees, k.frees);
    EXPECT_EQ(cache_usage(&c_), k.usage);
    EXPECT_EQ(fresh->link.cache, &c_);
    EXPECT_EQ(g.live.count(fresh), 1u);
    // The newcomer must not be among the victims of its own arrival.
    for (Owner* w : g.freed_owners) EXPECT_NE(w, &owners_[static_cast<size_t>(k.n)]);
    EXPECT_TRUE(check(&c_, owners_));
    int64_t room = int64_t{k.budget} - int64_t{k.n} * k.cost;
    // Works out the expected amount independently of the cache. For budget 16 holding 16 objects
    // of cost 1, room is 0 and 16 / 20 is 0, so the missing 1 decides.
    int64_t amount = room < k.add ? std::max<int64_t>(k.add - room, k.budget / 20) : 0;
    EXPECT_TRUE(check_walk(&c_, before, amount, fresh));
    cache_destroy(&c_);
    inited_ = false;
    EXPECT_EQ(g.creates, g.frees);
  }
}

// Each draw is reduced mod n, and the product is divided by n - 1, so the result stays within 0 to
// n - 1. Products of two draws lean towards small values, hence towards the low, older positions.
// With n = 1 the answer must be 0 without a division by zero.
TEST(CacheEvictStart, ProductOfTwoDrawsOverNMinusOne) {
  struct Case {
    int32_t n, r1, r2, start;
  };
  // For n = 10 and draws 3 and 7 the start is 21 / 9 = 2. The row with 46341 squares to
  // 2,147,488,281, just above INT32_MAX, so it already needs a 64-bit product.
  const Case cases[] = {
      {1, 12345, 678, 0},
      {2, 1, 1, 1},
      {2, 1, 2, 0},
      {10, 3, 7, 2},
      {10, 0, 9, 0},
      {10, 19, 29, 9},  // both draws reduced mod n first
      {100, RAND_MAX, RAND_MAX, (47 * 47) / 99},
      {46342, 46341, 46341, 46341},
      {50000, 49999, 49999, 49999},  // the product no longer fits in 32 bits
      {INT32_MAX, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX - 1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(cache_evict_start(k.n, k.r1, k.r2), k.start) << k.n << " " << k.r1 << " " << k.r2;
    EXPECT_EQ(cache_evict_start(k.n, k.r2, k.r1), k.start);
  }
}

// Replays the cache's own draws to predict the start, then puts a hole right after it. With start
// 9 the hole is at 0, and evicting 3 must wrap round and take 9, 1 and 2.
TEST_F(CacheTest, EvictionWalksUpFromTheDrawnStartSkippingHoles) {
  std::set<int32_t> starts;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    g = World();
    init(1000, 0, 10);
    for (int i = 0; i < 10; ++i) get(i, 1);  // owner i sits at position i
    srand(seed);
    int32_t r1 = rand();
    int32_t r2 = rand();
    int32_t s = cache_evict_start(10, r1, r2);
    starts.insert(s);
    // Seeding again gives cache_evict the same two numbers that were just used for s. The drop in
    // between must not draw, or the prediction would be off.
    srand(seed);
    int hole_owner = (s + 1) % 10;
    ASSERT_EQ(cache_drop(&c_, &owners_[static_cast<size_t>(hole_owner)]), 1);
    cache_evict(&c_, 3);
    ASSERT_TRUE(check(&c_, owners_));
    for (int i = 0; i < 10; ++i) {
      bool gone = i == s || i == hole_owner || i == (s + 2) % 10 || i == (s + 3) % 10;
      EXPECT_EQ(slot(i) == nullptr, gone) << "owner " << i << " start " << s;
    }
    EXPECT_EQ(cache_usage(&c_), 6);
    EXPECT_EQ(c_.count, 10);  // positions stay, as holes
    EXPECT_EQ(c_.holes, 4);
    cache_destroy(&c_);
    inited_ = false;
  }
  // Makes sure the seeds really produced different starts, since a constant start would satisfy
  // the loop as well.
  EXPECT_GT(starts.size(), 2u);
}

// After reseeding, the first rand() following the eviction must equal the first number of that
// seed, which shows that the cache consumed none.
TEST_F(CacheTest, OnePositionEvictsAtZeroWithoutDrawing) {
  init(1000, 1);
  get(0, 5);
  srand(5);
  int next = rand();
  srand(5);
  cache_evict(&c_, 1);
  EXPECT_EQ(slot(0), nullptr);
  EXPECT_EQ(g.frees, 1);
  EXPECT_EQ(rand(), next);
  cache_evict(&c_, 1);  // one position, now a hole
  EXPECT_EQ(g.frees, 1);
  EXPECT_TRUE(check(&c_, owners_));
}

// Only 40 is available for an amount of 1000, so the walk has to end after visiting the positions
// once. check_walk accepts the shortfall because the index is empty.
TEST_F(CacheTest, EvictFreesWhatItFindsWhenShort) {
  init(1000, 0);
  for (int i = 0; i < 4; ++i) get(i, 10);
  size_t before = g.freed_costs.size();
  cache_evict_amount(&c_, 1000);
  EXPECT_EQ(g.frees, 4);
  EXPECT_EQ(cache_usage(&c_), 0);
  EXPECT_TRUE(check_walk(&c_, before, 1000));
  EXPECT_TRUE(check(&c_, owners_));
}

TEST_F(CacheTest, NonPositiveAmountsEvictNothing) {
  init(1000, 0);
  for (int i = 0; i < 4; ++i) get(i, 10);
  cache_evict_amount(&c_, 0);
  cache_evict_amount(&c_, -5);
  cache_evict(&c_, 0);
  EXPECT_EQ(g.frees, 0);
  EXPECT_EQ(cache_usage(&c_), 40);
}

// With positions 0, 1, 2 holding owners 0, 1, 2, dropping owner 1 and touching owner 0 twice gives
// hole, 0, 2 and then hole, 2, 0. The hole ends at the old end.
TEST_F(CacheTest, TouchMovesOneStepTowardsTheYoungEnd) {
  init(1000, 0);
  get(0, 1);
  get(1, 1);
  get(2, 1);
  cache_touch(&c_, &owners_[2]);  // the top object stays
  EXPECT_EQ(pos(0), 0);
  EXPECT_EQ(pos(1), 1);
  EXPECT_EQ(pos(2), 2);
  ASSERT_TRUE(check(&c_, owners_));
  cache_drop(&c_, &owners_[1]);  // hole at 1
  cache_touch(&c_, &owners_[0]);  // into the hole; the hole moves down
  EXPECT_EQ(pos(0), 1);
  EXPECT_EQ(c_.index[0], nullptr);
  ASSERT_TRUE(check(&c_, owners_));
  cache_touch(&c_, &owners_[0]);  // swaps with the object above
  EXPECT_EQ(pos(0), 2);
  EXPECT_EQ(pos(2), 1);
  ASSERT_TRUE(check(&c_, owners_));
  cache_touch(&c_, &owners_[5]);  // no object: nothing happens
  EXPECT_TRUE(check(&c_, owners_));
}

// Five inserts grow the capacity 2, 4, 6. After the drops the holes at 3 and 1 are filled in that
// order, then 5 uses the last spare position, and 6 forces growth to 8.
TEST_F(CacheTest, InsertTakesTheHighestHoleThenAppends) {
  init(1000, 0);
  for (int i = 0; i < 5; ++i) get(i, 1);
  EXPECT_EQ(c_.capacity, 6);
  cache_drop(&c_, &owners_[1]);
  cache_drop(&c_, &owners_[3]);
  get(10, 1);
  EXPECT_EQ(pos(10), 3);
  get(11, 1);
  EXPECT_EQ(pos(11), 1);
  get(12, 1);
  EXPECT_EQ(pos(12), 5);
  get(13, 1);
  EXPECT_EQ(pos(13), 6);
  EXPECT_EQ(c_.count, 7);
  EXPECT_EQ(c_.capacity, 8);  // grows two positions at a time
  EXPECT_TRUE(check(&c_, owners_));
}

// The count of creates, not the pointer, proves that the second object is new, because the
// allocator may hand out the same address again.
TEST_F(CacheTest, EvictedOwnerGetsAFreshObject) {
  init(1000, 1);
  Obj* first = get(0, 7);
  EXPECT_EQ(g.creates, 1);
  EXPECT_EQ(get(0, 7), first);
  EXPECT_EQ(cache_fetch(&c_, &owners_[0]), first);
  EXPECT_EQ(g.creates, 1);
  cache_evict_amount(&c_, cache_usage(&c_));
  EXPECT_EQ(slot(0), nullptr);
  Obj* second = get(0, 7);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(g.creates, 2);
  EXPECT_EQ(second->link.cache, &c_);
  EXPECT_EQ(cache_usage(&c_), 7);
  EXPECT_TRUE(check(&c_, owners_));
  EXPECT_EQ(cache_drop(&c_, &owners_[0]), 1);
  EXPECT_EQ(cache_drop(&c_, &owners_[0]), 0);
  EXPECT_EQ(cache_usage(&c_), 0);
}

// Raising one object from 10 to 80 takes usage from 50 to 120 without evicting. The next add needs
// 10 + 20 = 30 freed, which may take one victim or several depending on the draw, so only a lower
// bound on frees is fixed.
TEST_F(CacheTest, UpdateSizeMayPassTheBudgetUntilTheNextAdd) {
  init(100, 1);
  for (int i = 0; i < 5; ++i) get(i, 10);
  slot(2)->cost = 80;
  cache_update_size(&c_, &owners_[2]);
  EXPECT_EQ(cache_usage(&c_), 120);
  EXPECT_EQ(g.frees, 0);
  ASSERT_TRUE(check(&c_, owners_));
  size_t before = g.freed_costs.size();
  get(5, 10);  // room -20: 30 missing
  EXPECT_GE(g.frees, 1);
  EXPECT_TRUE(check_walk(&c_, before, 30));
  EXPECT_TRUE(check(&c_, owners_));
  EXPECT_LE(cache_usage(&c_), 100);
}

// Two separate rules: without evict_on_add the total may exceed the budget, as 3 times 40 does
// here, but a single object costing more than the budget is kept out of the index.
TEST_F(CacheTest, WithoutEvictOnAddUsageGrowsAndCostlyObjectsAreRefused) {
  init(100, 0);
  for (int i = 0; i < 3; ++i) get(i, 40);
  EXPECT_EQ(cache_usage(&c_), 120);
  EXPECT_EQ(g.frees, 0);

  Obj* big = new_obj(150);
  // A return of 0 does not mean the caller keeps the object: here the slot has taken it, and only
  // its place in the index was refused.
  EXPECT_EQ(cache_add(&c_, &owners_[3], big), 0);
  EXPECT_EQ(slot(3), big);
  EXPECT_EQ(big->link.owner, &owners_[3]);
  EXPECT_EQ(big->link.cache, nullptr);
  EXPECT_EQ(big->link.index, -1);
  EXPECT_EQ(big->link.size, 150);
  EXPECT_EQ(cache_usage(&c_), 120);
  ASSERT_TRUE(check(&c_, owners_));

  // Touch and update_size must cope with index -1. The new size goes into the link, but usage
  // stays at 120 since the object was not part of it.
  cache_touch(&c_, &owners_[3]);
  big->cost = 200;
  cache_update_size(&c_, &owners_[3]);
  EXPECT_EQ(big->link.size, 200);
  EXPECT_EQ(cache_usage(&c_), 120);
  cache_evict_amount(&c_, 1000);  // evicts the indexed ones only
  EXPECT_EQ(g.frees, 3);
  EXPECT_EQ(slot(3), big);
  ASSERT_TRUE(check(&c_, owners_));

  EXPECT_EQ(cache_drop(&c_, &owners_[3]), 1);
  EXPECT_EQ(g.frees, 4);
  EXPECT_EQ(slot(3), nullptr);
  EXPECT_EQ(cache_usage(&c_), 0);

  // cache_get still hands a refused object to its owner.
  Obj* got = get(4, 101);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(slot(4), got);
  EXPECT_EQ(got->link.index, -1);
  EXPECT_EQ(get(4, 101), got);
  // Three fillers, big and the object for owner 4 make five; the repeated get created nothing.
  EXPECT_EQ(g.creates, 5);
  EXPECT_TRUE(check(&c_, owners_));
}

// Here too cache_add returns 0, but the slot keeps its first object, so the new one still belongs
// to the caller.
TEST_F(CacheTest, AddToAnOwnerThatHasAnObjectIsRefused) {
  init(1000, 1);
  Obj* first = get(0, 10);
  Obj* other = new_obj(10);
  EXPECT_EQ(cache_add(&c_, &owners_[0], other), 0);
  EXPECT_EQ(slot(0), first);
  EXPECT_EQ(cache_usage(&c_), 10);
  EXPECT_TRUE(check(&c_, owners_));
  // free_fn insists on a reset link, so the test resets by hand what the cache would reset for its
  // own objects.
  other->link.cache = nullptr;
  other->link.index = -1;
  free_fn(other);  // still the caller's
}

TEST_F(CacheTest, NullCreateGivesNull) {
  init(1000, 1);
  g.create_null = true;
  EXPECT_EQ(cache_get(&c_, &owners_[0]), nullptr);
  EXPECT_EQ(slot(0), nullptr);
  EXPECT_EQ(c_.count, 0);
  EXPECT_EQ(cache_usage(&c_), 0);
  EXPECT_TRUE(check(&c_, owners_));
}

// Destroy cannot simply evict an amount. In the second row a walk for 100 may stop as soon as the
// costly object is gone, leaving zero-cost objects behind.
TEST_F(CacheTest, DestroyFreesEveryIndexedObject) {
  struct Case {
    const char* what;
    int32_t budget;
    int evict_on_add;
    std::vector<int32_t> costs;  // measured after the adds, through update_size
  };
  const Case cases[] = {
      {"usage over budget", 10, 0, {50, 50, 50, 50, 50, 50}},
      {"zero-cost objects beside a full budget", 100, 1, {100, 0, 0}},
      {"budget 0", 0, 0, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g = World();
    init(k.budget, k.evict_on_add);
    // Objects enter at cost 0 so that they fit under each budget; their real costs are set
    // afterwards through cache_update_size, which evicts nothing.
    for (size_t i = 0; i < k.costs.size(); ++i) get(static_cast<int>(i), 0);
    for (size_t i = 0; i < k.costs.size(); ++i) {
      slot(static_cast<int>(i))->cost = k.costs[i];
      cache_update_size(&c_, &owners_[i]);
    }
    ASSERT_TRUE(check(&c_, owners_));
    ASSERT_EQ(c_.count, static_cast<int32_t>(k.costs.size()));
    cache_destroy(&c_);
    inited_ = false;
    EXPECT_EQ(g.frees, g.creates);
    EXPECT_EQ(c_.count, 0);
    EXPECT_EQ(c_.capacity, 0);
    EXPECT_EQ(c_.index, nullptr);
    EXPECT_EQ(cache_usage(&c_), 0);
    for (size_t i = 0; i < k.costs.size(); ++i) EXPECT_EQ(slot(static_cast<int>(i)), nullptr);
  }
  // A negative budget has to read as 0, and a zero-cost object must still be created and freed
  // under it.
  init(-5, 1);
  get(0, 0);
  cache_destroy(&c_);
  inited_ = false;
  EXPECT_EQ(cache_budget(&c_), 0);
  EXPECT_EQ(g.frees, g.creates);
}

// With no callbacks set, the cache makes and prices objects from object_size alone. The budget
// holds ten objects for twelve owners, so the last two adds also exercise eviction with the
// default free.
TEST(CacheDefaults, ZeroFilledBlocksCostTheObjectSizeAndAreFreedWithFree) {
  struct Plain {
    int64_t a;
    int32_t b;
    YCacheLink link;
  };
  YCacheClass cls = {};
  cls.slot_offset = static_cast<int32_t>(offsetof(Owner, obj));
  cls.link_offset = static_cast<int32_t>(offsetof(Plain, link));
  cls.object_size = static_cast<int32_t>(sizeof(Plain));
  YCache c;
  cache_init(&c, &cls, 10 * cls.object_size, 1);
  EXPECT_EQ(cache_budget(&c), 10 * cls.object_size);
  std::vector<Owner> owners(12);
  for (Owner& w : owners) {
    Plain* p = static_cast<Plain*>(cache_get(&c, &w));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->a, 0);
    EXPECT_EQ(p->b, 0);
    EXPECT_EQ(p->link.owner, &w);
    EXPECT_EQ(p->link.size, cls.object_size);
  }
  EXPECT_LE(cache_usage(&c), cache_budget(&c));
  EXPECT_EQ(cache_usage(&c) % cls.object_size, 0);
  EXPECT_TRUE(check(&c, owners));
  cache_update_size(&c, &owners.back());
  EXPECT_EQ(static_cast<Plain*>(owners.back().obj)->link.size, cls.object_size);
  cache_drop(&c, &owners.back());
  cache_destroy(&c);  // LeakSanitizer checks the frees
  for (const Owner& w : owners) EXPECT_EQ(w.obj, nullptr);
}

class CacheRandomRun : public CacheTest, public ::testing::WithParamInterface<int> {};

TEST_P(CacheRandomRun, TenThousandOperationsKeepTheInvariants) {
  const int evict_on_add = GetParam();
  const int32_t budget = 400;
  const int n_owners = 48;
  init(budget, evict_on_add, n_owners);
  srand(1);
  // One cost in fifty is 500, above the budget of 400; the others run from 0 to 79, so zero-cost
  // objects occur too.
  auto random_cost = []() -> int32_t { return rand() % 50 == 0 ? 500 : rand() % 80; };
  for (int step = 0; step < 10000; ++step) {
    int op = rand() % 7;
    int who = rand() % n_owners;
    Owner* w = &owners_[static_cast<size_t>(who)];
    size_t before = g.freed_costs.size();
    int64_t amount = 0;
    bool walk = true;  // a drop frees outside any eviction walk
    switch (op) {
      case 0:
      case 1: {  // get, or add a new object of our own
        int32_t cost = random_cost();
        // The amount must be worked out before the call changes usage. With usage 390 and cost 15
        // only 5 is missing, but 400 / 20 = 20 wins. It stays 0 when the owner already has an
        // object, so that no free is accepted then.
        if (evict_on_add && !w->obj) {
          int64_t room = int64_t{c_.budget} - c_.usage;
          if (room < cost) amount = std::max<int64_t>(cost - room, c_.budget / 20);
        }
        if (op == 0) {
          g.next_cost = cost;
          void* had = w->obj;
          void* obj = cache_get(&c_, w);
          ASSERT_NE(obj, nullptr);
          if (had) {
            ASSERT_EQ(obj, had);
          }
        } else {
          Obj* o = new_obj(cost);
          // A return of 0 covers both a refused object that the slot took and an occupied slot.
          // Only in the second case must the test release the object, and since this bypasses
          // free_fn, the live set and creates are corrected by hand.
          if (!cache_add(&c_, w, o) && w->obj != o) {
            g.live.erase(o);  // the owner already had one: still ours
            --g.creates;
            free(o);
          }
        }
        break;
      }
      case 2:
        cache_touch(&c_, w);
        break;
      case 3:
        cache_drop(&c_, w);
        walk = false;
        break;
      case 4:
        if (w->obj) {
          static_cast<Obj*>(w->obj)->cost = random_cost();
          cache_update_size(&c_, w);
        }
        break;
      case 5:
        // Ranges from -20 to 179, so amounts that must evict nothing are covered as well.
        amount = rand() % 200 - 20;
        cache_evict_amount(&c_, static_cast<int32_t>(amount));
        break;
      case 6:
        // One time in twenty the whole cache is flushed; otherwise amount stays 0 and the walk
        // check demands that nothing was freed.
        if (rand() % 20 == 0) {
          amount = c_.usage;
          cache_evict(&c_, c_.usage);
        }
        break;
    }
    ASSERT_TRUE(check(&c_, owners_)) << "step " << step << " op " << op;
    if (walk) {
      // After a get or add the newcomer may be the only object left even though the amount was not
      // reached, so it is exempt.
      const void* adding = op <= 1 ? w->obj : nullptr;
      ASSERT_TRUE(check_walk(&c_, before, amount, adding)) << "step " << step << " op " << op;
    }
  }
  // Guards against a run that passes because it hardly freed anything; drops count here too.
  EXPECT_GT(g.frees, 1000);
}

INSTANTIATE_TEST_SUITE_P(EvictOnAdd, CacheRandomRun, ::testing::Values(0, 1));

}  // namespace
