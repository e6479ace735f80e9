-- The demo application: sets up its view (camera, clear colours, the 2D overlay), builds a
-- small scene, logs, and quits on Escape.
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

-- The demo scene under "sector0": a placed and turned group holding a light, the sample
-- scene and whatever else the engine can draw from script. Every node is kept here and
-- released at shutdown.
local scene = {}

local function keep(n)
  scene[#scene + 1] = n
  return n
end

local function build_scene()

-- Three balls dropped onto a floor in layer 0's world, under a RESOURCE node that hears their
-- contacts; each ball casts a shadow. boot.contacts counts the "ctct" events.
boot.contacts = 0

local function drop_balls()
  if not (sector0 and yolt.make_physicsnode and yolt.geom_create_sphere) then return end
  local ok, sim = pcall(yolt.layer_get_sim, 0)
  if not ok then return end
  local res = keep(yolt.make_resourcenode())
  yolt.add_children(sector0, res)
  local floor = keep(yolt.make_physicsnode())
  yolt.physicsgnode_add_geomidptrs(floor, yolt.geom_create_plane(0, 1, 0, -4))
  yolt.add_children(res, floor)
  local shadow = yolt.new_boundsphere(0.7)
  for i = 0, 2 do
    local ball = keep(yolt.make_physicsnode(sim, 0, 0, 0, -3 + 3 * i, -1 + i, 0))
    yolt.physicsgnode_add_geomidptrs(ball, yolt.geom_create_sphere(0.7))
    yolt.physicsnode_add_mass_sphere(ball, 1, 0.7, 0, 0, 0)
    yolt.add_children(ball, keep(yolt.make_boundsnode(shadow, "s")))
    yolt.add_children(res, ball)
  end
  local l = yolt.new_listener(function()
    boot.contacts = boot.contacts + 1
    if boot.contacts == 1 then log("boot: the falling balls reached the floor.") end
  end)
  yolt.resourcetrigger_listen(res, "ctct", l)
  listeners[#listeners + 1] = l
  boot.bodies_root = res
end

local dropped, why = pcall(drop_balls)
if not dropped then log("boot: no falling balls: " .. tostring(why)) end
  if not (sector0 and yolt.make_translatenode) then return end
  local place = keep(yolt.make_translatenode(0, 2, 0))
  local turn = keep(yolt.make_rotatenode(0.6, 0, 0))
  yolt.add_children(sector0, place)
  yolt.add_children(place, turn)
  yolt.add_children(place, keep(yolt.make_lightleaf(yolt.new_light(0, 6, 6, 40, 1, 0.9, 0.8))))
  -- A two-sided orange sheet facing the camera, on the unlit coloured material (a host that
  -- has not started refuses patches).
  local made, patch = pcall(yolt.new_patchstruct, 12)
  if made then
    local sheet = keep(yolt.make_patchleaf(patch))
    for r = 0, 2 do
      yolt.patchgraph_set_xyz(sheet, 3 * r, -4, -4 + 3 * r, 0, 0, -4 + 3 * r, 0, 4, -4 + 3 * r, 0)
    end
    for i = 0, 8 do yolt.patchgraph_set_rgb(sheet, i, 1, 0.55, 0.1) end
    yolt.patchgraph_set_two_sided(sheet, true)
    yolt.add_children(place, sheet)
  end
  -- The sample scene of the model archive, when the program has it (and has started: a host
  -- that has not refuses the load).
  local ok, sample = pcall(yolt.graph_load, "models/sample.grph")
  if ok and sample then yolt.add_children(turn, keep(sample)) end
  boot.scene_root, boot.scene_turn = place, turn
end

build_scene()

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
  -- Each step may be refused (no text system, no font archive): the boot goes on without.
  local ok, node = pcall(yolt.font_create)
  if ok then
    font = node
    ok, node = pcall(yolt.font_set_fontname, font, "fonts/DejaVuSans.ttf#p24")
  end
  if ok then
    ok, node = pcall(yolt.font_string_graph, font, "Yolt Engine -- press Escape to quit", "X10Y10")
  end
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
  if boot.scene_root then yolt.unlink_children(sector0, boot.scene_root) end
  if boot.bodies_root then yolt.unlink_children(sector0, boot.bodies_root) end
  for i = #scene, 1, -1 do yolt.graph_unref(scene[i]) end
  scene = {}
  if sector0 and yolt.graph_unref then yolt.graph_unref(sector0) end
  sector0 = nil
  if chime then yolt.sound_destroy(chime) end
  chime = nil
  if font then yolt.font_destroy(font) end
  font = nil
end

return boot
