// A shader with its textures bound (a material), made by the renderer (`riduraz::server::create_shader`) and shared
// by reference count. Users only hold it and hand it back to the renderer to draw with.
#pragma once

#include "uCore/gtl/intrusive_ptr.h"

namespace riduraz {

class shader : public gtl::intrusive_base {
 public:
  virtual ~shader() = default;
};

using shader_ptr = gtl::intrusive_ptr<shader>;

}  // namespace riduraz
