// The engine's interface to the game: the game object that the game library makes by class id "G_PERSIS".
//
// The engine drives the game only through `igame` (and its HUD through `igame_hud`). The game object stores itself in
// `g_game` when it is constructed (start-up, main thread) and the engine deletes it at shutdown after the frame threads
// have stopped, so `g_game` does not change while frames run. Which thread calls what: `on_app_start`, `on_app_end`,
// `on_serial`, `on_draw_end` and the activation calls run on the primary thread; `on_frame`, `on_frame_level`,
// `on_frame_end`, `perform_save` and `prepare_cb_queues` on the secondary.
#pragma once

#include <atomic>
#include <cstdint>

class igame_hud {
 public:
  virtual ~igame_hud() = default;
  // The mouse was taken back by the application.
  virtual void on_mouse_reacquired() = 0;
};

class igame {
 public:
  virtual ~igame() = default;

  virtual void _construct() = 0;
  // The tear-down before deletion at shutdown.
  virtual void _destruct() = 0;

  virtual void on_app_start() = 0;  // once, when the frame loop is prepared
  virtual void on_app_end() = 0;    // once, when it is taken down
  virtual void on_serial() = 0;
  virtual void on_frame() = 0;
  virtual void on_frame_level() = 0;
  virtual void on_frame_end(const char* reason) = 0;
  virtual void on_draw_end() = 0;
  virtual void on_app_activate() = 0;
  virtual void on_app_deactivate() = 0;
  // Writes the save that `pending_save` asks for.
  virtual void perform_save() = 0;
  virtual void prepare_cb_queues() = 0;

  // 1 while a save waits to be written by the secondary's frame; set by the game from any thread.
  std::atomic<uint32_t> pending_save{0};
  // The game's HUD, or null.
  igame_hud* hud = nullptr;
};

extern igame* g_game;
