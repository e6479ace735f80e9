-- The counts of the two graph families: every wrong count raises its text, before any
-- argument is looked at.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt

local function at_least(k) return function(n) return n >= k end end
local function pattern(base, step) return function(n) return n >= base and (n - base) % step == 0 end end

local rows = {
  -- nodes (trimmed counts)
  { "add_children", "trimmed", at_least(2), "function expects at least 2 parameters\n", top = 10 },
  { "unlink_children", "trimmed", at_least(1), "function expects at least 1 parameter\n", top = 10 },
  { "graph_copy", "trimmed", { 1 }, "function expects exactly 1 parameter\n" },
  { "graph_get_child", "trimmed", { 2 }, "function expects exactly 2 parameters\n" },
  { "graph_unref", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "graph_ref", "trimmed", at_least(1), "function expects >= 1 parameters\n", top = 10 },
  { "graph_load", "trimmed", { 1, 2 }, "function expects 1 / 2 parameters\n" },
  { "name_node", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "get_named_node", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "unname_string", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "unname_node", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "make_resourcenode", "nils", nil, "function expects no parameters\n" },
  { "make_nopnode", "nils", nil, "function expects no parameters\n" },
  { "make_translatenode", "trimmed", { 0, 2, 3 }, "function expects 3, 2 or 0 parameters\n" },
  { "make_rotatenode", "trimmed", { 0, 3 }, "function expects 3 or 0 parameters\n" },
  { "make_physicsnode", "trimmed", { 0, 4, 7 }, "function expects 0,4,7 parameters\n" },
  { "make_boundsnode", "trimmed", { 1, 2 }, "function expects 1 or 2 parameters\n" },
  { "make_generatorleaf", "nils", nil, "function expects no parameters\n" },
  { "make_fogleaf", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "make_patchleaf", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "make_pickleaf", "trimmed", { 1, 2 }, "function expects 1 or 2 parameters\n" },
  { "make_lightleaf", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "make_trimeshleaf", "trimmed", { 1 }, "function expects 1 parameter\n" },
  -- leaf records and setters (raw counts)
  { "typestring_from_graphstruct", "raw", { 1 }, "function expects 1 parameter\n" },
  { "get_materials", "raw", { 0 }, "function expects no parameters\n" },
  { "new_boundsphere", "raw", { 1, 4 }, "function expects 1 or 4 parameters\n" },
  { "new_light", "raw", { 0, 3, 4, 7 }, "function expects 0, 3, 4, or 7 parameters\n" },
  { "lightgraph_set_colour", "raw", { 4 }, "function expects exactly 4 parameters\n" },
  { "lightgraph_set_power", "raw", { 2 }, "function expects exactly 2 parameters\n" },
  { "lightgraph_set_position", "raw", { 4 }, "function expects exactly 4 parameters\n" },
  { "lightgraph_set_effective_distance", "raw", { 2 }, "function expects exactly 2 parameters\n" },
  { "new_patchstruct", "raw", { 0, 1 }, "function expects 0 or 1 parameters\n" },
  { "patchgraph_get_xyz", "raw", { 2 }, "function expects 2 parameters\n" },
  { "patchgraph_get_rgb", "raw", { 2 }, "function expects 2 parameters\n" },
  { "patchgraph_get_cnorm", "raw", { 2 }, "function expects 2 parameters\n" },
  { "patchgraph_get_st", "raw", { 3 }, "function expects 3 parameters\n" },
  { "patchgraph_get_texname", "raw", { 2 }, "function expects 2 parameters\n" },
  { "patchgraph_set_xyz", "raw", pattern(2, 3), "function expects 2+3n parameters\n", top = 11 },
  { "patchgraph_set_rgb", "raw", pattern(2, 3), "function expects 2+3n parameters\n", top = 11 },
  { "patchgraph_set_cnorm", "raw", pattern(2, 3), "function expects 2+3n parameters\n", top = 11 },
  { "patchgraph_set_st", "raw", pattern(3, 2), "function expects 3+2n parameters\n", top = 11 },
  { "patchgraph_set_texname", "raw", { 3 }, "function expects 3 parameters\n" },
  { "patchgraph_set_two_sided", "raw", { 2 }, "function expects 2 parameters\n" },
  { "patchgraph_set_simple", "raw", { 2 }, "function expects 2 parameters\n" },
  { "rotategraph_set_hpr", "raw", { 4 }, "function expects 4 parameters\n" },
  { "rotategraph_adj_hpr", "raw", { 4 }, "function expects 4 parameters\n" },
  { "translategraph_set_xyz", "raw", { 4 }, "function expects 4 parameters\n" },
  { "translategraph_get_xyz", "raw", { 1 }, "function expects 1 parameter\n" },
  { "translategraph_adj_xyz", "raw", { 4 }, "function expects 4 parameters\n" },
  { "physicsgnode_add_geomidptrs", "raw", at_least(2), "function expects >=2 parameters\n", top = 10 },
  { "new_pickshape_sphere", "raw", { 1 }, "function expects exactly 1 parameter\n" },
  { "trimeshgraph_set_texname", "raw", { 3 }, "function expects exactly 3 parameters\n" },
  { "trimeshgraph_set_oobb", "raw", { 7 }, "function expects 7 parameters\n" },
  { "trimeshgraph_calc_oobb", "raw", { 1 }, "function expects 1 parameter\n" },
  { "trimeshgraph_set_two_sided", "raw", { 1, 2 }, "function expects 1/2 parameters\n" },
}
T.eq("rows", #rows, 55)

-- Nodes made by calls that passed the count check go back at once.
local function release(first)
  if type(first) == "userdata" and pcall(Y.typestring_from_graphstruct, first) then Y.graph_unref(first) end
end

T.on_frst(function()
  local before = 0
  for _ in pairs(Y) do before = before + 1 end
  T.count_sweep(rows, release)
  -- Trimmed: a nil in the middle counts, trailing nils do not.
  local ok, e = pcall(Y.make_translatenode, nil, 0)
  T.ok("translate(nil, 0) passes the count", ok, tostring(e))
  if ok then Y.graph_unref(e) end
  local r = Y.make_rotatenode(0, 0, 0, nil, nil)
  T.eq("rotate(0, 0, 0, nil, nil)", Y.typestring_from_graphstruct(r), "ROT")
  Y.graph_unref(r)
  -- Raw: a trailing nil counts.
  T.raises("get_xyz(n, nil)", "function expects 1 parameter\n", Y.translategraph_get_xyz, Y.get_null(), nil)
  local after = 0
  for _ in pairs(Y) do after = after + 1 end
  T.eq("no names added", after, before)
end)

return T
