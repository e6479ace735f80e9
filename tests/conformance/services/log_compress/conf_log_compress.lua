-- The log and compression families in the shipped binary: script lines with their levels,
-- origin and class, seen by a "ylog" listener; the level names; compression round trips,
-- shorter-only blocks and damaged blocks that give nothing.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt

T.on_frst(function()
  -- Lines; the C++ side checks which reach the log.
  local seen = {}
  local l = Y.new_listener(function(ev)
    local p = Y.payload_get_field("data", ev)
    if Y.payload_get_field("module_name", p) == "ylua" then
      seen[#seen + 1] = {
        Y.payload_get_field("origin_name", p), Y.payload_get_field("message_class", p),
        Y.payload_get_field("message_class_name", p), Y.payload_get_field("message", p),
      }
    end
  end)
  Y.trigger_listen(Y.get_app_trigger(), "ylog", l)
  Y.ylog_ylog(8, "conf-8 %s%n%x")
  Y.ylog_ylog(4, "conf-4")
  Y.ylog_ylog(7.9, "conf-7.9")
  Y.ylog_ylog(8.9, "conf-8.9")
  Y.ylog_ylog(12, "conf-12")
  Y.ylog_ylog(32, "conf-32")
  Y.ylog_ylog(-1, "conf-m1")
  Y.ylog_ylog(2 ^ 32 + 8, "conf-2^32+8")
  Y.ylog_ylog(2 ^ 40, "conf-2^40")
  Y.ylog_ylog(0 / 0, "conf-nan")
  Y.ylog_ylog("8", "conf-text8")
  Y.ylog_ylog(8, "conf-long " .. string.rep("x", 600))
  Y.ylog_ylog(8, 42)
  T.raises("ylog table", "yoltlua_ylog_ylog: text argument expected.\n", Y.ylog_ylog, 8, {})
  Y.listener_gc(l)
  T.eq("listener lines", #seen, 8)
  T.eq("listener origin", seen[1][1], "(script)")
  T.eq("listener class", seen[1][2], 8)
  T.eq("listener class name", seen[1][3], "ERROR")
  T.eq("listener message", seen[1][4], "conf-8 %s%n%x")
  T.eq("listener 42", seen[8][4], "42")
  T.eq("possible 4", select("#", Y.ylog_level_possible(4)), 0)
  T.eq("possible 32", Y.ylog_level_possible(32), true)
  T.eq("possible 512", Y.ylog_level_possible(512), true)
  T.eq("possible -1", Y.ylog_level_possible(-1), true)
  T.eq("possible nan", select("#", Y.ylog_level_possible(0 / 0)), 0)
  local classes = { Y.ylog_get_logclasses() }
  T.eq("classes", #classes, 30)
  T.eq("classes first", classes[1], "VDEBUG")
  T.eq("classes 1", classes[2], 1)
  T.eq("classes last", classes[29], "YRAREWARNING")
  T.eq("classes 64", classes[30], 64)
end)

T.on_frst(function()
  local rnd = {}
  math.randomseed(3)
  for i = 1, 65536 do rnd[i] = string.char(math.random(0, 255)) end
  rnd = table.concat(rnd)
  local hundred = string.rep("ab\0cd", 20)
  for i, t in ipairs({ "", "a", "ab", hundred, rnd, string.rep("words and more words ", 3000) }) do
    T.eq("round trip " .. i, Y.decompress(Y.compress(t)), t)
  end
  T.eq("#compress('')", #Y.compress(""), 9)
  T.eq("compress(12345)", Y.decompress(Y.compress(12345)), "12345")
  T.raises("compress({})", "yoltlua_compress: text argument expected.\n", Y.compress, {})
  T.eq("try ''", select("#", Y.compress_try("")), 0)
  T.eq("try 1 byte", select("#", Y.compress_try("a")), 0)
  T.eq("try random", select("#", Y.compress_try(rnd)), 0)
  local a = string.rep("a", 10000)
  local b = Y.compress_try(a)
  T.ok("try a", type(b) == "string" and #b < #a and Y.decompress(b) == a)
  local lzf = Y.compress(string.rep("ab", 500))
  local damaged = {
    { "8 bytes", string.rep("\0", 8) },
    { "payload past the end", "\64\5\0\0\0\100\0\0\0abcde" },
    { "stored sizes differ", "\0\6\0\0\0\5\0\0\0abcde" },
    { "scheme byte 128", "\128\1\0\0\0\1\0\0\0a" },
    { "LZF cut short", lzf:sub(1, 5) .. string.char(#lzf - 10, 0, 0, 0) .. lzf:sub(10, -2) },
    { "huge claim", "\64\240\255\255\255\1\0\0\0a" },
  }
  for _, d in ipairs(damaged) do T.eq(d[1], select("#", Y.decompress(d[2])), 0) end
end)
