// The graph-node family of `yolt`: linking, copying, references, names and the node
// constructors, and the callback through which generator leaves reach scripts.
//
// Every argument is read and checked before the first engine call that can log, since a log
// line can run a "ylog" listener that changes the very nodes a call is using.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bindings.h"
#include "graph_args.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "patch.h"
#include "odephys.h"
#include "physicsnode.h"
#include "readwrite_graph.h"
#include "resnode.h"
#include "ycore.h"
#include "yflags.h"
#include "yhandles.h"
#include "yscript.h"
#include "yscript_api.h"

namespace {

const char* const kNoParams = "function expects no parameters\n";
const char* const k1 = "function expects 1 parameter\n";
const char* const k2 = "function expects 2 parameters\n";
const char* const kExactly1 = "function expects exactly 1 parameter\n";
const char* const kExactly2 = "function expects exactly 2 parameters\n";

// Keys of make_generatorleaf -> the registry reference pinning the key object until the
// leaf's mode-0 call.
std::unordered_map<void*, int>& pins() {
  // Allocated once and never deleted, so the map can still be used while other static objects are
  // being destroyed.
  static std::unordered_map<void*, int>* m = new std::unordered_map<void*, int>;
  return *m;
}

// "Only nils": any number of arguments, all nil.
void expect_nothing(lua_State* L) {
  // The trimmed count leaves out trailing nils, so f(nil, nil) counts as 0 and passes.
  if (yapi_count_trimmed(L) != 0) yapi_error(L, kNoParams);
}

int push_made(lua_State* L, const char* fn, graphnode* n) {
  // The constructors pass their result straight in, so a failed allocation is reported here under
  // the script's name for the function. yapi_refuse does not return, which is why n can be used
  // below it.
  if (!n) yapi_refuse(L, fn, "out of memory");
  yapi_push_owned_node(L, n);
  return 1;
}

// True when `target` lies in the subtree below `root` (root itself excluded).
bool lies_below(const graphnode* root, const graphnode* target) {
  // A leaf or an empty group has nothing below it, so the common case of linking a new node
  // allocates no memory.
  if (!root->children || !graphnodeIsGroupType(root->type)) return false;
  std::vector<const graphnode*> stack{root};
  // A node may hang under several parents. Remembering the visited ones means each is expanded
  // once, however many paths lead to it, and the walk ends.
  std::unordered_set<const graphnode*> seen{root};
  while (!stack.empty()) {
    const graphnode* n = stack.back();
    stack.pop_back();
    for (int32_t i = 0; i < n->child_count; ++i) {
      const graphnode* c = n->children[i];
      // The comparison comes before the group test, so the target is found whatever its type; a
      // null child slot matches nothing and is passed over.
      if (c == target) return true;
      if (c && c->children && graphnodeIsGroupType(c->type) && seen.insert(c).second)
        stack.push_back(c);
    }
  }
  return false;
}

// --- linking ---

int yoltlua_add_children(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  if (c < 2) yapi_error(L, "function expects at least 2 parameters\n");
  graphnode* parent = yapi_check_node(L, 1, "add_children");
  if (!graphnodeIsGroupType(parent->type)) yapi_refuse(L, "add_children", "not a group node");
  // Every child is checked before the first link, so a bad last argument leaves the graph as it
  // was. Nils between the children are allowed and skipped.
  for (int i = 2; i <= c; ++i)
    if (!lua_isnil(L, i)) yapi_check_node(L, i, "add_children");
  bool cycle = false;
  bool no_memory = false;
  try {
    for (int i = 2; i <= c && !cycle; ++i) {
      if (lua_isnil(L, i)) continue;
      const graphnode* child = static_cast<graphnode*>(lua_touserdata(L, i));
      // With A above B above C, add_children(C, A) walks down from A, reaches C and reports a
      // cycle. add_children(C, C) is caught by the plain comparison, since lies_below leaves the
      // root out.
      cycle = child == parent || lies_below(child, parent);
    }
  } catch (const std::bad_alloc&) {
    no_memory = true;
  }
  // The refusal waits until the try block is over. A Lua error may leave by longjmp, which would
  // skip the destructors of the containers in lies_below.
  if (no_memory) yapi_refuse(L, "add_children", "out of memory");
  if (cycle) yapi_refuse(L, "add_children", "the link would make a cycle");
  // Checked against the state before the call; each new link starts at the parent, so no
  // later link of this call can close a cycle either.
  for (int i = 2; i <= c; ++i)
    if (!lua_isnil(L, i))
      makegraphLinkChildUnchecked(static_cast<graphnode*>(lua_touserdata(L, i)), parent);
  // The parent comes back as the result, so a script can nest the call in another one.
  lua_pushvalue(L, 1);
  return 1;
}

int yoltlua_unlink_children(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  if (c < 1) yapi_error(L, "function expects at least 1 parameter\n");
  graphnode* parent = yapi_check_node(L, 1, "unlink_children");
  for (int i = 2; i <= c; ++i)
    if (!lua_isnil(L, i)) yapi_check_node(L, i, "unlink_children");
  // Trailing nils are not counted, so unlink_children(p, nil) also has a count of 1 and removes
  // all children.
  if (c == 1) {
    makegraphUnlinkAllChildren(parent);
  } else {
    // The argument handles stay valid: a node released here is freed at the next flush only.
    for (int i = 2; i <= c; ++i)
      if (!lua_isnil(L, i))
        makegraphUnlinkChild(static_cast<graphnode*>(lua_touserdata(L, i)), parent);
  }
  lua_pushvalue(L, 1);
  return 1;
}

int yoltlua_graph_copy(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, kExactly1);
  graphnode* copy = makegraphCopyGraph(yapi_check_node(L, 1, "graph_copy"));
  // A copy that fails gives the null handle, not nil and not an error, so a script has to compare
  // against that.
  if (copy)
    yapi_push_owned_node(L, copy);
  else
    lua_pushlightuserdata(L, nullptr);
  return 1;
}

// --- references ---

int yoltlua_graph_get_child(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, kExactly2);
  graphnode* n = yapi_check_node(L, 1, "graph_get_child");
  int32_t i = -1;
  // Children are numbered from 0. A bad index, a node that is no group and an empty slot all
  // return no results instead of raising an error.
  if (!yapi_trunc_int(lua_tonumber(L, 2), &i) || i < 0) return 0;
  if (!graphnodeIsGroupType(n->type) || i >= n->child_count || !n->children[i]) return 0;
  graphnode* child = n->children[i];
  // yapi_push_owned_node is handed a reference that the script will hold. A new node brings its
  // own, but this child's belong to its parents, so one is added first.
  graphnodeAddRef(child);
  yapi_push_owned_node(L, child);
  return 1;
}

int yoltlua_graph_unref(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  graphnode* n = yapi_check_node(L, 1, "graph_unref");
  // script_refs counts the references that scripts hold. Without this test a script could drop
  // those of parent links and release a node that is still in the graph.
  if (n->script_refs == 0)
    yapi_refuse(L, "graph_unref", "the script holds no reference to this node");
  // The count goes down first, so the node is not touched again once graphnodeUnref may have
  // released it.
  --n->script_refs;
  graphnodeUnref(n);
  return 0;
}

int yoltlua_graph_ref(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  if (c < 1) yapi_error(L, "function expects >= 1 parameters\n");
  // All arguments are checked before any count changes, so a bad third one does not leave the
  // first two with extra references.
  for (int i = 1; i <= c; ++i) yapi_check_node(L, i, "graph_ref");
  for (int i = 1; i <= c; ++i) {
    graphnode* n = static_cast<graphnode*>(lua_touserdata(L, i));
    // Both counts rise together, as graph_unref lowers both together. A node given twice gains two
    // references and needs two graph_unref calls.
    graphnodeAddRef(n);
    ++n->script_refs;
  }
  lua_settop(L, c);  // the arguments are the results
  return c;
}

int yoltlua_graph_load(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  expect_count(L, c, 1, 2, "function expects 1 / 2 parameters\n");
  const char* fn = "graph_load";
  // Before start-up has finished, textures and physics are not there to take what a file holds.
  if (!yengine_started) yapi_refuse(L, fn, "the engine has not finished starting");
  const char* path = yapi_check_text(L, 1, fn);
  physicsworld* world = nullptr;
  // A trailing nil is already trimmed from the count, but a null handle is not, so it is tested
  // here; both mean loading without a world.
  if (c == 2 && !graph_args::is_null(L, 2))
    world = static_cast<physicsworld*>(
        yapi_check_kind(L, 2, fn, YHANDLE_PHYSICSWORLD, "not a physics world"));
  graphnode* root = nullptr;
  // A file that cannot be loaded gives no results, not an error, so the script sees nil.
  if (readwrite_graph_load(path, &root, world) != 0 || !root) return 0;
  yapi_push_owned_node(L, root);
  return 1;
}

// --- names ---

int yoltlua_name_node(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  graphnode* n = yapi_check_node(L, 1, "name_node");
  globalHandleAdd(yapi_check_text(L, 2, "name_node"), n);
  return 0;
}

int yoltlua_get_named_node(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  graphnode* n = globalHandleFind(yapi_check_text(L, 1, "get_named_node"));
  // A name can still lead to a node whose last reference is gone but which has not been flushed.
  // It counts as not found, since a new reference would not bring it back.
  if (!n || graphnodeRefCount(n) <= 0) return 0;
  graphnodeAddRef(n);
  yapi_push_owned_node(L, n);
  return 1;
}

int yoltlua_unname_string(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  lua_pushboolean(L, globalHandleRemoveName(yapi_check_text(L, 1, "unname_string")) != 0);
  return 1;
}

int yoltlua_unname_node(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  lua_pushboolean(L, globalHandleRemoveNode(yapi_check_node(L, 1, "unname_node")) != 0);
  return 1;
}

// --- constructors ---

int yoltlua_make_resourcenode(lua_State* L) {
  expect_nothing(L);
  return push_made(L, "make_resourcenode", makegraphResourceNode());
}

int yoltlua_make_nopnode(lua_State* L) {
  expect_nothing(L);
  return push_made(L, "make_nopnode", makegraphNopNode());
}

int yoltlua_make_translatenode(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  expect_count(L, c, 0, 2, 3, "function expects 3, 2 or 0 parameters\n");
  // Missing components stay 0: make_translatenode(5, 6) gives the offset (5, 6, 0).
  float v[3] = {0, 0, 0};
  graph_args::floats(L, 1, c, "make_translatenode", v);
  return push_made(L, "make_translatenode", makegraphTranslateNode(v[0], v[1], v[2]));
}

int yoltlua_make_rotatenode(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  expect_count(L, c, 0, 3, "function expects 3 or 0 parameters\n");
  float hpr[3] = {0, 0, 0};
  graph_args::floats(L, 1, c, "make_rotatenode", hpr);
  // Scripts give heading, pitch, roll, while the node takes roll first: make_rotatenode(10, 20,
  // 30) calls makegraphRotateNode(30, 10, 20).
  return push_made(L, "make_rotatenode", makegraphRotateNode(hpr[2], hpr[0], hpr[1]));
}

int yoltlua_make_physicsnode(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  // The three forms are nothing, a simulation with a velocity, and those two followed by a
  // position. With four arguments the position stays (0, 0, 0).
  expect_count(L, c, 0, 4, 7, "function expects 0,4,7 parameters\n");
  dxWorld* sim = nullptr;
  float vel[3] = {0, 0, 0};
  float pos[3] = {0, 0, 0};
  if (c > 0) {
    if (graph_args::is_null(L, 1)) yapi_error(L, "make_physicsnode: simulation_id seems to be NULL\n");
    sim = static_cast<dxWorld*>(
        yapi_check_kind(L, 1, "make_physicsnode", YHANDLE_SIMULATION, "not a simulation"));
    graph_args::floats(L, 2, 3, "make_physicsnode", vel);
    if (c == 7) {
      graph_args::floats(L, 5, 3, "make_physicsnode", pos);
      // Velocities need only be finite, but positions must also pass the range test of the physics
      // layer. All of this happens before the node is made, so a refusal leaves no node behind.
      for (float p : pos)
        if (!odephys_position_ok(p)) yapi_refuse(L, "make_physicsnode", "position out of range");
    }
  }
  graphnode* n = makegraphPhysicsNode();
  if (!n) yapi_refuse(L, "make_physicsnode", "out of memory");
  yapi_push_owned_node(L, n);
  // The node is returned even if it gets no body; the velocity and position are then dropped.
  if (sim && physicsnode_mobilize(n, sim)) {
    dxBody* body = physicsnode_get_body(n);
    odephys_body_set_linear_velocity(body, vel[0], vel[1], vel[2]);
    odephys_body_set_gravity(body, 1);
    odephys_body_set_position(body, pos[0], pos[1], pos[2]);
  }
  return 1;
}

struct BoundsOptions {
  // The flag table below writes these fields by their offsets, so a change of type or name here
  // has to be matched there.
  int32_t visual, shadow, expensive;
};

const YFlagDef kBoundsFlags[] = {
    {'v', YFLAG_BOOL, offsetof(BoundsOptions, visual), "visual"},
    {'s', YFLAG_BOOL, offsetof(BoundsOptions, shadow), "shadow"},
    {'x', YFLAG_BOOL, offsetof(BoundsOptions, expensive), "expensive"},
    {0, YFLAG_END, 0, nullptr},
};

int yoltlua_make_boundsnode(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  expect_count(L, c, 1, 2, "function expects 1 or 2 parameters\n");
  const bvol* vol = static_cast<bvol*>(
      yapi_check_kind(L, 1, "make_boundsnode", YHANDLE_BVOL, "not a bounding volume"));
  // The text is checked before the node is made, so a refusal has nothing to undo.
  const char* options = c == 2 ? yapi_check_text(L, 2, "make_boundsnode") : nullptr;
  // Flags that the text does not mention keep these values: no options at all gives BOUNDS_VISUAL
  // alone.
  BoundsOptions o = {1, 0, 0};
  if (options) flagparse_parse(options, kBoundsFlags, &o);  // what was understood holds
  const uint32_t flags = (o.visual ? BOUNDS_VISUAL : 0u) | (o.shadow ? BOUNDS_SHADOW : 0u) |
                         (o.expensive ? BOUNDS_EXPENSIVE : 0u);
  return push_made(L, "make_boundsnode", makegraphBoundsNode(vol, flags));
}

int yoltlua_make_generatorleaf(lua_State* L) {
  expect_nothing(L);
  // The stack is emptied so that the key lands at index 1, where the pushes below expect it.
  lua_settop(L, 0);
  // The content of the block does not matter; its address is the leaf's identity, handed to the
  // callback as key.
  void* key = lua_newuserdata(L, 1);
  lua_pushvalue(L, 1);
  // Without this reference the collector could free the block once the script drops it, and a
  // later leaf could then get the same address as its key.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  graphnode* n = makegraphGeneratorLeaf(yoltlua_invoke_generator, key);
  if (!n) {
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    yapi_refuse(L, "make_generatorleaf", "out of memory");
  }
  bool no_memory = false;
  try {
    // Storing the pin can itself run out of memory, and the exception must not pass through Lua's
    // C frames, so it is caught and turned into a refusal below.
    pins()[key] = ref;
  } catch (const std::bad_alloc&) {
    no_memory = true;
  }
  if (no_memory) {
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    // Dropping the only reference releases the leaf. If that brings a mode-0 call,
    // yoltlua_invoke_generator finds no pin for the key and leaves the registry alone.
    graphnodeUnref(n);
    yapi_refuse(L, "make_generatorleaf", "out of memory");
  }
  // The three results are the node, the key object and the key's address as a light userdata, the
  // form in which the address can be compared with a handle.
  yapi_push_owned_node(L, n);
  lua_pushvalue(L, 1);
  lua_pushlightuserdata(L, key);
  return 3;
}

// Scripts cannot make fog records or triangle meshes, so these refuse every handle.
int yoltlua_make_fogleaf(lua_State* L) {
  // The count is still checked first, so a wrong number of arguments gets the usual text. Neither
  // function needs a return, since yapi_refuse does not come back.
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  yapi_refuse(L, "make_fogleaf", "not a fog record");
}

int yoltlua_make_trimeshleaf(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  yapi_refuse(L, "make_trimeshleaf", "not a triangle mesh");
}

int yoltlua_make_pickleaf(lua_State* L) {
  const int c = yapi_count_trimmed(L);
  expect_count(L, c, 1, 2, "function expects 1 or 2 parameters\n");
  const YPickShape* shape = static_cast<YPickShape*>(
      yapi_check_kind(L, 1, "make_pickleaf", YHANDLE_PICKSHAPE, "not a pick shape"));
  // A missing or nil priority is 0; a nil is trimmed from the count, so both take the same path.
  const float priority = c == 2 ? yapi_check_float(L, 2, "make_pickleaf") : 0.0f;
  return push_made(L, "make_pickleaf", makegraphPickLeaf(shape, nullptr, priority));
}

// A leaf over a record scripts made and no leaf holds yet; the record then gets the kind the
// leaf's own records have, so a second adoption is refused.
template <typename Rec>
int adopt(lua_State* L, const char* fn, int32_t unadopted, const char* reason, int32_t adopted,
          graphnode* (*make)(Rec*)) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  Rec* rec = static_cast<Rec*>(yapi_check_kind(L, 1, fn, unadopted, reason));
  // If this fails the record keeps its unadopted kind, so the script can try again and
  // graph_bindings_release still finds it.
  graphnode* n = make(rec);
  if (!n) yapi_refuse(L, fn, "out of memory");
  // Registering the same address again changes its kind. From here the record belongs to the leaf,
  // and free_all on the unadopted kind no longer sees it.
  yhandle_register(rec, adopted);
  yapi_push_owned_node(L, n);
  return 1;
}

int yoltlua_make_patchleaf(lua_State* L) {
  return adopt(L, "make_patchleaf", YHANDLE_UNADOPTED_PATCH, "not an unadopted patch",
               YHANDLE_PATCH, makegraphPatchLeaf);
}

int yoltlua_make_lightleaf(lua_State* L) {
  return adopt(L, "make_lightleaf", YHANDLE_UNADOPTED_LIGHT, "not an unadopted light",
               YHANDLE_LIGHT, makegraphLightLeaf);
}

// Frees every record of the kind still registered (a snapshot first: each free unregisters).
void free_all(int32_t kind, void (*free_fn)(void*)) {
  std::vector<const void*> all(static_cast<size_t>(yhandle_live_count(kind)));
  // The vector is cut to the number actually collected, so no empty entry is freed.
  all.resize(static_cast<size_t>(yhandle_collect(kind, all.data(), static_cast<int32_t>(all.size()))));
  for (const void* p : all) {
    // The handle goes before the memory, so the registry never lists an address that has been
    // freed.
    yhandle_unregister(p);
    free_fn(const_cast<void*>(p));
  }
}

}  // namespace

graphnode* yoltlua_invoke_generator(void* key, int32_t mode, void* extra) {
  graphnode* result = nullptr;
  // With no interpreter (the graph shutdown comes after it closed) there is nothing to call.
  if (yscript_state() && !yscript_closing())
    result = static_cast<graphnode*>(yscript_invoke_generator(key, mode, extra));
  // Mode 0 is a key's last call. The pin is dropped after the script has run, so the key object is
  // alive during that call.
  if (mode == 0) {
    auto it = pins().find(key);
    if (it != pins().end()) {
      // The registry goes away with the interpreter, so after closing only the map entry has to be
      // erased.
      if (yscript_state() && !yscript_closing())
        luaL_unref(yscript_state(), LUA_REGISTRYINDEX, it->second);
      pins().erase(it);
    }
  }
  return result;
}

void graph_bindings_release() {
  // The interpreter is gone, and so are the key objects the pins held.
  pins().clear();
  std::vector<const void*> nodes(static_cast<size_t>(yhandle_live_count(YHANDLE_GRAPHNODE)));
  nodes.resize(static_cast<size_t>(
      yhandle_collect(YHANDLE_GRAPHNODE, nodes.data(), static_cast<int32_t>(nodes.size()))));
  // Released nodes stay readable until the flush, so the snapshot stays valid throughout.
  for (const void* p : nodes) {
    graphnode* n = const_cast<graphnode*>(static_cast<const graphnode*>(p));
    // Only the references scripts hold are given back: a node with 3 references, 2 of them from
    // scripts, is left with the 1 of its parent. The second test stops the loop if the node is
    // released early.
    while (n->script_refs > 0 && graphnodeRefCount(n) > 0) {
      --n->script_refs;
      graphnodeUnref(n);
    }
    n->script_refs = 0;
  }
  // These records were never given to a leaf, so no node will free them. Adopted ones have another
  // kind and are left to their leaves.
  free_all(YHANDLE_UNADOPTED_LIGHT, [](void* p) { light_free(static_cast<lightstruct*>(p)); });
  free_all(YHANDLE_UNADOPTED_PATCH, [](void* p) { patch_free(static_cast<patchstruct*>(p)); });
  free_all(YHANDLE_BVOL, [](void* p) {
    bvol_clear(static_cast<bvol*>(p));
    free(p);
  });
  // new_pickshape_sphere takes its block from malloc, so plain free matches it. make_pickleaf does
  // not change a shape's kind, so shapes already used for a leaf are collected here too.
  free_all(YHANDLE_PICKSHAPE, [](void* p) { free(p); });
  // Geom boxes are the physics bindings' (physics_bindings_release).
}

// make_fogleaf and make_trimeshleaf are listed although they refuse every handle, so a script gets
// a clear refusal instead of Lua's error for calling nil.
const luaL_Reg yoltlua_graph_node_rows[] = {
    {"add_children", yoltlua_add_children},
    {"unlink_children", yoltlua_unlink_children},
    {"graph_copy", yoltlua_graph_copy},
    {"graph_get_child", yoltlua_graph_get_child},
    {"graph_unref", yoltlua_graph_unref},
    {"graph_ref", yoltlua_graph_ref},
    {"graph_load", yoltlua_graph_load},
    {"name_node", yoltlua_name_node},
    {"get_named_node", yoltlua_get_named_node},
    {"unname_string", yoltlua_unname_string},
    {"unname_node", yoltlua_unname_node},
    {"make_resourcenode", yoltlua_make_resourcenode},
    {"make_nopnode", yoltlua_make_nopnode},
    {"make_translatenode", yoltlua_make_translatenode},
    {"make_rotatenode", yoltlua_make_rotatenode},
    {"make_physicsnode", yoltlua_make_physicsnode},
    {"make_boundsnode", yoltlua_make_boundsnode},
    {"make_generatorleaf", yoltlua_make_generatorleaf},
    {"make_fogleaf", yoltlua_make_fogleaf},
    {"make_patchleaf", yoltlua_make_patchleaf},
    {"make_pickleaf", yoltlua_make_pickleaf},
    {"make_lightleaf", yoltlua_make_lightleaf},
    {"make_trimeshleaf", yoltlua_make_trimeshleaf},
    {nullptr, nullptr},
};
