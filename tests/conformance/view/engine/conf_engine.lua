-- Engine information at the three times: while glbugs loads, inside each "GLst", and from the
-- boot module on. The row gives the locale and window values of its environment and flags.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local row = T.row

local function value(rec, n) return rec[n].value end

-- What every snapshot holds, whenever it was taken.
local function common(what, rec)
  for _, n in ipairs(CONF_ENGINE_NAMES) do
    T.eq(what .. " " .. n .. " count", rec[n].count, 1)
    local v = rec[n].value
    if n:sub(1, 11) == "YOLT_VAR_S_" then
      T.ok(what .. " " .. n, v == nil or type(v) == "string", "not a text: " .. tostring(v))
    else
      T.ok(what .. " " .. n, type(v) == "number" and v == math.floor(v), "not whole: " .. tostring(v))
    end
  end
  T.eq(what .. " platform", value(rec, "YOLT_VAR_S_PLATFORM_NAME"), "linux")
  T.eq(what .. " version", value(rec, "YOLT_VAR_S_PLATFORM_VERSION"), "Linux")
  T.eq(what .. " long version", value(rec, "YOLT_VAR_S_PLATFORM_LONGVERSION"), "Linux")
  T.eq(what .. " physics", value(rec, "YOLT_VAR_S_PHYSICS_DRIVER_NAME"), "##PHYSICS_BACKEND##")
  T.eq(what .. " script engine", value(rec, "YOLT_VAR_S_SCRIPT_ENGINE_NAME"), "lua5")
  local version = value(rec, "YOLT_VAR_S_SCRIPT_ENGINE_VERSION")
  T.eq(what .. " script version", version, "Lua 5.1.5")
  T.eq(what .. " script version starts with _VERSION", version:sub(1, #_VERSION), _VERSION)
  T.eq(what .. " layer max", value(rec, "YOLT_VAR_I_LAYER_MAX"), 8)
  T.eq(what .. " lang", value(rec, "YOLT_VAR_S_LOCALE_LANG"), row.lang)
  T.eq(what .. " country", value(rec, "YOLT_VAR_S_LOCALE_COUNTRY"), row.country)
  T.eq(what .. " variant", value(rec, "YOLT_VAR_S_LOCALE_VARIANT"), row.variant)
  T.eq(what .. " confidence", value(rec, "YOLT_VAR_I_LOCALE_CONFIDENCE"), row.confidence)
end

T.on_frst(function()
  local load = CONF_ENGINE.load
  common("load", load)
  T.eq("load graphics", value(load, "YOLT_VAR_S_GRAPHICS_DRIVER_NAME"), nil)
  T.eq("load renderer", value(load, "YOLT_VAR_S_GRAPHICS_RENDERER_NAME"), nil)
  T.eq("load width", value(load, "YOLT_VAR_I_WINDOW_WIDTH"), 0)
  T.eq("load height", value(load, "YOLT_VAR_I_WINDOW_HEIGHT"), 0)

  T.eq("GLst count", #CONF_ENGINE.glst, 1)
  for i, rec in ipairs(CONF_ENGINE.glst) do
    local what = "GLst " .. i
    common(what, rec)
    T.eq(what .. " graphics", value(rec, "YOLT_VAR_S_GRAPHICS_DRIVER_NAME"), "opengl")
    T.eq(what .. " renderer", value(rec, "YOLT_VAR_S_GRAPHICS_RENDERER_NAME"), rec.renderer)
    T.eq(what .. " width", value(rec, "YOLT_VAR_I_WINDOW_WIDTH"), row.width)
    T.eq(what .. " height", value(rec, "YOLT_VAR_I_WINDOW_HEIGHT"), row.height)
  end

  local now = CONF_ENGINE_SNAPSHOT()
  common("boot", now)
  T.eq("boot graphics", value(now, "YOLT_VAR_S_GRAPHICS_DRIVER_NAME"), "opengl")
  local first = CONF_ENGINE.glst[1]
  T.eq("boot renderer", value(now, "YOLT_VAR_S_GRAPHICS_RENDERER_NAME"), first and first.renderer)
  T.eq("boot width", value(now, "YOLT_VAR_I_WINDOW_WIDTH"), row.width)
  T.eq("boot height", value(now, "YOLT_VAR_I_WINDOW_HEIGHT"), row.height)

  -- Names outside the table give exactly one nil.
  local junk = { "", "yolt_var_i_layer_max", "YOLT_VAR_I_LAYER_MAX ", "YOLT_VAR_I_LAYER_MAX\0",
                 "YOLT_VAR_I_LAYER_MAX\0x", 0, {}, true, Y.get_null(), "YOLT_VAR_S_PRODUCT_NAME" }
  for i, v in ipairs(junk) do
    T.nres("junk " .. i, 1, Y.get_engine_var(v))
    T.eq("junk " .. i, Y.get_engine_var(v), nil)
  end
end)

return T
