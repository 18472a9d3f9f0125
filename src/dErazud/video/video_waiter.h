// The video waiter: the engine's current waiter while a full-screen video plays.
//
// A video started from a menu, a script or the console hands the frame to `g_video_waiter` (`cengine::wait_video`).
// While it is current, its input receiver sits on the input manager's stack at priority 0, so key presses come to it
// whenever nothing of a higher priority (the console, a menu) holds the input; it ends itself, leaving the engine with
// no current waiter, as soon as the renderer plays no video any more.
//
// Skipping takes two presses (`skip_video`, shared with the loading screen's key waiter): any press opens a five-second
// skip window and shows the game's skip hint; a second press of a skip key (E or the pad's X) inside that window asks
// the renderer to skip the video. A key that is not a skip key, or a skip key after the window ran out, only opens the
// window again. The window is measured on the wall clock of frame timing, read afresh at each use.
//
// Threads: the waiter runs where the engine drives waiters and input (the primary thread's serial part while a video
// plays); `skip_video::skip_hint` may be asked from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/entities/entities.h"
#include "uInput/manager/input_manager.h"

class skip_video {
 public:
  static constexpr int32_t window_ms = 5000;

  // True for the skip keys, E and the pad's X.
  static bool skip_key(int action, int key);
  // Closes the skip window.
  static void on_start();
  // Opens the skip window for five seconds from now.
  static void start_skip();
  // True while the playing video may be skipped and the window is open: the game draws its skip hint meanwhile.
  static bool skip_hint();
  // A key press during a video: a skip key inside the open window skips the video, any other press opens the window.
  // False, doing nothing, when no video plays.
  static bool on_key(int action, int key);
  // True when no video plays.
  static bool should_stop();

  // Frame timing's wall clock in milliseconds.
  static int32_t now_ms();
  // Whether the window is open at `now` (wraps with the 32-bit clock).
  static bool window_open(int32_t now);

  // The end of the skip window on the wall clock; 0 while no window is open. Written by the thread that handles the
  // waiter's keys, read by whoever draws the hint.
  static std::atomic<int32_t> skip_video_time;
};

class video_waiter final : public iwaiter {
 public:
  static video_waiter* instance();

  // Captures the input for the waiter's receiver and closes the skip window.
  void start() override;
  // Ends the waiter once no video plays.
  void on_frame() override;
  // Gives the input capture back.
  void stop() override;
  // The skip rule for one key press; ends the waiter when no video plays.
  void r_on_key_press(int action, int key, int modifiers, int repeat);
  // Clears the engine's current waiter, which stops this one.
  void stop_impl();

  uinput::receiver* input_receiver() { return &receiver_; }

 private:
  // Hands key presses to the waiter; everything else is ignored.
  class key_receiver final : public uinput::receiver {
   public:
    explicit key_receiver(video_waiter* owner) : owner_(owner) {}
    void r_on_key_press(int action, int key, int modifiers, int repeat) override {
      owner_->r_on_key_press(action, key, modifiers, repeat);
    }
    void r_on_key_release(int, int, int, int) override {}
    void r_on_key_hold(int, int, int) override {}
    void r_on_mouse_move(float, float, int, int) override {}
    void r_on_pad(float, float, float, float, float, float, float, float) override {}

   private:
    video_waiter* owner_;
  };

  key_receiver receiver_{this};
};

extern video_waiter g_video_waiter;
