-- The counts of the view family: every wrong count raises its text; hardexit takes anything.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt

local rows = {
  { "hardexit", "any" },
  { "userdata_to_keystring", "raw", { 1 }, "function expects 1 or 2 parameters\n" },
  { "sleep", "raw", { 1 }, "function expects 1 parameter\n" },
  { "layer_get_number_min_and_max", "raw", { 0 }, "function expects no parameters\n" },
  { "layer_get_enabled", "raw", { 1 }, "function expects 1 parameter\n" },
  { "layer_get_graph", "raw", { 1 }, "function expects 1 parameter\n" },
  { "layer_get_sim", "raw", { 1 }, "function expects 1 parameter\n" },
  { "layer_get_world", "raw", { 1 }, "function expects 1 parameter\n" },
  { "layer_get_eye", "raw", { 1 }, "function expects 1 parameter\n" },
  { "layer_set_enabled", "raw", { 2 }, "function expects 2 parameters\n" },
  { "layer_3d_set_use_shadows", "raw", { 2 }, "function expects 2 parameters\n" },
  { "layer_3d_set_use_zclear", "raw", { 2 }, "function expects 2 parameters\n" },
  { "layer_3d_set_rgbclear", "trimmed", { 1, 2, 4 }, "function expects 1/2/4 parameters\n" },
  { "layer_2d_set_use_zclear", "raw", { 2 }, "function expects 2 parameters\n" },
  { "layer_2d_set_rgbclear", "trimmed", { 1, 2, 4 }, "function expects 1/2/4 parameters\n" },
  { "layer_2d_set_scale", "trimmed", { 5 }, "function expects 2/5 parameters\n" },
  { "layer_pp_set_glowsize", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "layer_pp_set_exposure", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "layer_pp_set_use_mousecursor", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "layer_pp_set_use_noise", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "layer_pp_set_use_glow", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "layer_pp_set_use_exposure", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "get_eye_rot", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "get_eye_pos", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "get_eye_fwd", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "get_eye_up", "trimmed", { 1 }, "function expects 1 parameter\n" },
  { "set_eye_fov", "trimmed", { 2 }, "function expects 2 parameters\n" },
  { "set_eye_pos", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "set_eye_rot", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "eye_pixel_to_world", "trimmed", { 3, 4 }, "function expects 3 or 4 parameters\n" },
  { "eye_xyz_to_world", "trimmed", { 4 }, "function expects 4 parameters\n" },
  { "gl_declare_bug", "raw", { 1 }, "function expects exactly 1 parameter\n" },
  { "get_engine_var", "raw", { 1 }, "function expects exactly 1 parameter\n" },
}
T.eq("rows", #rows, 33)

T.on_frst(function()
  T.count_sweep(rows)
  -- Raw against trimmed with nil.
  local shadows = Y.layer_3d_set_use_shadows
  T.returns("shadows(0, nil)", shadows, 0, nil)
  T.raises("noise(5, nil)", "function expects 2 parameters\n", Y.layer_pp_set_use_noise, 5, nil)
  T.returns("rgbclear(0, nil)", Y.layer_3d_set_rgbclear, 0, nil)
  T.raises("get_eye_pos(nil)", "function expects 1 parameter\n", Y.get_eye_pos, nil)
  local e = Y.layer_get_eye(0)
  T.near3("pixel(e, x, y, nil)", { Y.eye_pixel_to_world(e, 3, 4, -1) }, 1e-6, Y.eye_pixel_to_world(e, 3, 4, nil))
  T.raises("declare(name, nil)", "function expects exactly 1 parameter\n", Y.gl_declare_bug,
           "GL_DRIVER_SOFTRENDER", nil)
  T.raises("min_and_max(nil)", "function expects no parameters\n", Y.layer_get_number_min_and_max, nil)
end)
-- The run goes on after hardexit, to a clean exit.
T.on_fren(function() T.nres("hardexit later", 0, Y.hardexit(1, 2, 3)) end)

return T
