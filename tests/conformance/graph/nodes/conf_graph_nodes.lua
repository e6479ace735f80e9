-- The node family without frames: constructors and kind names, linking, children, copies,
-- names, a log listener that changes the graph being copied, and the refusals.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local null = Y.get_null()
local nan, inf = 0 / 0, math.huge

local E = T.E
local kind = Y.typestring_from_graphstruct
local function live(n) return (pcall(kind, n)) end

local made = {}
local function keep(n) made[#made + 1] = n return n end

T.on_frst(function()
  -- Constructors.
  local res, nop = keep(Y.make_resourcenode()), keep(Y.make_nopnode())
  T.eq("RES", kind(res), "RES")
  T.eq("NOP", kind(nop), "NOP")
  T.eq("TRANS", kind(keep(Y.make_translatenode())), "TRANS")
  T.eq("ROT", kind(keep(Y.make_rotatenode(1, 2, 3))), "ROT")
  T.eq("PHYS", kind(keep(Y.make_physicsnode())), "PHYS")
  T.eq("PHYS with a body", kind(keep(Y.make_physicsnode(Y.layer_get_sim(0), 1, 0, 0))), "PHYS")
  T.eq("BOUND", kind(keep(Y.make_boundsnode(Y.new_boundsphere(1)))), "BOUND")
  T.eq("PICK", kind(keep(Y.make_pickleaf(Y.new_pickshape_sphere(1), 3))), "PICK")
  T.eq("LIGHT", kind(keep(Y.make_lightleaf(Y.new_light()))), "LIGHT")
  T.nres("generator results", 3, Y.make_generatorleaf())
  local g, key_object, key = Y.make_generatorleaf()
  keep(g)
  T.eq("GEN", kind(g), "GEN")
  T.eq("key object", type(key_object), "userdata")
  T.ok("key address", type(key) == "userdata" and key ~= null and key ~= key_object, "not a light userdata")
  local t = Y.make_translatenode(1, 2)
  T.near3("translate(1, 2)", { 1, 2, 0 }, 0, Y.translategraph_get_xyz(t))

  -- Linking: duplicates allowed, children in argument order, nils skipped, the parent back.
  local p = keep(Y.make_nopnode())
  local a, b = keep(Y.make_nopnode()), keep(Y.make_translatenode())
  T.eq("add returns the parent", Y.add_children(p, a, nil, b, a), p)
  local function child(n, i)
    local c = Y.graph_get_child(n, i)
    if c then Y.graph_unref(c) end
    return c
  end
  T.eq("child 0", child(p, 0), a)
  T.eq("child 1", child(p, 1), b)
  T.eq("child 2", child(p, 2), a)
  T.nres("child 3 (the count)", 0, Y.graph_get_child(p, 3))
  T.eq("child 0.9", child(p, 0.9), a)
  T.eq("child -0.5", child(p, -0.5), a)
  T.nres("child -1", 0, Y.graph_get_child(p, -1))
  T.nres("child NaN", 0, Y.graph_get_child(p, nan))
  T.nres("child 1e12", 0, Y.graph_get_child(p, 1e12))
  T.nres("child of a leaf", 0, Y.graph_get_child(keep(Y.make_pickleaf(Y.new_pickshape_sphere(1))), 0))
  T.eq("unlink one", Y.unlink_children(p, a), p)
  T.eq("b left", child(p, 0), b)
  T.nres("only b", 0, Y.graph_get_child(p, 1))
  Y.add_children(p, a, a)
  T.eq("unlink all (p, nil)", Y.unlink_children(p, nil), p)
  T.nres("no children", 0, Y.graph_get_child(p, 0))

  -- References: liveness is the observable.
  local r = Y.make_nopnode()
  T.eq("ref returns its arguments", select("#", Y.graph_ref(r, r)), 2)
  Y.graph_unref(r)
  Y.graph_unref(r)
  T.ok("still live", live(r))
  Y.graph_unref(r)
  T.ok("released", not live(r))
  T.raises("unref after release", E("graph_unref", "not a graph node"), Y.graph_unref, r)
  -- A reference the script does not hold is refused; the parent keeps its child.
  local q, c = keep(Y.make_nopnode()), Y.make_nopnode()
  Y.add_children(q, c)
  Y.graph_unref(c)
  T.raises("over-release", E("graph_unref", "the script holds no reference to this node"), Y.graph_unref, c)
  T.ok("child kept by its parent", live(c))
  local got = Y.graph_get_child(q, 0)
  T.eq("child read back", got, c)
  Y.graph_unref(got)
  local root0 = Y.layer_get_graph(0)
  T.raises("layer graph", E("graph_unref", "the script holds no reference to this node"), Y.graph_unref, root0)
  Y.graph_ref(root0)
  Y.graph_unref(root0)
  T.raises("layer graph again", E("graph_unref", "the script holds no reference to this node"), Y.graph_unref, root0)
  -- All or nothing.
  local n1 = Y.make_nopnode()
  T.raises("ref(n, 0)", E("graph_ref", "not a graph node"), Y.graph_ref, n1, 0)
  T.raises("ref(n, nil, n)", E("graph_ref", "not a graph node"), Y.graph_ref, n1, nil, n1)
  Y.graph_unref(n1)
  T.ok("ref added nothing", not live(n1))
  local p2 = keep(Y.make_nopnode())
  local c2 = keep(Y.make_nopnode())
  T.raises("add(p, c, 0)", E("add_children", "not a graph node"), Y.add_children, p2, c2, 0)
  T.nres("add linked nothing", 0, Y.graph_get_child(p2, 0))

  -- Cycles and leaf parents.
  local top, mid, low = keep(Y.make_nopnode()), keep(Y.make_nopnode()), keep(Y.make_nopnode())
  Y.add_children(top, mid)
  Y.add_children(mid, low)
  local shared = keep(Y.make_nopnode())
  Y.add_children(low, shared, shared)
  local cycle = E("add_children", "the link would make a cycle")
  T.raises("a under a", cycle, Y.add_children, top, top)
  T.raises("ancestor under descendant", cycle, Y.add_children, low, top)
  T.raises("through a shared subtree", cycle, Y.add_children, shared, c2, mid)
  T.nres("shared got nothing", 0, Y.graph_get_child(shared, 0))
  T.raises("leaf parent", E("add_children", "not a group node"), Y.add_children, keep(Y.make_lightleaf(Y.new_light())), c2)

  -- Copies: independent of the source; RESOURCE, PICK and GENERATOR are not copied.
  local src = keep(Y.make_translatenode(1, 2, 3))
  local kid = keep(Y.make_rotatenode(0.1, 0.2, 0.3))
  Y.add_children(src, kid, keep(Y.make_pickleaf(Y.new_pickshape_sphere(1))), kid)
  local cp = Y.graph_copy(src)
  T.ok("copy is new", cp ~= src and live(cp))
  T.near3("copy values", { 1, 2, 3 }, 0, Y.translategraph_get_xyz(cp))
  Y.translategraph_set_xyz(src, 9, 9, 9)
  T.near3("copy independent", { 1, 2, 3 }, 0, Y.translategraph_get_xyz(cp))
  local k0, k1 = Y.graph_get_child(cp, 0), Y.graph_get_child(cp, 1)
  T.eq("copied child", kind(k0), "ROT")
  T.ok("shared child copied twice", k0 ~= k1 and k0 ~= kid and kind(k1) == "ROT")
  T.nres("PICK child skipped", 0, Y.graph_get_child(cp, 2))
  Y.graph_unref(k0)
  Y.graph_unref(k1)
  Y.graph_unref(cp)
  T.eq("RESOURCE copy", Y.graph_copy(res), null)
  T.eq("GENERATOR copy", Y.graph_copy(g), null)

  -- A log listener that unlinks the source of the running copy: the copy completes.
  local victim = keep(Y.make_nopnode())
  Y.add_children(victim, keep(Y.make_pickleaf(Y.new_pickshape_sphere(1))), keep(Y.make_nopnode()))
  local fired = 0
  local ylog = Y.new_listener(function()
    fired = fired + 1
    Y.unlink_children(victim)
  end)
  Y.trigger_listen(Y.get_app_trigger(), "ylog", ylog)
  local vc = Y.graph_copy(victim)
  Y.listener_gc(ylog)
  T.ok("listener ran", fired >= 1, "no ylog event")
  T.eq("copy of the unlinked source", kind(vc), "NOP")
  T.nres("its children went with the unlink", 0, Y.graph_get_child(vc, 0))
  Y.graph_unref(vc)

  -- Names.
  local holder = keep(Y.make_resourcenode())
  local named = Y.make_translatenode()
  T.nres("name_node gives nothing", 0, Y.name_node(holder, "res"))
  Y.add_children(holder, named)
  Y.name_node(named, "res.kid")
  local found = Y.get_named_node("res.kid")
  T.eq("scoped name", found, named)
  Y.graph_unref(found)
  T.nres("kid alone", 0, Y.get_named_node("kid"))
  local long79, long80 = string.rep("a", 79), string.rep("b", 80)
  -- A node has one root name at a time: each binding replaces the last.
  Y.name_node(named, long80)
  Y.name_node(named, long79)
  found = Y.get_named_node(long79)
  T.eq("79 characters", found, named)
  if found then Y.graph_unref(found) end
  T.nres("80 characters", 0, Y.get_named_node(long80))
  Y.name_node(named, "plain")
  T.eq("unname_string", Y.unname_string("plain"), true)
  T.eq("unname_string again", Y.unname_string("plain"), false)
  Y.name_node(named, 5)
  T.eq("numbers are names", Y.unname_string(5), true)
  Y.name_node(named, "again")
  T.eq("unname_node", Y.unname_node(named), true)
  T.eq("unname_node again", Y.unname_node(named), false)
  T.eq("scoped name stays", Y.get_named_node("res.kid"), named)
  Y.graph_unref(named)
  local gone = Y.make_nopnode()
  Y.name_node(gone, "gone")
  Y.graph_unref(gone)
  T.nres("name gone with the node", 0, Y.get_named_node("gone"))

  -- Refusals.
  local light_leaf = keep(Y.make_lightleaf(Y.new_light()))
  local handles = {
    { "null", null }, { "stale", r }, { "number", 5 }, { "table", {} }, { "key object", key_object },
    { "listener", Y.new_listener(function() end) }, { "volume", Y.new_boundsphere(1) }, { "text", "sector0" },
  }
  local not_node = "not a graph node"
  for _, h in ipairs(handles) do
    local v = h[2]
    T.raises("add parent " .. h[1], E("add_children", not_node), Y.add_children, v, c2)
    T.raises("add child " .. h[1], E("add_children", not_node), Y.add_children, p2, v)
    T.raises("unlink " .. h[1], E("unlink_children", not_node), Y.unlink_children, v)
    T.raises("copy " .. h[1], E("graph_copy", not_node), Y.graph_copy, v)
    T.raises("child " .. h[1], E("graph_get_child", not_node), Y.graph_get_child, v, 0)
    T.raises("unref " .. h[1], E("graph_unref", not_node), Y.graph_unref, v)
    T.raises("ref " .. h[1], E("graph_ref", not_node), Y.graph_ref, v)
    T.raises("name " .. h[1], E("name_node", not_node), Y.name_node, v, "x")
    T.raises("unname " .. h[1], E("unname_node", not_node), Y.unname_node, v)
  end
  for _, v in ipairs({ {}, true, Y.get_app_trigger() }) do
    T.raises("name text " .. type(v), E("name_node", "text argument expected"), Y.name_node, nop, v)
    T.raises("find text " .. type(v), E("get_named_node", "text argument expected"), Y.get_named_node, v)
    T.raises("unname text " .. type(v), E("unname_string", "text argument expected"), Y.unname_string, v)
  end
  for _, v in ipairs({ nan, inf, -inf, 1e39 }) do
    T.raises("translate " .. tostring(v), E("make_translatenode", "value is not finite"), Y.make_translatenode, 0, v)
    T.raises("rotate " .. tostring(v), E("make_rotatenode", "value is not finite"), Y.make_rotatenode, 0, 0, v)
    T.raises("pick priority " .. tostring(v), E("make_pickleaf", "value is not finite"), Y.make_pickleaf,
             Y.new_pickshape_sphere(1), v)
  end
  T.raises("physics null", "make_physicsnode: simulation_id seems to be NULL\n", Y.make_physicsnode, null, 0, 0, 0)
  T.raises("physics world", E("make_physicsnode", "not a simulation"), Y.make_physicsnode, Y.layer_get_world(0), 0, 0, 0)
  T.raises("physics position", E("make_physicsnode", "position out of range"), Y.make_physicsnode,
           Y.layer_get_sim(0), 0, 0, 0, 0, -1e7, 0)
  T.raises("bounds volume", E("make_boundsnode", "not a bounding volume"), Y.make_boundsnode, nop)
  T.raises("bounds options", E("make_boundsnode", "text argument expected"), Y.make_boundsnode, Y.new_boundsphere(1), {})
  T.raises("pick shape", E("make_pickleaf", "not a pick shape"), Y.make_pickleaf, Y.new_boundsphere(1))
  T.raises("light", E("make_lightleaf", "not an unadopted light"), Y.make_lightleaf, nop)
  for _, v in ipairs({ null, nop, Y.new_light(), 0 }) do
    T.raises("fog " .. tostring(v), E("make_fogleaf", "not a fog record"), Y.make_fogleaf, v)
    T.raises("mesh " .. tostring(v), E("make_trimeshleaf", "not a triangle mesh"), Y.make_trimeshleaf, v)
  end

  for i = #made, 1, -1 do Y.graph_unref(made[i]) end
  Y.graph_unref(t)
end)

-- A frame runs after all of it.
T.on_fren(function() T.ok("frame after", true) end)

return T
