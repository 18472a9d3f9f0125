#include "dErazud/console/console.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "dErazud/console/console_vars.h"
#include "uCore/debug/debug.h"
#include "uCore/memory/u_memory.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/vfs/storage.h"

namespace uconsole {
namespace {

// The one console; published once it is constructed, cleared by destroy().
constinit std::atomic<server_impl*> g_console{nullptr};
// Serialises the making of the console by concurrent first callers of console().
constinit threading::spin_lock g_create_lock;

using scoped_spin = threading::scoped_lock<threading::spin_lock>;
using scoped_mutex = threading::scoped_lock<threading::mutex>;

// Copies at most size - 1 characters of the text into the buffer and terminates it.
void copy_cut(char* out, size_t size, const char* text, size_t length) {
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

// ---- command ----

command::command(const char* name_, uint8_t flags_, command_kind kind_)
    : name(name_), flags(static_cast<uint8_t>(flags_ & cf_kind_mask)), kind(kind_) {}

command::~command() {
  if (server_impl* c = existing_console()) c->command_remove(this);
}

void command::status(status_text& out) { out[0] = 0; }

void command::info(status_text& out) { sz_printf(out, sizeof(out), "%s", "no arguments"); }

void command::enum_values(enum_values_t&) {}

void command::save(const gtl::intrusive_ptr<vfs::istorage>& storage) {
  if (!storage) return;
  status_text text;
  status(text);
  if (text[0]) storage->w_printf("%s %s\r\n", name, text);
}

// ---- the console object ----

server_impl::server_impl() { registry_.reserve(registry_reserve); }

server_impl::~server_impl() {
  scoped_mutex hold(registry_lock_);
  registry_.release();
}

size_t server_impl::lower_bound(const char* name) const {
  size_t first = 0;
  size_t count = registry_.size();
  while (count > 0) {
    const size_t half = count / 2;
    if (std::strcmp(registry_[first + half].name, name) < 0) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

void server_impl::command_add(command* c) {
  if (!c || !c->name) return;
  scoped_mutex hold(registry_lock_);
  const size_t i = lower_bound(c->name);
  if (i < registry_.size() && std::strcmp(registry_[i].name, c->name) == 0)
    registry_[i] = entry{c->name, c};
  else
    registry_.insert(i, entry{c->name, c});  // a full registry (65,535 names) takes no more
}

void server_impl::command_remove(command* c) {
  if (!c || !c->name) return;
  {
    scoped_mutex hold(registry_lock_);
    const size_t i = lower_bound(c->name);
    if (i < registry_.size() && std::strcmp(registry_[i].name, c->name) == 0) registry_.erase(i);
  }
  finder_forget(c);  // the completion list must not reach a command that is going away
}

command* server_impl::command_find(const char* name) {
  if (!name) return nullptr;
  scoped_mutex hold(registry_lock_);
  const size_t i = lower_bound(name);
  if (i < registry_.size() && std::strcmp(registry_[i].name, name) == 0) return registry_[i].cmd;
  return nullptr;
}

size_t server_impl::command_count() const {
  scoped_mutex hold(registry_lock_);
  return registry_.size();
}

void server_impl::enumerate(fastdelegate::FastDelegate<void(command*)> visit) {
  if (!visit) return;
  for (size_t i = 0;; ++i) {
    command* c;
    {
      scoped_mutex hold(registry_lock_);
      if (i >= registry_.size()) return;
      c = registry_[i].cmd;
    }
    visit(c);
  }
}

// ---- interpreting ----

void server_impl::execute_command(char* text, size_t size) {
  if (!text || size < 2) return;
  const size_t length = strnlen(text, size - 1);

  // Tab and line feed count as blanks, ';' ends the text, a run of blanks keeps one; compacted in place.
  size_t end = 0;
  for (size_t i = 0; i < length; ++i) {
    char ch = text[i];
    if (ch == '\t' || ch == '\n') ch = ' ';
    if (ch == ';') break;
    if (ch == ' ' && end > 0 && text[end - 1] == ' ') continue;
    text[end++] = ch;
  }
  if (end > 0 && text[end - 1] == ' ') --end;
  text[end] = 0;

  char* name = text[0] == ' ' ? text + 1 : text;
  if (!*name) return;

  // A blank after the text marks the end of a bare name.
  if (end + 1 < size) {
    text[end] = ' ';
    text[end + 1] = 0;
  } else {
    text[size - 2] = ' ';
    text[size - 1] = 0;
  }
  char* args = std::strchr(name, ' ');
  *args++ = 0;
  sz_trim_right(args);

  command* c = command_find(name);
  if (!c || !c->enabled()) return;
  if (c->flags & cf_lower_args) sz_lower_ascii(args);

  if (*args || (c->flags & cf_no_args)) {
    c->execute(args);
  } else {
    status_text shown;  // a bare variable name shows its value; the overlay has no place for it
    c->status(shown);
  }
}

void server_impl::execute(const char* format, ...) {
  if (!format) return;
  char buffer[execute_buffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, execute_buffer - 1, format, args);
  va_end(args);
  buffer[execute_buffer - 1] = 0;
  scoped_mutex hold(mutex_);
  execute_command(buffer, execute_buffer);
}

void server_impl::enqueue(queue_t& queue, threading::spin_lock& lock, const char* format, va_list args) {
  char buffer[deferred_buffer];
  std::vsnprintf(buffer, deferred_buffer - 1, format, args);
  buffer[deferred_buffer - 1] = 0;
  str_shared text(buffer);
  scoped_spin hold(lock);
  queue.push_back(std::move(text));  // a full queue (65,535 texts) takes no more
}

void server_impl::execute_deferred(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  enqueue(pending_, pending_lock_, format, args);
  va_end(args);
}

void server_impl::execute_deferred2(const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  enqueue(next_frame_, next_lock_, format, args);
  va_end(args);
}

void server_impl::execute_commit() {
  {
    scoped_spin hold_pending(pending_lock_);
    scoped_spin hold_next(next_lock_);
    if (!next_frame_.empty() && pending_.size() + next_frame_.size() <= queue_t::maximum &&
        pending_.append(next_frame_.begin(), next_frame_.end()))
      next_frame_.clear();
  }
  // Text queued by the texts that run here joins the pending queue and runs in a later round of this loop.
  for (;;) {
    queue_t work;
    {
      scoped_spin hold(pending_lock_);
      work.swap(pending_);
    }
    if (work.empty()) return;
    for (const str_shared& text : work) {
      if (text.is_null()) continue;
      char buffer[execute_buffer];
      copy_cut(buffer, sizeof(buffer), text.c_str(), text.size());
      execute_command(buffer, sizeof(buffer));
    }
  }
}

// ---- history ----

void server_impl::execute_user(const char* text) {
  if (!text || !*text) return;
  char cut[execute_buffer - 1];
  copy_cut(cut, sizeof(cut), text, strnlen(text, sizeof(cut) - 1));
  str_shared typed(cut);
  {
    scoped_spin hold(history_lock_);
    const size_t n = history_.size();
    const uint32_t k = history_position_;
    if (n > 0 && history_.back() == typed) {
      if (k != 0) --history_position_;
    } else {
      history_.push_back(typed);  // a full history records no more
    }
    if (k != 0 && (k > n || !(history_[n - k] == typed))) history_position_ = 0;
  }
  scoped_spin hold(pending_lock_);
  pending_.push_back(std::move(typed));
}

str_shared server_impl::select_command(bool older) {
  scoped_spin hold(history_lock_);
  const uint32_t n = static_cast<uint32_t>(history_.size());
  uint32_t k = history_position_ > n ? n : history_position_;
  if (older) {
    k = k + 1 < n ? k + 1 : n;
  } else {
    if (k == 0) return str_shared("");
    --k;
  }
  history_position_ = k;
  if (k == 0) return str_shared("");
  const str_shared& entry = history_[n - k];
  copy_cut(input_line_, execute_buffer - 1, entry.c_str(), entry.size());
  return entry;
}

server::history_t server_impl::user_log() const {
  history_t copy;
  scoped_spin hold(history_lock_);
  copy = history_;
  return copy;
}

void server_impl::user_log(const history_t& history) {
  scoped_spin hold(history_lock_);
  if (&history != &history_) history_ = history;
  history_position_ = 0;  // the browse position meant an entry of the old history
}

uint32_t server_impl::history_position() const {
  scoped_spin hold(history_lock_);
  return history_position_;
}

// ---- lookups ----

const char* server_impl::get_token(const char* name) {
  thread_local status_text buffer;
  command* c = command_find(name);
  if (!c) return nullptr;
  c->status(buffer);
  return buffer;
}

command* server_impl::get_float(const char* name) { return command_find(name); }

command* server_impl::get_integer(const char* name) { return command_find(name); }

float server_impl::get_float_value(const char* name) {
  const cmd_float* variable = as_float(command_find(name));
  return variable ? variable->get_value() : 0.0f;
}

int server_impl::get_integer_value(const char* name) {
  const cmd_integer* variable = as_integer(command_find(name));
  return variable ? variable->get_value() : 0;
}

void server_impl::execute_script(const char* name) {
  if (name) execute("config_load %s", name);
}

// ---- the one console ----

server_impl* existing_console() { return g_console.load(std::memory_order_acquire); }

server_impl* create() {
  server_impl* made;
  {
    scoped_spin hold(g_create_lock);
    if (server_impl* c = g_console.load(std::memory_order_acquire)) return c;
    void* block = memory()->main_realloc(nullptr, sizeof(server_impl), alignof(server_impl), "console", false);
    R_ASSERT2(block, "no memory for the console");
    made = new (block) server_impl();
    g_console.store(made, std::memory_order_release);
  }
  cmd_register();  // registers through console(), which now finds the console
  return made;
}

void destroy() {
  server_impl* c = g_console.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return;
  c->~server_impl();
  memory()->main_realloc(c, 0, 0, "console", false);
}

}  // namespace uconsole

uconsole::server_impl* console() {
  if (uconsole::server_impl* c = uconsole::existing_console()) return c;
  return uconsole::create();
}
