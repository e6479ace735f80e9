// Input: window-system keyboard, focus, pointer and joystick events turned into four-character
// events on the input source, every button-like input also reported as a key code.
#pragma once
#include <cstdint>

union SDL_Event;
struct YTrigger;

// Key codes beyond the keyboard's 0-322.
enum : int32_t {
  INPUT_KEY_MOUSE_BASE = 322,       // + pointer button 1-12
  INPUT_KEY_MOUSE_LAST = 334,
  INPUT_KEY_JOYBUTTON_BASE = 335,   // + joystick button index 0-14
  INPUT_KEY_JOYBUTTON_LAST = 349,
  INPUT_KEY_JOY_LEFT = 350,
  INPUT_KEY_JOY_RIGHT = 351,
  INPUT_KEY_JOY_UP = 352,
  INPUT_KEY_JOY_DOWN = 353,
  INPUT_KEY_ICONIFIED = 354,
  INPUT_KEY_MOUSEFOCUS = 355,
  INPUT_KEY_KEYFOCUS = 356,
  INPUT_KEY_COUNT = 357,
};

// Creates the input source and turns key repeat off; 1.
int input_init();
// Handles one window-system event; 1.
int input_event(const SDL_Event* event);
// The name of a key code; "UNKNOWN" for codes without one.
const char* input_key_name(int32_t code);
// Sleeps seconds x 1000 rounded up to a whole millisecond (negative or NaN: 0; at most
// 4294967295).
void input_sleep(double seconds);
// The input source (null before input_init).
YTrigger* input_trigger();

// Joystick calibration from the two at-rest axis readings; has_joystick 0 only marks the
// joystick calibrated (what the calibration event does without an open joystick).
void input_calibrate(int has_joystick, int16_t axis0, int16_t axis1);

// The millisecond delay input_sleep uses; null restores SDL_Delay.
typedef void (*YDelayFn)(uint32_t ms);
void input_set_delay_fn(YDelayFn fn);
// Back to the state before input_init: no source (the old one is destroyed), uncalibrated,
// rest and previous axis values 0, no buttons seen pressed.
void input_reset();
