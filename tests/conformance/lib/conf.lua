-- The conformance suite library. Every result goes through print: "CONF FAIL <what>: <why>"
-- per failed check and "CONF DONE <n> passed <m> failed" from the "Quit" listener. Suites
-- queue step functions that run one per frame event ("FrSt" or "FrEn"); the run quits after
-- the last step, or when the 600-frame watchdog fires.
local yolt = yolt
local T = {}

local passed, failed = 0, 0

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

-- The text of a refusal: "yoltlua_<fn>: <reason>.\n".
function T.E(fn, reason) return "yoltlua_" .. fn .. ": " .. reason .. ".\n" end

function T.fail(what, why)
  failed = failed + 1
  print("CONF FAIL " .. what .. ": " .. why)
end

function T.ok(what, cond, why)
  if cond then passed = passed + 1 else T.fail(what, why or "not true") end
end

function T.eq(what, got, want)
  T.ok(what, got == want, show(got) .. " ~= " .. show(want))
end

function T.near(what, got, want, tol)
  tol = tol or 1e-5
  T.ok(what, type(got) == "number" and math.abs(got - want) <= tol,
       show(got) .. " not within " .. tol .. " of " .. show(want))
end

-- Three results against three wanted numbers.
function T.near3(what, want, tol, ...)
  T.nres(what, 3, ...)
  local got = { ... }
  for i = 1, 3 do T.near(what .. "[" .. i .. "]", got[i], want[i], tol) end
end

function T.nres(what, n, ...)
  T.eq(what .. " result count", select("#", ...), n)
end

-- f(...) must raise exactly text.
function T.raises(what, text, f, ...)
  local ok, e = pcall(f, ...)
  if ok then
    T.fail(what, "returned; wanted the error " .. show(text))
  else
    T.eq(what, e, text)
  end
end

-- f(...) must return.
function T.returns(what, f, ...)
  local ok, e = pcall(f, ...)
  T.ok(what, ok, "raised " .. show(e))
end

-- Counts ----------------------------------------------------------------------------------
-- rows: { name, mode ("raw", "trimmed", "nils" or "any"), accepted counts, text }. The
-- accepted counts are a list, or a function of the count with r.top the largest count to try.
-- Every other count from 0 to the largest accepted + 2, passed as zeros, raises exactly the
-- text (the count is checked first, so nothing else happens). An accepted count plus a
-- trailing nil raises for raw rows (unless that count is accepted too) and passes the count
-- check for trimmed rows. "nils" rows take any number of nils and refuse anything else; "any"
-- rows return nothing for 0..5 arguments. Rows marked later = true name functions not in yolt
-- yet. `cleanup`, when given, receives the results of every call that returned.
function T.count_sweep(rows, cleanup)
  local zeros = {}
  for i = 1, 16 do zeros[i] = 0 end
  local function try(f, ...)
    local r = { pcall(f, ...) }
    if r[1] and cleanup then cleanup(unpack(r, 2, table.maxn(r))) end
    return r[1], r[2]
  end
  local function raises(what, text, f, ...)
    local ok, e = try(f, ...)
    if ok then T.fail(what, "returned; wanted the error " .. show(text)) else T.eq(what, e, text) end
  end
  for _, r in ipairs(rows) do
    local name, mode, accepted, text = r[1], r[2], r[3], r[4]
    local f = yolt[name]
    if r.later then
      T.eq(name .. " not in yolt yet", f, nil)
    elseif type(f) ~= "function" then
      T.fail(name, "not a function in yolt")
    elseif mode == "any" then
      for n = 0, 5 do T.nres(name .. "/" .. n, 0, f(unpack(zeros, 1, n))) end
    elseif mode == "nils" then
      for n = 1, 3 do raises(name .. "/" .. n, text, f, unpack(zeros, 1, n)) end
      raises(name .. "/nil,0", text, f, nil, 0)
      local ok, e = try(f, nil, nil)
      T.ok(name .. "/nil,nil", ok or e ~= text, "raised the count text")
    else
      local accepts, top = accepted, r.top
      if type(accepted) == "table" then
        local set = {}
        top = 0
        for _, c in ipairs(accepted) do
          set[c] = true
          if c > top then top = c end
        end
        accepts = function(n) return set[n] == true end
      end
      for n = 0, top + 2 do
        if not accepts(n) then raises(name .. "/" .. n, text, f, unpack(zeros, 1, n)) end
      end
      for c = 0, top do
        if accepts(c) then
          local args = { unpack(zeros, 1, c) }
          if mode == "raw" then
            if not accepts(c + 1) then raises(name .. "/" .. c .. "+nil", text, f, unpack(args, 1, c + 1)) end
          else
            local ok, e = try(f, unpack(args, 1, c + 1))
            T.ok(name .. "/" .. c .. "+nil", ok or e ~= text, "raised the count text")
          end
        end
      end
    end
  end
end

-- The row's table, from conf_row.lua.
T.row = ylua.include_module(nil, "conf_row") or {}

-- Steps -----------------------------------------------------------------------------------
local steps, next_step = {}, 1
local frames = 0
local quitting = false

function T.step(event, fn) steps[#steps + 1] = { event, fn } end
function T.on_frst(fn) T.step("FrSt", fn) end
function T.on_fren(fn) T.step("FrEn", fn) end

local function quit()
  if not quitting then
    quitting = true
    yolt.request_quit()
  end
end

local function run_step(event, ev)
  local s = steps[next_step]
  if s and s[1] == event then
    next_step = next_step + 1
    local ok, e = pcall(s[2], ev)
    if not ok then T.fail("step " .. (next_step - 1) .. " (" .. event .. ")", tostring(e)) end
  end
  if next_step > #steps then quit() end
end

local app = yolt.get_app_trigger()
local listeners = {
  frst = yolt.new_listener(function(ev)
    frames = frames + 1
    if frames >= 600 and not quitting then
      T.fail("watchdog", "600 frames and step " .. next_step .. " of " .. #steps .. " not reached")
      quit()
    end
    run_step("FrSt", ev)
  end),
  fren = yolt.new_listener(function(ev) run_step("FrEn", ev) end),
  quit = yolt.new_listener(function()
    print(string.format("CONF DONE %d passed %d failed", passed, failed))
  end),
}
yolt.trigger_listen(app, "FrSt", listeners.frst)
yolt.trigger_listen(app, "FrEn", listeners.fren)
yolt.trigger_listen(app, "Quit", listeners.quit)
T.listeners = listeners

return T
