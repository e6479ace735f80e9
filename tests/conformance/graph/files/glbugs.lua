-- Runs before the graphics, textures and physics start: loading a graph file and making a
-- patch are refused.
CONF_GLBUGS = {}
local ok, e = pcall(yolt.graph_load, "conf/nop.grph")
CONF_GLBUGS.load = ok and "returned" or e
ok, e = pcall(yolt.new_patchstruct)
CONF_GLBUGS.patch = ok and "returned" or e
