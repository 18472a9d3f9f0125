// Packaged files: a base index and its data file, every file the index lists opened through the registry (stored
// bytes and LZ4 streams, at the offsets and sizes the index gives, nearest copies included).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "uCore/containers/u_vector.h"
#include "uCore/vfs/file_list.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"
#include "uCore/vfs/ropen.h"

using fuzz_support::bytes;
using kind = vfs::package_index_writer::kind;

namespace {

// The data file every seed's index names; an input's index may name others, which then do not exist.
constexpr char data_name[] = "d.vfs0";

std::string text(size_t n, uint32_t seed) {
  static const char* const words[] = {"level ", "data ", "packets ", "of ", "the ", "\n"};
  std::string out;
  for (uint32_t i = seed; out.size() < n; i = i * 1103515245u + 12345u) out += words[(i >> 16) % 6];
  out.resize(n);
  return out;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  vfs::package_index_writer index(kind::base);
  vfs::package_data_writer data;
  const uint16_t p = index.add_package(data_name);
  const std::string small = text(40, 1), large = text(0x30000 + 700, 2), plain = text(300, 3);
  index.add_file("content\\small.bin", p, data.add_stored(small.data(), uint32_t(small.size())));
  index.add_file("content\\large.bin", p, data.add_lz4(large.data(), uint32_t(large.size())));
  index.add_file("content\\sub\\plain.lz", p, data.add_lz4(plain.data(), uint32_t(plain.size())));
  index.add_file("content\\empty.bin", p, data.add_stored("", 0));
  index.add_copy("content\\small.bin", p, data.add_stored(small.data(), uint32_t(small.size())));
  sink.add("index_and_data", fuzz_support::pair_of(index.image(), data.bytes()));
}

// Input: a pair (fuzz_support.h) of the base index and the data file "d.vfs0".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes index, package;
  fuzz_support::split_pair(data, size, index, package);
  const std::string& root = fuzz_support::scratch_folder();
  fuzz_support::write_file(root + "content.vfx", index);
  fuzz_support::write_file(root + data_name, package);
  vfs::package_registry registry(root.c_str(), nullptr, 0);

  u_vector<vfs::file> files;
  vfs::file_list(files, &registry);
  for (const vfs::file& f : files) {
    for (bool raw : {false, true}) {
      uint32_t unpacked = 0;
      vfs::ireader_ptr r = vfs::ropen_package(&registry, f.name.c_str(), raw, &unpacked);
      if (!r) continue;
      volatile uint8_t sum = 0;
      for (uint32_t i = 0; i < r->length(); ++i) sum = uint8_t(sum + r->data()[i]);
    }
  }
  return 0;
}
