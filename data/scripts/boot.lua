-- The demo application: sets up its view (camera, clear colours, the 2D overlay), logs, and
-- quits on Escape.
local yolt = yolt
local null = yolt.get_null()
local KEY_ESCAPE = 27

local boot = {}
local listeners = {}
local sector0

local function log(text)
  if yolt.ylog_ylog then yolt.ylog_ylog(512, text) end
end

local function on_key(ev)
  local code = yolt.userdata_to_int(yolt.payload_get_field("data", ev))
  if code == KEY_ESCAPE then
    log("boot: Escape pressed, quitting.")
    yolt.request_quit()
  end
end

local input = yolt.get_input_trigger()
if input ~= null then
  local l = yolt.new_listener(on_key)
  yolt.trigger_listen(input, "KeyD", l)
  listeners[#listeners + 1] = l
end

-- The camera of layer 0 (shared with the post-processing layer 5): position, then roll,
-- pitch, head, then the vertical field of view.
local CAMERA = { pos = { 0, 8, 24 }, rot = { 0, -0.32, 0 }, fov = 0.57464963 }

local function setup_view()
  local eye = yolt.layer_get_eye(0)
  yolt.set_eye_pos(eye, CAMERA.pos[1], CAMERA.pos[2], CAMERA.pos[3])
  yolt.set_eye_rot(eye, CAMERA.rot[1], CAMERA.rot[2], CAMERA.rot[3])
  yolt.set_eye_fov(eye, CAMERA.fov)
  -- The 3D scene clears depth and colour and casts shadows.
  yolt.layer_3d_set_rgbclear(0, 0.05, 0.06, 0.12)
  yolt.layer_3d_set_use_zclear(0, true)
  yolt.layer_3d_set_use_shadows(0, true)
  -- The overlay spans the window in pixels, origin top left, over a cleared depth buffer.
  local w = yolt.get_engine_var("YOLT_VAR_I_WINDOW_WIDTH")
  local h = yolt.get_engine_var("YOLT_VAR_I_WINDOW_HEIGHT")
  yolt.layer_2d_set_scale(6, 0, w, 0, h)
  yolt.layer_2d_set_use_zclear(6, true)
  yolt.layer_set_enabled(6, true)
end

setup_view()

if yolt.get_named_node then sector0 = yolt.get_named_node("sector0") end

log("boot: running on " .. _VERSION .. "; press Escape to quit.")

-- A chime at start-up, next to the listener (none when the sound system is not up).
local chime
local made, sound = pcall(yolt.sound_create)
if made then
  chime = sound
  yolt.sound_set_sourcename(chime, "audio/core/chime.ogg")
  yolt.sound_set_is_listener_relative(chime, true)
  yolt.sound_play(chime)
end

-- A line of text on the overlay. Its node goes to the overlay's root, which keeps it; linking
-- takes the graph family.
local font
if yolt.add_children and yolt.graph_unref then
  font = yolt.font_create()
  yolt.font_set_fontname(font, "fonts/DejaVuSans.ttf#p24")
  local ok, node = pcall(yolt.font_string_graph, font, "Yolt Engine -- press Escape to quit",
                         "X10Y10")
  if ok then
    yolt.add_children(yolt.layer_get_graph(6), node)
    yolt.graph_unref(node)
  else
    log("boot: no text: " .. tostring(node))
  end
end

function boot.shutdown()
  for i = 1, #listeners do yolt.listener_gc(listeners[i]) end
  listeners = {}
  if sector0 and yolt.graph_unref then yolt.graph_unref(sector0) end
  sector0 = nil
  if chime then yolt.sound_destroy(chime) end
  chime = nil
  if font then yolt.font_destroy(font) end
  font = nil
end

return boot
