-- The counts of the service families: every wrong count raises its text, raw rows refuse a
-- trailing nil, trimmed rows let it pass; and the handle refusals of the sound calls.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local null = Y.get_null()
local no = "function expects no parameters\n"
local one = "function expects 1 parameter\n"
local two = "function expects 2 parameters\n"
local later_fonts = T.row.fonts_later

local rows = {
  { "sound_create", "raw", { 0 }, no },
  { "sound_destroy", "raw", { 1 }, one },
  { "sound_set_sourcename", "raw", { 2 }, two },
  { "sound_play", "raw", { 1 }, one },
  { "sound_pause", "raw", { 1 }, one },
  { "sound_stop", "raw", { 1 }, one },
  { "sound_set_is_listener_relative", "raw", { 2 }, two },
  { "sound_set_is_attenuated", "raw", { 2 }, two },
  { "sound_set_position", "raw", { 4 }, "function expects 4 parameters\n" },
  { "sound_set_gain", "raw", { 2 }, two },
  { "sound_set_priority", "raw", { 2 }, two },
  { "sound_set_down_pitch", "raw", { 2 }, two },
  { "sound_time_seek", "raw", { 2 }, two },
  { "alistener_set_orientation", "raw", { 6 }, "function expects 6 parameters\n" },
  { "alistener_set_position", "raw", { 3 }, "function expects 3 parameters\n" },
  { "alistener_set_gain", "raw", { 1 }, one },
  { "alistener_set_reference_distance", "raw", { 1 }, one },
  { "ylog_get_logclasses", "raw", { 0 }, no },
  { "ylog_ylog", "raw", { 2 }, two },
  { "ylog_level_possible", "raw", { 1 }, one },
  { "font_create", "trimmed", { 0 }, no, later = later_fonts },
  { "font_destroy", "trimmed", { 1 }, one, later = later_fonts },
  { "font_set_fontname", "trimmed", { 2 }, two, later = later_fonts },
  { "font_string_graph", "trimmed", { 2, 3 }, "function expects 2/3 parameters\n", later = later_fonts },
  { "font_string_measure", "trimmed", { 2, 3 }, "function expects 2/3 parameters\n", later = later_fonts },
  { "compress", "trimmed", { 1 }, one },
  { "compress_try", "trimmed", { 1 }, one },
  { "decompress", "trimmed", { 1 }, one },
  { "dns_lookup_new", "trimmed", { 1 }, one },
  { "dns_lookup_free", "trimmed", { 1 }, one },
  { "dns_lookup_get", "trimmed", { 1 }, one },
  { "fetch_create", "trimmed", { 1 }, one },
  { "fetch_free", "trimmed", { 1 }, one },
  { "fetch_cancel", "trimmed", { 1 }, one },
  { "get_net_trigger", "trimmed", { 0 }, no },
}
T.eq("rows", #rows + 1, 36)  -- sound_get_state has no count test

T.on_frst(function()
  T.count_sweep(rows)
  local s = Y.sound_create()
  T.eq("get_state ignores extras", Y.sound_get_state(s, 1, 2, 3), "stopped")
  T.raises("get_state()", "yoltlua_sound_get_state: sound is NULL.\n", Y.sound_get_state)
  T.raises("play(s, nil)", one, Y.sound_play, s, nil)
  T.raises("sourcename(s, nil)",
           "yoltlua_sound_set_sourcename: second argument should be string or *YSound\n",
           Y.sound_set_sourcename, s, nil)
  T.returns("get_net_trigger(nil, nil)", Y.get_net_trigger, nil, nil)
  T.raises("get_net_trigger(0)", no, Y.get_net_trigger, 0)

  -- Handles: null, destroyed, another kind, a number.
  local dead = Y.sound_create()
  Y.sound_destroy(dead)
  local calls = {
    { "sound_destroy", "sound_destroy" }, { "sound_set_sourcename", "sound_set_sourcename", "a" },
    { "sound_play", "sound_play" }, { "sound_pause", "sound_pause" }, { "sound_stop", "sound_stop" },
    { "sound_get_state", "sound_get_state" },
    { "sound_set_is_listener_relative", "sound_set_listener_relative", true },
    { "sound_set_is_attenuated", "sound_set_attenuated", true },
    { "sound_set_position", "sound_set_position", 1, 2, 3 },
    { "sound_set_gain", "sound_set_gain", 1 }, { "sound_set_priority", "sound_set_priority", 1 },
    { "sound_set_down_pitch", "sound_down_pitch", 1 }, { "sound_time_seek", "sound_time_seek", 1 },
  }
  for _, c in ipairs(calls) do
    local f, null_text = Y[c[1]], "yoltlua_" .. c[2] .. ": sound is NULL.\n"
    local stale = "yoltlua_" .. c[1] .. ": not a live sound.\n"
    T.raises(c[1] .. " null", null_text, f, null, unpack(c, 3))
    T.raises(c[1] .. " number", null_text, f, 5, unpack(c, 3))
    T.raises(c[1] .. " destroyed", stale, f, dead, unpack(c, 3))
    T.raises(c[1] .. " event source", stale, f, Y.get_app_trigger(), unpack(c, 3))
  end
  T.eq("survivor", Y.sound_get_state(s), "stopped")
  Y.sound_destroy(s)
end)
