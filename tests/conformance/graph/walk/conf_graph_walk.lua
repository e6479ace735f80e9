-- What the walks see of script-made graphs: a generator leaf under the layer 0 graph is asked
-- by the physics walk, then by the draw walk, once each per frame; its result is walked, a bad result is refused, a leaf that returns itself
-- ends at the depth limit, and the destroy call comes once, at the flush after the release.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local kind = Y.typestring_from_graphstruct
local E = T.E

local root = Y.layer_get_graph(0)
local frame = 0
local calls = {}  -- frame -> { modes... }
local answer = nil
local gen, gen_key
local made = Y.make_translatenode(0, 0, -5)
Y.add_children(made, Y.make_lightleaf(Y.new_light()))

local function record(mode)
  local c = calls[frame] or {}
  calls[frame] = c
  c[#c + 1] = mode
end

local key
gen, gen_key, key = Y.make_generatorleaf()
ylua.set_generator(key, gen_key, function(mode)
  record(mode)
  if mode ~= 1 then return nil end
  if answer == "self" then return gen end
  if answer == "key" then return gen_key end
  return answer
end)

local counter = Y.new_listener(function() frame = frame + 1 end)
Y.trigger_listen(Y.get_app_trigger(), "FrSt", counter)

local released_at
T.on_frst(function()
  Y.add_children(root, gen)
  answer = made
end)
T.on_fren(function()
  local c = calls[frame] or {}
  T.eq("asked twice in the frame", #c, 2)
  T.eq("physics walk first", c[1], 2)
  T.eq("then the draw walk", c[2], 1)
  answer = "key"
end)
T.on_fren(function()
  T.eq("key object refused", #(calls[frame] or {}), 2)
  answer = "self"
end)
T.on_fren(function()
  -- Each answer walks the leaf again, down to the depth limit.
  local n = #(calls[frame] or {})
  T.ok("self bounded", n > 2 and n <= 300, tostring(n))
  answer = nil
end)
T.on_fren(function()
  T.eq("nil answer", #(calls[frame] or {}), 2)
  -- References: a script-held leaf, one more reference, two releases, then the parent's.
  Y.graph_ref(gen)
  Y.graph_unref(gen)
  T.ok("still live", (pcall(kind, gen)))
  Y.unlink_children(root, gen)
  Y.graph_unref(gen)
  T.raises("released", E("typestring_from_graphstruct", "not a graph node"), kind, gen)
  released_at = frame
  T.eq("no destroy call yet", calls[frame][#calls[frame]], 1)
end)
T.on_fren(function()
  local c = calls[frame] or {}
  T.eq("destroy call in the next frame", c[1], 0)
  T.eq("only it", #c, 1)
  T.eq("one frame later", frame, released_at + 1)
  local g6 = Y.layer_get_graph(6)
  T.raises("layer graph", E("graph_unref", "the script holds no reference to this node"), Y.graph_unref, g6)
  Y.graph_ref(g6)
  T.nres("own reference", 0, Y.graph_unref(g6))
  T.raises("layer graph again", E("graph_unref", "the script holds no reference to this node"), Y.graph_unref, g6)
  Y.graph_unref(made)
  Y.listener_gc(counter)
end)
T.on_fren(function()
  local n = 0
  for f, c in pairs(calls) do if f > released_at + 1 then n = n + #c end end
  T.eq("never again", n, 0)
end)

return T
