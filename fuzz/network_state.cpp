// An entity's network state as a peer sends it: a position relative to the receiver's reference, then, for the hit
// events, a hit record's power, impulse, position and flag word. The entity reads the sample and blends it, and
// decides whether the hit goes on to the other players.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dErazud/engine/engine.h"
#include "dErazud/network/network.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/network_standin.h"
#include "fuzz_support.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/storage.h"
#include "uGame/interface/hit_info.h"

using fuzz_support::bytes;

namespace {

class remote_entity : public uobject {};

gtl::intrusive_ptr<uobject> make_entity() {
  return gtl::intrusive_ptr<uobject>(new uobject_t<remote_entity, 1, 0u>());
}

const _vec3<float> k_reference{100.f, 5.f, -40.f};

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const _vec3<float> positions[] = {{100.f, 5.f, -40.f}, {0.f, 0.f, 0.f}, {-3000.f, 12.5f, 8000.f}};
  int n = 0;
  for (const _vec3<float>& p : positions) {
    gtl::intrusive_ptr<uobject> entity = make_entity();
    entity->transform.row[3] = {p.x, p.y, p.z, 1.f};
    vfs::istorage_ptr storage = vfs::istorage::create();
    entity->save_network(storage, k_reference);
    storage->w_fp32(25.f);   // power
    storage->w_fp32(3.f);    // impulse
    storage->w_fp32(p.x);    // position
    storage->w_fp32(p.y);
    storage->w_fp32(p.z);
    storage->w_u16(0x0004);  // flags
    char name[24];
    std::snprintf(name, sizeof(name), "sample_%d", n++);
    sink.add(name, bytes(storage->data(), storage->data() + storage->size()));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  vfs::ireader_ptr reader = vfs::ireader::create(data, static_cast<uint32_t>(size));
  gtl::intrusive_ptr<uobject> entity = make_entity();
  uobject::network_params previous, sample, blended;
  if (entity->load_network(reader, k_reference, 0, sample)) {
    blended.interpolate(previous, sample, 0.5f, 0, 0, 0);
    blended.extrapolate(previous, sample, 1.5f, 0, 0, 0);
  }
  hit_info hit;
  hit.power = reader->r_fp32();
  hit.impulse = reader->r_fp32();
  hit.position.x = reader->r_fp32();
  hit.position.y = reader->r_fp32();
  hit.position.z = reader->r_fp32();
  hit.flags = reader->r_u16();
  engine.multiplayer.store(1);
  entity->network_hit(hit, 1);
  standins::net_reset();  // the stand-in keeps what was sent
  return 0;
}
