// The executable: brings the core up, reports it and shuts it down again.
#include "uCore/containers/u_vector.h"
#include "uCore/core/u_core.h"
#include "uCore/log/log.h"
#include "uCore/strings/str_shared.h"

int main() {
  core._initialize("KovexFendra", "", 0, 1);
  {
    u_vector32<str_shared> lines;
    core.get_dbg_log_info(0, false, &lines);
    for (size_t i = 0; i < lines.size(); ++i) add_one(lines[i].c_str());
  }
  core._destroy(0, false);
  return 0;
}
