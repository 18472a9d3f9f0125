// The console's command table as a test found it, put back when the keeper goes.
//
// A console command unregisters its name when it is destroyed, whichever command the name then holds, so a test's
// double registered under a standard name takes the standard command away with it. A fixture that registers doubles
// holds a keeper as its first member: made before any double, destroyed after all of them, it registers every command
// it found again, so the next test meets the whole table.
#pragma once

#include <vector>

#include "dErazud/console/console.h"

namespace test_support {

class command_table_keeper {
 public:
  command_table_keeper() {
    console()->enumerate(fastdelegate::FastDelegate<void(uconsole::command*)>(this, &command_table_keeper::keep));
  }
  ~command_table_keeper() {
    for (uconsole::command* c : kept_) console()->command_add(c);
  }
  command_table_keeper(const command_table_keeper&) = delete;
  command_table_keeper& operator=(const command_table_keeper&) = delete;

 private:
  void keep(uconsole::command* c) { kept_.push_back(c); }

  std::vector<uconsole::command*> kept_;
};

}  // namespace test_support
