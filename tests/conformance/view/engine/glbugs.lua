-- Records every engine variable while glbugs loads and inside each "GLst", with the payload's
-- renderer, for conf_engine.
local Y = yolt

CONF_ENGINE_NAMES = {
  "YOLT_VAR_S_PLATFORM_NAME", "YOLT_VAR_S_PLATFORM_VERSION", "YOLT_VAR_S_PLATFORM_LONGVERSION",
  "YOLT_VAR_S_PHYSICS_DRIVER_NAME", "YOLT_VAR_S_GRAPHICS_DRIVER_NAME",
  "YOLT_VAR_S_GRAPHICS_RENDERER_NAME", "YOLT_VAR_S_SCRIPT_ENGINE_NAME",
  "YOLT_VAR_S_SCRIPT_ENGINE_VERSION", "YOLT_VAR_S_LOCALE_LANG", "YOLT_VAR_S_LOCALE_COUNTRY",
  "YOLT_VAR_S_LOCALE_VARIANT", "YOLT_VAR_I_WINDOW_WIDTH", "YOLT_VAR_I_WINDOW_HEIGHT",
  "YOLT_VAR_I_LAYER_MAX", "YOLT_VAR_I_LOCALE_CONFIDENCE",
}

-- name -> { count = results, value = the first }
function CONF_ENGINE_SNAPSHOT()
  local r = {}
  for _, n in ipairs(CONF_ENGINE_NAMES) do
    r[n] = { count = select("#", Y.get_engine_var(n)), value = Y.get_engine_var(n) }
  end
  return r
end

CONF_ENGINE = { load = CONF_ENGINE_SNAPSHOT(), glst = {} }

local listener = Y.new_listener(function(ev)
  local rec = CONF_ENGINE_SNAPSHOT()
  rec.renderer = Y.payload_get_field("renderer_string", Y.payload_get_field("data", ev))
  CONF_ENGINE.glst[#CONF_ENGINE.glst + 1] = rec
end)
Y.trigger_listen(Y.get_app_trigger(), "GLst", listener)
