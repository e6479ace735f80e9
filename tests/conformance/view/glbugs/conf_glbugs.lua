-- The mode search as driven by the workarounds a row's glbugs declares: the window size seen in
-- each "GLst" and at the end. Quits after three frames; the runner checks the log.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local row = T.row

local function size()
  return Y.get_engine_var("YOLT_VAR_I_WINDOW_WIDTH") .. "x" .. Y.get_engine_var("YOLT_VAR_I_WINDOW_HEIGHT")
end

T.on_frst(function()
  local rec = CONF_GLBUGS
  if row.sizes then
    T.ok("records", rec ~= nil, "the row's glbugs did not run")
    rec = rec or { sizes = {}, fails = {} }
    T.eq("GLst sizes", table.concat(rec.sizes, ","), table.concat(row.sizes, ","))
    for _, f in ipairs(rec.fails) do T.fail("glbugs", f) end
  end
  T.eq("final size", size(), row.final)
end)
T.on_frst(function() end)
T.on_frst(function() end)

return T
