-- The counts of the physics family, in registration order: { name, mode, accepted, text },
-- with more = true where every count above the last accepted one is accepted too;
-- probegeoms_probe accepts 3 and says 4. sweep() calls each function with every wrong count
-- from 0 to the largest accepted + 2, as zeros, and returns what did not raise its text.
local rows = {
  { "geom_create_sphere", "trimmed", { 1, 4, 7 }, "function expects 1/4/7 parameters\n" },
  { "geom_create_cuboid", "trimmed", { 3, 6, 9 }, "function expects 3/6/9 parameters\n" },
  { "geom_create_plane", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "geom_create_ray", "trimmed", { 6, 9, 12 }, "function expects 6/9/12 parameters\n" },
  { "geom_set_elasticity", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "geom_set_friction", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "geomid_get_graph", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "bodyid_get_mass", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "probegeoms_create", "trimmed", { 1 }, "function expects >=1 parameters\n", more = true },
  { "probegeoms_destroy", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "probegeoms_probe", "trimmed", { 3 }, "function expects 4 parameters\n" },
  { "probegeoms_set_collision_modes", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "physicsnode_add_mass_cuboid", "trimmed", { 5, 8, 11 }, "function expects 5/8/11 parameters\n" },
  { "physicsnode_add_mass_sphere", "trimmed", { 5, 6, 9 }, "function expects 5/6/9 parameters\n" },
  { "physicsnode_mass_recentre", "trimmed", { 1 }, "function expects exactly 1 parameter\n" },
  { "world_set_step_size", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "world_set_quality", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "world_pauseunpause", "trimmed", { 2, 3 }, "function expects 2/3 parameters\n" },
  { "physicsgraph_awaken", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "physicsgraph_mobilize", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "physicsgraph_set_uses_gravity", "trimmed", { 1, 2 }, "function expects 1/2 parameters\n" },
  { "physicsgraph_set_collision_modes", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "physicsgraph_add_linear_force", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "physicsgraph_add_angular_force", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "physicsgraph_is_mobile", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "physicsgraph_set_linear_velocity", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "physicsgraph_get_linear_velocity", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "physicsgraph_set_angular_velocity", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "physicsgraph_get_angular_velocity", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "physicsgraph_get_xyz", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "physicsgraph_teleport", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "physics_push_globals", "trimmed", { 0 }, "function expects no parameters\n" },
}

local function sweep()
  local fails, zeros = {}, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
  for _, r in ipairs(rows) do
    local name, accepted, text = r[1], r[3], r[4]
    local f, ok_count, top = yolt[name], {}, 0
    for _, c in ipairs(accepted) do
      ok_count[c] = true
      top = math.max(top, c)
    end
    for n = 0, top + 2 do
      if not ok_count[n] and not (r.more and n > top) then
        local ok, e = pcall(f, unpack(zeros, 1, n))
        if ok or e ~= text then fails[#fails + 1] = name .. "/" .. n .. ": " .. tostring(e) end
      end
    end
  end
  return fails
end

return { rows = rows, sweep = sweep }
