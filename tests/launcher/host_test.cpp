// The host shell over SDL's dummy video driver: the window record, display modes, the full-screen mode choice,
// keyboard, mouse and game-controller events, activation, the cursor and a request to close the window.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "dErazud/console/console.h"
#include "launcher/host/host_shell.h"
#include "uCore/log/log.h"
#include "uInput/host/host_window.h"

namespace {

std::vector<key_event> g_keys;
std::vector<mouse_event> g_mice;
std::vector<std::string> g_hook_calls;

void record_key(const key_event* e) { g_keys.push_back(*e); }
void record_mouse(const mouse_event* e) { g_mice.push_back(*e); }
void record_activate() { g_hook_calls.push_back("activate"); }
void record_deactivate() { g_hook_calls.push_back("deactivate"); }
void record_close() { g_hook_calls.push_back("close"); }

bool log_has(const char* text) {
  log_lock();
  const u_vector32<str_shared>& lines = log_file();
  bool found = false;
  for (size_t i = 0; i < lines.size() && !found; ++i) found = std::strstr(lines[i].c_str(), text) != nullptr;
  log_unlock();
  return found;
}

void pump() {
  bool running = false;
  launcher::process_event(&running);
  EXPECT_TRUE(running);
}

void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

SDL_Event key(Uint32 type, SDL_Scancode code, Uint8 repeat = 0) {
  SDL_Event e = {};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = code;
  return e;
}

SDL_Event window_event(SDL_WindowEventID id) {
  SDL_Event e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.event = id;
  e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(g_osx_window.window));
  return e;
}

class HostShell : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The dummy driver never gives a window the keyboard focus; without this SDL drops controller input.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    launcher::install_host();
    saved_hooks_ = launcher::g_host_hooks;
    launcher::g_host_hooks = {record_activate, record_deactivate, record_close};
    g_keys.clear();
    g_mice.clear();
    g_hook_calls.clear();
  }
  void TearDown() override {
    launcher::destroy_host();
    launcher::g_host_hooks = saved_hooks_;
    g_osx_window.key_callback = nullptr;
    g_osx_window.mouse_callback = nullptr;
  }
  void open(bool windowed) {
    ASSERT_NE(host::create_window("ignored", 7, 9, 1280, 720, windowed), nullptr);
    g_osx_window.key_callback = record_key;
    g_osx_window.mouse_callback = record_mouse;
    pump();  // the window's own start-up events
    g_keys.clear();
    g_mice.clear();
    g_hook_calls.clear();
  }

  launcher::host_hooks_rec saved_hooks_ = {};
};

// ---- the record ----

TEST_F(HostShell, CreateWindowFillsTheRecord) {
  for (bool windowed : {true, false}) {
    SCOPED_TRACE(windowed ? "windowed" : "full screen");
    g_osx_window.gamepad_buttons = 0xFFFF;
    g_osx_window.left_stick_x = 0.5f;
    g_osx_window.active = 0;
    g_osx_window.mouse_associated = 1;
    launcher_window_rec* r = host::create_window("ignored", 7, 9, 1280, 720, windowed);
    ASSERT_EQ(r, &g_osx_window);
    EXPECT_EQ(r->requested_width, 1280);
    EXPECT_EQ(r->requested_height, 720);
    EXPECT_EQ(r->active, 1);
    EXPECT_EQ(r->mouse_associated, 0);
    EXPECT_EQ(r->gamepad_buttons, 0u);
    EXPECT_EQ(r->left_stick_x, 0.0f);
    ASSERT_NE(r->window, nullptr);
    EXPECT_EQ(r->layer, r->window);
    EXPECT_EQ(r->view, r->window);
    ASSERT_NE(r->show_cursor, nullptr);
    ASSERT_NE(r->get_cursor_position, nullptr);
    ASSERT_NE(r->get_window_size, nullptr);
    ASSERT_NE(r->get_display_size, nullptr);
    ASSERT_NE(r->set_fullscreen, nullptr);

    // The dummy display has one mode, 1024 x 768, which is also the display's size.
    ASSERT_EQ(r->display_mode_count, 1u);
    EXPECT_EQ(r->display_modes[0].width, 1024u);
    EXPECT_EQ(r->display_modes[0].height, 768u);
    unsigned dw = 0, dh = 0;
    r->get_display_size(&dw, &dh);
    EXPECT_EQ(dw, 1024u);
    EXPECT_EQ(dh, 768u);

    int w = 0, h = 0;
    r->get_window_size(&w, &h);
    EXPECT_EQ(w, windowed ? 1280 : 1024);
    EXPECT_EQ(h, windowed ? 720 : 768);
    const Uint32 flags = SDL_GetWindowFlags(static_cast<SDL_Window*>(r->window));
    EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN) != 0, !windowed);

    // A second call keeps the window it has.
    void* window = r->window;
    EXPECT_EQ(host::create_window("ignored", 0, 0, 640, 480, true), r);
    EXPECT_EQ(r->window, window);
    EXPECT_EQ(r->requested_width, 1280);
    launcher::destroy_host();
  }
}

TEST_F(HostShell, FailingWindowSystemGivesNullAndALogLine) {
  setenv("SDL_VIDEODRIVER", "no_such_driver", 1);
  EXPECT_EQ(host::create_window("ignored", 0, 0, 1280, 720, false), nullptr);
  EXPECT_TRUE(log_has("Can't start the window system"));
  setenv("SDL_VIDEODRIVER", "dummy", 1);
}

TEST_F(HostShell, ResizeWindow) {
  open(true);
  SDL_Window* window = static_cast<SDL_Window*>(g_osx_window.window);

  host::resize_window(800, 600, false);
  EXPECT_EQ(g_osx_window.width, 800);
  EXPECT_EQ(g_osx_window.height, 600);
  EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);

  host::resize_window(1024, 768, true);  // the display's one mode
  EXPECT_TRUE(log_has("Change resolution [1024 x 768]"));
  EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
  host::resize_window(1024, 768, true);
  EXPECT_TRUE(log_has("Can't apply resolution [1024 x 768]. It has setted already"));
  host::resize_window(1600, 900, true);  // no such mode
  EXPECT_TRUE(log_has("Can't apply resolution [1600 x 900]"));

  host::resize_window(1100, 700, false);
  EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
  EXPECT_EQ(g_osx_window.width, 1100);
  EXPECT_EQ(g_osx_window.height, 700);
}

// ---- display modes ----

struct mode_list_case {
  const char* name;
  std::vector<display_mode_rec> system;
  display_mode_rec display;
  display_mode_rec fallback;
  std::vector<display_mode_rec> listed;
  int current;
};

TEST(DisplayModes, ListTable) {
  const std::vector<mode_list_case> cases = {
      {"all too small, windowed: the requested size", {{800, 600}, {640, 480}, {1280, 720}}, {800, 600},
       {1280, 720}, {{1280, 720}}, -1},
      {"all too small, full screen: the screen's size", {{800, 600}, {1023, 900}, {1600, 767}}, {800, 600},
       {800, 600}, {{800, 600}}, -1},
      {"no modes at all", {}, {1920, 1080}, {1920, 1080}, {{1920, 1080}}, -1},
      {"equal sizes listed once, in the system's order",
       {{1920, 1080}, {1024, 768}, {1920, 1080}, {800, 600}, {2560, 1440}, {1024, 768}}, {2560, 1440}, {1, 1},
       {{1920, 1080}, {1024, 768}, {2560, 1440}}, 4},
      {"the first mode of the display's size is current", {{1024, 768}, {1280, 1024}, {1280, 1024}}, {1280, 1024},
       {1, 1}, {{1024, 768}, {1280, 1024}}, 1},
      {"exactly 1024 x 768 is kept", {{1024, 768}}, {1024, 768}, {1, 1}, {{1024, 768}}, 0},
  };
  for (const mode_list_case& c : cases) {
    SCOPED_TRACE(c.name);
    const launcher::display_mode_list list = launcher::list_display_modes(c.system, c.display, c.fallback);
    ASSERT_EQ(list.count, c.listed.size());
    for (size_t i = 0; i < c.listed.size(); ++i) {
      EXPECT_EQ(list.modes[i].width, c.listed[i].width) << i;
      EXPECT_EQ(list.modes[i].height, c.listed[i].height) << i;
    }
    EXPECT_EQ(list.current, c.current);
  }
}

TEST(DisplayModes, AtMostSixtyFourAreListed) {
  std::vector<display_mode_rec> system;
  for (uint64_t i = 0; i < 100; ++i) system.push_back({1024 + i, 768});
  system.push_back({1024 + 99, 768});  // the display's size, beyond the listed ones
  const launcher::display_mode_list list = launcher::list_display_modes(system, {1024 + 99, 768}, {1, 1});
  ASSERT_EQ(list.count, 64u);
  for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(list.modes[i].width, 1024 + i);
  EXPECT_EQ(list.smallest_width, 1024u);
  EXPECT_EQ(list.largest_width, 1024u + 63);
}

struct choice_case {
  const char* name;
  std::vector<display_mode_rec> system;
  int expected;
};

TEST(DisplayModes, FullScreenChoiceTable) {
  const std::vector<choice_case> cases = {
      {"listed widths 1024, 1280, 1920, 2560: middle 1792, the first 1920 wide narrower than 3 x its height",
       {{1024, 768}, {1920, 600}, {1280, 1024}, {2560, 1440}, {1920, 1080}, {1920, 1200}}, 4},
      {"a mode at least 3 x as wide as high never wins", {{1024, 768}, {2400, 768}, {3000, 1100}, {2560, 1600}}, 3},
      {"a mode at the middle itself wins", {{1024, 768}, {2048, 1152}, {1536, 864}}, 2},
      {"the smallest width above the middle, not the first above it",
       {{1024, 768}, {2560, 1440}, {2048, 1152}, {3072, 1728}}, 2},
      {"modes below the middle never win", {{1024, 768}, {1280, 800}, {4000, 1000}}, -1},
      {"nothing at all", {}, -1},
  };
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.name);
    const launcher::display_mode_list list = launcher::list_display_modes(c.system, {1, 1}, {1, 1});
    EXPECT_EQ(launcher::choose_fullscreen_mode(c.system, list.smallest_width, list.largest_width), c.expected);
  }
}

// ---- keys and mouse ----

TEST_F(HostShell, KeysReachTheKeyCallback) {
  open(false);
  const SDL_Scancode modifiers[] = {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LCTRL,
                                    SDL_SCANCODE_RCTRL,  SDL_SCANCODE_LALT,   SDL_SCANCODE_RALT,
                                    SDL_SCANCODE_LGUI,   SDL_SCANCODE_RGUI,   SDL_SCANCODE_CAPSLOCK};
  std::vector<key_event> expected;
  push(key(SDL_KEYDOWN, SDL_SCANCODE_A));
  push(key(SDL_KEYDOWN, SDL_SCANCODE_A, 1));  // auto-repeat: dropped
  push(key(SDL_KEYUP, SDL_SCANCODE_A));
  expected.push_back({SDL_SCANCODE_A, 1, {}});
  expected.push_back({SDL_SCANCODE_A, 0, {}});
  for (SDL_Scancode m : modifiers) {
    push(key(SDL_KEYDOWN, m));
    push(key(SDL_KEYUP, m));
    expected.push_back({static_cast<uint32_t>(m), 1, {}});
    expected.push_back({static_cast<uint32_t>(m), 0, {}});
  }
  push(key(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN));  // no meaning: dropped
  pump();
  ASSERT_EQ(g_keys.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(g_keys[i].code, expected[i].code) << i;
    EXPECT_EQ(g_keys[i].pressed, expected[i].pressed) << i;
  }
}

TEST_F(HostShell, KeysWithoutACallbackAreDropped) {
  open(false);
  g_osx_window.key_callback = nullptr;
  push(key(SDL_KEYDOWN, SDL_SCANCODE_B));
  pump();
  EXPECT_TRUE(g_keys.empty());
}

TEST(MouseButtons, CodeTable) {
  const struct {
    uint8_t sdl_button;
    uint8_t code;
  } cases[] = {
      {SDL_BUTTON_LEFT, 0xF0}, {SDL_BUTTON_RIGHT, 0xF1}, {SDL_BUTTON_MIDDLE, 0xF4},  // button number 2
      {SDL_BUTTON_X1, 0xF5},   {SDL_BUTTON_X2, 0xF6},    {6, 0xF7},                   // numbers 3, 4, 5
      {7, 0},                  {8, 0},                   {255, 0},                    // above 5: dropped
  };
  for (const auto& c : cases) EXPECT_EQ(launcher::mouse_button_code(c.sdl_button), c.code) << int(c.sdl_button);
}

TEST_F(HostShell, MouseEventsReachTheMouseCallback) {
  open(false);
  struct expect_rec {
    uint8_t button, pressed;
    int16_t dx, dy, wheel;
  };
  std::vector<expect_rec> expected;
  for (Uint8 b : {Uint8(SDL_BUTTON_LEFT), Uint8(SDL_BUTTON_RIGHT), Uint8(SDL_BUTTON_MIDDLE), Uint8(6), Uint8(7)}) {
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
      SDL_Event e = {};
      e.type = type;
      e.button.button = b;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      push(e);
      if (b != 7) expected.push_back({launcher::mouse_button_code(b), uint8_t(type == SDL_MOUSEBUTTONDOWN), 0, 0, 0});
    }
  }
  SDL_Event motion = {};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.xrel = 5;
  motion.motion.yrel = -3;
  push(motion);
  expected.push_back({0, 0, 5, -3, 0});
  motion.motion.xrel = 100000;  // beyond the record's 16 bits
  motion.motion.yrel = -100000;
  push(motion);
  expected.push_back({0, 0, 32767, -32768, 0});

  const struct {
    float precise_y;
    Uint32 direction;
    int16_t wheel;
  } wheels[] = {{2.7f, SDL_MOUSEWHEEL_NORMAL, 2},
                {-1.9f, SDL_MOUSEWHEEL_NORMAL, -1},
                {0.4f, SDL_MOUSEWHEEL_NORMAL, 0},
                {1.0f, SDL_MOUSEWHEEL_FLIPPED, -1}};
  for (const auto& w : wheels) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = w.precise_y;
    e.wheel.y = static_cast<Sint32>(w.precise_y);
    e.wheel.direction = w.direction;
    push(e);
    expected.push_back({0, 0, 0, 0, w.wheel});
  }
  pump();

  ASSERT_EQ(g_mice.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_mice[i].button, expected[i].button);
    EXPECT_EQ(g_mice[i].pressed, expected[i].pressed);
    EXPECT_EQ(g_mice[i].dx, expected[i].dx);
    EXPECT_EQ(g_mice[i].dy, expected[i].dy);
    EXPECT_EQ(g_mice[i].wheel, expected[i].wheel);
  }
}

// ---- game controller ----

class VirtualController {
 public:
  VirtualController() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "test pad";
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
  }
  ~VirtualController() {
    if (joystick_) SDL_JoystickClose(joystick_);
  }
  bool ok() const { return joystick_ != nullptr; }
  // With the default mapping of a virtual controller, its buttons and axes are numbered as SDL's controller ones.
  void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  void axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick_, a, v); }
  // A trigger's raw axis spans the whole range; the controller maps it to 0 ... 32767.
  void trigger(SDL_GameControllerAxis a, float value) {
    axis(a, static_cast<Sint16>(std::lround(value * 65535.0 - 32768.0)));
  }
  void detach() {
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    SDL_JoystickDetachVirtual(index_);
  }

 private:
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

TEST_F(HostShell, ControllerFillsTheGamepadRecord) {
  open(false);
  VirtualController pad;
  ASSERT_TRUE(pad.ok()) << SDL_GetError();
  pump();  // connection
  EXPECT_TRUE(log_has("Connected game controller: test pad"));

  const struct {
    SDL_GameControllerButton button;
    uint32_t bit;
  } buttons[] = {
      {SDL_CONTROLLER_BUTTON_A, gp_a},
      {SDL_CONTROLLER_BUTTON_B, gp_b},
      {SDL_CONTROLLER_BUTTON_X, gp_x},
      {SDL_CONTROLLER_BUTTON_Y, gp_y},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, gp_dpad_up},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, gp_dpad_right},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, gp_dpad_down},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, gp_dpad_left},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, gp_left_shoulder},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, gp_right_shoulder},
      {SDL_CONTROLLER_BUTTON_START, gp_menu},
      {SDL_CONTROLLER_BUTTON_BACK, gp_options},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, gp_left_stick},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, gp_right_stick},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(SDL_GameControllerGetStringForButton(b.button));
    pad.button(b.button, true);
    pump();
    EXPECT_EQ(g_osx_window.gamepad_buttons, b.bit);
    pad.button(b.button, false);
    pump();
    EXPECT_EQ(g_osx_window.gamepad_buttons, 0u);
  }
  // SDL holds back a quick release of the home button, so only its press is looked at.
  pad.button(SDL_CONTROLLER_BUTTON_GUIDE, true);
  pump();
  EXPECT_EQ(g_osx_window.gamepad_buttons, gp_home);
  g_osx_window.gamepad_buttons = 0;

  // Sticks: x as SDL has it, y turned so that up is positive.
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL: fully up
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 16384);  // SDL: half down
  pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.75f);
  pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.25f);
  pump();
  EXPECT_FLOAT_EQ(g_osx_window.left_stick_x, 1.0f);
  EXPECT_FLOAT_EQ(g_osx_window.left_stick_y, 1.0f);
  EXPECT_FLOAT_EQ(g_osx_window.right_stick_x, -1.0f);
  EXPECT_NEAR(g_osx_window.right_stick_y, -0.5f, 1e-4f);
  EXPECT_NEAR(g_osx_window.left_trigger, 0.75f, 1e-3f);
  EXPECT_NEAR(g_osx_window.right_trigger, 0.25f, 1e-3f);
  EXPECT_EQ(g_osx_window.gamepad_buttons, gp_left_trigger);  // pressed from half way

  pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0.4f);
  pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0f);
  pump();
  EXPECT_EQ(g_osx_window.gamepad_buttons, gp_right_trigger);
  EXPECT_FLOAT_EQ(g_osx_window.right_trigger, 1.0f);

  // Disconnected, the pad is forgotten; the next one to connect drives the record.
  pad.detach();
  pump();
  VirtualController second;
  ASSERT_TRUE(second.ok()) << SDL_GetError();
  pump();
  second.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  second.button(SDL_CONTROLLER_BUTTON_Y, true);
  pump();
  EXPECT_FLOAT_EQ(g_osx_window.left_stick_x, -1.0f);
  EXPECT_NE(g_osx_window.gamepad_buttons & gp_y, 0u);
}

// ---- activation, closing, cursor ----

TEST_F(HostShell, FocusCallsActivationHooks) {
  open(false);
  push(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
  push(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
  push(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
  pump();
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"deactivate", "activate", "deactivate"}));
  EXPECT_TRUE(log_has("WW applicationDidBecomeActive"));
  EXPECT_TRUE(log_has("WW applicationWillResignActive"));
}

TEST_F(HostShell, CloseRequestAsksOnceToQuit) {
  open(false);
  push(window_event(SDL_WINDOWEVENT_CLOSE));
  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  push(quit);
  pump();
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"close"}));
  // The window stays and the pump keeps running until the engine quits.
  EXPECT_NE(g_osx_window.window, nullptr);
  pump();
}

namespace {
int g_quit_runs = 0;
std::string g_quit_args;
class recording_quit : public uconsole::command {
 public:
  recording_quit() : command("quit", uconsole::cf_enabled | uconsole::cf_no_args) {}
  void execute(const char* args) override {
    ++g_quit_runs;
    g_quit_args = args;
  }
};
}  // namespace

TEST_F(HostShell, CloseRequestQueuesQuitForTheConsole) {
  launcher::g_host_hooks.close_request = saved_hooks_.close_request;  // the engine's own
  open(false);
  console()->execute_commit();  // nothing else pending
  recording_quit quit;
  console()->command_add(&quit);
  g_quit_runs = 0;
  push(window_event(SDL_WINDOWEVENT_CLOSE));
  pump();
  EXPECT_EQ(g_quit_runs, 0);  // deferred: it runs at the console's commit
  console()->execute_commit();
  EXPECT_EQ(g_quit_runs, 1);
  EXPECT_EQ(g_quit_args, "");
}

TEST_F(HostShell, CursorStaysInsideTheViewWhileActive) {
  open(true);  // 1280 x 720
  const struct {
    int x, y;
    int cached_x, cached_y;
  } cases[] = {{100, 200, 100, 200}, {5000, -40, 1279, 0}, {-3, 9000, 0, 719}, {1279, 719, 1279, 719}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    host::set_cursor_position(c.x, c.y);
    pump();
    int x = -1, y = -1;
    g_osx_window.get_cursor_position(&x, &y);
    EXPECT_EQ(x, c.cached_x);
    EXPECT_EQ(y, c.cached_y);
    int sx = -1, sy = -1;
    SDL_GetMouseState(&sx, &sy);
    EXPECT_EQ(sx, c.cached_x);
    EXPECT_EQ(sy, c.cached_y);
  }
}

TEST_F(HostShell, MouseAssociatedSelectsRelativeMode) {
  open(false);
  EXPECT_EQ(g_osx_window.mouse_associated, 0);
  pump();
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  g_osx_window.mouse_associated = 1;
  pump();
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  g_osx_window.active = 0;  // inactive: the shell leaves the mouse alone
  g_osx_window.mouse_associated = 0;
  pump();
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
}

TEST_F(HostShell, UpdateViewHidesTheCursorWhileActive) {
  open(false);
  g_osx_window.show_cursor(true);
  g_osx_window.active = 0;
  bool running = false;
  host::update_view(&running);
  EXPECT_TRUE(running);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  g_osx_window.active = 1;
  host::update_view(&running);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
}

// ---- key captions ----

TEST_F(HostShell, KeyCaptions) {
  open(false);
  const struct {
    int key;
    const char* language;
    unsigned room;
    const wchar_t* text;  // null: nothing written
  } cases[] = {
      {SDL_SCANCODE_A, nullptr, 256, L"A"},
      {SDL_SCANCODE_LSHIFT, nullptr, 256, L"LEFT SHIFT"},
      {SDL_SCANCODE_LSHIFT, "us", 256, L"LEFT SHIFT"},
      {SDL_SCANCODE_LSHIFT, nullptr, 3, L"LE"},  // cut to the room, terminated
      {SDL_SCANCODE_UNKNOWN, nullptr, 256, nullptr},
      {-5, nullptr, 256, nullptr},
      {100000, nullptr, 256, nullptr},
      {SDL_SCANCODE_A, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    wchar_t text[256];
    std::fill(std::begin(text), std::end(text), L'#');
    unsigned count = c.room;
    host::get_name_of_key(c.key, c.language, text, count);
    if (!c.text) {
      EXPECT_EQ(count, c.room);
      EXPECT_EQ(text[0], L'#');
    } else {
      EXPECT_EQ(std::wstring(text), std::wstring(c.text));
      EXPECT_EQ(count, std::wcslen(c.text));
    }
  }
  wchar_t text[16] = {};
  unsigned count = 16;
  host::get_name_of_key(SDL_SCANCODE_B, "bad name; rm -rf", text, count);
  EXPECT_TRUE(log_has("unsupported or invalid language name [bad name; rm -rf]"));
  EXPECT_EQ(std::wstring(text), L"B");  // the current layout serves
}

}  // namespace
