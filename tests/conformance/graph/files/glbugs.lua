-- Runs before the graphics, textures and physics start: loading a graph file is refused.
CONF_GLBUGS = {}
local ok, e = pcall(yolt.graph_load, "conf/nop.grph")
CONF_GLBUGS.load = ok and "returned" or e
