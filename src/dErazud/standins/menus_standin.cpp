// Stand-in of the menus: a menu manager with no menus; a message it is asked to show stays shown until hidden.
#include "dErazud/menu/main_menu.h"

#include <atomic>
#include <string>

#include "dErazud/standins/menus_standin.h"
#include "dErazud/standins/standins.h"

namespace {

void called_with(const char* call, const str_shared& name) {
  standins::called((std::string(call) + " " + (name.c_str() ? name.c_str() : "")).c_str());
}

class standin_menu_manager final : public umainmenu::menu_manager {
 public:
  void on_frame() override { standins::called("mainmenu.on_frame"); }
  umainmenu::ui_menu* active_menu() override { return standins::active_menu(); }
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
std::atomic<umainmenu::ui_menu*> g_active_menu{nullptr};  // what active_menu() answers; set by tests

}  // namespace

void umainmenu::menu_manager::show(const str_shared& name, void*) { called_with("mainmenu.show", name); }
void umainmenu::menu_manager::show_default_menu() { standins::called("mainmenu.show_default_menu"); }
void umainmenu::menu_manager::hide_active_menu() { standins::called("mainmenu.hide_active_menu"); }
void umainmenu::menu_manager::hide() { standins::called("mainmenu.hide"); }
void umainmenu::menu_manager::hide_attached_menus() { standins::called("mainmenu.hide_attached_menus"); }
void umainmenu::menu_manager::hide_all_hudmenus() { standins::called("mainmenu.hide_all_hudmenus"); }
void umainmenu::menu_manager::show_hudmenu(const str_shared& name) { called_with("mainmenu.show_hudmenu", name); }
void umainmenu::menu_manager::deactivate_all() { standins::called("mainmenu.deactivate_all"); }
void umainmenu::menu_manager::init() { standins::called("mainmenu.init"); }
void umainmenu::menu_manager::notification(const str_shared& name) { called_with("mainmenu.notification", name); }

void umainmenu::destroy() { standins::called("umainmenu.destroy"); }

umainmenu::menu_manager* umainmenu::menu_manager::instance() { return &g_menu; }

umainmenu::menu_manager* mainmenu() { return &g_menu; }

bool is_game_ui_enabled() { return true; }

void standins::set_active_menu(umainmenu::ui_menu* menu) { g_active_menu.store(menu, std::memory_order_release); }
umainmenu::ui_menu* standins::active_menu() { return g_active_menu.load(std::memory_order_acquire); }
