// Scene-graph core against plain containers: node churn, checked links, dotted-name finds,
// and the little-endian readers against one bulk read.
#include <physfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_bulk.h"
#include "bench_ratio.h"
#include "graphnode.h"
#include "makegraph.h"
#include "resnode.h"
#include "yfile.h"
#include "yhandles.h"

namespace {

// Each name is the shared stem of a _base and _yolt pair, with the argument added where there is
// one, as in "find/200". Renaming a benchmark means changing its entry here.
YOLT_BENCH_TARGET("churn", 2.0);
YOLT_BENCH_TARGET("leaflink", 1.2);
YOLT_BENCH_TARGET("graft", 2.0);
YOLT_BENCH_TARGET("find/200", 1.5);
YOLT_BENCH_TARGET("find/1000", 2.5);
YOLT_BENCH_TARGET("readfloat", 1.5);
YOLT_BENCH_TARGET("readu32", 1.5);
YOLT_BENCH_TARGET("reads32", 1.5);
YOLT_BENCH_TARGET("taggedlist", 2.0);

// ---- 1. Node churn: groups of one NOP parent and 8 TRANSLATE children.

constexpr int kGroups = 100000 / 9 + 1;
// With the parent, a group has 9 nodes. kGroups comes to 11,112, so one iteration creates 100,008
// nodes.
constexpr int kKids = 8;

// The plain counterpart of a graph node, with a hand-kept reference count. Every link from a
// parent holds one reference, and so does the creator until it releases it.
struct PlainNode {
  uint32_t type;
  void* payload;
  std::vector<PlainNode*> children;
  char* name;
  uint32_t refs;
};
struct PlainPayload {
  float x, y, z;
};

// Frees the node at once when its last reference goes, after releasing each child in turn. The
// payload is cast back because deleting through void* is undefined; a null payload is fine for
// delete.
inline void plain_release(PlainNode* n) {
  if (--n->refs) return;
  for (PlainNode* c : n->children) plain_release(c);
  delete static_cast<PlainPayload*>(n->payload);
  delete n;
}

void churn_base(benchmark::State& state) {
  for (auto _ : state) {
    for (int g = 0; g < kGroups; ++g) {
      PlainNode* p = new PlainNode{GRAPH_NOP, nullptr, {}, nullptr, 1};
      PlainNode* kids[kKids];
      for (int i = 0; i < kKids; ++i) {
        PlainNode* c = new PlainNode{GRAPH_TRANSLATE, new PlainPayload{1, 2, 3}, {}, nullptr, 1};
        // The parent's reference is taken before the creator's is dropped, so the count goes 1, 2,
        // 1 and the child survives. From then on kids[i] is a bare pointer kept valid by the
        // parent.
        ++c->refs;
        p->children.push_back(c);
        plain_release(c);
        kids[i] = c;
      }
      // Unlinks children 0, 2, 4 and 6 by a linear search. Each removal shifts the rest down: once
      // child 0 is gone, child 2 is found at index 1. The four left over go with the parent.
      for (int i = 0; i < kKids; i += 2) {
        auto& v = p->children;
        for (size_t j = 0; j < v.size(); ++j) {
          if (v[j] == kids[i]) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(j));
            plain_release(kids[i]);
            break;
          }
        }
      }
      plain_release(p);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kGroups * (kKids + 1));
}

void churn_yolt(benchmark::State& state) {
  // Handle space is reserved ahead of the loop, so this step is not timed.
  yhandle_reserve(4096);
  for (auto _ : state) {
    for (int g = 0; g < kGroups; ++g) {
      graphnode* p = makegraphNopNode();
      graphnode* kids[kKids];
      for (int i = 0; i < kKids; ++i) {
        graphnode* c = makegraphTranslateNode(1, 2, 3);
        // Linking comes before the unref so that the parent already holds the child when the
        // creator lets go of it.
        makegraphLinkChild(c, p);
        graphnodeUnref(c);
        kids[i] = c;
      }
      for (int i = 0; i < kKids; i += 2) makegraphUnlinkChild(kids[i], p);
      graphnodeUnref(p);
      // Released nodes wait for an explicit destroy pass. One runs after every 1,000 groups, 11
      // times per iteration, and the call after the loop takes the last 112 groups. Both are
      // timed, since the base pays for its deletes too.
      if (g % 1000 == 999) graphnodeDestroyPending();
    }
    graphnodeDestroyPending();
  }
  state.SetItemsProcessed(state.iterations() * kGroups * (kKids + 1));
}
BENCHMARK(churn_base)->Unit(benchmark::kMillisecond);
BENCHMARK(churn_yolt)->Unit(benchmark::kMillisecond);

// ---- 2. Checked links.

constexpr int kLeaves = 10000;

// The caller receives one reference to each leaf and gives them back through release_all. Those
// references keep the leaves alive while the parents in leaflink come and go.
std::vector<graphnode*> make_leaves() {
  std::vector<graphnode*> v;
  for (int i = 0; i < kLeaves; ++i) v.push_back(makegraphTranslateNode(0, 0, 0));
  return v;
}

void release_all(std::vector<graphnode*>& v) {
  for (graphnode* n : v) graphnodeUnref(n);
  v.clear();
  graphnodeDestroyPending();
}

// The choice is a template parameter, so it is settled at compile time and the two timed loops
// differ just in the link call.
template <bool Checked>
void leaflink(benchmark::State& state) {
  std::vector<graphnode*> leaves = make_leaves();
  for (auto _ : state) {
    graphnode* p = makegraphNopNode();
    for (graphnode* l : leaves) {
      if (Checked)
        makegraphLinkChild(l, p);
      else
        makegraphLinkChildUnchecked(l, p);
    }
    // Dropping the parent is kept out of the timing. It also takes its links with it, so each
    // iteration starts with leaves that have no parent.
    state.PauseTiming();
    graphnodeUnref(p);
    graphnodeDestroyPending();
    state.ResumeTiming();
  }
  release_all(leaves);
}
void leaflink_base(benchmark::State& state) { leaflink<false>(state); }
void leaflink_yolt(benchmark::State& state) { leaflink<true>(state); }
BENCHMARK(leaflink_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(leaflink_yolt)->Unit(benchmark::kMicrosecond);

// A balanced 4-way tree of n NOP nodes, each held only by its parent.
graphnode* make_tree(int n) {
  std::vector<graphnode*> nodes;
  nodes.push_back(makegraphNopNode());
  for (int i = 1; i < n; ++i) {
    graphnode* c = makegraphNopNode();
    // Node i hangs under node (i - 1) / 4: nodes 1 to 4 under 0, nodes 5 to 8 under 1. That index
    // is below i, so the parent already exists.
    makegraphLinkChildUnchecked(c, nodes[static_cast<size_t>((i - 1) / 4)]);
    graphnodeUnref(c);
    nodes.push_back(c);
  }
  // The caller gets the root's reference alone; releasing it lets the whole tree go.
  return nodes[0];
}

void graft_base(benchmark::State& state) {
  graphnode* sub = make_tree(kLeaves);
  graphnode* root = makegraphNopNode();
  std::vector<const graphnode*> stack;
  for (auto _ : state) {
    // The floor of any exhaustive check: visit every node once, no visited set.
    bool found = false;
    // The vector is cleared, not rebuilt, so after the first pass its capacity is reused and the
    // walk does not allocate.
    stack.clear();
    stack.push_back(sub);
    while (!stack.empty()) {
      const graphnode* n = stack.back();
      stack.pop_back();
      for (int32_t i = 0; i < n->child_count; ++i) {
        // root is not part of the tree, so found stays false, and there is no early exit in any
        // case: all 10,000 nodes are visited each time.
        if (n->children[i] == root) found = true;
        stack.push_back(n->children[i]);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  graphnodeUnref(sub);
  graphnodeUnref(root);
  graphnodeDestroyPending();
}

void graft_yolt(benchmark::State& state) {
  graphnode* sub = make_tree(kLeaves);
  graphnode* root = makegraphNopNode();
  for (auto _ : state) {
    benchmark::DoNotOptimize(makegraphLinkChild(sub, root));
    // The unlink restores the starting state outside the timing, so every iteration measures a
    // fresh link of the whole 10,000-node tree. The reference from make_tree keeps sub alive in
    // between.
    state.PauseTiming();
    makegraphUnlinkChild(sub, root);
    state.ResumeTiming();
  }
  graphnodeUnref(sub);
  graphnodeUnref(root);
  graphnodeDestroyPending();
}
BENCHMARK(graft_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(graft_yolt)->Unit(benchmark::kMicrosecond);

// The O(n^2) worst case: each new parent takes the whole old chain, searched every time.
void chain10k_yolt_only(benchmark::State& state) {
  for (auto _ : state) {
    graphnode* top = makegraphNopNode();
    for (int i = 1; i < 10000; ++i) {
      graphnode* p = makegraphNopNode();
      // On step i the old chain has i nodes, so searching it in full adds up to 1 + 2 + ... +
      // 9,999 = 49,995,000 visits per iteration.
      makegraphLinkChild(top, p);
      // The new parent now holds the old top, so the loop's own reference can go. At the end a
      // single unref of the last top releases the chain.
      graphnodeUnref(top);
      top = p;
    }
    graphnodeUnref(top);
    graphnodeDestroyPending();
  }
}
BENCHMARK(chain10k_yolt_only)->Unit(benchmark::kMillisecond);

// ---- 3. Dotted-name finds: "res.child_NNN".

std::vector<std::string> names(const char* prefix, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
  return v;
}

std::vector<std::string> queries(int scope) {
  std::mt19937 rng(99);
  std::vector<std::string> q;
  // The remainder is below scope, so every query names a child that was registered. The count of
  // 4,096 is a power of two because the find loops wrap their index with & 4095.
  for (int i = 0; i < 4096; ++i) q.push_back("res.child_" + std::to_string(rng() % scope));
  return q;
}

// A root of 1,000 names gets 100 children and one of 200 gets 50. Both find benchmarks add one
// name fewer than the root size, as "res" is the last one.
int scope_size(int root) { return root >= 1000 ? 100 : 50; }

void find_base(benchmark::State& state) {
  const int root_n = static_cast<int>(state.range(0));
  const int scope_n = scope_size(root_n);
  // The values are untyped: the "res" entry points to the inner map and all others to dummy. The
  // cast in the loop is valid because each query begins with "res.".
  std::unordered_map<std::string, void*> root, scope;
  static int dummy;
  for (const std::string& s : names("node_", root_n - 1)) root[s] = &dummy;
  root["res"] = &scope;
  for (const std::string& s : names("child_", scope_n)) scope[s] = &dummy;
  const std::vector<std::string> q = queries(scope_n);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& name = q[i++ & 4095];
    // Split at the first '.' after index 0, then two finds.
    const size_t dot = name.find('.', 1);
    // For "res.child_7" the dot is at 3, giving the keys "res" and "child_7".
    auto r = root.find(name.substr(0, dot));
    void* found = nullptr;
    if (r != root.end()) {
      auto* m = static_cast<std::unordered_map<std::string, void*>*>(r->second);
      auto s = m->find(name.substr(dot + 1));
      if (s != m->end()) found = s->second;
    }
    benchmark::DoNotOptimize(found);
  }
}

void find_yolt(benchmark::State& state) {
  const int root_n = static_cast<int>(state.range(0));
  const int scope_n = scope_size(root_n);
  // The table of names is global, so it is emptied before and after the run to keep the 200-name
  // and 1,000-name cases apart.
  globalHandleClear();
  std::vector<graphnode*> nodes;
  for (const std::string& s : names("node_", root_n - 1)) {
    nodes.push_back(makegraphNopNode());
    globalHandleAdd(s.c_str(), nodes.back());
  }
  graphnode* res = makegraphResourceNode();
  globalHandleAdd("res", res);
  for (const std::string& s : names("child_", scope_n)) {
    nodes.push_back(makegraphNopNode());
    globalHandleAdd(("res." + s).c_str(), nodes.back());
  }
  const std::vector<std::string> q = queries(scope_n);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(globalHandleFind(q[i++ & 4095].c_str()));
  for (graphnode* n : nodes) graphnodeUnref(n);
  graphnodeUnref(res);
  graphnodeDestroyPending();
  globalHandleClear();
}
BENCHMARK(find_base)->Arg(200)->Arg(1000);
BENCHMARK(find_yolt)->Arg(200)->Arg(1000);

// ---- 4. Field readers over a directory mount with the 8192-byte buffer.

struct Vfs {
  std::string dir;
  Vfs() {
    PHYSFS_init(nullptr);
    char templ[] = "/tmp/yolt-bench-XXXXXX";
    if (mkdtemp(templ)) dir = templ;
    PHYSFS_mount(dir.c_str(), nullptr, 0);
    std::mt19937 rng(5);
    // 1,048,576 bytes are 262,144 four-byte fields, the 1 << 18 that read_yolt counts through. The
    // two sizes must be changed together.
    std::string fields(1 << 20, '\0');
    // With every byte at most 0x7F, a word is non-negative as a signed integer, and as a float its
    // exponent reaches at most 254, so no field is a NaN or an infinity.
    for (char& c : fields) c = static_cast<char>(rng() & 0x7F);  // top bytes below 0x80
    write("fields.bin", fields);
    std::string list;
    const float one = 1.5f;
    // A million records of 8 bytes and the closing tag make a file of 8,000,004 bytes.
    for (int i = 0; i < 1000000; ++i) {
      list += "LIPW";
      list.append(reinterpret_cast<const char*>(&one), 4);  // the bench host is little-endian
    }
    list += "LITE";
    write("list.bin", list);
  }
  ~Vfs() {
    // PhysFS is shut down before the directory it has mounted is deleted. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    PHYSFS_deinit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void write(const char* name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(bytes.data(),
                                                            static_cast<std::streamsize>(bytes.size()));
  }
};

Vfs& vfs() {
  // The first call creates the directory and both files; later calls reuse them, and they are
  // removed at program exit.
  static Vfs v;
  return v;
}

using yolt_bench::bulk_read;

inline uint32_t le32(const unsigned char* p) {
  uint32_t w;
  // memcpy reads from an address of any alignment. It keeps the host's byte order, so the value is
  // right on a little-endian machine.
  memcpy(&w, p, 4);
  return w;
}

template <typename T>
void read_base(benchmark::State& state) {
  vfs();
  for (auto _ : state) {
    std::vector<unsigned char> buf = bulk_read("fields.bin");
    T sum = 0;
    // Testing i + 4 against the size skips a tail shorter than four bytes and makes an empty
    // buffer end the loop at once.
    for (size_t i = 0; i + 4 <= buf.size(); i += 4) {
      T v;
      const uint32_t w = le32(&buf[i]);
      memcpy(&v, &w, 4);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// Passing the reader as a template argument fixes the call at compile time, so no function pointer
// has to be loaded for each field.
template <typename T, int32_t (*Read)(PHYSFS_File*, T*)>
void read_yolt(benchmark::State& state) {
  vfs();
  for (auto _ : state) {
    PHYSFS_File* f = fileOpenRead("fields.bin");
    T sum = 0, v;
    for (int i = 0; i < (1 << 18); ++i) {
      Read(f, &v);
      sum += v;
    }
    fileClose(f);
    benchmark::DoNotOptimize(sum);
  }
}

void readfloat_base(benchmark::State& s) { read_base<float>(s); }
void readfloat_yolt(benchmark::State& s) { read_yolt<float, fileReadFloat>(s); }
void readu32_base(benchmark::State& s) { read_base<uint32_t>(s); }
void readu32_yolt(benchmark::State& s) { read_yolt<uint32_t, fileReadU32>(s); }
void reads32_base(benchmark::State& s) { read_base<int32_t>(s); }
void reads32_yolt(benchmark::State& s) { read_yolt<int32_t, fileReadS32>(s); }
BENCHMARK(readfloat_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(readfloat_yolt)->Unit(benchmark::kMicrosecond);
BENCHMARK(readu32_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(readu32_yolt)->Unit(benchmark::kMicrosecond);
BENCHMARK(reads32_base)->Unit(benchmark::kMicrosecond);
BENCHMARK(reads32_yolt)->Unit(benchmark::kMicrosecond);

void taggedlist_base(benchmark::State& state) {
  vfs();
  for (auto _ : state) {
    std::vector<unsigned char> buf = bulk_read("list.bin");
    float power = 0;
    // A LIPW record moves on by 8 bytes and any other tag by 4. The loop ends at LITE, or when
    // fewer than four bytes remain.
    for (size_t i = 0; i + 4 <= buf.size();) {
      if (memcmp(&buf[i], "LITE", 4) == 0) break;
      if (memcmp(&buf[i], "LIPW", 4) == 0 && i + 8 <= buf.size()) {
        const uint32_t w = le32(&buf[i + 4]);
        memcpy(&power, &w, 4);
        i += 8;
      } else {
        i += 4;
      }
    }
    benchmark::DoNotOptimize(power);
  }
}

// Handles one tag: on LIPW it reads the float that follows into ctx and returns 1. For any other
// tag it returns 0 without touching the file. ctx must point to a float.
int32_t power_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  if (memcmp(tag, "LIPW", 4) != 0) return 0;
  fileReadFloat(f, static_cast<float*>(ctx));
  return 1;
}

void taggedlist_yolt(benchmark::State& state) {
  vfs();
  for (auto _ : state) {
    PHYSFS_File* f = fileOpenRead("list.bin");
    float power = 0;
    benchmark::DoNotOptimize(fileReadTaggedList(f, "LITE", power_member, &power));
    fileClose(f);
    benchmark::DoNotOptimize(power);
  }
}
BENCHMARK(taggedlist_base)->Unit(benchmark::kMillisecond);
BENCHMARK(taggedlist_yolt)->Unit(benchmark::kMillisecond);

}  // namespace
