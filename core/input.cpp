// Input events: SDL 1.2 keyboard, focus, pointer and joystick events become four-character
// events on the input source; buttons, joystick directions and window states are also
// reported as key codes ("KeyD"/"KeyU") on one code space, named by input_key_name.
#include "yinput.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "../render/gl_init.h"
#include "ycore.h"
#include "ylog.h"
#include "ytrigger.h"

namespace {

// Turns SDL 1.2 events into named events on one trigger, source, which input_init creates and
// input_reset destroys. input_event picks a handler by event type; the handlers convert
// coordinates and axis values, fire a payload through fire, and mostly add a KeyD or KeyU with a
// code that input_key_name can spell. Joystick axis events are dropped until input_calibrate has
// run, because the resting position it stores is subtracted from every reading. File-level state
// joins the calls, so event order matters: an axis crossing is judged against the previous value
// of that axis.
constexpr float kAxisScale = 3.0518509e-05f;  // 1 / 32767
// On the scaled axis, beyond plus or minus this value an axis counts as pressed in that direction.
constexpr float kDigitalThreshold = 0.05f;
// A resting position at or beyond this on either axis is not believed and is replaced by 0,0.
constexpr float kRestLimit = 0.25f;

YTrigger* source = nullptr;
int calibrated = 0;
float rest[2] = {0.0f, 0.0f};
float previous[2] = {0.0f, 0.0f};
// Bits are set on a press and stay set after the release, so they mean "pressed at least once",
// not "held now".
uint32_t buttons_seen = 0;  // joystick button index modulo 32
YDelayFn delay_fn = nullptr;

// Every input payload is bare: its bytes are registered for scripts for the fire.
template <typename T>
void fire(const char* name, const T& payload) {
  // Before input_init and after input_reset there is no source, and events are silently dropped.
  if (source) trigger_fire_bare(source, name, payload);
}

void fire_int(const char* name, int32_t value) { fire(name, value); }

void fire_key(bool down, int32_t code) { fire_int(down ? "KeyD" : "KeyU", code); }

// SDL counts rows from the top; this flips them so the bottom row is 0. With a height of 480, y =
// 0 becomes 479 and y = 479 becomes 0.
float from_bottom(int y) { return static_cast<float>(ywindow_height - 1 - y); }

// One SDL event may carry several state bits, so the three tests are independent and a single call
// can fire up to six events.
void handle_active(const SDL_ActiveEvent& e) {
  const int32_t gain = e.gain;
  if (e.state & SDL_APPMOUSEFOCUS) {
    fire_int("PFoc", gain);
    fire_key(gain == 1, INPUT_KEY_MOUSEFOCUS);
  }
  if (e.state & SDL_APPINPUTFOCUS) {
    fire_int("KFoc", gain);
    fire_key(gain == 1, INPUT_KEY_KEYFOCUS);
  }
  if (e.state & SDL_APPACTIVE) {
    fire_int("Icof", gain);
    fire_key(gain == 0, INPUT_KEY_ICONIFIED);  // down while iconified
  }
}

void handle_motion(const SDL_MouseMotionEvent& e) {
  ypointer_x = static_cast<float>(e.x);
  ypointer_y = from_bottom(e.y);
  float abs_pos[2] = {ypointer_x, ypointer_y};
  fire("PAbs", abs_pos);
  // Only the vertical part is negated, which keeps relative motion in the same bottom-up direction
  // as the absolute position.
  float rel[2] = {static_cast<float>(e.xrel), -static_cast<float>(e.yrel)};
  fire("PRel", rel);
}

void handle_button(const SDL_MouseButtonEvent& e, bool down) {
  float payload[3] = {static_cast<float>(e.button), static_cast<float>(e.x), from_bottom(e.y)};
  fire(down ? "PBDn" : "PBUp", payload);
  // SDL numbers mouse buttons from 1, so button 1 gives the code named "MOUSE1". A button past the
  // last code still fires PBDn or PBUp but has no key event.
  const int32_t code = INPUT_KEY_MOUSE_BASE + e.button;
  if (code <= INPUT_KEY_MOUSE_LAST) fire_key(down, code);
}

void handle_axis(const SDL_JoyAxisEvent& e) {
  // Axis 1 is negated because SDL reports up as negative; after this, up is positive. The same
  // sign is used for rest[1] in input_calibrate.
  float value = e.axis == 1 ? e.value * -kAxisScale - rest[1] : e.value * kAxisScale - rest[0];
  if (!calibrated) {
    YLOG("input", YLOG_ALWAYS, "input", "joystick: suppressing probably-buggy event (a%d@j%d,%f)",
         e.axis, e.which, static_cast<double>(value));
    return;
  }
  // Subtracting the rest position can push a value out of range: a full 1.0 with a rest of -0.1
  // gives 1.1, cut to 1.0.
  if (value < -1.0f) value = -1.0f;
  if (value > 1.0f) value = 1.0f;
  float payload[3] = {static_cast<float>(e.axis), value, static_cast<float>(e.which)};
  fire("JAbs", payload);
  // Only the first two axes act as direction keys; previous has just two entries, so higher axes
  // must leave here.
  if (e.axis > 1) return;

  const int32_t negative = e.axis == 0 ? INPUT_KEY_JOY_LEFT : INPUT_KEY_JOY_DOWN;
  const int32_t positive = e.axis == 0 ? INPUT_KEY_JOY_RIGHT : INPUT_KEY_JOY_UP;
  const float p = previous[e.axis];
  const float t = kDigitalThreshold;
  // Releases are tested before presses, so a jump from one side to the other lets go of the old
  // direction first. Going from -0.5 to 0.5 on axis 0 fires KeyU for left, then KeyD for right;
  // staying at 0.5 fires nothing more.
  if (p < -t && value > -t) fire_key(false, negative);
  if (p > t && value < t) fire_key(false, positive);
  if (p < t && value > t) fire_key(true, positive);
  if (p > -t && value < -t) fire_key(true, negative);
  previous[e.axis] = value;
}

void handle_joy_button(const SDL_JoyButtonEvent& e, bool down) {
  const uint32_t bit = 1u << (e.button % 32);
  // A release is ignored unless a press was seen for the same bit, which filters releases that
  // come with no press before them. Buttons 1 and 33 share a bit.
  if (!down && !(buttons_seen & bit)) return;
  if (down) buttons_seen |= bit;
  // The payload numbers buttons from 1 while the key code is built from SDL's index from 0; both
  // agree with the names, as index 0 is sent as 1 and named "JOYBUTTON1".
  float payload[2] = {static_cast<float>(e.button + 1), static_cast<float>(e.which)};
  fire(down ? "JBDn" : "JBUp", payload);
  const int32_t code = INPUT_KEY_JOYBUTTON_BASE + e.button;
  if (code <= INPUT_KEY_JOYBUTTON_LAST) fire_key(down, code);
}

// The names of the key codes, spelled like the window system's key symbols.
struct KeyNames {
  const char* name[INPUT_KEY_COUNT];
  // Storage for the generated names. Entries of name point into this array, so a copied KeyNames
  // would still point into the object it was copied from.
  char numbered[INPUT_KEY_COUNT][16];

  void set_numbered(int code, const char* prefix, int n) {
    snprintf(numbered[code], sizeof numbered[code], "%s%d", prefix, n);
    name[code] = numbered[code];
  }

  KeyNames() {
    for (const char*& n : name) n = nullptr;
    static const struct {
      int code;
      const char* name;
    } kFixed[] = {
        {0, "FIRST"},        {8, "BACKSPACE"},     {9, "TAB"},           {12, "CLEAR"},
        {13, "RETURN"},      {19, "PAUSE"},        {27, "ESCAPE"},       {32, "SPACE"},
        {33, "EXCLAIM"},     {34, "QUOTEDBL"},     {35, "HASH"},         {36, "DOLLAR"},
        {38, "AMPERSAND"},   {39, "QUOTE"},        {40, "LEFTPAREN"},    {41, "RIGHTPAREN"},
        {42, "ASTERISK"},    {43, "PLUS"},         {44, "COMMA"},        {45, "MINUS"},
        {46, "PERIOD"},      {47, "SLASH"},        {58, "COLON"},        {59, "SEMICOLON"},
        {60, "LESS"},        {61, "EQUALS"},       {62, "GREATER"},      {63, "QUESTION"},
        {64, "AT"},          {91, "LEFTBRACKET"},  {92, "BACKSLASH"},    {93, "RIGHTBRACKET"},
        {94, "CARET"},       {95, "UNDERSCORE"},   {96, "BACKQUOTE"},    {127, "DELETE"},
        {266, "KP_PERIOD"},  {267, "KP_DIVIDE"},   {268, "KP_MULTIPLY"}, {269, "KP_MINUS"},
        {270, "KP_PLUS"},    {271, "KP_ENTER"},    {272, "KP_EQUALS"},   {273, "UP"},
        {274, "DOWN"},       {275, "RIGHT"},       {276, "LEFT"},        {277, "INSERT"},
        {278, "HOME"},       {279, "END"},         {280, "PAGEUP"},      {281, "PAGEDOWN"},
        {300, "NUMLOCK"},    {301, "CAPSLOCK"},    {302, "SCROLLOCK"},   {303, "RSHIFT"},
        {304, "LSHIFT"},     {305, "RCTRL"},       {306, "LCTRL"},       {307, "RALT"},
        {308, "LALT"},       {309, "RMETA"},       {310, "LMETA"},       {311, "LSUPER"},
        {312, "RSUPER"},     {313, "MODE"},        {314, "COMPOSE"},     {315, "HELP"},
        {316, "PRINT"},      {317, "SYSREQ"},      {318, "BREAK"},       {319, "MENU"},
        {320, "POWER"},      {321, "EURO"},        {322, "UNDO"},        {350, "JOYDIGITALLEFT"},
        {351, "JOYDIGITALRIGHT"}, {352, "JOYDIGITALUP"}, {353, "JOYDIGITALDOWN"},
        {354, "ICONIFIED_STATE"}, {355, "MOUSEFOCUS_STATE"}, {356, "KEYFOCUS_STATE"},
    };
    // Codes absent from both the table and the loops below, such as 37, stay null and are reported
    // as "UNKNOWN".
    for (const auto& k : kFixed) name[k.code] = k.name;
    for (int i = 0; i <= 9; ++i) set_numbered(48 + i, "", i);
    for (int i = 0; i < 26; ++i) {
      numbered[97 + i][0] = static_cast<char>('a' + i);
      numbered[97 + i][1] = '\0';
      name[97 + i] = numbered[97 + i];
    }
    for (int i = 0; i <= 95; ++i) set_numbered(160 + i, "WORLD_", i);
    for (int i = 0; i <= 9; ++i) set_numbered(256 + i, "KP", i);
    // Starts at 1 because 281 itself is PAGEDOWN: F1 is 282 and F15 is 296.
    for (int i = 1; i <= 15; ++i) set_numbered(281 + i, "F", i);
    for (int i = 1; i <= 12; ++i) set_numbered(INPUT_KEY_MOUSE_BASE + i, "MOUSE", i);
    for (int i = 1; i <= 15; ++i) set_numbered(INPUT_KEY_JOYBUTTON_BASE - 1 + i, "JOYBUTTON", i);
  }
};

const KeyNames& key_names() {
  // Built on the first call and kept until exit, so the returned name pointers stay valid.
  static const KeyNames names;
  return names;
}

void sdl_delay(uint32_t ms) { SDL_Delay(ms); }

}  // namespace

int input_init() {
  // A second call keeps the existing trigger, so pointers handed out by input_trigger remain good.
  if (!source) source = trigger_create();
  // A zero delay turns key repeat off: a held key gives one KeyD.
  SDL_EnableKeyRepeat(0, 0);
  return 1;
}

YTrigger* input_trigger() { return source; }

void input_calibrate(int has_joystick, int16_t axis0, int16_t axis1) {
  calibrated = 1;
  // Without a joystick the call only lifts the suppression of axis events and leaves the stored
  // rest position as it is.
  if (!has_joystick) return;
  rest[0] = axis0 * kAxisScale;
  rest[1] = axis1 * -kAxisScale;
  YLOG("input", YLOG_ALWAYS, "input", "joystick: At-rest joystick position is reportedly %0.3f,%0.3f.",
       static_cast<double>(rest[0]), static_cast<double>(rest[1]));
  const bool at_rest = rest[0] > -kRestLimit && rest[0] < kRestLimit && rest[1] > -kRestLimit &&
                       rest[1] < kRestLimit;
  if (!at_rest) {
    // One extreme axis discards both. A reading of 16384 on axis 0 scales to about 0.5, so rest
    // becomes 0,0 even if axis 1 was near zero.
    rest[0] = rest[1] = 0.0f;
    YLOG("input", YLOG_ALWAYS, "input",
         "joystick: Too extreme; assuming joystick wasn't actually at rest, or reported a buggy "
         "position.  Using 0,0.");
  }
}

int input_event(const SDL_Event* event) {
  switch (event->type) {
    case SDL_ACTIVEEVENT:
      handle_active(event->active);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      fire_key(event->type == SDL_KEYDOWN, event->key.keysym.sym);
      break;
    case SDL_MOUSEMOTION:
      handle_motion(event->motion);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      handle_button(event->button, event->type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_JOYAXISMOTION:
      handle_axis(event->jaxis);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      handle_joy_button(event->jbutton, event->type == SDL_JOYBUTTONDOWN);
      break;
    default:
      // Any user event is the video start-up's calibration request.
      if (event->type >= SDL_USEREVENT && event->type < SDL_NUMEVENTS) {
        if (gl_joystick)
          input_calibrate(1, SDL_JoystickGetAxis(gl_joystick, 0),
                          SDL_JoystickGetAxis(gl_joystick, 1));
        else
          input_calibrate(0, 0, 0);
      }
      break;
  }
  return 1;
}

const char* input_key_name(int32_t code) {
  if (code < 0 || code >= INPUT_KEY_COUNT) return "UNKNOWN";
  const char* n = key_names().name[code];
  return n ? n : "UNKNOWN";
}

void input_set_delay_fn(YDelayFn fn) { delay_fn = fn; }

void input_sleep(double seconds) {
  const double ms = std::ceil(seconds * 1000.0);
  uint32_t delay = 0;
  // Converting a double outside the range of uint32_t is undefined, so large values are capped
  // first. Rounding up means a tiny positive wait still lasts 1 ms: 0.0001 s becomes 1.
  if (ms >= 4294967295.0)
    delay = 4294967295u;
  else if (ms > 0.0)  // also false for NaN
    delay = static_cast<uint32_t>(ms);
  (delay_fn ? delay_fn : sdl_delay)(delay);
}

void input_reset() {
  // Pointers obtained from input_trigger must not be used after this; a new input_init makes
  // another trigger. Axis events are suppressed again until the next calibration, while the delay
  // function stays installed.
  if (source) trigger_destroy(source);
  source = nullptr;
  calibrated = 0;
  rest[0] = rest[1] = previous[0] = previous[1] = 0.0f;
  buttons_seen = 0;
}
