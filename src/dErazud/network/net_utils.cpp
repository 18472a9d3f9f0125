// Positions of network state relative to a reference position.
#include <cmath>

#include "dErazud/network/network.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/storage.h"

namespace net_utils {

void save_pos(const _vec3<float>& position, const gtl::intrusive_ptr<vfs::istorage>& storage,
              const _vec3<float>& reference) {
  if (!storage) return;
  storage->w_fp32(position.x - reference.x);
  storage->w_fp32(position.y - reference.y);
  storage->w_fp32(position.z - reference.z);
}

bool load_pos(_vec3<float>& position, const gtl::intrusive_ptr<vfs::ireader>& reader, const _vec3<float>& reference) {
  if (!reader || reader->elapsed() < 3 * sizeof(float)) return false;
  const float dx = reader->r_fp32();
  const float dy = reader->r_fp32();
  const float dz = reader->r_fp32();
  const _vec3<float> read{reference.x + dx, reference.y + dy, reference.z + dz};
  // A finite difference can still overflow against the reference, so the sum is what is checked.
  if (!std::isfinite(read.x) || !std::isfinite(read.y) || !std::isfinite(read.z)) return false;
  position = read;
  return true;
}

}  // namespace net_utils
