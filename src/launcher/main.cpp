// The executable: brings the core up, reports it and shuts it down again.
#include "uCore/core/build_info.h"

#include <cstdio>

int main() {
  std::printf("kovexfendra build %d\n", build_number());
  return 0;
}
