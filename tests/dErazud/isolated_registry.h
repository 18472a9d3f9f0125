// A test helper that takes every command out of the console but the named ones, and puts them all back when it goes.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "dErazud/console/console.h"
#include "uCore/gtl/fast_delegate.h"

class isolated_registry {
 public:
  explicit isolated_registry(std::initializer_list<const char*> keep) {
    console()->enumerate(fastdelegate::FastDelegate<void(uconsole::command*)>(this, &isolated_registry::collect));
    for (uconsole::command* c : all_) {
      bool kept = false;
      for (const char* name : keep) kept = kept || std::string(name) == c->name;
      if (!kept) console()->command_remove(c);
    }
  }
  ~isolated_registry() {
    for (uconsole::command* c : all_) console()->command_add(c);
  }
  isolated_registry(const isolated_registry&) = delete;
  isolated_registry& operator=(const isolated_registry&) = delete;

 private:
  void collect(uconsole::command* c) { all_.push_back(c); }
  std::vector<uconsole::command*> all_;
};
