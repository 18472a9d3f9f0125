// The AI library, as the engine reaches it: the engine creates the library's singleton first when it is created.
#pragma once

namespace uai {

class engine_singleton {
 public:
  // The singleton, made on the first call (main thread, start-up).
  static engine_singleton* instance();
};

}  // namespace uai
