-- Runs before audio and text start: records what the sound and font calls raise then.
CONF_EARLY = {}
CONF_EARLY.sound = select(2, pcall(yolt.sound_create))
if yolt.font_create then
  local f = yolt.font_create()
  CONF_EARLY.font = select(2, pcall(yolt.font_set_fontname, f, "fonts/DejaVuSans.ttf#p24"))
  yolt.font_destroy(f)
end
