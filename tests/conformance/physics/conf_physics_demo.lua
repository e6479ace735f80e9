-- The shipped boot module's falling balls: they reach the floor and the script hears "ctct".
local T = ylua.include_module(nil, "lib/conf")
local boot = ylua.include_module(nil, "boot")

local frames = 0
local function wait()
  frames = frames + 1
  if boot.contacts > 0 then
    T.ok("balls reach the floor", true)
    T.step("FrEn", function() boot.shutdown() end)
  elseif frames >= 400 then
    T.fail("balls reach the floor", "no contact in 400 frames")
    T.step("FrEn", function() boot.shutdown() end)
  else
    T.step("FrEn", wait)
  end
end
T.step("FrEn", wait)
