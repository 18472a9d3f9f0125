#include "dErazud/game/igame.h"

#include <algorithm>
#include <cstring>

#include "dErazud/session/save_data_manager.h"
#include "uCore/strings/sz_helpers.h"

igame::~igame() {
  for (size_t i = 0; i < pending_count_; ++i) delete pending_[i].item;
  pending_count_ = 0;
}

void igame::push_pending_wi(save_content_wi* item, int kind) {
  if (!item) return;
  save_content_wi* older = nullptr;
  bool queued = false;
  {
    threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
    for (size_t i = 0; i < pending_count_ && !queued; ++i)
      if (pending_[i].kind == kind && pending_[i].item->file_name == item->file_name) {
        older = pending_[i].item;
        pending_[i].item = item;
        queued = true;
      }
    if (!queued && pending_count_ < pending_capacity) {
      pending_[pending_count_++] = pending_rec{item, kind};
      queued = true;
    }
  }
  delete older;
  if (!queued) {
    item->save(0);
    delete item;
  }
}

void igame::process_pending_wi() {
  for (;;) {
    save_content_wi* item;
    {
      threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
      if (pending_count_ == 0) return;
      item = pending_[0].item;
      for (size_t i = 1; i < pending_count_; ++i) pending_[i - 1] = pending_[i];
      --pending_count_;
    }
    item->save(0);
    delete item;
  }
}

namespace {

// A hexadecimal number of at most eight significant digits; further digits are skipped. False when none is there.
bool read_hex(const char*& p, uint32_t& out) {
  out = 0;
  int digits = 0;
  while (*p == ' ') ++p;
  for (int d; (d = sz_hex_digit(*p)) >= 0; ++p) {
    if (digits < 8) out = (out << 4) | static_cast<uint32_t>(d);
    ++digits;
  }
  while (*p == ' ') ++p;
  return digits > 0;
}

}  // namespace

void igame::read_prop_map(const char*& cursor, prop_table& table) {
  if (!cursor) return;
  const char* p = std::strchr(cursor, '(');
  if (!p) {
    cursor += std::strlen(cursor);
    return;
  }
  ++p;
  for (;;) {
    uint32_t id = 0;
    if (!read_hex(p, id)) break;  // an empty entry (or text that is not a number) ends the list
    uint32_t value = 0;
    if (*p == '=') {
      ++p;
      read_hex(p, value);
    }
    const size_t first = static_cast<size_t>(
        std::lower_bound(table.begin(), table.end(), id, [](const prop_rec& e, uint32_t key) { return e.id < key; }) -
        table.begin());
    if (first < table.size() && table[first].id == id)
      table[first].value = static_cast<int32_t>(value);
    else
      table.insert(first, prop_rec{id, static_cast<int32_t>(value)});  // a full table takes no more
    if (*p != ',') break;
    ++p;
  }
  // Behind the list: past its ')', or at the end of the text when it has none.
  while (*p && *p != ')') ++p;
  if (*p == ')') ++p;
  cursor = p;
}

// ---- callback queues ----

void igame::callback_manager_t::add(const serializable_callback& callback) {
  threading::scoped_lock<threading::mutex> guard(m_mutex);
  m_pending.push_back(callback);
}

int igame::callback_manager_t::add_if_not_exist(const serializable_callback& callback) {
  threading::scoped_lock<threading::mutex> guard(m_mutex);
  for (const serializable_callback& queued : m_pending)
    if (queued == callback) return 0;
  m_pending.push_back(callback);
  return 1;
}

void igame::callback_manager_t::remove(const serializable_callback& callback) {
  threading::scoped_lock<threading::mutex> guard(m_mutex);
  for (uint32_t i = 0; i < m_pending.size();) {
    if (m_pending[i] == callback)
      m_pending.erase(i);
    else
      ++i;
  }
  for (serializable_callback& running : m_running)
    if (running == callback) running.clear();
}

void igame::callback_manager_t::run() {
  {
    threading::scoped_lock<threading::mutex> guard(m_mutex);
    m_running.swap(m_pending);
  }
  // Each entry is copied out under the mutex, since `remove` may blank it meanwhile.
  for (uint32_t i = 0;; ++i) {
    serializable_callback entry;
    {
      threading::scoped_lock<threading::mutex> guard(m_mutex);
      if (i >= m_running.size()) {
        m_running.clear();
        return;
      }
      entry = m_running[i];
    }
    entry();
  }
}

uint32_t igame::callback_manager_t::pending_count() {
  threading::scoped_lock<threading::mutex> guard(m_mutex);
  return static_cast<uint32_t>(m_pending.size());
}
