// The streaming server: the engine's asynchronous loading pipeline.
//
// A loader wraps its job in a work item (a subclass of `streaming::wi`) and queues it at high, normal or low priority.
// Three threads carry every item through three stages: "IO-download" reads the stored bytes (`_download`),
// "IO-decompress" unpacks them (`_decompress`) and runs `process()`, unless the item asks for the separate
// "IO-process" thread (`need_ooo_process`). Finished items wait in a list until the owner of the server calls
// `commit(n)` on its own thread (the engine's primary thread), which runs each item's `commit()` and deletes it.
//
// Ownership: the server owns an item from the moment it is queued until `commit` deletes it; items are plain heap
// objects made with `new`. No queued item can be cancelled.
//
// Order: within one priority items pass each stage first in, first out; a higher-priority item overtakes a lower one
// at every stage. From the decompress stage on, normal items travel with the high ones.
//
// Threads: `add_hi`/`add_norm`/`add_lo`, `empty` and `commit` may be called from any thread; `initialize` and
// `destroy` from the owning thread only, one at a time. `destroy` works off everything already queued (starting the
// threads for it when they are not running), finalises it (every `commit()` runs) and stops the threads;
// `initialize` may start the server again afterwards. Low-priority items queued by other threads while `destroy`
// runs wait for the next `initialize`. Code running on a stage thread must not wait for work it queues itself
// (`on_io_thread`).
//
// A stage whose default unpacking meets a stream that does not decode drops the item's reader (null) and logs one
// line, so that the item's `commit()` sees a missing result.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

namespace vfs {
class ireader;
}

namespace streaming {

// A unit of streaming work. Subclasses override the steps they need; the defaults read `name` from the content
// packages and unpack it when it is stored as an LZ4 stream.
class wi {
 public:
  enum priority_t : uint8_t { pri_high = 0, pri_normal = 1, pri_low = 2 };

  wi();
  explicit wi(const str_shared& name);
  virtual ~wi();
  wi(const wi&) = delete;
  wi& operator=(const wi&) = delete;

  // "IO-download": reads `name` raw (stored bytes and unpacked size); a missing file leaves the item unchanged.
  virtual void _download();
  // "IO-decompress": unpacks the downloaded bytes in place of the reader.
  virtual void _decompress();
  // True makes `process()` run on "IO-process" instead of "IO-decompress".
  virtual bool need_ooo_process();
  virtual void process();
  // Runs on the committing thread just before the item is deleted.
  virtual void commit();

  // The default download for another name: 1 when found (reader and unpacked size replaced), else 0.
  int _download_logic(const str_shared& file_name);
  // The default decompress: 0 when the bytes are final already, 1 when they were unpacked into a new reader. A stream
  // that does not decode drops the reader (null) and logs one line naming `file_name`; the result is then 0.
  int _decompress_logic(const str_shared& file_name);
  // Decodes the reader's stream into a caller's buffer of `size` bytes; returns the stored size, 0 on failure.
  uint32_t _decompress_buf(void* buffer, uint32_t size);

  str_shared name;                         // the content path the default steps read
  gtl::intrusive_ptr<vfs::ireader> reader;  // the bytes the item holds; null before the download
  uint32_t unpacked_size = 0;               // 0: the reader's bytes are final; else the size the stream unpacks to
  uint8_t priority = pri_normal;            // set by the queueing call

  // Items live on the main heap; `new` gives null when it is exhausted (queueing null does nothing).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;
};

// An item that only calls a delegate when it is committed (after everything queued before it at its priority).
class wi_callback : public wi {
 public:
  using callback = fastdelegate::FastDelegate<void()>;

  explicit wi_callback(callback fn) : fn_(fn) {}
  void _download() override {}
  void _decompress() override {}
  void commit() override;

 private:
  callback fn_;
};

// A queue of one stage: three priority lists under one mutex and a semaphore that counts the entries.
template <class T>
class async_queue {
 public:
  async_queue() : access_("async_queue::access") {}
  async_queue(const async_queue&) = delete;
  async_queue& operator=(const async_queue&) = delete;

  // Appends at priority 0 (high), 1 (normal) or 2 (low) and signals one entry.
  void push(T item, uint8_t priority);
  // Waits for an entry and takes the first of the highest priority; `in_flight` is raised under the lock, so the
  // entry is always counted somewhere.
  T pop(std::atomic<int32_t>& in_flight);
  // Entries waiting; the caller holds the lock (see `lock`).
  size_t size_locked() const {
    return lists_[0].size() - heads_[0] + lists_[1].size() - heads_[1] + lists_[2].size() - heads_[2];
  }
  threading::mutex& lock() { return access_; }

 private:
  threading::semaphore count_;         // one signal per entry pushed, one wait per entry taken
  threading::mutex access_;            // guards lists_ and heads_
  u_vector32<T> lists_[3];             // high, normal, low; first in, first out
  uint32_t heads_[3] = {};             // per list, the first entry not taken yet
};

extern template class async_queue<wi*>;

class server {
 public:
  server();
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Starts the three threads.
  void initialize();
  // Works off and finalises everything queued, then ends the threads.
  void destroy();

  void add_hi(wi* item);
  void add_norm(wi* item);
  void add_lo(wi* item);

  // Finalises max(n, finished / 3) finished items on the calling thread, oldest first; returns how many are left.
  uint32_t commit(int n);
  // True when nothing is queued, in a stage or waiting to be committed.
  bool empty();
  // True between `initialize` and `destroy`.
  bool running() const { return running_.load(std::memory_order_acquire); }
  // True on the stage threads of any server: work queued from there must not be waited for there.
  static bool on_io_thread();

 private:
  void add(wi* item, uint8_t priority);
  void download_loop();
  void decompress_loop();
  void process_loop();
  void finish(wi* item);  // appends to the finished list
  void stage_stopped();
  static void download_entry(void* self);
  static void decompress_entry(void* self);
  static void process_entry(void* self);

  async_queue<wi*> download_;
  async_queue<wi*> decompress_;
  async_queue<wi*> process_;
  threading::mutex commit_access_;  // guards finished_ and finished_head_
  u_vector32<wi*> finished_;        // processed items in the order they finished
  uint32_t finished_head_ = 0;      // the first item of finished_ not committed yet
  std::atomic<int32_t> in_flight_{0};  // items taken from a queue and not yet handed on
  std::atomic<bool> stop_{false};      // set by destroy, cleared by initialize; the null markers do the stopping
  std::atomic<int32_t> stopped_{0};    // stage threads that have taken their stop marker and ended
  std::atomic<bool> running_{false};   // threads started and not yet stopped; changed on the owning thread only
};

}  // namespace streaming

// The engine's one streaming server: created and started by the engine at start-up, null before and after.
extern streaming::server* g_streamer;
