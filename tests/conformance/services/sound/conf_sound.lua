-- Sound states from script on the null driver (or every call quiet with audio disabled), the
-- calls refused before audio starts and inside the audio frame.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local disabled = T.row.disabled

T.on_frst(function()
  T.eq("sound before audio", CONF_EARLY and CONF_EARLY.sound,
       "yoltlua_sound_create: audio system not started.\n")
  if yolt.font_create then
    T.eq("font before text", CONF_EARLY.font, "yoltlua_font_set_fontname: text system not started.\n")
  end
end)

-- A "ylog" listener inside the first audio frame: list changes raised, the rest allowed.
local busy = { got = {} }
if not disabled then
  busy.s = Y.sound_create()
  Y.sound_set_sourcename(busy.s, "tone440.ogg")
  Y.sound_play(busy.s)
  busy.listener = Y.new_listener(function(ev)
    local m = Y.payload_get_field("message", Y.payload_get_field("data", ev))
    if m ~= "About to do first yal_process_activelist() work..." then return end
    local got = busy.got
    for _, f in ipairs({ "sound_play", "sound_stop", "sound_destroy" }) do
      local ok, e = pcall(Y[f], busy.s)
      got[#got + 1] = ok and "ok" or e
    end
    local ok, e = pcall(Y.sound_time_seek, busy.s, 0)
    got[#got + 1] = ok and "ok" or e
    got[#got + 1] = pcall(Y.sound_set_gain, busy.s, 0.5) and "ok" or "setter raised"
    got[#got + 1] = pcall(Y.sound_pause, busy.s) and "ok" or "pause raised"
  end)
  Y.trigger_listen(Y.get_app_trigger(), "ylog", busy.listener)
end

local function states(s, want, what)
  T.eq(what, Y.sound_get_state(s), disabled and "undef" or want)
end

if disabled then
  T.on_frst(function()
    local s, o = Y.sound_create(), Y.sound_create()
    Y.sound_set_sourcename(s, "tone440.ogg")
    Y.sound_set_sourcename(o, s)
    for _, c in ipairs({ { "sound_play" }, { "sound_pause" }, { "sound_stop" },
                         { "sound_set_is_listener_relative", true }, { "sound_set_is_attenuated", false },
                         { "sound_set_position", 1, 2, 3 }, { "sound_set_gain", 0.5 },
                         { "sound_set_priority", 2 }, { "sound_set_down_pitch", 0.5 },
                         { "sound_time_seek", 0.5 } }) do
      T.returns(c[1] .. " disabled", Y[c[1]], s, unpack(c, 2))
      states(s, nil, c[1] .. " state")
    end
    T.returns("listener position", Y.alistener_set_position, 1, 2, 3)
    T.returns("listener orientation", Y.alistener_set_orientation, 0, 0, 1, 0, 1, 0)
    T.returns("listener gain", Y.alistener_set_gain, 0.5)
    T.returns("listener distance", Y.alistener_set_reference_distance, 2)
    Y.sound_destroy(s)
    Y.sound_destroy(o)
  end)
  return
end

local tone, missing, seek
T.on_frst(function()
  local s = Y.sound_create()
  Y.sound_set_sourcename(s, "tone440.ogg")
  states(s, "stopped", "new")
  Y.sound_play(s)
  states(s, "playing", "play")
  Y.sound_pause(s)
  states(s, "paused", "pause")
  Y.sound_play(s)
  states(s, "playing", "play again")
  Y.sound_stop(s)
  states(s, "stopped", "stop")
  Y.sound_pause(s)
  states(s, "stopped", "pause stopped")
  Y.sound_play(s)
  tone = { s = s, t = 0 }
  missing = Y.sound_create()
  Y.sound_set_sourcename(missing, "audio/none.ogg")
  Y.sound_play(missing)
  states(missing, "playing", "missing file")
  seek = Y.sound_create()
  Y.sound_set_sourcename(seek, "tone440.ogg")
  Y.sound_time_seek(seek, 0.5)
  states(seek, "playing", "seek starts")
end)

local finish
-- The missing file stops within 10 frames; the 1-s tone has stopped after 1.5 s.
local frames = 0
local function wait(ev)
  frames = frames + 1
  tone.t = tone.t + Y.userdata_to_float(Y.payload_get_field("data", ev), 1) / 1e6
  if frames == 10 then states(missing, "stopped", "missing after 10 frames") end
  if tone.t < 1.5 or frames < 10 then
    T.on_fren(wait)
  else
    states(tone.s, "stopped", "tone after 1.5 s")
    T.on_frst(finish)
  end
  Y.sleep(0.01)
end
T.on_fren(wait)


finish = function()
  Y.listener_gc(busy.listener)
  local want = {}
  for _, f in ipairs({ "sound_play", "sound_stop", "sound_destroy", "sound_time_seek" }) do
    want[#want + 1] = "yoltlua_" .. f .. ": audio frame in progress.\n"
  end
  want[#want + 1] = "ok"
  want[#want + 1] = "ok"
  T.eq("busy calls", table.concat(busy.got, "|"), table.concat(want, "|"))
  T.eq("busy sound paused", Y.sound_get_state(busy.s), "paused")
  Y.sound_destroy(busy.s)
  for _, s in ipairs({ tone.s, missing, seek }) do Y.sound_destroy(s) end
end
