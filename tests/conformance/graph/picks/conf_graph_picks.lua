-- What the draw walk makes of script-made placements, read from the pick events of a RESOURCE
-- node: RESOURCE -> ROTATE (heading, pitch, roll) -> TRANSLATE (2, 1, -10) -> PICK, seen from
-- an eye at the origin, unturned, with a field of view of pi/2. The pick position is R.v with
-- R = Ry(heading) Rx(pitch) Rz(roll); then again after the roll alone is set and after the
-- offset is moved. A bound off to the side culls its pick leaf unless it is not visual.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt

local function rotate(h, p, r, v)
  local x, y, z = v[1], v[2], v[3]
  x, y = x * math.cos(r) - y * math.sin(r), x * math.sin(r) + y * math.cos(r)
  y, z = y * math.cos(p) - z * math.sin(p), y * math.sin(p) + z * math.cos(p)
  x, z = x * math.cos(h) + z * math.sin(h), -x * math.sin(h) + z * math.cos(h)
  return { x, y, z }
end

local eye = Y.layer_get_eye(0)
Y.set_eye_pos(eye, 0, 0, 0)
Y.set_eye_rot(eye, 0, 0, 0)
Y.set_eye_fov(eye, math.pi / 2)

local root = Y.layer_get_graph(0)
local made = {}
local function keep(n) made[#made + 1] = n return n end
local seen = {}  -- event name -> last pick position, per RESOURCE node
local listeners = {}

local function watch(res, tag)
  local l = Y.new_listener(function(ev)
    local name = Y.payload_get_field("name", ev)
    local data = Y.payload_get_field("data", ev)
    seen[tag .. name] = { Y.payload_get_field("pickobjx", data), Y.payload_get_field("pickobjy", data),
                          Y.payload_get_field("pickobjz", data) }
  end)
  Y.resourcetrigger_listen(res, "Proj", l)
  listeners[#listeners + 1] = l
end

local res = keep(Y.make_resourcenode())
local rot = keep(Y.make_rotatenode(0.3, 0.2, 0.5))
local off = keep(Y.make_translatenode(2, 1, -10))
Y.add_children(res, rot)
Y.add_children(rot, off)
Y.add_children(off, keep(Y.make_pickleaf(Y.new_pickshape_sphere(0.5))))
watch(res, "main ")

-- Bounds off to the side of the view: culled when visual, walked when not.
local vol = Y.new_boundsphere(1)
for _, opt in ipairs({ "", "!v" }) do
  local r = keep(Y.make_resourcenode())
  local side = keep(Y.make_translatenode(30, 0, -10))
  local b = keep(Y.make_boundsnode(vol, opt))
  Y.add_children(r, side)
  Y.add_children(side, b)
  Y.add_children(b, keep(Y.make_pickleaf(Y.new_pickshape_sphere(0.5))))
  watch(r, "bound" .. opt .. " ")
  Y.add_children(root, r)
end
Y.add_children(root, res)

local function check(what, want)
  T.near3(what, want, 1e-4, unpack(seen["main Proj"] or {}))
  seen = {}
end

T.on_fren(function()
  check("h p r", rotate(0.3, 0.2, 0.5, { 2, 1, -10 }))
  T.eq("visual bound culls", seen["bound Proj"], nil)
  Y.rotategraph_set_hpr(rot, nil, nil, 0.9)
end)
T.on_fren(function()
  T.ok("not visual is walked", seen["bound!v Proj"] ~= nil)
  check("roll set alone", rotate(0.3, 0.2, 0.9, { 2, 1, -10 }))
  Y.translategraph_adj_xyz(off, -1, nil, 2)
end)
T.on_fren(function()
  check("offset moved", rotate(0.3, 0.2, 0.9, { 1, 1, -8 }))
  for i = 1, #made do
    if made[i] == res or Y.typestring_from_graphstruct(made[i]) == "RES" then Y.unlink_children(root, made[i]) end
  end
  for i = #made, 1, -1 do Y.graph_unref(made[i]) end
  for _, l in ipairs(listeners) do Y.listener_gc(l) end
end)

return T
