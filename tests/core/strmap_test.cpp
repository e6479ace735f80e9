// The string map: bucket choice, rebinding, entry reuse, removal, iteration and freeing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ystrmap.h"

namespace {

// The low six bits of the hash choose one of 64 buckets. For "a" the hash is 0xe40c292c, whose low
// six bits are 0x2c, so it goes to bucket 44.
int bucket_of(const std::string& name) { return static_cast<int>(strmap_hash(name.c_str()) & 63); }

// Names of exactly `len` characters (len >= 2) that fall into `bucket`, distinct across calls
// with the same prefix; built from "k0", "k1", ... padded with 'x'.
std::vector<std::string> names_in_bucket(int bucket, size_t count, size_t len,
                                         const std::string& prefix = "k") {
  std::vector<std::string> out;
  for (int i = 0; out.size() < count; ++i) {
    std::string s = prefix + std::to_string(i);
    if (s.size() > len) s = s.substr(s.size() - len);  // keep the counter digits
    s.resize(len, 'x');
    // Candidates from other buckets are skipped, so the counter usually runs well past count
    // before enough names are found.
    if (bucket_of(s) != bucket) continue;
    bool dup = false;
    // Cutting a name to its last characters can repeat it: at length 3 both "k100" and "k1100"
    // become "100". Only names from the same call are compared, so tests needing several of one
    // length ask for them together.
    for (const std::string& o : out) dup = dup || o == s;
    if (!dup) out.push_back(s);
  }
  return out;
}

// Makes a recognisable value out of a number. It points at no real object and must not be
// dereferenced or freed. V(0) would be null, which the map takes as no binding, so the tests count
// from 1.
void* V(uintptr_t n) { return reinterpret_cast<void*>(n); }

// A map that is freed at the end of the test.
struct Map {
  YStrMap m;
  Map() { strmap_init(&m); }
  // Releases the map's own blocks and leaves the bound values alone, which the made-up pointers
  // from V depend on.
  ~Map() { strmap_free(&m); }
  // Bytes in use in the bucket's block. Tests compare it before and after a bind to tell a reused
  // entry from an appended one.
  uint32_t used(int bucket) const { return m.buckets[bucket].used; }
};

struct Visit {
  void* value;
  std::string name;
  size_t offset;  // of the name inside its bucket's block
  int bucket;
};

// Every visited entry, with the position of its name in its block.
std::vector<Visit> visits(YStrMap* m) {
  // The visitor has to be a plain function pointer, so its lambda can capture nothing and reaches
  // the map and the result list through arg.
  struct Ctx {
    YStrMap* m;
    std::vector<Visit> out;
  } ctx{m, {}};
  strmap_foreach(
      m,
      [](void* value, const char* name, void* arg) {
        Ctx* c = static_cast<Ctx*>(arg);
        // The visitor is not told the bucket, so it is worked out again from the name. The name
        // points into that bucket's block, which makes the subtraction below a valid offset.
        const int b = static_cast<int>(strmap_hash(name) & 63);
        const unsigned char* block = c->m->buckets[b].block;
        c->out.push_back({value, name,
                          static_cast<size_t>(reinterpret_cast<const unsigned char*>(name) - block),
                          b});
        return 0;
      },
      &ctx);
  return ctx.out;
}

TEST(StrMap, HashAndBucketVectors) {
  // With no bytes to mix in, the result is the FNV-1a starting value itself.
  EXPECT_EQ(strmap_hash(""), 2166136261u);
  EXPECT_EQ(strmap_hash("a"), 0xe40c292cu);
  EXPECT_EQ(strmap_hash("foobar"), 0xbf9cf968u);
  EXPECT_EQ(bucket_of(""), 5);
  EXPECT_EQ(bucket_of("a"), 44);
  EXPECT_EQ(bucket_of("sector0"), 45);
  // Bytes are taken unsigned.
  EXPECT_EQ(strmap_hash("\xff"), (2166136261u ^ 0xffu) * 16777619u);
}

// A plain FNV-1a: xor the byte in first, then multiply, with unsigned arithmetic wrapping at 32
// bits. The cast in the loop keeps bytes above 127 positive.
uint32_t reference_fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

TEST(StrMap, HashMatchesAByteLoopAtEveryLength) {
  std::mt19937 rng(3);
  for (size_t len = 0; len < 70; ++len) {
    for (int rep = 0; rep < 4; ++rep) {
      std::string s(len, ' ');
      // Yields 1 to 255. A zero byte would end the C string early, and the two hashes would then
      // cover different lengths.
      for (char& c : s) c = static_cast<char>(1 + rng() % 255);
      EXPECT_EQ(strmap_hash(s.c_str()), reference_fnv1a(s)) << len;
    }
  }
}

// Pairs with equal 32-bit FNV-1a hashes, so only the names tell them apart.
TEST(StrMap, NamesWithEqualHashesStayApart) {
  const std::pair<const char*, const char*> pairs[] = {
      {"costarring", "liquid"}, {"declinate", "macallums"}, {"altarage", "zinke"}};
  for (const auto& pr : pairs) {
    SCOPED_TRACE(pr.first);
    ASSERT_EQ(strmap_hash(pr.first), strmap_hash(pr.second));
    Map map;
    strmap_set(&map.m, V(1), pr.first);
    // Only the first name is bound at this point, so a map that trusted the hash alone would
    // return V(1) here.
    EXPECT_EQ(strmap_get(&map.m, pr.second), nullptr);
    EXPECT_EQ(strmap_set(&map.m, V(2), pr.second), nullptr);
    EXPECT_EQ(strmap_get(&map.m, pr.first), V(1));
    EXPECT_EQ(strmap_get(&map.m, pr.second), V(2));
    EXPECT_EQ(strmap_remove(&map.m, pr.first), V(1));
    EXPECT_EQ(strmap_get(&map.m, pr.second), V(2));
    EXPECT_EQ(strmap_get(&map.m, pr.first), nullptr);
  }
}

TEST(StrMap, AReusedEntryMatchesOnlyItsNewName) {
  // The freed entry of the first name takes the second (never longer), whose NUL may leave
  // old bytes behind it; the hashes are equal, so only the bytes tell the names apart.
  const std::pair<const char*, const char*> pairs[] = {
      {"costarring", "liquid"}, {"macallums", "declinate"}, {"altarage", "zinke"}};
  for (const auto& pr : pairs) {
    SCOPED_TRACE(pr.first);
    Map map;
    const int b = bucket_of(pr.first);
    strmap_set(&map.m, V(1), pr.first);
    strmap_remove(&map.m, pr.first);
    // Read after the removal, so the equality below shows that the second name went into the freed
    // entry and nothing was appended.
    const uint32_t used = map.used(b);
    strmap_set(&map.m, V(2), pr.second);
    EXPECT_EQ(map.used(b), used);
    EXPECT_EQ(strmap_get(&map.m, pr.second), V(2));
    EXPECT_EQ(strmap_get(&map.m, pr.first), nullptr);
    EXPECT_EQ(strmap_remove(&map.m, pr.first), nullptr);
    // Returns null because the removal ended the old binding. V(1) must not come back from
    // leftover bytes.
    EXPECT_EQ(strmap_set(&map.m, V(3), pr.first), nullptr);
    EXPECT_EQ(strmap_get(&map.m, pr.second), V(2));
    EXPECT_EQ(strmap_get(&map.m, pr.first), V(3));
  }
}

TEST(StrMap, EntrySizeCoversTheNameAndKeepsAlignment) {
  for (size_t len = 0; len < 64; ++len) {
    const size_t s = strmap_entry_size(len);
    EXPECT_EQ(s % alignof(void*), 0u) << len;
    // An entry has to hold the name, its NUL, the value pointer and a 32-bit number. With 8-byte
    // pointers a 5-character name needs at least 6 + 8 + 4 = 18 bytes, which alignment raises to
    // 24.
    EXPECT_GE(s, len + 1 + sizeof(void*) + sizeof(uint32_t)) << len;
    EXPECT_LE(strmap_entry_size(len), strmap_entry_size(len + 1));
  }
}

TEST(StrMap, EmptyMapFindsNothing) {
  Map map;
  EXPECT_EQ(strmap_get(&map.m, "anything"), nullptr);
  EXPECT_EQ(strmap_get(&map.m, ""), nullptr);
  EXPECT_EQ(strmap_remove(&map.m, "anything"), nullptr);
  EXPECT_EQ(strmap_remove_value(&map.m, V(1)), 0);
  // Initialising allocates nothing, and neither lookups nor removals on an empty map may create a
  // block.
  for (int b = 0; b < 64; ++b) {
    EXPECT_EQ(map.m.buckets[b].block, nullptr);
    EXPECT_EQ(map.used(b), 0u);
  }
}

TEST(StrMap, RebindingReturnsTheOldValueAndKeepsOneEntry) {
  Map map;
  EXPECT_EQ(strmap_set(&map.m, V(1), "door12"), nullptr);
  const uint32_t used = map.used(bucket_of("door12"));
  EXPECT_EQ(strmap_set(&map.m, V(2), "door12"), V(1));
  EXPECT_EQ(map.used(bucket_of("door12")), used);
  EXPECT_EQ(strmap_get(&map.m, "door12"), V(2));
  EXPECT_EQ(strmap_get(&map.m, "door1"), nullptr);  // a prefix is another name
  EXPECT_EQ(strmap_get(&map.m, "door123"), nullptr);
  EXPECT_EQ(strmap_get(&map.m, "Door12"), nullptr);  // case-sensitive
  auto v = visits(&map.m);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "door12");
  EXPECT_EQ(v[0].value, V(2));
}

// Null doubles as the "not found" result, so it cannot be stored as a value. Binding it to an
// existing name removes that name and returns the old value, and binding it to an unknown name
// must not append an entry.
TEST(StrMap, BindingNullIsARemoval) {
  Map map;
  strmap_set(&map.m, V(1), "x");
  EXPECT_EQ(strmap_set(&map.m, nullptr, "x"), V(1));
  EXPECT_EQ(strmap_get(&map.m, "x"), nullptr);
  const uint32_t used = map.used(bucket_of("y"));
  EXPECT_EQ(strmap_set(&map.m, nullptr, "y"), nullptr);
  EXPECT_EQ(map.used(bucket_of("y")), used);
  EXPECT_TRUE(visits(&map.m).empty());
}

TEST(StrMap, RemovedEntryIsReusedForANameThatFits) {
  const int b = 17;
  const auto n20 = names_in_bucket(b, 1, 20);
  const auto n5 = names_in_bucket(b, 1, 5);
  const auto n30 = names_in_bucket(b, 1, 30);
  Map map;
  strmap_set(&map.m, V(1), n20[0].c_str());
  // The used count is exactly the sum of the entry sizes, with no header in the block. The later
  // checks in this test rely on that.
  EXPECT_EQ(map.used(b), strmap_entry_size(20));
  EXPECT_EQ(strmap_remove(&map.m, n20[0].c_str()), V(1));
  EXPECT_EQ(strmap_get(&map.m, n20[0].c_str()), nullptr);
  EXPECT_EQ(strmap_remove(&map.m, n20[0].c_str()), nullptr);

  EXPECT_EQ(strmap_set(&map.m, V(2), n5[0].c_str()), nullptr);
  EXPECT_EQ(map.used(b), strmap_entry_size(20));  // no growth
  EXPECT_EQ(strmap_get(&map.m, n5[0].c_str()), V(2));

  // The single entry in the block is occupied by the 5-character name again, so this bind has to
  // append.
  EXPECT_EQ(strmap_set(&map.m, V(3), n30[0].c_str()), nullptr);
  EXPECT_EQ(map.used(b), strmap_entry_size(20) + strmap_entry_size(30));
  EXPECT_EQ(strmap_get(&map.m, n5[0].c_str()), V(2));
  EXPECT_EQ(strmap_get(&map.m, n30[0].c_str()), V(3));
}

TEST(StrMap, ReuseTakesTheSmallestFreeEntryThatFits) {
  const int b = 40;
  const auto n9 = names_in_bucket(b, 1, 9);  // capacity 10
  const auto n7 = names_in_bucket(b, 2, 7);  // capacity 8
  const auto n5 = names_in_bucket(b, 1, 5);  // needs 6
  Map map;
  strmap_set(&map.m, V(1), n9[0].c_str());
  strmap_set(&map.m, V(2), n7[0].c_str());
  strmap_set(&map.m, V(3), n7[1].c_str());
  size_t first8 = 0;
  // Remembers where the first of the two equal-sized entries lies, to recognise it after the
  // reuse.
  for (const Visit& v : visits(&map.m))
    if (v.name == n7[0]) first8 = v.offset;
  strmap_remove(&map.m, n9[0].c_str());
  strmap_remove(&map.m, n7[0].c_str());
  strmap_remove(&map.m, n7[1].c_str());
  const uint32_t used = map.used(b);

  // Free entries of capacity 10, 8 and 8 lie in that order and 6 bytes are needed. Taking the
  // first that fits would waste the 10, so the smallest wins, and of two equal ones the earlier.
  EXPECT_EQ(strmap_set(&map.m, V(4), n5[0].c_str()), nullptr);
  EXPECT_EQ(map.used(b), used);
  auto v = visits(&map.m);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, n5[0]);
  EXPECT_EQ(v[0].offset, first8);  // the first of the two capacity-8 entries
}

TEST(StrMap, ReusedEntryKeepsItsCapacity) {
  const int b = 9;
  const auto n20 = names_in_bucket(b, 1, 20);
  const auto n5 = names_in_bucket(b, 2, 5);
  const auto n18 = names_in_bucket(b, 1, 18);
  Map map;
  strmap_set(&map.m, V(1), n20[0].c_str());
  strmap_remove(&map.m, n20[0].c_str());
  strmap_set(&map.m, V(2), n5[0].c_str());  // takes the 20-character entry
  strmap_remove(&map.m, n5[0].c_str());
  // Needs 19 bytes with the NUL. The entry was made for 21, and the short name held in between
  // must not have lowered that figure.
  strmap_set(&map.m, V(3), n18[0].c_str());  // still fits: the capacity did not shrink
  EXPECT_EQ(map.used(b), strmap_entry_size(20));
  EXPECT_EQ(strmap_get(&map.m, n18[0].c_str()), V(3));
}

TEST(StrMap, AnEqualNameAfterAFreeEntryIsRebound) {
  const int b = 23;
  const auto n10 = names_in_bucket(b, 1, 10);
  const auto n5 = names_in_bucket(b, 1, 5);
  Map map;
  strmap_set(&map.m, V(1), n10[0].c_str());
  strmap_set(&map.m, V(2), n5[0].c_str());
  strmap_remove(&map.m, n10[0].c_str());
  const uint32_t used = map.used(b);
  // The free entry in front is large enough for this name, but the bind must search on for an
  // equal name before reusing it. Stopping early would leave the name in the bucket twice and
  // return null instead of V(2).
  EXPECT_EQ(strmap_set(&map.m, V(3), n5[0].c_str()), V(2));
  EXPECT_EQ(map.used(b), used);
  auto v = visits(&map.m);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, n5[0]);
  EXPECT_EQ(v[0].value, V(3));
}

TEST(StrMap, TheEmptyNameIsAnOrdinaryName) {
  ASSERT_EQ(bucket_of(""), 5);
  const auto other = names_in_bucket(5, 2, 6);
  Map map;
  EXPECT_EQ(strmap_get(&map.m, ""), nullptr);
  strmap_set(&map.m, V(1), other[0].c_str());
  strmap_set(&map.m, V(2), "");
  strmap_remove(&map.m, other[0].c_str());  // a free entry (empty name) before ""
  // The free entry in front must not pass for a binding of "", or this would return its null value
  // instead of V(2).
  EXPECT_EQ(strmap_get(&map.m, ""), V(2));
  EXPECT_EQ(strmap_set(&map.m, V(3), ""), V(2));
  EXPECT_EQ(strmap_get(&map.m, ""), V(3));
  EXPECT_EQ(strmap_remove(&map.m, ""), V(3));
  EXPECT_EQ(strmap_get(&map.m, ""), nullptr);
  EXPECT_EQ(strmap_remove(&map.m, ""), nullptr);
  // Both free entries remain reusable.
  const uint32_t used = map.used(5);
  strmap_set(&map.m, V(4), other[1].c_str());
  strmap_set(&map.m, V(5), "");
  // Both binds found a free entry, so the block did not grow.
  EXPECT_EQ(map.used(5), used);
  EXPECT_EQ(strmap_get(&map.m, other[1].c_str()), V(4));
  EXPECT_EQ(strmap_get(&map.m, ""), V(5));
}

TEST(StrMap, AFreeEntryThatHeldTheEmptyNameIsNotMatched) {
  const auto nine = names_in_bucket(5, 1, 9);   // capacity 10
  const auto three = names_in_bucket(5, 1, 3);  // capacity 4
  Map map;
  strmap_set(&map.m, V(1), nine[0].c_str());   // entry 1
  strmap_set(&map.m, V(2), three[0].c_str());  // entry 2
  strmap_remove(&map.m, nine[0].c_str());
  strmap_set(&map.m, V(3), "");  // takes entry 1
  strmap_remove(&map.m, three[0].c_str());
  strmap_remove(&map.m, "");     // entry 1 is free again, and held "" last
  strmap_set(&map.m, V(4), "");  // best fit: entry 2, behind entry 1
  // The walk meets entry 1 first, which is free and last held the same empty name. It must be
  // skipped as free, not matched by its bytes, for the search to reach V(4) in entry 2.
  EXPECT_EQ(strmap_get(&map.m, ""), V(4));
  EXPECT_EQ(strmap_remove(&map.m, ""), V(4));
  EXPECT_EQ(strmap_get(&map.m, ""), nullptr);
}

TEST(StrMap, RemoveValueRemovesEveryNameBoundToIt) {
  Map map;
  const char* names[] = {"alpha", "beta", "gamma", "delta"};
  // The three names must lie in different buckets, so that the removal has to go on after the
  // first bucket with a match. The extra name below puts a second match into the bucket of
  // "alpha".
  ASSERT_NE(bucket_of("alpha"), bucket_of("beta"));
  ASSERT_NE(bucket_of("beta"), bucket_of("gamma"));
  ASSERT_NE(bucket_of("alpha"), bucket_of("gamma"));
  for (int i = 0; i < 3; ++i) strmap_set(&map.m, V(7), names[i]);
  const auto same = names_in_bucket(bucket_of("alpha"), 1, 8);
  strmap_set(&map.m, V(7), same[0].c_str());
  strmap_set(&map.m, V(8), names[3]);
  // The result says whether anything was removed, not how many: four names go here and it is still
  // 1.
  EXPECT_EQ(strmap_remove_value(&map.m, V(7)), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strmap_get(&map.m, names[i]), nullptr) << names[i];
  EXPECT_EQ(strmap_get(&map.m, same[0].c_str()), nullptr);
  EXPECT_EQ(strmap_get(&map.m, "delta"), V(8));
  EXPECT_EQ(strmap_remove_value(&map.m, V(7)), 0);
  // Without special treatment null would match the free entries and report a removal that never
  // took place.
  EXPECT_EQ(strmap_remove_value(&map.m, nullptr), 0);  // free entries hold null
  EXPECT_EQ(strmap_get(&map.m, "delta"), V(8));
}

TEST(StrMap, ForeachOrderIsBucketThenBlock) {
  const auto in3 = names_in_bucket(3, 3, 6);
  const auto in10 = names_in_bucket(10, 1, 6);
  Map map;
  // Bound first but expected last, because the walk goes by bucket number and not by the time of
  // binding.
  strmap_set(&map.m, V(1), in10[0].c_str());
  strmap_set(&map.m, V(2), in3[0].c_str());
  strmap_set(&map.m, V(3), in3[1].c_str());
  strmap_set(&map.m, V(4), in3[2].c_str());
  strmap_remove(&map.m, in3[1].c_str());
  auto v = visits(&map.m);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].name, in3[0]);
  EXPECT_EQ(v[1].name, in3[2]);
  EXPECT_EQ(v[2].name, in10[0]);
  EXPECT_LT(v[0].offset, v[1].offset);
}

TEST(StrMap, ForeachStopsOnNonzero) {
  Map map;
  for (int i = 0; i < 10; ++i) strmap_set(&map.m, V(i + 1), ("n" + std::to_string(i)).c_str());
  int calls = 0;
  auto count_to_three = [](void*, const char*, void* arg) {
    return ++*static_cast<int*>(arg) == 3 ? 1 : 0;
  };
  EXPECT_EQ(strmap_foreach(&map.m, count_to_three, &calls), 1);
  EXPECT_EQ(calls, 3);
  // Starting at -100, ten visits end at -90 without passing 3, so the walk runs to its end and
  // returns 0.
  calls = -100;
  EXPECT_EQ(strmap_foreach(&map.m, count_to_three, &calls), 0);
  EXPECT_EQ(calls, -90);
}

TEST(StrMap, ForeachSurvivesAVisitorThatMovesTheBlock) {
  const int b = 33;
  const auto grown = names_in_bucket(b, 200, 12, "g");
  struct Ctx {
    YStrMap* m;
    const std::vector<std::string>* grown;
    int bucket;
    bool moved = false;
    size_t added = 0;
    std::vector<std::string> seen;
  };
  // Only this bucket is bound, so the growth happens in the bucket being walked.
  const auto first = names_in_bucket(b, 2, 5, "s");
  Map map;
  strmap_set(&map.m, V(1), first[0].c_str());
  strmap_set(&map.m, V(2), first[1].c_str());
  Ctx ctx{&map.m, &grown, b, false, 0, {}};
  int r = strmap_foreach(
      &map.m,
      [](void*, const char* name, void* arg) {
        Ctx* c = static_cast<Ctx*>(arg);
        c->seen.push_back(name);  // copy before the block can move
        if (!c->moved) {
          const unsigned char* before = c->m->buckets[c->bucket].block;
          // An append need not move the block, so names are added until its address changes.
          while (!c->moved && c->added < c->grown->size()) {
            strmap_set(c->m, V(100 + c->added), (*c->grown)[c->added].c_str());
            ++c->added;
            c->moved = c->m->buckets[c->bucket].block != before;
          }
        }
        return 0;
      },
      &ctx);
  EXPECT_EQ(r, 0);
  // Without a move the rest of the test would prove nothing, so this stops it.
  ASSERT_TRUE(ctx.moved);
  // Everything bound before and during the walk is seen, each name once.
  EXPECT_EQ(ctx.seen.size(), 2 + ctx.added);
  std::map<std::string, int> counts;
  for (const std::string& s : ctx.seen) ++counts[s];
  for (size_t i = 0; i < ctx.added; ++i) EXPECT_EQ(counts[grown[i]], 1) << grown[i];
  EXPECT_EQ(counts[first[0]], 1);
  EXPECT_EQ(counts[first[1]], 1);
}

TEST(StrMap, ForeachVisitorMayRemoveEntries) {
  const int b = 50;
  const auto names = names_in_bucket(b, 4, 6);
  Map map;
  for (size_t i = 0; i < names.size(); ++i) strmap_set(&map.m, V(i + 1), names[i].c_str());
  struct Ctx {
    YStrMap* m;
    const std::vector<std::string>* names;
    std::vector<void*> seen;
  } ctx{&map.m, &names, {}};
  strmap_foreach(
      &map.m,
      [](void* value, const char*, void* arg) {
        Ctx* c = static_cast<Ctx*>(arg);
        c->seen.push_back(value);
        // The first entry removes itself and the third.
        if (value == V(1)) {
          // Uses the test's own copy of the name, since the name passed to the visitor lies in the
          // entry being removed.
          strmap_remove(c->m, (*c->names)[0].c_str());
          strmap_remove(c->m, (*c->names)[2].c_str());
        }
        return 0;
      },
      &ctx);
  // V(3) was removed before its turn and is skipped, while V(4) behind it is still reached, so a
  // freed entry must go on taking its place in the walk.
  EXPECT_EQ(ctx.seen, (std::vector<void*>{V(1), V(2), V(4)}));
}

TEST(StrMap, FreeLeavesEveryBucketEmpty) {
  YStrMap m;
  strmap_init(&m);
  for (int i = 0; i < 300; ++i) strmap_set(&m, V(i + 1), ("name" + std::to_string(i)).c_str());
  strmap_free(&m);
  for (int b = 0; b < 64; ++b) {
    EXPECT_EQ(m.buckets[b].block, nullptr);
    EXPECT_EQ(m.buckets[b].used, 0u);
  }
  // A late release after the free finds nothing and reads no freed block.
  EXPECT_EQ(strmap_get(&m, "name7"), nullptr);
  EXPECT_EQ(strmap_remove(&m, "name7"), nullptr);
  EXPECT_EQ(strmap_remove_value(&m, V(8)), 0);
  strmap_free(&m);  // a second free is harmless
}

// A global, because the free callback is handed only the value and has no argument for a context.
int freed_count = 0;
void count_and_free(void* p) {
  ++freed_count;
  free(p);
}

TEST(StrMap, FreeValuesFreesEachBoundValueOnce) {
  YStrMap m;
  strmap_init(&m);
  freed_count = 0;
  for (int i = 0; i < 100; ++i) strmap_set(&m, malloc(8), ("v" + std::to_string(i)).c_str());
  // Removing a name hands its value back, so the test frees it here and the map must not free it
  // again. That leaves 100 - 1 = 99 for the callback.
  void* removed = strmap_remove(&m, "v5");
  free(removed);
  strmap_free_values(&m, count_and_free);
  EXPECT_EQ(freed_count, 99);
  for (int b = 0; b < 64; ++b) EXPECT_EQ(m.buckets[b].block, nullptr);
}

// Random binds and removals of names of similar length, against a std::map model. The
// buckets stop growing once the free entries cover the churn.
TEST(StrMap, RandomChurnMatchesAModel) {
  // A fixed seed makes the engine produce the same sequence on each run, so a failing step number
  // can be reproduced.
  std::mt19937 rng(1);
  std::vector<std::string> pool;
  // Gives "obj10000" to "obj12793", all 8 characters long, so apart from the empty name any freed
  // entry fits any other name.
  for (int i = 0; i < 400; ++i) pool.push_back("obj" + std::to_string(10000 + i * 7));
  pool.push_back("");
  Map map;
  std::map<std::string, void*> model;
  const int kSteps = 20000;
  for (int step = 0; step < kSteps; ++step) {
    const std::string& name = pool[rng() % pool.size()];
    // Half of the steps bind, a quarter remove and a quarter only look up.
    const int op = static_cast<int>(rng() % 4);
    if (op < 2) {
      // Starts at 1 because a null value would turn the bind into a removal and put the model out
      // of step.
      void* v = V(1 + rng() % 1000);
      auto it = model.find(name);
      void* want = it == model.end() ? nullptr : it->second;
      ASSERT_EQ(strmap_set(&map.m, v, name.c_str()), want) << step;
      model[name] = v;
    } else if (op == 2) {
      auto it = model.find(name);
      void* want = it == model.end() ? nullptr : it->second;
      ASSERT_EQ(strmap_remove(&map.m, name.c_str()), want) << step;
      model.erase(name);
    } else {
      auto it = model.find(name);
      ASSERT_EQ(strmap_get(&map.m, name.c_str()), it == model.end() ? nullptr : it->second);
    }
  }
  uint64_t total_used = 0;
  for (int b = 0; b < 64; ++b) total_used += map.used(b);
  // An entry is appended only when no free entry fits, so each bucket holds at most one
  // entry per name of the pool, plus one that "" took from an 8-character name.
  uint64_t bound = strmap_entry_size(8);
  for (const std::string& n : pool) bound += strmap_entry_size(n.size());
  EXPECT_LE(total_used, bound);
  auto v = visits(&map.m);
  // Equal sizes together with a matching value for each visited name tie the map to the model. A
  // name unknown to the model makes at() throw and fails the test.
  ASSERT_EQ(v.size(), model.size());
  for (const Visit& e : v) EXPECT_EQ(model.at(e.name), e.value);
}

}  // namespace
