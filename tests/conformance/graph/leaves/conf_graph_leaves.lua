-- The leaf-record family without frames: material names, volumes, lights and their setters,
-- patches, pick shapes, rotation and translation setters, and the refusals.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local null = Y.get_null()
local nan, inf = 0 / 0, math.huge

local E = T.E
local kind = Y.typestring_from_graphstruct

T.on_frst(function()
  -- Materials: 25 rows of name and number, in order.
  T.nres("materials", 50, Y.get_materials())
  local m = { Y.get_materials() }
  T.eq("row 0", m[1], "tex")
  T.eq("number 0", m[2], 0)
  T.eq("row 5", m[11], "tex+norm")
  T.eq("row 24", m[49], "undefined")
  T.eq("number 24", m[50], 24)
  for i = 0, 24 do T.eq("number " .. i, m[2 * i + 2], i) end
  for i = 21, 24 do T.eq("row " .. i, m[2 * i + 1], "undefined") end

  -- Kind names; the null handle has its own text.
  T.raises("typestring null", "yoltlua_typestring_from_graphstruct: struct ptr was NULL\n", kind, null)
  T.raises("typestring nil", "yoltlua_typestring_from_graphstruct: struct ptr was NULL\n", kind, nil)
  T.raises("typestring volume", E("typestring_from_graphstruct", "not a graph node"), kind, Y.new_boundsphere(1))
  local layer_root = Y.layer_get_graph(0)
  T.eq("layer root", kind(layer_root), "NOP")

  -- Volumes and pick shapes are copied by their leaves, so one serves many.
  local v = Y.new_boundsphere(1, 2, 3, 4)
  local b1, b2 = Y.make_boundsnode(v), Y.make_boundsnode(v, "sx")
  T.eq("bound 1", kind(b1), "BOUND")
  T.eq("bound 2", kind(b2), "BOUND")
  local s = Y.new_pickshape_sphere(2)
  local p1, p2 = Y.make_pickleaf(s), Y.make_pickleaf(s, 5)
  T.ok("pick leaves", kind(p1) == "PICK" and kind(p2) == "PICK")

  -- Lights: made, adopted once, set through their leaf.
  for _, args in ipairs({ {}, { 1, 2, 3 }, { 1, 2, 3, 4 }, { 1, 2, 3, 4, 1, 0.5, 0 } }) do
    local l = Y.new_light(unpack(args))
    T.ok("new_light/" .. #args, type(l) == "userdata" and l ~= null)
    local leaf = Y.make_lightleaf(l)
    T.eq("light leaf/" .. #args, kind(leaf), "LIGHT")
    T.raises("adopted twice/" .. #args, E("make_lightleaf", "not an unadopted light"), Y.make_lightleaf, l)
    T.nres("colour", 0, Y.lightgraph_set_colour(leaf, 1, 0, 0))
    T.nres("colour nils", 0, Y.lightgraph_set_colour(leaf, nil, nil, nil))
    T.nres("power", 0, Y.lightgraph_set_power(leaf, 3))
    T.nres("position", 0, Y.lightgraph_set_position(leaf, 1, 1, 1))
    T.nres("distance", 0, Y.lightgraph_set_effective_distance(leaf, 10))
    T.raises("power nan", E("lightgraph_set_power", "value is not finite"), Y.lightgraph_set_power, leaf, nan)
    T.raises("colour inf", E("lightgraph_set_colour", "value is not finite"), Y.lightgraph_set_colour, leaf, 1, inf, 0)
    Y.graph_unref(leaf)
  end

  -- Patches: made, adopted once, read back through their leaf.
  local function patch_leaf(material)
    local rec = Y.new_patchstruct(material)
    local leaf = Y.make_patchleaf(rec)
    T.raises("patch adopted twice", E("make_patchleaf", "not an unadopted patch"), Y.make_patchleaf, rec)
    return leaf
  end
  local pa = patch_leaf(12)
  T.eq("PATCH", kind(pa), "PATCH")
  T.nres("set one point", 0, Y.patchgraph_set_xyz(pa, 4, 1, 2, 3))
  T.near3("xyz", { 1, 2, 3 }, 1e-6, Y.patchgraph_get_xyz(pa, 4))
  T.nres("set 7 and 8", 0, Y.patchgraph_set_xyz(pa, 7, 7, 7, 7, 8, 8, 8))
  T.near3("point 8", { 8, 8, 8 }, 1e-6, Y.patchgraph_get_xyz(pa, 8))
  T.raises("8 with two triples", "Tried to define control XYZs that would span more than 9 controls.\n",
           Y.patchgraph_set_xyz, pa, 8, 0, 0, 0, 1, 1, 1)
  T.near3("span refused changed nothing", { 8, 8, 8 }, 1e-6, Y.patchgraph_get_xyz(pa, 8))
  T.nres("9 with none", 0, Y.patchgraph_set_xyz(pa, 9))
  T.raises("10 with none", "Tried to define control XYZs that would span more than 9 controls.\n",
           Y.patchgraph_set_xyz, pa, 10)
  T.raises("first near 2^31", "Tried to define control RGBs that would span more than 9 controls.\n",
           Y.patchgraph_set_rgb, pa, 2147483647, 1, 1, 1)
  T.raises("first -1", E("patchgraph_set_xyz", "control point out of range"), Y.patchgraph_set_xyz, pa, -1, 0, 0, 0)
  T.nres("rgb", 0, Y.patchgraph_set_rgb(pa, 0, -0.2, 0.5, 1.7))
  T.near3("rgb clamped to bytes", { 0, 128 / 255, 1 }, 1e-5, Y.patchgraph_get_rgb(pa, 0))
  T.nres("no normals until set", 0, Y.patchgraph_get_cnorm(pa, 0))
  Y.patchgraph_set_cnorm(pa, 0, 0, 1, 0)
  T.near3("normal", { 0, 1, 0 }, 1e-6, Y.patchgraph_get_cnorm(pa, 0))
  for _, i in ipairs({ -1, 9, 0 / 0, 1e12 }) do
    T.raises("get point " .. tostring(i), E("patchgraph_get_xyz", "control point out of range"),
             Y.patchgraph_get_xyz, pa, i)
  end
  local no_colour = patch_leaf(11)
  T.nres("no colour slot", 0, Y.patchgraph_get_rgb(no_colour, 0))
  local tex = patch_leaf(0)
  Y.patchgraph_set_st(tex, 0, 2, 0.25, 0.75)
  local s0, t0 = Y.patchgraph_get_st(tex, 0, 2)
  T.near("s", s0, 0.25, 1e-6)
  T.near("t", t0, 0.75, 1e-6)
  T.nres("no second set", 0, Y.patchgraph_get_st(tex, 1, 2))
  T.raises("st span", "Tried to define control STs that would span more than 9 controls.\n",
           Y.patchgraph_set_st, tex, 0, 8, 0, 0, 1, 1)
  Y.patchgraph_set_texname(tex, 0, "brick.sgi")
  T.eq("texname", Y.patchgraph_get_texname(tex, 0), "brick.sgi")
  T.nres("slot beyond the count", 0, Y.patchgraph_get_texname(tex, 5))
  T.nres("set beyond the count ignored", 0, Y.patchgraph_set_texname(tex, 5, "x.sgi"))
  T.raises("slot -1", E("patchgraph_get_texname", "texture slot out of range"), Y.patchgraph_get_texname, tex, -1)
  T.raises("texname text", E("patchgraph_set_texname", "text argument expected"), Y.patchgraph_set_texname, tex, 0, {})
  T.nres("two-sided", 0, Y.patchgraph_set_two_sided(tex, true))
  T.nres("simple", 0, Y.patchgraph_set_simple(tex, false))
  for _, m in ipairs({ -1, 25, 0 / 0, 1e12 }) do
    T.raises("material " .. tostring(m), E("new_patchstruct", "material number out of range"), Y.new_patchstruct, m)
  end
  for _, n in ipairs({ pa, no_colour, tex }) do Y.graph_unref(n) end

  -- Rotation and translation.
  local r = Y.make_rotatenode(0.1, 0.2, 0.3)
  local t = Y.make_translatenode(1, 2, 3)
  T.nres("set_hpr", 0, Y.rotategraph_set_hpr(r, nil, nil, 0.5))
  T.nres("adj_hpr", 0, Y.rotategraph_adj_hpr(r, 0.1, nil, nil))
  Y.translategraph_set_xyz(t, nil, 5, nil)
  T.near3("set one", { 1, 5, 3 }, 1e-6, Y.translategraph_get_xyz(t))
  Y.translategraph_adj_xyz(t, 0.5, nil, -1)
  T.near3("adjust", { 1.5, 5, 2 }, 1e-6, Y.translategraph_get_xyz(t))
  Y.translategraph_set_xyz(t, 1 / 3, nil, nil)
  local x = Y.translategraph_get_xyz(t)
  T.ok("stored as a float", x ~= 1 / 3 and math.abs(x - 1 / 3) < 1e-7, tostring(x))
  T.raises("adj overflow", E("translategraph_adj_xyz", "value is not finite"), function()
    Y.translategraph_set_xyz(t, 3e38, nil, nil)
    Y.translategraph_adj_xyz(t, 3e38, 0, 0)
  end)
  T.near3("refused adj changed nothing", { 3e38, 5, 2 }, 1e32, Y.translategraph_get_xyz(t))

  -- Refusals by kind.
  local nop = Y.make_nopnode()
  local typed = {
    { "lightgraph_set_colour", "LIGHT", 1, 1, 1 }, { "lightgraph_set_power", "LIGHT", 1 },
    { "lightgraph_set_position", "LIGHT", 1, 1, 1 }, { "lightgraph_set_effective_distance", "LIGHT", 1 },
    { "rotategraph_set_hpr", "ROTATE", 1, 1, 1 }, { "rotategraph_adj_hpr", "ROTATE", 1, 1, 1 },
    { "translategraph_set_xyz", "TRANSLATE", 1, 1, 1 }, { "translategraph_get_xyz", "TRANSLATE" },
    { "translategraph_adj_xyz", "TRANSLATE", 1, 1, 1 },
    { "trimeshgraph_set_texname", "TRIMESH", 0, "x" }, { "trimeshgraph_set_oobb", "TRIMESH", 0, 0, 0, 1, 1, 1 },
    { "trimeshgraph_calc_oobb", "TRIMESH" }, { "trimeshgraph_set_two_sided", "TRIMESH", true },
    { "physicsgnode_add_geomidptrs", "PHYSICS", 0 },
    { "patchgraph_get_xyz", "PATCH", 0 }, { "patchgraph_set_xyz", "PATCH", 0, 1, 1, 1 },
    { "patchgraph_set_st", "PATCH", 0, 0 }, { "patchgraph_set_simple", "PATCH", true },
  }
  local wrong = { nop, r, b1 }
  for _, row in ipairs(typed) do
    local fn, want = row[1], row[2]
    for _, n in ipairs(wrong) do
      if not (want == "ROTATE" and n == r) then
        T.raises(fn .. " on " .. kind(n), E(fn, "not a " .. want .. " node"), Y[fn], n, unpack(row, 3))
      end
    end
    for _, h in ipairs({ null, 7, {}, s, v }) do
      T.raises(fn .. " on " .. tostring(h), E(fn, "not a graph node"), Y[fn], h, unpack(row, 3))
    end
  end
  T.raises("rotate nan", E("rotategraph_set_hpr", "value is not finite"), Y.rotategraph_set_hpr, r, nil, nan, nil)
  T.raises("translate 1e39", E("translategraph_set_xyz", "value is not finite"), Y.translategraph_set_xyz, t, 1e39, 0, 0)
  -- A PHYSICS node takes only live geom boxes, none of them twice.
  local phys = Y.make_physicsnode()
  for _, h in ipairs({ nil, null, 5, s, v, nop }) do
    T.raises("box " .. tostring(h), E("physicsgnode_add_geomidptrs", "not a live geom box"),
             Y.physicsgnode_add_geomidptrs, phys, h)
  end
  for _, args in ipairs({ { nan }, { inf, 0, 0, 0 }, { 1, 0, 1e39, 0 } }) do
    T.raises("sphere " .. tostring(args[1]), E("new_boundsphere", "value is not finite"), Y.new_boundsphere, unpack(args))
  end
  T.raises("light nan", E("new_light", "value is not finite"), Y.new_light, 0, nan, 0)
  T.raises("pick nan", E("new_pickshape_sphere", "value is not finite"), Y.new_pickshape_sphere, nan)

  for _, n in ipairs({ b1, b2, p1, p2, r, t, nop, phys }) do Y.graph_unref(n) end
end)

T.on_fren(function() T.ok("frame after", true) end)

return T
