// The host's key-code map by key meaning, and one real SDL key event from the event queue to a receiver.
#include "launcher/host/key_map.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "launcher/host/host_shell.h"
#include "uInput/bindings/key_names.h"
#include "uInput/host/host_window.h"
#include "uInput/input_test_support.h"

namespace {

TEST(KeyMap, EveryMappedScancodeGivesTheKeyOfItsMeaning) {
  struct scancode_case {
    SDL_Scancode code;
    const char* key;
  };
  std::vector<scancode_case> cases;
  for (int i = 0; i < 26; ++i) {
    static std::string names[26];
    names[i] = std::string("k") + static_cast<char>('A' + i);
    cases.push_back({static_cast<SDL_Scancode>(SDL_SCANCODE_A + i), names[i].c_str()});
  }
  const scancode_case named[] = {
      {SDL_SCANCODE_1, "k1"}, {SDL_SCANCODE_2, "k2"}, {SDL_SCANCODE_3, "k3"}, {SDL_SCANCODE_4, "k4"},
      {SDL_SCANCODE_5, "k5"}, {SDL_SCANCODE_6, "k6"}, {SDL_SCANCODE_7, "k7"}, {SDL_SCANCODE_8, "k8"},
      {SDL_SCANCODE_9, "k9"}, {SDL_SCANCODE_0, "k0"}, {SDL_SCANCODE_RETURN, "kRETURN"},
      {SDL_SCANCODE_ESCAPE, "kESCAPE"}, {SDL_SCANCODE_BACKSPACE, "kBACK"}, {SDL_SCANCODE_TAB, "kTAB"},
      {SDL_SCANCODE_SPACE, "kSPACE"}, {SDL_SCANCODE_MINUS, "kMINUS"}, {SDL_SCANCODE_EQUALS, "kEQUALS"},
      {SDL_SCANCODE_LEFTBRACKET, "kLBRACKET"}, {SDL_SCANCODE_RIGHTBRACKET, "kRBRACKET"},
      {SDL_SCANCODE_BACKSLASH, "kBACKSLASH"}, {SDL_SCANCODE_SEMICOLON, "kSEMICOLON"},
      {SDL_SCANCODE_APOSTROPHE, "kAPOSTROPHE"}, {SDL_SCANCODE_GRAVE, "kGRAVE"}, {SDL_SCANCODE_COMMA, "kCOMMA"},
      {SDL_SCANCODE_PERIOD, "kPERIOD"}, {SDL_SCANCODE_SLASH, "kSLASH"}, {SDL_SCANCODE_CAPSLOCK, "kCAPITAL"},
      {SDL_SCANCODE_F1, "kF1"}, {SDL_SCANCODE_F2, "kF2"}, {SDL_SCANCODE_F3, "kF3"}, {SDL_SCANCODE_F4, "kF4"},
      {SDL_SCANCODE_F5, "kF5"}, {SDL_SCANCODE_F6, "kF6"}, {SDL_SCANCODE_F7, "kF7"}, {SDL_SCANCODE_F8, "kF8"},
      {SDL_SCANCODE_F9, "kF9"}, {SDL_SCANCODE_F10, "kF10"}, {SDL_SCANCODE_F11, "kF11"},
      {SDL_SCANCODE_F12, "kF12"}, {SDL_SCANCODE_PRINTSCREEN, "kSYSRQ"}, {SDL_SCANCODE_SCROLLLOCK, "kSCROLL"},
      {SDL_SCANCODE_PAUSE, "kPAUSE"}, {SDL_SCANCODE_INSERT, "kINSERT"}, {SDL_SCANCODE_HOME, "kHOME"},
      {SDL_SCANCODE_PAGEUP, "kPRIOR"}, {SDL_SCANCODE_DELETE, "kDELETE"}, {SDL_SCANCODE_END, "kEND"},
      {SDL_SCANCODE_PAGEDOWN, "kNEXT"}, {SDL_SCANCODE_RIGHT, "kRIGHT"}, {SDL_SCANCODE_LEFT, "kLEFT"},
      {SDL_SCANCODE_DOWN, "kDOWN"}, {SDL_SCANCODE_UP, "kUP"}, {SDL_SCANCODE_NUMLOCKCLEAR, "kNUMLOCK"},
      {SDL_SCANCODE_KP_DIVIDE, "kDIVIDE"}, {SDL_SCANCODE_KP_MULTIPLY, "kMULTIPLY"},
      {SDL_SCANCODE_KP_MINUS, "kSUBTRACT"}, {SDL_SCANCODE_KP_PLUS, "kADD"}, {SDL_SCANCODE_KP_ENTER, "kNUMPADENTER"},
      {SDL_SCANCODE_KP_1, "kNUMPAD1"}, {SDL_SCANCODE_KP_2, "kNUMPAD2"}, {SDL_SCANCODE_KP_3, "kNUMPAD3"},
      {SDL_SCANCODE_KP_4, "kNUMPAD4"}, {SDL_SCANCODE_KP_5, "kNUMPAD5"}, {SDL_SCANCODE_KP_6, "kNUMPAD6"},
      {SDL_SCANCODE_KP_7, "kNUMPAD7"}, {SDL_SCANCODE_KP_8, "kNUMPAD8"}, {SDL_SCANCODE_KP_9, "kNUMPAD9"},
      {SDL_SCANCODE_KP_0, "kNUMPAD0"}, {SDL_SCANCODE_KP_PERIOD, "kDECIMAL"}, {SDL_SCANCODE_APPLICATION, "kAPPS"},
      {SDL_SCANCODE_KP_EQUALS, "kNUMPADEQUALS"}, {SDL_SCANCODE_F13, "kF13"}, {SDL_SCANCODE_F14, "kF14"},
      {SDL_SCANCODE_F15, "kF15"}, {SDL_SCANCODE_KP_COMMA, "kNUMPADCOMMA"}, {SDL_SCANCODE_INTERNATIONAL2, "kKANA"},
      {SDL_SCANCODE_INTERNATIONAL3, "kYEN"}, {SDL_SCANCODE_INTERNATIONAL4, "kCONVERT"},
      {SDL_SCANCODE_INTERNATIONAL5, "kNOCONVERT"}, {SDL_SCANCODE_LCTRL, "kLCONTROL"},
      {SDL_SCANCODE_LSHIFT, "kLSHIFT"}, {SDL_SCANCODE_LALT, "kLMENU"}, {SDL_SCANCODE_LGUI, "kLWIN"},
      {SDL_SCANCODE_RCTRL, "kRCONTROL"}, {SDL_SCANCODE_RSHIFT, "kRSHIFT"}, {SDL_SCANCODE_RALT, "kRMENU"},
      {SDL_SCANCODE_RGUI, "kRWIN"},
  };
  cases.insert(cases.end(), std::begin(named), std::end(named));

  const auto rows = launcher::sdl_key_map();
  ASSERT_EQ(rows.size(), cases.size()) << "every row is covered by this table";
  uinput::cinput_manager_posix m(rows.data(), rows.size());
  std::set<int> keys;
  for (const scancode_case& c : cases) {
    const int expected = m.key_to_id(c.key);
    ASSERT_NE(expected, 0) << c.key;
    EXPECT_EQ(m.key_of_code(c.code), expected) << c.key;
    keys.insert(expected);
  }
  EXPECT_EQ(keys.size(), cases.size()) << "no two scancodes give one key";
  for (SDL_Scancode unmapped : {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_NONUSBACKSLASH, SDL_SCANCODE_MUTE,
                                SDL_SCANCODE_F24, SDL_SCANCODE_AUDIONEXT})
    EXPECT_EQ(m.key_of_code(unmapped), 0) << unmapped;
  g_osx_window.key_callback = nullptr;
  g_osx_window.mouse_callback = nullptr;
}

TEST(KeyMap, RealSdlKeyEventReachesTheTopReceiver) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  launcher::install_host();
  ASSERT_NE(host::create_window("test", 0, 0, 1280, 720, true), nullptr);
  uinput::configuration config = {{1, 1, 1, 1}};
  uinput::manager* m = uinput::create(&config);
  ASSERT_NE(m, nullptr);
  input_test::recording_receiver r;
  m->capture(&r, 100);
  m->bind_action(uinput::keys::kA, 0, 29, false);
  r.calls.clear();

  const SDL_Scancode codes[] = {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_A};
  for (SDL_Scancode code : codes) {
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = code;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  bool running = false;
  launcher::process_event(&running);
  m->update(nullptr);
  EXPECT_EQ(r.only("press"), (std::vector<std::string>{input_test::call("press", 0, uinput::keys::kLSHIFT, 1),
                                                       input_test::call("press", 29, uinput::keys::kA, 1)}));

  wsz_string<1024> caption;
  m->key_name(uinput::keys::kA, str_shared(), caption);
  EXPECT_EQ(std::wstring(caption.c_str()), L"A");  // the layout's own caption

  m->release(&r);
  uinput::destroy();
  launcher::destroy_host();
  g_osx_window.key_callback = nullptr;
  g_osx_window.mouse_callback = nullptr;
}

}  // namespace
