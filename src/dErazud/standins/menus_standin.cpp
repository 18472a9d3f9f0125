// Stand-in of the menus: a menu manager with no menus; a message it is asked to show stays shown until hidden.
#include "dErazud/menu/main_menu.h"
#include "dErazud/standins/standins.h"

namespace {

class standin_menu_manager final : public umainmenu::menu_manager {
 public:
  void on_frame() override { standins::called("mainmenu.on_frame"); }
  umainmenu::ui_menu* active_menu() override { return nullptr; }
  void show_message(const umainmenu::locale& text, fastdelegate::FastDelegate<void()>, const str_shared&) override {
    standins::called("mainmenu.show_message");
    message_ = text.text;
  }
  bool is_message_showing(const str_shared* text) override {
    return !message_.is_null() && (!text || *text == message_);
  }
  void hide_message() override {
    standins::called("mainmenu.hide_message");
    message_.release();
  }

 private:
  str_shared message_;  // primary thread only
};

standin_menu_manager g_menu;

}  // namespace

void umainmenu::destroy() { standins::called("umainmenu.destroy"); }

umainmenu::menu_manager* umainmenu::menu_manager::instance() { return &g_menu; }

umainmenu::menu_manager* mainmenu() { return &g_menu; }

bool is_game_ui_enabled() { return true; }
