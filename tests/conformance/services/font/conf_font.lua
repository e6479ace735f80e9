-- Fonts and text from script in the shipped binary: the name setter's refusals, measures and
-- their relations, a text graph's node and size, copies, destroys and stale handles.
local T = ylua.include_module(nil, "lib/conf")
local Y = yolt
local null = Y.get_null()
local general = "yoltlua_font_string_graph: YStringGraph returned general failure (font name was probably bad).\n"
local SANS = "fonts/DejaVuSans.ttf#p24"

T.on_frst(function()
  local f = Y.font_create()
  T.raises("unnamed measure", general, Y.font_string_measure, f, "x")
  T.raises("empty name", "yoltlua_font_set_fontname: NULL/empty string.\n", Y.font_set_fontname, f, "")
  T.raises("nil name", "function expects 2 parameters\n", Y.font_set_fontname, f, nil)
  T.raises("table name", "yoltlua_font_set_fontname: second argument should be string or *YFont\n",
           Y.font_set_fontname, f, {})
  T.raises("null font name", "yoltlua_font_set_fontname: bad userdata.\n", Y.font_set_fontname, f, null)
  Y.font_set_fontname(f, "fonts/nope.ttf#p24")
  T.raises("missing file", general, Y.font_string_measure, f, "x")
  T.returns("create(nil, nil)", Y.font_create, nil, nil)
  T.raises("create(0)", "function expects no parameters\n", Y.font_create, 0)

  Y.font_set_fontname(f, SANS)
  local w0, h0 = Y.font_string_measure(f, "")
  T.eq("empty width", w0, 0)
  T.ok("line height", h0 > 0)
  local w, h = Y.font_string_measure(f, "AVH")
  T.eq("height", h, h0)
  T.eq("S2 doubles", Y.font_string_measure(f, "AVH", "S2"), 2 * w)
  -- A text graph's node is the script's to release, which takes the graph family.
  local node
  if Y.graph_unref then
    local gw, gh
    node, gw, gh = Y.font_string_graph(f, "AVH", "X10Y20")
    T.ok("node", type(node) == "userdata" and node ~= null)
    T.eq("graph width", gw, w)
    T.eq("graph height", gh, h0)
  end
  T.ok("zero byte counts", Y.font_string_measure(f, "A\0V") > Y.font_string_measure(f, "A"))
  local all = {}
  for i = 0, 255 do all[#all + 1] = string.char(i) end
  T.ok("every byte", Y.font_string_measure(f, table.concat(all)) > 0)
  T.raises("style table", "yoltlua_font_string_measure: text argument expected.\n",
           Y.font_string_measure, f, "x", {})
  T.raises("text table", "yoltlua_font_string_graph: text is NULL.\n", Y.font_string_graph, f, {})

  local copy = Y.font_create()
  Y.font_set_fontname(copy, f)
  Y.font_destroy(f)
  T.eq("copy survives", Y.font_string_measure(copy, "AVH"), w)
  T.raises("second destroy", "yoltlua_font_destroy: not a live font.\n", Y.font_destroy, f)
  T.raises("destroyed measure", "yoltlua_font_string_measure: not a live font.\n",
           Y.font_string_measure, f, "x")
  if node then
    Y.add_children(Y.layer_get_graph(6), node)
    Y.graph_unref(node)
  end
  CONF_FONT = copy
end)

-- A frame with the text drawn (when linked), then the copy released.
T.on_fren(function() end)
T.on_frst(function() Y.font_destroy(CONF_FONT) end)
