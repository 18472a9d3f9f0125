// A localised text key: the key of a string-table entry and the cached result of its last lookup.
//
// Threads: a key belongs to its owner; `value` fills the cache (through const) on the thread that asks.
#pragma once

#include "uCore/strings/str_shared.h"

class locale {
 public:
  // The key of the string-table entry.
  str_shared key;

  // The localised text of the key through the current string table.
  str_shared value() const;
  // Forgets the cached lookup (after the key changed).
  void reset() {
    cached_ = str_shared();
    looked_up_ = false;
  }

 private:
  mutable str_shared cached_;     // the text last looked up
  mutable bool looked_up_ = false;  // `cached_` holds the lookup of `key`
};
