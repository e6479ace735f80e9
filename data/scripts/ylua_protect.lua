-- Runs before the frame loop: the runtime's globals can no longer be replaced. They are
-- served from a hidden table through the globals' metatable (a __newindex handler never sees
-- keys that exist), which works because the engine reads globals without raw access.
local protected = { "ylua", "yolt", "script", "DTC" }
local hidden = {}
for i = 1, #protected do
  local name = protected[i]
  hidden[name] = rawget(_G, name)
  rawset(_G, name, nil)
end

setmetatable(_G, {
  __index = hidden,
  __newindex = function(t, k, v)
    if hidden[k] ~= nil then error("global '" .. tostring(k) .. "' is protected", 2) end
    rawset(t, k, v)
  end,
  __metatable = "protected globals",
})
