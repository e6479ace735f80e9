-- Layers and the eye as the built-in application leaves them (640x480): the getters, enabled
-- states, layer numbers, kinds and values, the eye's values and refusals, key names, sleeping.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local null = Y.get_null()
local nan, inf = 0 / 0, math.huge
local half_pi = math.pi / 2

local function E(fn, reason) return "yoltlua_" .. fn .. ": " .. reason .. ".\n" end
local function wrong_kind(fn, part)
  return "yoltlua_" .. fn .. ": called for a layer type that doesn't have " .. part .. ".\n"
end

T.on_frst(function()
  -- Getters, 9 layers x graph, sim, world, eye.
  for _, l in ipairs({ 1, 7, 8 }) do
    T.raises("graph " .. l, wrong_kind("layer_get_graph", "a graph"), Y.layer_get_graph, l)
    T.raises("world " .. l, wrong_kind("layer_get_world", "a physicsworld"), Y.layer_get_world, l)
    T.raises("sim " .. l, wrong_kind("layer_get_sim", "a physicsworld"), Y.layer_get_sim, l)
    T.raises("eye " .. l, wrong_kind("layer_get_eye", "an eye"), Y.layer_get_eye, l)
  end
  local graphs, worlds = {}, {}
  for _, l in ipairs({ 0, 2, 3, 4, 6 }) do
    local g = Y.layer_get_graph(l)
    T.ok("graph " .. l, type(g) == "userdata" and g ~= null and not graphs[g], "not a distinct root")
    graphs[g] = true
    local w, sim = Y.layer_get_world(l), Y.layer_get_sim(l)
    T.ok("world " .. l, type(w) == "userdata" and w ~= null and not worlds[w], "not a distinct world")
    T.ok("sim " .. l, type(sim) == "userdata" and sim ~= null and sim ~= w and not worlds[sim],
         "not a distinct simulation")
    worlds[w], worlds[sim] = true, true
    if l ~= 0 then T.raises("eye " .. l, wrong_kind("layer_get_eye", "an eye"), Y.layer_get_eye, l) end
  end
  T.raises("graph 5", wrong_kind("layer_get_graph", "a graph"), Y.layer_get_graph, 5)
  T.raises("world 5", wrong_kind("layer_get_world", "a physicsworld"), Y.layer_get_world, 5)
  T.raises("sim 5", wrong_kind("layer_get_sim", "a physicsworld"), Y.layer_get_sim, 5)
  local e = Y.layer_get_eye(0)
  T.ok("eye 0", type(e) == "userdata" and e ~= null)
  T.eq("eye 5 is eye 0", Y.layer_get_eye(5), e)

  -- Enabled, and the layer range.
  local enabled = { true, false, false, false, false, true, true, false, false }
  for l = 0, 8 do T.eq("enabled " .. l, Y.layer_get_enabled(l), enabled[l + 1]) end
  T.nres("min and max", 2, Y.layer_get_number_min_and_max())
  local lo, hi = Y.layer_get_number_min_and_max()
  T.eq("min", lo, 0)
  T.eq("max", hi, 8)
  T.eq("max var", hi, Y.get_engine_var("YOLT_VAR_I_LAYER_MAX"))

  -- Layer numbers through every layer-taking function.
  local layer_fns = {
    { "layer_get_enabled" }, { "layer_get_graph" }, { "layer_get_sim" }, { "layer_get_world" }, { "layer_get_eye" },
    { "layer_set_enabled", true }, { "layer_3d_set_use_shadows", true },
    { "layer_3d_set_use_zclear", true }, { "layer_3d_set_rgbclear" },
    { "layer_2d_set_use_zclear", true }, { "layer_2d_set_rgbclear" },
    { "layer_2d_set_scale", 0, 640, 480, 0 }, { "layer_pp_set_glowsize", 1 },
    { "layer_pp_set_exposure", 1 }, { "layer_pp_set_use_mousecursor", true },
    { "layer_pp_set_use_noise", true }, { "layer_pp_set_use_glow", true },
    { "layer_pp_set_use_exposure", true },
  }
  for _, f in ipairs(layer_fns) do
    local name = f[1]
    for _, n in ipairs({ 9, -1, 1e300, -1e300, nan, inf, -inf }) do
      T.raises(name .. "(" .. tostring(n) .. ")", E(name, "layer number outside 0 to 8"), Y[name], n,
               unpack(f, 2))
    end
  end
  T.eq("8.9 is layer 8", Y.layer_get_enabled(8.9), false)
  T.eq("-0.5 is layer 0", Y.layer_get_enabled(-0.5), true)
  T.eq("'5' is layer 5", Y.layer_get_enabled("5"), true)

  -- Kinds and values.
  T.raises("shadows 6", E("layer_3d_set_use_shadows", "not a 3D layer"), Y.layer_3d_set_use_shadows, 6, true)
  T.raises("scale 5", E("layer_2d_set_scale", "not a 2D layer"), Y.layer_2d_set_scale, 5, 0, 100, 100, 0)
  T.raises("2d rgbclear 0", E("layer_2d_set_rgbclear", "not a 2D layer"), Y.layer_2d_set_rgbclear, 0)
  T.raises("noise 0", E("layer_pp_set_use_noise", "not a post-processing layer"), Y.layer_pp_set_use_noise, 0, true)
  T.raises("exposure 1", E("layer_pp_set_exposure", "not a post-processing layer"), Y.layer_pp_set_exposure, 1, 1)
  T.raises("exposure nan", E("layer_pp_set_exposure", "value is not finite"), Y.layer_pp_set_exposure, 5, nan)
  T.raises("exposure inf", E("layer_pp_set_exposure", "value is not finite"), Y.layer_pp_set_exposure, 5, inf)
  T.raises("exposure 1e31", E("layer_pp_set_exposure", "value out of range"), Y.layer_pp_set_exposure, 5, 1e31)
  T.raises("glow 1e7", E("layer_pp_set_glowsize", "value out of range"), Y.layer_pp_set_glowsize, 5, 1e7)
  T.returns("enable 7", Y.layer_set_enabled, 7, true)
  T.eq("7 enabled", Y.layer_get_enabled(7), true)
  Y.layer_set_enabled(7, false)

  -- Eye values, read back within 1e-5.
  T.near3("boot pos", { 4.157644, 32.191128, 20.616026 }, 1e-5, Y.get_eye_pos(e))
  T.near3("boot rot", { 0.20158553, -0.6856814, 1.3060273 }, 1e-5, Y.get_eye_rot(e))
  Y.set_eye_rot(e, 7, -1, 100)
  T.near3("rot kept", { 7, -1, 100 }, 1e-5, Y.get_eye_rot(e))
  local frames = {
    { { 0, 0, half_pi }, { 1, 0, 0 }, { 0, 1, 0 } },
    { { half_pi, 0, 0 }, { 0, 0, 1 }, { -1, 0, 0 } },
    { { 0, half_pi, half_pi }, { 0, -1, 0 }, { 1, 0, 0 } },
  }
  for i, f in ipairs(frames) do
    Y.set_eye_rot(e, f[1][1], f[1][2], f[1][3])
    T.near3("fwd " .. i, f[2], 1e-5, Y.get_eye_fwd(e))
    T.near3("up " .. i, f[3], 1e-5, Y.get_eye_up(e))
  end
  Y.set_eye_pos(e, 1, 2, 3)
  Y.set_eye_rot(e, 0, 0, half_pi)
  T.near3("xyz 0,0,-1", { 0, 2, 3 }, 1e-5, Y.eye_xyz_to_world(e, 0, 0, -1))
  T.near3("xyz 1,0,0", { 1, 2, 2 }, 1e-5, Y.eye_xyz_to_world(e, 1, 0, 0))
  Y.set_eye_fov(e, half_pi)
  T.near3("moved pixel 0,0", { 0, 1, 13 / 3 }, 1e-5, Y.eye_pixel_to_world(e, 0, 0))
  Y.set_eye_fov(e, 0)
  T.near3("fov 0", { 0, 2, 3 }, 1e-5, Y.eye_pixel_to_world(e, 0, 0))
  Y.set_eye_pos(e, 0, 0, 0)
  Y.set_eye_rot(e, 0, 0, 0)
  Y.set_eye_fov(e, half_pi)
  T.near3("centre", { 0, 0, -1 }, 1e-5, Y.eye_pixel_to_world(e, 319.5, 239.5))
  T.near3("corner", { -4 / 3, -1, -1 }, 1e-5, Y.eye_pixel_to_world(e, 0, 0))
  T.near3("far corner", { 4 / 3, 1, -2 }, 1e-5, Y.eye_pixel_to_world(e, 639, 479, -2))
  T.near3("3 args", { Y.eye_pixel_to_world(e, 17, 33, -1) }, 0, Y.eye_pixel_to_world(e, 17, 33))

  -- Eye refusals, through the nine functions.
  local listener = Y.new_listener(print)
  local eye_fns = {
    { "get_eye_rot" }, { "get_eye_pos" }, { "get_eye_fwd" }, { "get_eye_up" },
    { "set_eye_fov", 1 }, { "set_eye_pos", 1, 2, 3 }, { "set_eye_rot", 1, 2, 3 },
    { "eye_pixel_to_world", 1, 2, null_text = "eye is NULL.\n" },
    { "eye_xyz_to_world", 1, 2, 3, null_text = "eye is NULL.\n" },
  }
  for _, f in ipairs(eye_fns) do
    local name = f[1]
    local null_text = f.null_text or ("yoltlua_" .. name .. ": eye is NULL.\n")
    for _, v in ipairs({ null, 0, "x" }) do
      T.raises(name .. " null " .. tostring(v), null_text, Y[name], v, unpack(f, 2))
    end
    for what, v in pairs({ graph = Y.layer_get_graph(0), listener = listener, app = Y.get_app_trigger() }) do
      T.raises(name .. " " .. what, E(name, "not an eye"), Y[name], v, unpack(f, 2))
    end
  end
  Y.listener_gc(listener)
  Y.set_eye_pos(e, 1, 2, 3)
  T.raises("pos nan", E("set_eye_pos", "value is not finite"), Y.set_eye_pos, e, nan, 0, 0)
  T.raises("rot inf", E("set_eye_rot", "value is not finite"), Y.set_eye_rot, e, 0, inf, 0)
  T.raises("fov 1e39", E("set_eye_fov", "value is not finite"), Y.set_eye_fov, e, 1e39)
  T.raises("scale nan", E("layer_2d_set_scale", "value is not finite"), Y.layer_2d_set_scale, 6, nan, 1, 1, 0)
  T.near3("pos unchanged", { 1, 2, 3 }, 0, Y.get_eye_pos(e))

  -- Key names.
  T.raises("key null", E("userdata_to_keystring", "pointer was NULL"), Y.userdata_to_keystring, null)
  T.raises("key 0", E("userdata_to_keystring", "pointer was NULL"), Y.userdata_to_keystring, 0)
  T.raises("key (p, nil)", "function expects 1 or 2 parameters\n", Y.userdata_to_keystring, e, nil)
end)

-- Key names over one layer pass: the "LaSt" payload holds the layer number as a key code.
local names = {}
local key_listener = Y.new_listener(function(ev)
  names[#names + 1] = Y.userdata_to_keystring(Y.payload_get_field("data", ev))
end)
T.on_frst(function() Y.trigger_listen(Y.get_app_trigger(), "LaSt", key_listener) end)
T.on_frst(function()
  Y.trigger_unlisten(Y.get_app_trigger(), "LaSt", key_listener)
  T.eq("key names", table.concat(names, ","),
       "FIRST,UNKNOWN,UNKNOWN,UNKNOWN,UNKNOWN,UNKNOWN,UNKNOWN,UNKNOWN,BACKSPACE")
end)

-- Sleeping stops the frame: the raw time of "FrEn" (microseconds) covers it.
local function raw_time(ev) return Y.userdata_to_float(Y.payload_get_field("data", ev), 1) end
T.on_frst(function() Y.sleep(0.2) end)
T.on_fren(function(ev) T.ok("slept frame", raw_time(ev) >= 200000, "raw " .. raw_time(ev)) end)
T.on_frst(function()
  T.nres("sleep -1", 0, Y.sleep(-1))
  T.nres("sleep nan", 0, Y.sleep(nan))
  T.raises("sleep()", "function expects 1 parameter\n", Y.sleep)
  T.raises("sleep(0.1, nil)", "function expects 1 parameter\n", Y.sleep, 0.1, nil)
end)
T.on_fren(function(ev) T.ok("short frame", raw_time(ev) < 1000000, "raw " .. raw_time(ev)) end)

return T
