-- Graph files through graph_load: roots and their trees, includes and an include loop, files
-- that cannot be read, a PHYSICS node with and without a world, a mesh leaf whose record the
-- reader does not build, and the refusal before start-up (from glbugs).
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local E = T.E
local kind = Y.typestring_from_graphstruct

local function child(n, i)
  local c = Y.graph_get_child(n, i)
  if c then Y.graph_unref(c) end
  return c
end

T.on_frst(function()
  T.eq("refused in glbugs", CONF_GLBUGS and CONF_GLBUGS.load, E("graph_load", "the engine has not finished starting"))
  T.eq("no patch in glbugs", CONF_GLBUGS and CONF_GLBUGS.patch,
       E("new_patchstruct", "the engine has not finished starting"))

  local nop = Y.graph_load("conf/nop.grph")
  T.eq("NOP root", kind(nop), "NOP")
  T.nres("no child", 0, Y.graph_get_child(nop, 0))
  Y.graph_unref(nop)
  T.raises("released", E("graph_unref", "not a graph node"), Y.graph_unref, nop)

  local tree = Y.graph_load("/conf/tree.grph", nil)
  T.eq("TRANS root", kind(tree), "TRANS")
  T.near3("its offset", { 1, 2, 3 }, 1e-6, Y.translategraph_get_xyz(tree))
  T.eq("ROT child", kind(child(tree, 0)), "ROT")
  Y.rotategraph_set_hpr(child(tree, 0), 1, nil, nil)
  Y.graph_unref(tree)

  local inc = Y.graph_load("conf/inc_a.grph")
  T.eq("include root", kind(inc), "NOP")
  T.eq("included TRANS", kind(child(inc, 0)), "TRANS")
  Y.graph_unref(inc)

  local loop = Y.graph_load("conf/loop_a.grph")
  T.eq("loop root", kind(loop), "NOP")
  local inner = child(loop, 0)
  T.eq("loop inner", kind(inner), "NOP")
  T.nres("the inner include is missing", 0, Y.graph_get_child(inner, 0))
  Y.graph_unref(loop)

  for _, path in ipairs({ "conf/missing.grph", "conf/garbage.grph", "conf/cut.grph", "../conf/nop.grph",
                          "conf/../conf/nop.grph", 5 }) do
    T.nres("nothing from " .. tostring(path), 0, Y.graph_load(path))
  end
  for _, v in ipairs({ {}, true, Y.get_null() }) do
    T.raises("path " .. tostring(v), E("graph_load", "text argument expected"), Y.graph_load, v)
  end

  -- A PHYSICS node with a world, without one, and a simulation where the world belongs.
  local w = Y.layer_get_world(0)
  local p1 = Y.graph_load("conf/phys.grph", w)
  T.eq("PHYSICS with a world", kind(p1), "PHYS")
  local p2 = Y.graph_load("conf/phys.grph")
  T.eq("PHYSICS without", kind(p2), "PHYS")
  T.eq("mobile in the world", Y.physicsgraph_is_mobile(p1), true)
  T.near3("at its file position", { 1, 2, 3 }, 1e-5, Y.physicsgraph_get_xyz(p1))
  T.eq("static without one", Y.physicsgraph_is_mobile(p2), false)
  T.raises("simulation", E("graph_load", "not a physics world"), Y.graph_load, "conf/phys.grph", Y.layer_get_sim(0))
  T.raises("node as world", E("graph_load", "not a physics world"), Y.graph_load, "conf/phys.grph", p2)
  Y.graph_unref(p1)
  Y.graph_unref(p2)

  -- A mesh leaf read without its record: the setters change nothing and raise nothing.
  local m = Y.graph_load("conf/mesh.grph")
  T.eq("mesh root", kind(m), "NOP")
  local mesh = Y.graph_get_child(m, 0)
  T.eq("mesh leaf", kind(mesh), "TRIMESH")
  T.nres("texname", 0, Y.trimeshgraph_set_texname(mesh, 0, "x.sgi"))
  T.nres("oobb", 0, Y.trimeshgraph_set_oobb(mesh, -1, -1, -1, 1, 1, 1))
  T.nres("calc", 0, Y.trimeshgraph_calc_oobb(mesh))
  T.nres("two-sided", 0, Y.trimeshgraph_set_two_sided(mesh))
  Y.graph_unref(mesh)
  Y.graph_unref(m)
end)

T.on_fren(function() T.ok("frame after", true) end)

return T
