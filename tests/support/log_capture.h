// Records the log lines written while it lives, for tests that check what was logged. One at a time per process;
// lines may come from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "uCore/log/log.h"

class log_capture {
 public:
  log_capture() {
    std::lock_guard<std::mutex> guard(lock());
    recorded().clear();
    log_add_callback(&sink);
  }
  ~log_capture() { log_rem_callback(&sink); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(lock());
    return recorded();
  }
  // The recorded lines that contain `part`.
  std::vector<std::string> matching(const char* part) const {
    std::lock_guard<std::mutex> guard(lock());
    std::vector<std::string> out;
    for (const std::string& l : recorded())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;  // guards recorded()
    return m;
  }
  static std::vector<std::string>& recorded() {
    static std::vector<std::string> l;
    return l;
  }
  static void sink(const char* text) {
    std::lock_guard<std::mutex> guard(lock());
    if (text) recorded().push_back(text);
  }
};
