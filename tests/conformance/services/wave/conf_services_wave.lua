-- Sounds played from script into OpenAL Soft's wave driver; the test program measures the
-- file after the run. Phases run on frame time: each is a duration and the calls made at
-- its start. The scenario comes from the row.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local scenario = T.row.scenario

local phases = {}
local function phase(seconds, fn, done) phases[#phases + 1] = { seconds, fn, done } end
local made = {}
local function sound(name)
  local s = Y.sound_create()
  Y.sound_set_sourcename(s, name)
  made[#made + 1] = s
  return s
end

if scenario == "space" then
  local s = sound("tone440x10.ogg")
  -- 0.3 s of silence (the changes made there), 0.5 s of tone, then a pause.
  local function segment(fn)
    phase(0.3, function() if fn then fn() end end)
    phase(0.5, function() Y.sound_play(s) end)
    phase(0, function() Y.sound_pause(s) end)
  end
  Y.sound_set_position(s, 5, 0, 0)
  segment()
  segment(function() Y.alistener_set_position(10, 0, 0) end)
  segment(function()
    Y.alistener_set_position(0, 0, 0)
    Y.alistener_set_orientation(0, 0, 1, 0, 1, 0)
  end)
  segment(function()
    Y.alistener_set_orientation(0, 0, -1, 0, 1, 0)
    Y.sound_set_is_attenuated(s, false)
  end)
  segment(function() Y.sound_set_gain(s, 0.5) end)
  segment(function()
    Y.sound_set_gain(s, 1)
    Y.sound_set_is_attenuated(s, true)
    Y.sound_set_is_listener_relative(s, true)
    Y.sound_set_position(s, -5, 0, 0)
  end)
  segment(function() Y.alistener_set_gain(0.5) end)
  phase(0.3, function() end)
elseif scenario == "time" then
  -- Each row plays until the sound reads "stopped", then 0.3 s of silence.
  local rows = {
    function() return sound("tone440.ogg") end,
    function() local s = sound("tone440.ogg") Y.sound_set_down_pitch(s, 0.5) return s end,
    function() local s = sound("step.ogg") Y.sound_time_seek(s, 2.0) return s end,
    function() return sound("step.ogg#s1e2") end,
    function() local s = sound("tone440.ogg") return s, 0.3 end,
  }
  for _, r in ipairs(rows) do
    local s, stop_after
    phase(0.3, function() end)
    phase(-1, function()
      s, stop_after = r()
      Y.sound_set_is_listener_relative(s, true)
      if Y.sound_get_state(s) ~= "playing" then Y.sound_play(s) end
    end, function(t)
      if stop_after and t >= stop_after then Y.sound_stop(s) end
      return Y.sound_get_state(s) == "stopped"
    end)
  end
  phase(0.3, function() end)
elseif scenario == "demo" then
  -- The shipped boot module: its chime, then its shutdown.
  local boot = ylua.include_module(nil, "boot")
  phase(1.5, function() end)
  phase(0, function() boot.shutdown() end)
elseif scenario == "voices" then
  local a, b = sound("tone440x10.ogg"), sound("tone880x10.ogg")
  for _, s in ipairs({ a, b }) do Y.sound_set_position(s, 0, 0, -1) end
  Y.sound_set_priority(a, 2.5)
  Y.sound_set_priority(b, 3)
  phase(0.3, function() Y.sound_play(b) end)
  phase(1.0, function() Y.sound_play(a) end)
  phase(1.0, function() Y.sound_set_priority(a, 3.5) end)
  phase(1.0, function() Y.sound_set_gain(a, 0) end)
  phase(0, function() Y.sound_stop(a) Y.sound_stop(b) end)
end

-- The phase driver: a phase of duration -1 lasts until done(t) answers true.
do
  local i, t, started = 0, 0, false
  local function tick(ev)
    t = t + Y.userdata_to_float(Y.payload_get_field("data", ev), 1) / 1e6
    local p = phases[i]
    local over = p == nil or (p[1] >= 0 and t >= p[1]) or (p[1] < 0 and p[3](t))
    if over then
      i, t = i + 1, 0
      if phases[i] then phases[i][2]() end
    end
    Y.sleep(0.025)  -- at most 40 frames a second: the 600-frame watchdog covers 15 s
    if phases[i] then
      T.on_fren(tick)
    else
      T.ok("phases ran", true)
      for _, s in ipairs(made) do Y.sound_destroy(s) end
    end
  end
  T.on_fren(tick)
end
