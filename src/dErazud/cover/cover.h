// Covers, as the engine kernel reaches them: the places in a level where characters take cover, and the links
// between them.
//
// A cover is shared (weak references to it are kept by characters and scripts); a link joins two covers. The kernel
// only asks both for the texts that name them in log lines. Both are made and destroyed with their level.
#pragma once

#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_string.h"

namespace ucover {

class cover : public gtl::intrusive_base {
 public:
  virtual ~cover() = default;
  // A printable name of the cover for debug texts.
  str_shared debug_name(int) const;
};

class link {
 public:
  // Writes the object-link tag that names the link in logs.
  void e_gen_obj_link(sz_string<512ul>& text) const;
};

}  // namespace ucover
