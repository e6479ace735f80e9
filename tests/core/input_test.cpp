// Input events from hand-built window-system events: what is fired on the input source, in
// which order and with which payloads; joystick calibration; key names; sleeping.
#include "yinput.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ycore.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

const char* const kInputEvents[] = {"KeyD", "KeyU", "KFoc", "PFoc", "Icof", "PAbs",
                                    "PRel", "PBDn", "PBUp", "JAbs", "JBDn", "JBUp"};

// Number of floats in each bare payload; int payloads are marked 0.
int float_count(const std::string& name) {
  // The pairs are x and y for pointer motion, and button and a second value for joystick buttons.
  // The triples are button, x, y for pointer buttons and axis, value, joystick for JAbs.
  if (name == "PAbs" || name == "PRel" || name == "JBDn" || name == "JBUp") return 2;
  if (name == "PBDn" || name == "PBUp" || name == "JAbs") return 3;
  return 0;
}

// Filled by record() and emptied by take() and restart().
std::vector<std::string> g_fired;

void record(const char* name4, void* payload, void*) {
  // The event name is taken as exactly four characters, without relying on a terminator.
  const std::string name(name4, 4);
  std::ostringstream s;
  s << name;
  const int n = float_count(name);
  if (!payload) {
    s << " -";  // the source's own notices
  } else if (n == 0) {
    s << " " << *static_cast<int32_t*>(payload);
  } else {
    const float* f = static_cast<float*>(payload);
    s << "{";
    // Streams print floats with six significant digits, which is why the expected texts read
    // 0.500015 or 0.0499893.
    for (int i = 0; i < n; ++i) s << (i ? ", " : "") << f[i];
    s << "}";
  }
  g_fired.push_back(s.str());
}

using Fires = std::vector<std::string>;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_init(&listener_);
    listener_set_callback(&listener_, record);
    // The listener has to be set up before this call, which attaches it to the input source.
    restart();
    // Window y counts downwards and the reported y upwards, so with this height y becomes 47 - y:
    // 0 turns into 47 and 10 into 37.
    ywindow_height = 48;
  }
  // A fresh input state with the recording listener on the new source.
  void restart() {
    input_reset();
    ASSERT_EQ(input_init(), 1);
    for (const char* e : kInputEvents) trigger_add_listener(input_trigger(), e, &listener_);
    // Also drops anything recorded while the listener was being attached, so a test starts with an
    // empty list.
    g_fired.clear();
  }
  void TearDown() override {
    listener_destroy(&listener_);
    input_reset();
    // The window height and pointer position are globals that outlive the fixture, so they are put
    // back to zero for the next test.
    ywindow_height = 0;
    ypointer_x = ypointer_y = 0.0f;
  }
  // The swap leaves the shared list empty, so each call returns only what was fired since the one
  // before.
  Fires take() {
    Fires f;
    f.swap(g_fired);
    return f;
  }
  YListener listener_;
};

SDL_Event motion(int x, int y, int xrel, int yrel) {
  // Zeroing the whole event first gives the fields a builder does not set a known value; the other
  // builders do the same.
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<Uint16>(x);
  e.motion.y = static_cast<Uint16>(y);
  e.motion.xrel = static_cast<Sint16>(xrel);
  e.motion.yrel = static_cast<Sint16>(yrel);
  return e;
}

SDL_Event button(bool down, int b, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = static_cast<Uint8>(b);
  e.button.x = static_cast<Uint16>(x);
  e.button.y = static_cast<Uint16>(y);
  return e;
}

// `state` is a bit mask: 1 is pointer focus, 2 keyboard focus and 4 the active, not iconified,
// state. One event can carry several bits, and `gain` applies to them all.
SDL_Event active(int state, int gain) {
  SDL_Event e{};
  e.type = SDL_ACTIVEEVENT;
  e.active.state = static_cast<Uint8>(state);
  e.active.gain = static_cast<Uint8>(gain);
  return e;
}

// Buttons count from 0 here, but the payload counts from 1: button 2 is reported as 3.
SDL_Event joy_button(bool down, int b) {
  SDL_Event e{};
  e.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
  e.jbutton.button = static_cast<Uint8>(b);
  return e;
}

SDL_Event axis(int a, int value, int which = 0) {
  SDL_Event e{};
  e.type = SDL_JOYAXISMOTION;
  e.jaxis.axis = static_cast<Uint8>(a);
  e.jaxis.value = static_cast<Sint16>(value);
  e.jaxis.which = static_cast<Uint8>(which);
  return e;
}

SDL_Event key(bool down, int sym) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = static_cast<SDLKey>(sym);
  return e;
}

SDL_Event user_event() {
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  return e;
}

struct EventRow {
  const char* what;
  std::vector<SDL_Event> events;
  // What all events of the row fire together, in order.
  Fires fires;
};

// Pointer button b maps to key 322 + b up to button 12, and joystick button b to key 335 + b up to
// 14; higher ones fire only their own event. Key 354 means iconified, so it goes down when the
// active bit is lost, the reverse of the focus keys 355 and 356.
TEST_F(InputTest, EventTable) {
  const EventRow rows[] = {
      {"motion to the top-left", {motion(0, 0, 3, 4)}, {"PAbs{0, 47}", "PRel{3, -4}"}},
      {"motion to the bottom-right", {motion(63, 47, -1, -2)}, {"PAbs{63, 0}", "PRel{-1, 2}"}},
      {"wheel up", {button(true, 4, 10, 10)}, {"PBDn{4, 10, 37}", "KeyD 326"}},
      {"button 1 up", {button(false, 1, 5, 0)}, {"PBUp{1, 5, 47}", "KeyU 323"}},
      {"button 12", {button(true, 12, 0, 0)}, {"PBDn{12, 0, 47}", "KeyD 334"}},
      {"button 13", {button(true, 13, 0, 0)}, {"PBDn{13, 0, 47}"}},
      {"both focus bits gained", {active(3, 1)}, {"PFoc 1", "KeyD 355", "KFoc 1", "KeyD 356"}},
      {"both focus bits lost", {active(3, 0)}, {"PFoc 0", "KeyU 355", "KFoc 0", "KeyU 356"}},
      {"iconified, restored",
       {active(4, 0), active(4, 1)},
       {"Icof 0", "KeyD 354", "Icof 1", "KeyU 354"}},
      {"all three bits", {active(7, 1)},
       {"PFoc 1", "KeyD 355", "KFoc 1", "KeyD 356", "Icof 1", "KeyU 354"}},
      {"keys", {key(true, 'a'), key(false, 277)}, {"KeyD 97", "KeyU 277"}},
      {"joystick button released never pressed", {joy_button(false, 2)}, {}},
      {"joystick button down, up, up",
       {joy_button(true, 2), joy_button(false, 2), joy_button(false, 2)},
       {"JBDn{3, 0}", "KeyD 337", "JBUp{3, 0}", "KeyU 337", "JBUp{3, 0}", "KeyU 337"}},
      {"joystick button 14 is the last with a key", {joy_button(true, 14)},
       {"JBDn{15, 0}", "KeyD 349"}},
      {"joystick button 20", {joy_button(true, 20)}, {"JBDn{21, 0}"}},
      {"joystick button 255", {joy_button(true, 255)}, {"JBDn{256, 0}"}},
      {"ignored kinds", {[] {
                           // A kind of event that fires nothing, yet input_event() still returns 1
                           // for it.
                           SDL_Event e{};
                           e.type = SDL_JOYHATMOTION;
                           return e;
                         }()},
       {}},
  };
  // The input state is not reset between rows, so their order matters: the release of a button
  // never pressed must come before the row that presses button 2. Once pressed, a button reports
  // every later release, even a repeated one.
  for (const EventRow& r : rows) {
    for (const SDL_Event& e : r.events) EXPECT_EQ(input_event(&e), 1);
    EXPECT_EQ(take(), r.fires) << r.what;
  }
}

TEST_F(InputTest, MotionStoresThePointerButtonsDoNot) {
  SDL_Event m = motion(0, 0, 0, 0);
  input_event(&m);
  EXPECT_EQ(ypointer_x, 0.0f);
  EXPECT_EQ(ypointer_y, 47.0f);
  // The click is at another position than the motion, so the stored pointer would change if button
  // events wrote to it.
  SDL_Event b = button(true, 1, 30, 20);
  input_event(&b);
  EXPECT_EQ(ypointer_x, 0.0f);
  EXPECT_EQ(ypointer_y, 47.0f);
}

TEST_F(InputTest, JoystickButtonMaskWrapsModulo32) {
  SDL_Event down = joy_button(true, 1);
  // 33 modulo 32 is 1, so the earlier press of button 1 makes this release look like that of a
  // pressed button. The payload still carries the real number, 33 + 1, and no key follows because
  // 33 is above 14.
  SDL_Event up33 = joy_button(false, 33);
  input_event(&down);
  take();
  input_event(&up33);  // shares the bit of button 1
  EXPECT_EQ(take(), Fires({"JBUp{34, 0}"}));
}

TEST_F(InputTest, AxisSequence) {
  ytest::LogCapture log;
  // Axis events that arrive before calibration are logged and dropped. The value is divided by
  // 32767: 16384 gives 0.500015.
  SDL_Event early = axis(0, 16384, 1);
  input_event(&early);
  EXPECT_EQ(take(), Fires{});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "joystick: suppressing probably-buggy event (a0@j1,0.500015)");
  EXPECT_EQ(log.lines()[0].module, "input");
  EXPECT_EQ(log.lines()[0].level, YLOG_ALWAYS);

  // A user event is what starts calibration; the axis rows below depend on it.
  SDL_Event cal = user_event();
  input_event(&cal);  // no joystick is open: calibrated with rest 0, 0
  EXPECT_EQ(log.lines().size(), 1u);

  // Key state carries over from row to row, so moving from one side to the other releases the old
  // key before pressing the new one. Axis 1 is negated, and -32768 is limited to a magnitude of 1.
  // At that point key 352 is already held, so no second press is fired. Axes 2 and 3 fire no keys.
  const struct {
    SDL_Event e;
    Fires fires;
  } rows[] = {
      {axis(0, 16384), {"JAbs{0, 0.500015, 0}", "KeyD 351"}},
      {axis(0, -16384), {"JAbs{0, -0.500015, 0}", "KeyU 351", "KeyD 350"}},
      {axis(0, 0), {"JAbs{0, 0, 0}", "KeyU 350"}},
      {axis(0, 1638), {"JAbs{0, 0.0499893, 0}"}},  // strict thresholds: no press
      {axis(1, 16384), {"JAbs{1, -0.500015, 0}", "KeyD 353"}},
      {axis(1, -16384), {"JAbs{1, 0.500015, 0}", "KeyU 353", "KeyD 352"}},
      {axis(1, -32768), {"JAbs{1, 1, 0}"}},
      {axis(0, -32768), {"JAbs{0, -1, 0}", "KeyD 350"}},
      {axis(2, 32767), {"JAbs{2, 1, 0}"}},
      {axis(2, -32767), {"JAbs{2, -1, 0}"}},
      {axis(3, 100, 2), {"JAbs{3, 0.00305185, 2}"}},
  };
  for (const auto& r : rows) {
    input_event(&r.e);
    EXPECT_EQ(take(), r.fires) << "axis " << int(r.e.jaxis.axis) << " " << r.e.jaxis.value;
  }
  // Still only the line from the early event: calibrated axes log nothing.
  EXPECT_EQ(log.lines().size(), 1u);
}

// Both readings must stay below a quarter of full range: 8191 / 32767 is 0.249977 and is kept,
// while 8192 gives 0.250008. One extreme axis discards the rest position of both.
TEST_F(InputTest, CalibrationTable) {
  const struct {
    int16_t a0, a1;
    bool kept;
  } rows[] = {
      {3277, -3277, true},
      {8192, 0, false},  // 0.250008
      {8191, 0, true},
      {0, 8192, false},
      {-8192, 0, false},
      {0, -8191, true},
  };
  for (const auto& r : rows) {
    // Each row needs an uncalibrated state, so that the rest position of the row before does not
    // carry over.
    restart();
    ytest::LogCapture log;
    input_calibrate(1, r.a0, r.a1);
    const int lines = static_cast<int>(log.lines().size());
    EXPECT_EQ(log.count("joystick: At-rest joystick position is reportedly"), 1);
    EXPECT_EQ(lines, r.kept ? 1 : 2) << r.a0 << "," << r.a1;
    if (!r.kept) {
      EXPECT_EQ(log.lines()[1].message,
                "joystick: Too extreme; assuming joystick wasn't actually at rest, or reported a "
                "buggy position.  Using 0,0.");
    }
    // A reading equal to the rest position reads 0 once calibration is kept; a dropped one
    // reads the raw value.
    SDL_Event e = axis(0, r.a0);
    input_event(&e);
    const Fires fired = take();
    ASSERT_FALSE(fired.empty());
    if (r.kept || r.a0 == 0) {
      EXPECT_EQ(fired, Fires({"JAbs{0, 0, 0}"})) << r.a0 << "," << r.a1;
    } else {
      // With the rest position dropped, a raw 8192 or -8192 is far enough out to press a direction
      // key, so a KeyD follows the JAbs.
      EXPECT_EQ(fired.size(), 2u) << r.a0 << "," << r.a1;
    }
  }
}

TEST_F(InputTest, CalibrationMessageText) {
  ytest::LogCapture log;
  input_calibrate(1, 3277, -3277);
  ASSERT_EQ(log.lines().size(), 1u);
  // 3277 / 32767 rounds to 0.100. The second reading is -3277 but shows as positive, because axis
  // 1 is negated before it is reported.
  EXPECT_EQ(log.lines()[0].message, "joystick: At-rest joystick position is reportedly 0.100,0.100.");
}

// Checks both ends of the named ranges, the gaps between them, and codes outside the table,
// negative and extreme ones included, which must give "UNKNOWN". The mouse, joystick and state
// names belong to the codes that EventTable sees fired.
TEST(InputKeyNames, Boundaries) {
  const struct {
    int32_t code;
    const char* name;
  } rows[] = {
      {0, "FIRST"},         {1, "UNKNOWN"},       {37, "UNKNOWN"},       {297, "UNKNOWN"},
      {299, "UNKNOWN"},     {357, "UNKNOWN"},     {400, "UNKNOWN"},      {-1, "UNKNOWN"},
      {INT_MAX, "UNKNOWN"}, {INT_MIN, "UNKNOWN"}, {8, "BACKSPACE"},      {48, "0"},
      {57, "9"},            {97, "a"},            {122, "z"},            {127, "DELETE"},
      {160, "WORLD_0"},     {255, "WORLD_95"},    {256, "KP0"},          {265, "KP9"},
      {272, "KP_EQUALS"},   {277, "INSERT"},      {282, "F1"},           {296, "F15"},
      {302, "SCROLLOCK"},   {322, "UNDO"},        {323, "MOUSE1"},       {326, "MOUSE4"},
      {334, "MOUSE12"},     {335, "JOYBUTTON1"},  {349, "JOYBUTTON15"},  {350, "JOYDIGITALLEFT"},
      {353, "JOYDIGITALDOWN"}, {354, "ICONIFIED_STATE"}, {356, "KEYFOCUS_STATE"},
  };
  for (const auto& r : rows) EXPECT_STREQ(input_key_name(r.code), r.name) << r.code;

  // The total catches a name lost or added at a code the rows do not list. Code 1 is not counted,
  // as its own name is "UNKNOWN".
  int named = 0;
  for (int c = 0; c < INPUT_KEY_COUNT; ++c)
    if (strcmp(input_key_name(c), "UNKNOWN") != 0) ++named;
  EXPECT_EQ(named, 266);
}

std::vector<uint32_t> g_delays;
void record_delay(uint32_t ms) { g_delays.push_back(ms); }

TEST(InputSleep, RoundsUpAndBounds) {
  // The replacement only records the milliseconds, so the test does not really wait, not even for
  // the huge values.
  input_set_delay_fn(record_delay);
  for (double s : {0.0101, 0.127, 0.0, -1.0, std::nan(""), 1e10, 0.001, 4294967.2955})
    input_sleep(s);
  input_set_delay_fn(nullptr);
  // Fractions round up: 0.0101 s is 10.1 ms and becomes 11. Zero, negative and NaN give 0. 1e10 s
  // is limited to the 32-bit maximum, and so is the last value, whose 4294967295.5 ms would round
  // up past it.
  EXPECT_EQ(g_delays, std::vector<uint32_t>({11, 127, 0, 0, 0, 4294967295u, 1, 4294967295u}));
}

}  // namespace
