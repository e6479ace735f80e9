-- Lookups and fetches from script in the shipped binary, against the test program's HTTP
-- server on 127.0.0.1 (its address in conf_env.lua): status names, address bytes, fetch
-- events read by a listener on the network source, cancels, frees and stale handles.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local null = Y.get_null()
Y.script_load("conf_env")
local BASE = CONF_HTTP

local events = {}  -- per fetch: { data = "...", finals = { "FFin:OK", ... }, count = n }
local on_event     -- optional hook(name, fetch)
local function record(f)
  local e = events[f]
  if not e then
    e = { data = "", finals = {}, count = 0, datas = 0 }
    events[f] = e
  end
  return e
end
local listener = Y.new_listener(function(ev)
  local name = Y.payload_get_field("name", ev)
  local p = Y.payload_get_field("data", ev)
  local f = Y.payload_get_field("fetch", p)
  local e = record(f)
  e.count = e.count + 1
  if name == "FDat" then
    local n, b = Y.payload_get_field("data_length", p), {}
    for k = 1, n do b[k] = string.char(Y.payload_get_arrayindex("data", k, p)) end
    e.data = e.data .. table.concat(b)
    e.datas = e.datas + 1
  else
    e.finals[#e.finals + 1] = name .. ":" .. Y.payload_get_field("result", p)
  end
  if on_event then on_event(name, f) end
end)
for _, n in ipairs({ "FDat", "FFin", "FErr" }) do Y.trigger_listen(Y.get_net_trigger(), n, listener) end

-- Runs fn once cond() holds (checked every frame; the watchdog bounds the wait).
local function after(cond, fn)
  local function tick()
    if cond() then fn() else T.on_fren(tick) end
    Y.sleep(0.005)
  end
  T.on_fren(tick)
end

local lookups = {}
T.on_frst(function()
  T.eq("net trigger", type(Y.get_net_trigger()), "userdata")
  T.ok("net trigger live", Y.get_net_trigger() ~= null)
  local d = Y.dns_lookup_new("1.2.3.4")
  T.nres("dotted", 5, Y.dns_lookup_get(d))
  local s, a, b, c, e = Y.dns_lookup_get(d)
  T.eq("dotted status", s, "SUCCESS")
  T.eq("dotted bytes", table.concat({ a, b, c, e }, "."), "1.2.3.4")
  Y.dns_lookup_free(d)
  T.raises("double free", "yoltlua_dns_lookup_free: not a live DNS lookup.\n", Y.dns_lookup_free, d)
  T.raises("get freed", "yoltlua_dns_lookup_get: not a live DNS lookup.\n", Y.dns_lookup_get, d)
  T.nres("get null", 0, Y.dns_lookup_get(null))
  T.nres("free null", 0, Y.dns_lookup_free(null))
  T.nres("missing name", 0, Y.dns_lookup_new({}))
  lookups.localhost = Y.dns_lookup_new("localhost")
  lookups.format = Y.dns_lookup_new("a..b")

  local fetches = {
    ok = Y.fetch_create(BASE .. "/ok"), missing = Y.fetch_create(BASE .. "/404"),
    file = Y.fetch_create("file://" .. T.row.file), cancelled = Y.fetch_create(BASE .. "/slow"),
    freed = Y.fetch_create(BASE .. "/slow"), big = Y.fetch_create(BASE .. "/big"),
  }
  for k, f in pairs(fetches) do T.ok("fetch " .. k, type(f) == "userdata" and f ~= null) end
  Y.fetch_cancel(fetches.cancelled)
  Y.fetch_free(fetches.freed)
  T.nres("fetch of a table", 0, Y.fetch_create({}))
  T.nres("free null", 0, Y.fetch_free(null))
  T.nres("cancel null", 0, Y.fetch_cancel(null))
  on_event = function(name, f)
    if f == fetches.big and name == "FDat" and record(f).datas == 1 then Y.fetch_free(f) end
  end
  local function final(f) return #record(f).finals > 0 end
  after(function()
    return final(fetches.ok) and final(fetches.missing) and final(fetches.file) and
           final(fetches.cancelled) and Y.dns_lookup_get(lookups.localhost) ~= "THINKING"
  end, function()
    local ok = record(fetches.ok)
    T.eq("ok data", ok.data, "hello world")
    T.eq("ok final", table.concat(ok.finals, " "), "FFin:OK")
    T.eq("404 data", record(fetches.missing).datas, 0)
    T.eq("404 final", table.concat(record(fetches.missing).finals, " "), "FErr:NOT_FOUND")
    T.eq("file final", table.concat(record(fetches.file).finals, " "), "FErr:BAD_URL")
    T.eq("cancelled data", record(fetches.cancelled).datas, 0)
    T.eq("cancelled final", table.concat(record(fetches.cancelled).finals, " "), "FErr:ABORTED")
    T.raises("free after FFin", "yoltlua_fetch_free: not a live fetch.\n", Y.fetch_free, fetches.ok)
    T.raises("cancel after FErr", "yoltlua_fetch_cancel: not a live fetch.\n", Y.fetch_cancel,
             fetches.missing)
    local s, a, b, c, d = Y.dns_lookup_get(lookups.localhost)
    T.eq("localhost", table.concat({ s, a, b, c, d }, " "), "SUCCESS 127 0 0 1")
    T.eq("a..b", Y.dns_lookup_get(lookups.format), "ERROR_FORMAT")
    -- The freed fetches stay silent a while longer.
    local t = 0
    after(function()
      t = t + 1
      return t >= 100
    end, function()
      T.eq("freed /slow", events[fetches.freed], nil)
      T.eq("freed /big", record(fetches.big).count, 1)
      Y.dns_lookup_free(lookups.localhost)
      Y.listener_gc(listener)
    end)
  end)
end)
