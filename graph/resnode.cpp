// RESOURCE payloads and the global handle table. Every binding made through globalHandleAdd is
// also recorded per node in a side table, so that a node's names (root and scoped) are all
// removed when it is taken apart and no name ever outlives its node.
#include "resnode.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ylog.h"
#include "ytrigger.h"

namespace {

YStrMap g_root;  // zero-filled: a valid empty map

struct Binding {
  YStrMap* scope;
  std::string part;
};
std::unordered_map<graphnode*, std::vector<Binding>> g_bindings;

resourcegnodeBodyDetach g_body_detach = nullptr;
resourcegnodeGeomDetach g_geom_detach = nullptr;

constexpr int kBackrefLine = 1;  // the back-reference lines name no line of their own

void record(graphnode* n, YStrMap* scope, const char* part) {
  std::vector<Binding>& v = g_bindings[n];
  for (const Binding& b : v)
    if (b.scope == scope && b.part == part) return;
  v.push_back({scope, part});
}

void drop_record(graphnode* n, YStrMap* scope, const char* part) {
  auto it = g_bindings.find(n);
  if (it == g_bindings.end()) return;
  std::vector<Binding>& v = it->second;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].scope == scope && v[i].part == part) {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (v.empty()) g_bindings.erase(it);
}

// Drops every record of the node in one scope.
void drop_scope_records(graphnode* n, YStrMap* scope) {
  auto it = g_bindings.find(n);
  if (it == g_bindings.end()) return;
  std::vector<Binding>& v = it->second;
  size_t kept = 0;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].scope != scope) v[kept++] = std::move(v[i]);
  v.resize(kept);
  if (v.empty()) g_bindings.erase(it);
}

// Cuts a dotted name: every part but the last must name a RESOURCE node in the scope reached
// so far. On success *scope is the scope of the last part, copied to last.
bool resolve(const char* name, YStrMap** scope, char (&last)[GLOBALHANDLE_PART_MAX + 1]) {
  if (!name || !*name) return false;
  YStrMap* s = &g_root;
  const char* start = name;
  const char* search = name + 1;  // a leading '.' belongs to the first part
  for (;;) {
    const char* dot = strchr(search, '.');
    const size_t len = dot ? static_cast<size_t>(dot - start) : strlen(start);
    if (len > GLOBALHANDLE_PART_MAX) return false;
    memcpy(last, start, len);
    last[len] = '\0';
    if (!dot) break;
    graphnode* n = static_cast<graphnode*>(strmap_get(s, last));
    if (!n || n->type != GRAPH_RESOURCE || !n->payload) return false;
    s = &static_cast<resourcegnode*>(n->payload)->scope;
    start = dot + 1;
    search = start;
  }
  if (!last[0]) return false;  // a trailing '.'
  *scope = s;
  return true;
}

void remove_root_names(graphnode* n) {
  if (strmap_remove_value(&g_root, n)) drop_scope_records(n, &g_root);
}

int forget_scope_visitor(void* value, const char* name, void* arg) {
  drop_record(static_cast<graphnode*>(value), static_cast<YStrMap*>(arg), name);
  return 0;
}

template <typename T>
void remove_reference(T*** arr, int32_t* count, T* item, const char* fn) {
  const int32_t old_count = *count;
  T** a = *arr;
  int32_t kept = 0;
  for (int32_t i = 0; i < old_count; ++i)
    if (a[i] != item) a[kept++] = a[i];
  const int32_t removed = old_count - kept;
  if (removed == 0)
    ylog_printf("yolt", YLOG_ERROR, "resnode", kBackrefLine,
                "%s: array didn't shrink (%d->%d) -- so dependant wasn't in rgnode.", fn,
                old_count, kept);
  else if (removed >= 2)
    ylog_printf("yolt", YLOG_ERROR, "resnode", kBackrefLine,
                "%s: removed multiple (%d->%d) -- not very good.", fn, old_count, kept);
  *count = kept;
  if (kept == 0) {
    free(a);
    *arr = nullptr;
  } else if (removed) {
    void* shrunk = realloc(a, sizeof(T*) * static_cast<size_t>(kept));
    if (shrunk) *arr = static_cast<T**>(shrunk);
  }
}

template <typename T>
void add_reference(T*** arr, int32_t* count, T* item) {
  void* grown = realloc(*arr, sizeof(T*) * (static_cast<size_t>(*count) + 1));
  if (!grown) {
    ylog_printf("yolt", YLOG_ERROR, "resnode", __LINE__,
                "out of memory growing a back-reference array");
    abort();
  }
  *arr = static_cast<T**>(grown);
  (*arr)[(*count)++] = item;
}

// A remove and an add in one, without reallocating when the item is there exactly once.
template <typename T>
void renew_reference(T*** arr, int32_t* count, T* item, const char* fn) {
  int32_t found = 0, at = -1;
  for (int32_t i = 0; i < *count; ++i)
    if ((*arr)[i] == item) {
      ++found;
      at = i;
    }
  if (found != 1) {
    remove_reference(arr, count, item, fn);
    add_reference(arr, count, item);
    return;
  }
  T** a = *arr;
  memmove(a + at, a + at + 1, sizeof(T*) * static_cast<size_t>(*count - at - 1));
  a[*count - 1] = item;
}

template <typename T>
bool holds(T* const* arr, int32_t count, const T* item) {
  for (int32_t i = 0; i < count; ++i)
    if (arr[i] == item) return true;
  return false;
}

}  // namespace

int32_t globalHandleClear() {
  for (auto it = g_bindings.begin(); it != g_bindings.end();) {
    std::vector<Binding>& v = it->second;
    size_t kept = 0;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].scope != &g_root) v[kept++] = std::move(v[i]);
    v.resize(kept);
    it = v.empty() ? g_bindings.erase(it) : std::next(it);
  }
  strmap_free(&g_root);
  return 1;
}

int32_t globalHandleAdd(const char* name, graphnode* node) {
  if (!node) {
    YLOG("yolt", YLOG_ERROR, "resnode", "globalHandleAdd: graph was NULL.  would CRASH.\a  skipping add.");
    return 0;
  }
  if (graphnodeIsRegistered(node)) remove_root_names(node);
  node->refword |= GRAPHNODE_REGISTERED;
  YStrMap* scope;
  char last[GLOBALHANDLE_PART_MAX + 1];
  if (!resolve(name, &scope, last)) return 0;
  graphnode* old = static_cast<graphnode*>(strmap_set(scope, node, last));
  if (old) {
    old->refword &= ~GRAPHNODE_REGISTERED;
    drop_record(old, scope, last);
  }
  // strmap_set reports a failed insert only by the map: check the binding really stands.
  if (strmap_get(scope, last) != node) return 0;
  record(node, scope, last);
  return 1;
}

graphnode* globalHandleFind(const char* name) {
  YStrMap* scope;
  char last[GLOBALHANDLE_PART_MAX + 1];
  if (!resolve(name, &scope, last)) return nullptr;
  return static_cast<graphnode*>(strmap_get(scope, last));
}

int32_t globalHandleRemoveName(const char* name) {
  YStrMap* scope;
  char last[GLOBALHANDLE_PART_MAX + 1];
  if (!resolve(name, &scope, last)) return 0;
  graphnode* old = static_cast<graphnode*>(strmap_remove(scope, last));
  if (!old) return 0;
  old->refword &= ~GRAPHNODE_REGISTERED;
  drop_record(old, scope, last);
  return 1;
}

int32_t globalHandleRemoveNode(graphnode* node) {
  if (!node || !strmap_remove_value(&g_root, node)) return 0;
  drop_scope_records(node, &g_root);
  node->refword &= ~GRAPHNODE_REGISTERED;
  return 1;
}

void globalHandleForgetNode(graphnode* node) {
  if (graphnodeIsRegistered(node)) remove_root_names(node);
  if (!g_bindings.empty()) {
    auto it = g_bindings.find(node);
    if (it != g_bindings.end()) {
      for (const Binding& b : it->second)
        if (strmap_get(b.scope, b.part.c_str()) == node) strmap_remove(b.scope, b.part.c_str());
      g_bindings.erase(it);
    }
  }
  node->refword &= ~GRAPHNODE_REGISTERED;
}

resourcegnode* newResourcegnode() {
  resourcegnode* r = static_cast<resourcegnode*>(calloc(1, sizeof(resourcegnode)));
  if (r) strmap_init(&r->scope);
  return r;
}

void resourcegnodeFree(resourcegnode* r) {
  if (!r) return;
  resourcegnodeReleaseBackReferences(r);
  // Listeners may run here ("_LAu"), and may release nodes: those wait for the next flush.
  if (r->source) {
    YTrigger* t = r->source;
    r->source = nullptr;
    trigger_destroy(t);
  }
  strmap_foreach(&r->scope, forget_scope_visitor, &r->scope);
  strmap_free(&r->scope);
  free(r->geoms);
  free(r->bodies);
  free(r);
}

void resourcegnodeListen(resourcegnode* r, const char* name4, YListener* l) {
  if (!r) return;
  if (!r->source) r->source = trigger_create();
  if (r->source) trigger_add_listener(r->source, name4, l);
}

int32_t resourcegnodeUnlisten(resourcegnode* r, const char* name4, YListener* l) {
  if (!r || !r->source) return 0;
  return trigger_remove_listener(r->source, name4, l);
}

void resourcegnodeFire(resourcegnode* r, const char* name4, void* payload) {
  if (r && r->source) trigger_fire(r->source, name4, payload);
}

void resourcegnodeFire(resourcegnode* r, const char* name4, const YPayload* pair) {
  if (r && r->source) trigger_fire(r->source, name4, pair);
}

void resourcegnodeAddBodyReference(resourcegnode* r, dxBody* body) {
  add_reference(&r->bodies, &r->body_count, body);
}

void resourcegnodeAddGeomReference(resourcegnode* r, dxGeom* geom) {
  add_reference(&r->geoms, &r->geom_count, geom);
}

void resourcegnodeRemoveBodyReference(resourcegnode* r, dxBody* body) {
  remove_reference(&r->bodies, &r->body_count, body, "resourcegnodeRemoveBodyReference");
}

void resourcegnodeRenewBodyReference(resourcegnode* r, dxBody* body) {
  renew_reference(&r->bodies, &r->body_count, body, "resourcegnodeRemoveBodyReference");
}

void resourcegnodeRenewGeomReference(resourcegnode* r, dxGeom* geom) {
  renew_reference(&r->geoms, &r->geom_count, geom, "resourcegnodeRemoveGeomReference");
}

void resourcegnodeRemoveGeomReference(resourcegnode* r, dxGeom* geom) {
  remove_reference(&r->geoms, &r->geom_count, geom, "resourcegnodeRemoveGeomReference");
}

namespace {

// Releases one back-reference array, last entry first: through the detach hook when one is
// set, else by removing the reference while the array still holds it. Each detach shrinks the
// live array, so the walk goes over a copy.
template <typename T>
void release_all(resourcegnode* r, T** resourcegnode::*list, int32_t resourcegnode::*count,
                 void (*const& detach)(T*), void (*remove)(resourcegnode*, T*)) {
  if (r->*count <= 0) return;
  const std::vector<T*> items(r->*list, r->*list + r->*count);
  for (size_t i = items.size(); i-- > 0;) {
    if (detach)
      detach(items[i]);
    else if (holds(r->*list, r->*count, items[i]))
      remove(r, items[i]);
  }
}

}  // namespace

void resourcegnodeReleaseBackReferences(resourcegnode* r) {
  if (!r) return;
  release_all(r, &resourcegnode::bodies, &resourcegnode::body_count, g_body_detach,
              resourcegnodeRemoveBodyReference);
  release_all(r, &resourcegnode::geoms, &resourcegnode::geom_count, g_geom_detach,
              resourcegnodeRemoveGeomReference);
}

void resourcegnodeSetDetachHooks(resourcegnodeBodyDetach body_fn, resourcegnodeGeomDetach geom_fn) {
  g_body_detach = body_fn;
  g_geom_detach = geom_fn;
}
