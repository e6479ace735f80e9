-- The demo application: logs, and quits on Escape.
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

if yolt.get_named_node then sector0 = yolt.get_named_node("sector0") end

log("boot: running on " .. _VERSION .. "; press Escape to quit.")

function boot.shutdown()
  for i = 1, #listeners do yolt.listener_gc(listeners[i]) end
  listeners = {}
  if sector0 and yolt.graph_unref then yolt.graph_unref(sector0) end
  sector0 = nil
end

return boot
