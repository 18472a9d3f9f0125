// Configuration scripts: a script of the user's data folder run by "config_load" line by line as console text, over a
// console that holds only the script commands and a few variables of each kind (so no script can quit the process
// or touch anything but this scratch folder).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dErazud/config/config_store.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/game/igame.h"
#include "dErazud/session/game_session.h"
#include "dErazud/session/save_data_manager.h"
#include "fuzz_support.h"
#include "uCore/vfs/content_path.h"

using fuzz_support::bytes;

namespace {

int int_value = 0;
float float_value = 0;
bool bool_value = false;

// Saved into the user script (storage class 1, destination 0).
class saved_int final : public uconsole::cmd_integer {
 public:
  saved_int() : cmd_integer("fz_int", &int_value, -1000, 1000, 0x0D) {}
};
class saved_float final : public uconsole::cmd_float {
 public:
  saved_float() : cmd_float("fz_float", &float_value, -1000.0f, 1000.0f, 0x0D) {}
};
class saved_bool final : public uconsole::cmd_bool {
 public:
  saved_bool() : cmd_bool("fz_bool", &bool_value, 0x0D) {}
};

std::vector<uconsole::command*> registered;
void collect(uconsole::command* c) { registered.push_back(c); }

// The user folder of a scratch data home, and a console of the script commands and our variables only.
const std::string& user_folder() {
  static const std::string folder = [] {
    setenv("XDG_DATA_HOME", fuzz_support::scratch_folder().c_str(), 1);
    char path[1024] = {};
    vfs::user_data_folder(path, sizeof(path));
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);

    game_service::create();
    game_service::instance()->set_user(nullptr, create_desktop_save_data_manager());
    g_game = nullptr;

    console()->enumerate(fastdelegate::FastDelegate<void(uconsole::command*)>(&collect));
    for (uconsole::command* c : registered) console()->command_remove(c);
    static cmd_load_cfg load;
    static cmd_save_cfg_exit save;
    static saved_int i;
    static saved_float f;
    static saved_bool b;
    for (uconsole::command* c : std::initializer_list<uconsole::command*>{&load, &save, &i, &f, &b})
      console()->command_add(c);
    return std::string(path) + "/";
  }();
  return folder;
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const std::string& folder = user_folder();
  int_value = 42;
  float_value = 2.5f;
  bool_value = true;
  // The scripts config_save writes.
  console()->execute_text("config_save_exit seed_user.cfg seed_profile.cfg");
  const bytes saved = read_file(folder + "seed_user.cfg");
  sink.add("saved_user_script", saved);
  sink.add("mixed_line_ends", "fz_int 1\rfz_float 3.5\n\n\r\nfz_bool 0\r\nunknown 7\r\nfz_int 5000\r\n");
  sink.add("loads_another", fuzz_support::cat(saved, bytes({'c', 'o', 'n', 'f', 'i', 'g', '_', 'l', 'o', 'a', 'd', ' ',
                                                             'o', 't', 'h', 'e', 'r', '\r', '\n'})));
  sink.add("comment_and_format_text", "fz_int 3;rest %s%n\r\nfz_float %x\r\n");
}

// Input: the script "fuzz.cfg" of the user's folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::write_file(user_folder() + "fuzz.cfg", data, size);
  console()->execute_text("config_load fuzz");
  return 0;
}
