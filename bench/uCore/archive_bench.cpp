// Archives against what a loader would write by hand: reading 1M mixed values (u32, fp32, stringz through the string
// table) against a bounds-checked memcpy cursor over the same bytes with a std::string table, and writing them against
// std::vector<uint8_t> appends with an unordered_map giving the text indices. Both sides produce or consume the same
// bytes. The reported time is ours; "ratio" is our time over the reference's (below 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_compare.h"
#include "uCore/archive/archive.h"

namespace {

constexpr uint32_t value_count = 1000000;  // u32, fp32, text, u32, fp32, text ...
constexpr uint32_t distinct_texts = 64;

struct corpus {
  std::vector<uint32_t> u32s;
  std::vector<float> floats;
  std::vector<uint32_t> text_ids;  // which of the distinct texts each text value is
  std::vector<str_shared> texts;
  std::vector<std::string> plain_texts;

  corpus() {
    std::mt19937 rng(42);
    char name[32];
    for (uint32_t i = 0; i < distinct_texts; ++i) {
      std::snprintf(name, sizeof(name), "bench_name_%u", i);
      texts.emplace_back(name);
      plain_texts.emplace_back(name);
    }
    for (uint32_t i = 0; i < value_count; i += 3) {
      u32s.push_back(rng());
      floats.push_back(float(rng() % 100000) * 0.01f);
      text_ids.push_back(rng() % distinct_texts);
    }
  }
};

const corpus& data() {
  static const corpus c;
  return c;
}

// ---- writing ----

void write_ours(vfs::istorage& storage) {
  const corpus& c = data();
  archive_ptr a = create_archive_stream(&storage, 0x14);
  for (size_t i = 0; i < c.u32s.size(); ++i) {
    a->w_u32(0, "id", c.u32s[i]);
    a->w_fp32(0, "weight", c.floats[i]);
    a->w_stringz(0, "name", c.texts[c.text_ids[i]]);
  }
}

template <class T>
void append(std::vector<uint8_t>& out, const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

void write_reference(std::vector<uint8_t>& out) {
  const corpus& c = data();
  out.clear();
  out.push_back(0x14);
  append(out, uint32_t{0});
  append(out, uint32_t{0});  // body size, patched below
  std::unordered_map<const char*, uint32_t> index;
  std::vector<const char*> order;
  for (size_t i = 0; i < c.u32s.size(); ++i) {
    append(out, c.u32s[i]);
    append(out, c.floats[i]);
    const char* text = c.texts[c.text_ids[i]].c_str();
    auto [it, fresh] = index.emplace(text, uint32_t(order.size()));
    if (fresh) order.push_back(text);
    append(out, it->second);
  }
  const uint32_t body = uint32_t(out.size() - 9);
  std::memcpy(out.data() + 5, &body, 4);
  append(out, uint32_t{0});
  const size_t table_size_at = out.size();
  append(out, uint32_t{0});
  append(out, uint32_t(order.size()));
  for (const char* text : order) out.insert(out.end(), text, text + std::strlen(text) + 1);
  const uint32_t table = uint32_t(out.size() - table_size_at - 4);
  std::memcpy(out.data() + table_size_at, &table, 4);
}

void archive_write_vs_vector(benchmark::State& state) {
  std::vector<uint8_t> reference;
  vfs::istorage_ptr check = vfs::istorage::create();
  write_ours(*check);
  write_reference(reference);
  if (reference.size() != check->size() || std::memcmp(reference.data(), check->data(), reference.size()) != 0) {
    state.SkipWithError("the two writers disagree");
    return;
  }
  bench::compare_items(
      state, value_count,
      [&] {
        vfs::istorage_ptr storage = vfs::istorage::create();
        write_ours(*storage);
        benchmark::DoNotOptimize(storage->data());
      },
      [&] {
        std::vector<uint8_t> out;
        write_reference(out);
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(archive_write_vs_vector)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- reading ----

struct reader_sink {
  uint64_t sum = 0;
  size_t text_bytes = 0;
};

enum class into { u_string_text, shared, buffer };

template <into kind>
void read_ours(const std::vector<uint8_t>& bytes, reader_sink& sink) {
  archive_ptr a = create_archive_stream(nullptr, vfs::reader_base(bytes.data(), uint32_t(bytes.size())));
  u_string text;
  str_shared shared;
  char buffer[64];
  uint32_t u = 0;
  float f = 0;
  for (uint32_t i = 0; i < value_count; i += 3) {
    a->r_u32(0, "id", u);
    a->r_fp32(0, "weight", f);
    sink.sum += u + uint64_t(f);
    if constexpr (kind == into::u_string_text) {
      a->r_stringz(0, "name", text);
      sink.text_bytes += text.size();
    } else if constexpr (kind == into::shared) {
      a->r_stringz(0, "name", shared, str_shared::st_string);
      sink.text_bytes += shared.size();
    } else {
      a->r_stringz(0, "name", buffer, sizeof(buffer));
      sink.text_bytes += uint8_t(buffer[0]);
    }
  }
  if (a->error()) sink.sum = 0;
}

// A cursor as a loader would write it: every read checked against the end, the table read up front.
struct cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool failed = false;

  template <class T>
  T get() {
    T v{};
    if (size - at < sizeof(T)) {
      failed = true;
      at = size;
      return v;
    }
    std::memcpy(&v, data + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
};

template <into kind>
void read_reference(const std::vector<uint8_t>& bytes, reader_sink& sink) {
  cursor c{bytes.data(), bytes.size()};
  c.get<uint8_t>();
  c.get<uint32_t>();
  const uint32_t body = c.get<uint32_t>();
  cursor table{bytes.data() + 9 + body + 8, bytes.size() - 9 - body - 8};
  std::vector<std::string> texts(table.get<uint32_t>());
  for (std::string& t : texts) {
    const char* s = reinterpret_cast<const char*>(table.data + table.at);
    t.assign(s, strnlen(s, table.size - table.at));
    table.at += t.size() + 1;
  }
  std::vector<std::shared_ptr<const std::string>> shared_texts;
  if constexpr (kind == into::shared)
    for (const std::string& t : texts) shared_texts.push_back(std::make_shared<const std::string>(t));
  std::shared_ptr<const std::string> shared;
  cursor r{bytes.data() + 9, body};
  std::string text;
  char buffer[64];
  for (uint32_t i = 0; i < value_count; i += 3) {
    const uint32_t u = r.get<uint32_t>();
    const float f = r.get<float>();
    const uint32_t index = r.get<uint32_t>();
    sink.sum += u + uint64_t(f);
    if constexpr (kind == into::buffer) {
      const std::string& from = index < texts.size() ? texts[index] : texts.front();
      const size_t n = std::min(from.size(), sizeof(buffer) - 1);
      std::memcpy(buffer, from.data(), n);
      buffer[n] = 0;
      sink.text_bytes += uint8_t(buffer[0]);
    } else if constexpr (kind == into::shared) {
      shared = index < shared_texts.size() ? shared_texts[index] : nullptr;
      sink.text_bytes += shared ? shared->size() : 0;
    } else {
      if (index < texts.size())
        text = texts[index];
      else
        text.clear();
      sink.text_bytes += text.size();
    }
  }
  if (r.failed) sink.sum = 0;
}

template <into kind>
void archive_read_vs_memcpy_cursor(benchmark::State& state) {
  // The engine runs many threads: once a second thread has existed, shared_ptr counts change atomically, as the
  // counts of interned strings always do.
  std::thread([] {}).join();
  std::vector<uint8_t> bytes;
  write_reference(bytes);
  reader_sink a, b;
  read_ours<kind>(bytes, a);
  read_reference<kind>(bytes, b);
  if (a.sum != b.sum || a.text_bytes != b.text_bytes || a.sum == 0) {
    state.SkipWithError("the two readers disagree");
    return;
  }
  bench::compare_items(
      state, value_count,
      [&] {
        reader_sink s;
        read_ours<kind>(bytes, s);
        benchmark::DoNotOptimize(s);
      },
      [&] {
        reader_sink s;
        read_reference<kind>(bytes, s);
        benchmark::DoNotOptimize(s);
      });
}
BENCHMARK(archive_read_vs_memcpy_cursor<into::u_string_text>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(archive_read_vs_memcpy_cursor<into::shared>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(archive_read_vs_memcpy_cursor<into::buffer>)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
