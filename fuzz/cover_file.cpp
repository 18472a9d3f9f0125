// A level's cover file "nav_map.covers": magic, version and the archive of names, groups, covers, links, navigation
// links and distance tables. Whatever the bytes, reading loads a consistent cover set or none, and the set read can
// be written again.
#include <cstdint>
#include <cstdlib>

#include "dErazud/cover/u_cover_manager.h"
#include "fuzz_support.h"

using fuzz_support::bytes;

namespace {

bytes image_of(size_t count, bool dangling) {
  ucover_manager.unload_dynamic();
  ucover::group g;
  g.name = str_shared("yard");
  ucover_manager.groups.push_back(g);
  ucover_manager.named_ids.push_back({str_shared("first"), 0});
  for (size_t i = 0; i < count; ++i) {
    gtl::intrusive_ptr<ucover::cover> made(new ucover::cover());
    made->position = {float(i) * 2.f, 0.5f, float(i % 3)};
    made->cover_id = ucover_manager.id_check(static_cast<uint16_t>(i));
    made->group0 = static_cast<uint32_t>(i % 2 ? 0 : 511);
    made->cover_type_id = static_cast<uint32_t>(i % 4);
    made->radius = static_cast<uint32_t>(i % 64);
    ucover_manager.covers.push_back(made);
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    ucover::link l;
    l.from = ucover_link(static_cast<uint16_t>(i));
    l.to = ucover_link(static_cast<uint16_t>(dangling && i == 0 ? 900 : i + 1));
    l.cost = uint32_t(i) * 10;
    l.move_action = str_shared("vault");
    ucover_manager.links.push_back(l);
    ucover::pe_link pe;
    pe.from = ucover_link(static_cast<uint16_t>(i));
    pe.to = ucover_link(static_cast<uint16_t>(i + 1));
    ucover_manager.pe_links.push_back(pe);
  }
  ucover_manager.pe_dist_coefs.push_back(1.2f);
  ucover_manager.pe_dist_infos.push_back(0x21);
  std::vector<uint8_t> out = ucover::write_covers_file(ucover_manager);
  ucover_manager.unload_dynamic();
  return bytes(out.begin(), out.end());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  sink.add("one_cover", image_of(1, false));
  sink.add("four_linked", image_of(4, false));
  sink.add("dangling_link", image_of(3, true));
  sink.add("empty_set", image_of(0, false));
}

// Input: the file image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool ok = ucover_manager.load_covers_file(data, size);
  if (!ok && !ucover_manager.covers.empty()) std::abort();
  uint32_t sum = 0;
  for (const gtl::intrusive_ptr<ucover::cover>& c : ucover_manager.covers) {
    if (!c) std::abort();
    // Bad group and type indices read as none.
    if (const ucover::group* g = ucover_manager.group_at(c->group0)) sum += g->name.size();
    sum += ucover_manager.type_of(*c) ? 1u : 0u;
  }
  for (const ucover::link& l : ucover_manager.links) sum += l.from.object() ? 1u : 0u;
  volatile uint32_t sink = sum;
  (void)sink;
  if (ok) (void)ucover::write_covers_file(ucover_manager);
  ucover_manager.unload_dynamic();
  return 0;
}
