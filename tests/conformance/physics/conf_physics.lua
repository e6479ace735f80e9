-- The physics family on the built-in application's worlds: counts, constant names, refusals
-- of every handle kind swapped for another, geoms that cannot be made, world settings read
-- through their refusals, probes from frame events (nested, raising once), and boxes and sets
-- left for the shutdown sweep.
local T = ylua.include_module(nil, "lib/conf")
local R = ylua.include_module(nil, "physics_rows")
local Y = yolt
local null = Y.get_null()

local function E(fn, reason) return "yoltlua_" .. fn .. ": " .. reason .. ".\n" end
local bad_value = "refused a non-finite or out-of-range value"

T.on_frst(function()
  T.eq("rows", #R.rows, 32)
  for _, f in ipairs(R.sweep()) do T.fail("count", f) end
  local g = { Y.physics_push_globals() }
  T.eq("globals", #g, 26)
  T.eq("globals 1", g[1], "P_STEP_QUALITY_VERYLOW")
  T.eq("globals 2", g[2], 0)
  T.eq("globals 14", g[14], 1)
  T.eq("globals 26", g[26], 64)
  local t = {}
  T.eq("globals nils", select("#", Y.physics_push_globals(unpack(t, 1, 7990))), 26)
end)

T.on_frst(function()
  local w, sim, root = Y.layer_get_world(0), Y.layer_get_sim(0), Y.layer_get_graph(0)
  local box = Y.geom_create_sphere(0.5)
  local set = Y.probegeoms_create(box)
  T.raises("consumed box", E("geom_set_friction", "not a live geom box"), Y.geom_set_friction, box, 1)
  T.raises("set as box", E("probegeoms_create", "not a live geom box"), Y.probegeoms_create, set)
  T.raises("sim as world", E("world_set_step_size", "not a physics world"), Y.world_set_step_size, sim, 1)
  T.raises("root to mobilize", E("physicsgraph_mobilize", "not a PHYSICS node"),
           Y.physicsgraph_mobilize, root, sim)
  T.raises("set as world", E("probegeoms_probe", "not a physics world"), Y.probegeoms_probe, set, set, print)
  T.raises("root as node", E("physicsgraph_teleport", "not a PHYSICS node"),
           Y.physicsgraph_teleport, root, 0, 0, 0)
  T.raises("null node", E("physicsgraph_get_xyz", "not a graph node"), Y.physicsgraph_get_xyz, null)
  T.raises("world as node", E("physicsgraph_awaken", "not a graph node"), Y.physicsgraph_awaken, w)
  T.raises("world as geom", E("geomid_get_graph", "not a live geom"), Y.geomid_get_graph, w)
  T.raises("sim as body", E("bodyid_get_mass", "not a live body"), Y.bodyid_get_mass, sim)
  T.eq("null geom", select("#", Y.geomid_get_graph(null)), 0)
  T.eq("null body", Y.bodyid_get_mass(null), 0)
  T.raises("nan sphere", "failed to make geom.\n", Y.geom_create_sphere, 0 / 0)
  T.raises("zero plane", "failed to make geom.\n", Y.geom_create_plane, 0, 0, 0, 0)
  T.raises("far cuboid", "failed to make geom.\n", Y.geom_create_cuboid, 1, 1, 1, 2e6, 0, 0)
  for _, s in ipairs({ 0, -1, 0 / 0, 1e-50 }) do
    T.raises("step " .. tostring(s), E("world_set_step_size", bad_value), Y.world_set_step_size, w, s)
  end
  T.raises("quality 1e20", E("world_set_quality", bad_value), Y.world_set_quality, w, 1e20)
  T.raises("mode nan", E("probegeoms_set_collision_modes", bad_value),
           Y.probegeoms_set_collision_modes, set, 0 / 0)
  T.returns("step 1/60", Y.world_set_step_size, w, 1 / 60)
  T.returns("quality", Y.world_set_quality, w, 2)
  T.returns("pause", Y.world_pauseunpause, w, true, true)
  T.returns("resume", Y.world_pauseunpause, w, false, true)
  Y.probegeoms_destroy(set)
  T.raises("destroyed set", E("probegeoms_destroy", "not a live probe set"), Y.probegeoms_destroy, set)
end)

-- Probes from a frame event: nothing in layer 0's world is hit.
T.on_fren(function()
  local w = Y.layer_get_world(0)
  local calls = 0
  local s = Y.probegeoms_create(Y.geom_create_sphere(0.3, 5, 0.1, 0), Y.geom_create_ray(0, 5, 0, 0, -10, 0))
  Y.probegeoms_set_collision_modes(s, 16)
  Y.probegeoms_probe(s, w, function() calls = calls + 1 end)
  T.eq("empty world", calls, 0)
  Y.probegeoms_destroy(s)
  -- Two probe geoms that touch each other are not reported: only the world's geoms are.
  local overlap = Y.probegeoms_create(Y.geom_create_sphere(1), Y.geom_create_sphere(1))
  Y.probegeoms_probe(overlap, w, function() error("never called") end)
  Y.probegeoms_destroy(overlap)
end)

-- Left for the sweep: a box never handed on and a set never destroyed.
T.on_fren(function()
  kept_box = Y.geom_create_cuboid(1, 2, 3, 0, 0, 0, 0.1, 0.2, 0.3)
  Y.geom_set_elasticity(kept_box, 0.5)
  Y.geom_set_friction(kept_box, 1 / 0)
  kept_set = Y.probegeoms_create(Y.geom_create_ray(0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0))
  T.ok("kept", type(kept_box) == "userdata" and type(kept_set) == "userdata")
end)

return T
