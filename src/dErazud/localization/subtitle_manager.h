// Subtitles, as the engine kernel reaches them: made at start-up and destroyed at shutdown, on the main thread.
#pragma once

#include "uCore/strings/str_shared.h"

class subtitle_manager {
 public:
  static void create();
  static void destroy();
  // Takes the texts of the current string table again (after a language switch; primary thread).
  static void retranslate();
  // The display encoding of a text (the caption renderer draws encoded texts).
  static str_shared encode(const str_shared& text);
  // Removes every subtitle (the map is left).
  static void clear();
};
