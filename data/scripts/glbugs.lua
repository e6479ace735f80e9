-- GL driver workarounds. The workaround word is cleared before every "GLst", so the flags
-- are declared afresh each time. Mesa's llvmpipe and softpipe need none: declaring any would
-- switch off stencils, effects or vertex arrays, or end the mode search in the last-ditch mode.

local yolt = yolt

-- Renderer substring (plain match) -> flag names.
local rules = {
  { "GDI Generic", { "GL_DRIVER_SOFTRENDER" } },
  { "Mesa GLX Indirect", { "GL_DRIVER_GLX_INDIRECT" } },
}

local function field(p, name)
  return yolt.payload_get_field(name, p) or ""
end

local function judge(ev)
  local p = yolt.payload_get_field("data", ev)
  if p == yolt.get_null() then return end
  local renderer = field(p, "renderer_string")
  for i = 1, #rules do
    local rule = rules[i]
    if string.find(renderer, rule[1], 1, true) then
      for j = 1, #rule[2] do yolt.gl_declare_bug(rule[2][j]) end
    end
  end
end

local function on_event(ev)
  local ok, err = pcall(judge, ev)
  if not ok and yolt.ylog_ylog then
    yolt.ylog_ylog(8, "glbugs: " .. tostring(err))
  end
end

-- The self reference keeps the listener alive after the host releases this module at once.
local listener = yolt.new_listener(on_event)
yolt.trigger_listen(yolt.get_app_trigger(), "GLst", listener)

return { rules = rules }
