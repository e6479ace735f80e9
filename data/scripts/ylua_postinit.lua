-- Runs after every subsystem has started and before the built-in application: layers have no
-- kinds yet and "sector0" does not exist, so nothing here touches them.
if yolt.ylog_ylog then
  yolt.ylog_ylog(32, "Scripting: post-init done (" .. _VERSION .. ").")
end
