-- The script runtime, run first: module loading (ylua.include_module / ylua.unref_module),
-- generator-leaf dispatch (ylua.generator_invoker) and finaliser dispatch (DTC).
-- At this point only yolt, the domain table, the application source and the log exist.

local yolt = yolt
local domain = script
local pcall, type, tostring, error = pcall, type, tostring, error

local LOG_ERROR = 8

local function log(level, text)
  local f = yolt.ylog_ylog
  if f then f(level, text) end
end

ylua = {}

-- Modules ---------------------------------------------------------------------------------
-- name -> { count = references, loading = true while its chunk runs, value = what it returned }
local modules = {}

function ylua.include_module(_, name)
  if type(name) ~= "string" then
    log(LOG_ERROR, "include_module: module name must be a text, got " .. type(name))
    return nil
  end
  local m = modules[name]
  if m then
    if m.loading then
      log(LOG_ERROR, "module '" .. name .. "' is already being loaded; include cycle refused")
      return nil
    end
    m.count = m.count + 1
    return m.value
  end
  local slot = "_MODULE " .. name
  if not yolt.script_load(name, slot) then
    log(LOG_ERROR, "module '" .. name .. "' missing or does not compile (" .. name .. ".lua, "
      .. name .. ".luac)")
    return nil
  end
  local chunk = domain[slot]
  domain[slot] = nil
  m = { count = 1, loading = true }
  modules[name] = m
  local ok, value = pcall(chunk, name)
  if not ok then
    modules[name] = nil
    error(value, 0)
  end
  m.loading = nil
  if value == nil then value = true end
  m.value = value
  return value
end

-- At the last release the module's own shutdown runs; its listeners are its own business
-- (glbugs is released before "GLst" ever fires and must keep listening).
function ylua.unref_module(name)
  local m = modules[name]
  if not m or m.loading then return end
  m.count = m.count - 1
  if m.count > 0 then return end
  modules[name] = nil
  local v = m.value
  if type(v) == "table" and type(v.shutdown) == "function" then v.shutdown() end
end

function ylua.module_count(name)
  local m = modules[name]
  return m and m.count or 0
end

-- Generator leaves ------------------------------------------------------------------------
-- key (light userdata) -> { function, key object }. Holding the key object pins its address,
-- so no later key can reuse it while the leaf lives. The entry goes after the mode-0 call.
local generators = {}

-- fn(mode, third, key) is called in the draw walk (1), the physics walk (2) and once at the
-- leaf's destruction (0); it returns a graph node or nil.
function ylua.set_generator(key, key_object, fn)
  generators[key] = { fn, key_object }
end

-- A new generator leaf driven by fn: the node, or nil when the graph bindings are missing.
function ylua.make_generator(fn)
  local make = yolt.make_generatorleaf
  if not make then return nil end
  local node, key_object, key = make()
  generators[key] = { fn, key_object }
  return node
end

-- Runs once per generator leaf in every walk: allocates nothing.
function ylua.generator_invoker(key, mode, third)
  local g = generators[key]
  if not g then return nil end
  if mode == 0 then generators[key] = nil end
  return g[1](mode, third, key)
end

-- Finalisers ------------------------------------------------------------------------------
-- object -> function. Weak keys: an object being finalised is still in the table when its
-- finaliser runs.
local finalisers = setmetatable({}, { __mode = "k" })

-- A finaliser object whose fn(object) runs once when it is collected or at the close.
function ylua.new_finaliser(fn)
  local o = yolt.dtud()
  finalisers[o] = fn
  return o
end

-- Must not raise, and must not make listeners or use event sources during the close.
function DTC(o)
  local fn = finalisers[o]
  if not fn then return end
  finalisers[o] = nil
  local ok, err = pcall(fn, o)
  if not ok then log(LOG_ERROR, "finaliser failed: " .. tostring(err)) end
end
