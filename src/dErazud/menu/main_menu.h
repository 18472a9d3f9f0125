// The main menu, as the engine kernel reaches it.
//
// The menu manager exists from the game's start (`on_app_start`) to shutdown. Its `on_frame` runs in every secondary
// frame; the primary's serial part asks whether the active menu captures input and, for the shader-compilation
// progress, shows and hides a message. Messages are shown and hidden on the primary thread.
#pragma once

#include <cstdint>

#include "uCore/gtl/fast_delegate.h"
#include "uCore/strings/str_shared.h"

namespace umainmenu {

// A localised text and its display kind.
struct locale {
  str_shared text;
  uint32_t kind;
};

class ui_menu {
 public:
  virtual ~ui_menu() = default;
  virtual bool input_captured() const = 0;
};

class menu_manager {
 public:
  virtual ~menu_manager() = default;

  static menu_manager* instance();  // the same manager as mainmenu()

  virtual void on_frame() = 0;
  // The menu on top, or null.
  virtual ui_menu* active_menu() = 0;
  virtual void show_message(const locale& text, fastdelegate::FastDelegate<void()> handler, const str_shared& name) = 0;
  // Whether the message with that text (any message when null) is showing.
  virtual bool is_message_showing(const str_shared* text) = 0;
  virtual void hide_message() = 0;
  // Menu stack: shows the named menu (for `entity`, null for none) or the default one; hides the active menu, every
  // menu, or the menus attached to the active one.
  virtual void show(const str_shared& name, void* entity);
  virtual void show_default_menu();
  virtual void hide_active_menu();
  virtual void hide();
  virtual void hide_attached_menus();
  // Deactivates every menu (the map is left).
  virtual void deactivate_all();
  // HUD menus: hides every one, shows the named one.
  virtual void hide_all_hudmenus();
  virtual void show_hudmenu(const str_shared& name);
  // Prepares the menus for use, and shows the named notification.
  virtual void init();
  virtual void notification(const str_shared& name);
};

void destroy();

}  // namespace umainmenu

// Whether the game's user interface may be shown (the storage icon is not shown otherwise).
bool is_game_ui_enabled();

// The main menu manager; null before the game made it and after shutdown.
umainmenu::menu_manager* mainmenu();
