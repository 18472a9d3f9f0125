#include "uCore/streaming/streaming_server.h"

#include <algorithm>

#include "uCore/debug/debug.h"
#include "uCore/log/log.h"

streaming::server* g_streamer = nullptr;

namespace streaming {

namespace {

thread_local bool t_io_thread = false;  // set once by each stage thread


}  // namespace

bool server::on_io_thread() { return t_io_thread; }

// The entry at `head` of a first-in-first-out list; taken entries are dropped in bulk, so that a long list is not
// shifted once per take.
template <class T>
T take_front(u_vector32<T>& list, uint32_t& head) {
  T item = list[head++];
  if (head == list.size()) {
    list.clear();
    head = 0;
  } else if (head >= 256 && head * 2 >= list.size()) {
    std::move(list.begin() + head, list.end(), list.begin());
    list.resize(list.size() - head);
    head = 0;
  }
  return item;
}

template <class T>
void async_queue<T>::push(T item, uint8_t priority) {
  {
    threading::scoped_lock<threading::mutex> guard(access_);
    // A list that cannot grow now (no memory) is retried: dropping the entry would lose an item for good.
    while (!lists_[priority].push_back(item)) {
      access_.unlock();
      add_one("streaming: no memory for a queue entry, retrying");
      threading::yield(1);
      access_.lock();
    }
  }
  count_.signal();
}

template <class T>
T async_queue<T>::pop(std::atomic<int32_t>& in_flight) {
  // A stage that has just finished an item usually finds the next one within microseconds: poll briefly before
  // sleeping, which spares both sides a wake-up through the kernel.
  bool taken = false;
  for (int spin = 0; spin < 256 && !(taken = count_.trywait(0)); ++spin) threading::cpu_relax();
  if (!taken) count_.wait();
  threading::scoped_lock<threading::mutex> guard(access_);
  in_flight.fetch_add(1, std::memory_order_acq_rel);
  for (int p = 0; p < 3; ++p)
    if (heads_[p] != lists_[p].size()) return take_front(lists_[p], heads_[p]);
  return T();  // unreachable while signals and entries match
}

template class async_queue<wi*>;

server::server() : commit_access_("server::_commit_access") {}

server::~server() {
  // A server still running, or holding items, is stopped properly first, so that no item is lost.
  if (running() || !empty()) destroy();
  finished_.release();
}

void server::initialize() {
  if (running()) return;
  stop_.store(false, std::memory_order_relaxed);
  stopped_.store(0, std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
  // Without its threads the pipeline would never finish an item: a thread that does not start stops the process.
  if (!threading::spawn(0, &server::download_entry, "IO-download", threading::spawn_stack_size, this))
    debug::error(0, "spawn(\"IO-download\")", __FILE__, __func__, __LINE__);
  if (!threading::spawn(0, &server::decompress_entry, "IO-decompress", threading::spawn_stack_size, this))
    debug::error(0, "spawn(\"IO-decompress\")", __FILE__, __func__, __LINE__);
  if (!threading::spawn(0, &server::process_entry, "IO-process", threading::spawn_stack_size, this))
    debug::error(0, "spawn(\"IO-process\")", __FILE__, __func__, __LINE__);
}

void server::destroy() {
  // Items queued on a stopped server are worked off too: start the pipeline for them.
  if (!running()) initialize();
  stop_.store(true, std::memory_order_relaxed);
  download_.push(nullptr, wi::pri_low);
  while (stopped_.load(std::memory_order_acquire) != 3) threading::yield(1);
  running_.store(false, std::memory_order_release);
  commit(0x7fff);
}

void server::add(wi* item, uint8_t priority) {
  if (!item) return;  // null is the stop marker
  item->priority = priority;
  download_.push(item, priority);
}

void server::add_hi(wi* item) { add(item, wi::pri_high); }
void server::add_norm(wi* item) { add(item, wi::pri_normal); }
void server::add_lo(wi* item) { add(item, wi::pri_low); }

uint32_t server::commit(int n) {
  int todo;
  {
    threading::scoped_lock<threading::mutex> guard(commit_access_);
    const int count = int(finished_.size() - finished_head_);
    todo = n > count / 3 ? n : count / 3;
    if (todo <= 0) return uint32_t(count);
  }
  uint32_t left = 0;
  for (int i = 0; i < todo; ++i) {
    wi* item;
    {
      threading::scoped_lock<threading::mutex> guard(commit_access_);
      if (finished_head_ == finished_.size()) return 0;
      item = take_front(finished_, finished_head_);
      left = uint32_t(finished_.size() - finished_head_);
    }
    item->commit();
    delete item;
  }
  return left;
}

bool server::empty() {
  threading::scoped_lock<threading::mutex> c(commit_access_);
  threading::scoped_lock<threading::mutex> d(download_.lock());
  threading::scoped_lock<threading::mutex> u(decompress_.lock());
  threading::scoped_lock<threading::mutex> p(process_.lock());
  return finished_head_ == finished_.size() && download_.size_locked() == 0 && decompress_.size_locked() == 0 &&
         process_.size_locked() == 0 && in_flight_.load(std::memory_order_acquire) == 0;
}

void server::finish(wi* item) {
  commit_access_.lock();
  while (!finished_.push_back(item)) {  // no memory: wait for some rather than lose the item
    commit_access_.unlock();
    threading::yield(1);
    commit_access_.lock();
  }
  commit_access_.unlock();
}

void server::stage_stopped() {
  in_flight_.fetch_sub(1, std::memory_order_acq_rel);
  stopped_.fetch_add(1, std::memory_order_acq_rel);
}

void server::download_loop() {
  for (;;) {
    wi* item = download_.pop(in_flight_);
    if (!item) {
      decompress_.push(nullptr, wi::pri_low);
      stage_stopped();
      return;
    }
    item->_download();
    decompress_.push(item, item->priority == wi::pri_low ? wi::pri_low : wi::pri_high);
    in_flight_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void server::decompress_loop() {
  for (;;) {
    wi* item = decompress_.pop(in_flight_);
    if (!item) {
      process_.push(nullptr, wi::pri_low);
      stage_stopped();
      return;
    }
    item->_decompress();
    if (item->need_ooo_process()) {
      process_.push(item, wi::pri_high);
    } else {
      item->process();
      finish(item);
    }
    in_flight_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void server::process_loop() {
  for (;;) {
    wi* item = process_.pop(in_flight_);
    if (!item) {
      stage_stopped();
      return;
    }
    item->process();
    finish(item);
    in_flight_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void server::download_entry(void* self) {
  t_io_thread = true;
  static_cast<server*>(self)->download_loop();
}
void server::decompress_entry(void* self) {
  t_io_thread = true;
  static_cast<server*>(self)->decompress_loop();
}
void server::process_entry(void* self) {
  t_io_thread = true;
  static_cast<server*>(self)->process_loop();
}

}  // namespace streaming
