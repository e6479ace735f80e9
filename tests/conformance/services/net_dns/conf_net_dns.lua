-- Lookups from script through the system resolver configuration, inside a network namespace
-- whose only name server is the test program's responder on 127.0.0.1:53.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt

local function all(...) return table.concat({ ... }, " ") end

local ok, nx, silent
T.on_frst(function()
  ok = Y.dns_lookup_new("ok.test")
  T.eq("running alone", select("#", Y.dns_lookup_get(ok)), 1)
  T.eq("running", Y.dns_lookup_get(ok), "THINKING")
  nx = Y.dns_lookup_new("nx.test")
  silent = Y.dns_lookup_new("silent.test")
end)

local t = 0
local function wait(ev)
  t = t + Y.userdata_to_float(Y.payload_get_field("data", ev), 1) / 1e6
  local done = Y.dns_lookup_get(ok) ~= "THINKING" and Y.dns_lookup_get(nx) ~= "THINKING" and
               Y.dns_lookup_get(silent) ~= "THINKING"
  if not done and t < 5 then
    T.on_fren(wait)
    Y.sleep(0.01)
    return
  end
  T.eq("answered", all(Y.dns_lookup_get(ok)), "SUCCESS 10 20 30 40")
  T.eq("not found", Y.dns_lookup_get(nx), "ERROR_NOTFOUND")
  T.eq("silent server", Y.dns_lookup_get(silent), "ERROR_MISC")
  T.ok("silent within 2 s", t < 2, "took " .. t)
  for _, l in ipairs({ ok, nx, silent }) do Y.dns_lookup_free(l) end
end
T.on_fren(wait)
