#include "uCore/threading/threading.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "uCore/core/u_platform.h"
#include "uCore/memory/u_memory.h"

namespace threading {

uint32_t current_thread_id() {
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

mutex::mutex(const char*) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&handle_, &attr);
  pthread_mutexattr_destroy(&attr);
}
mutex::~mutex() { pthread_mutex_destroy(&handle_); }

void mutex::lock() {
  // Held briefly by most owners (the heap's is a few dozen nanoseconds): a few tries with a growing pause in between
  // hand it over without the futex sleep and wake-up, which cost far more than the wait. Then sleep.
  for (unsigned pause = 1; pause <= 256; pause *= 2) {
    if (pthread_mutex_trylock(&handle_) == 0) return;
    for (unsigned i = 0; i < pause; ++i) cpu_relax();
  }
  pthread_mutex_lock(&handle_);
}
void mutex::unlock() { pthread_mutex_unlock(&handle_); }
bool mutex::trylock() { return pthread_mutex_trylock(&handle_) == 0; }

semaphore::semaphore() { sem_init(&handle_, 0, 0); }
semaphore::~semaphore() { sem_destroy(&handle_); }
int semaphore::signal() {
  sem_post(&handle_);
  return 1;
}
int semaphore::signal(unsigned n) {
  for (unsigned i = 0; i < n; ++i) sem_post(&handle_);
  return 1;
}
bool semaphore::wait() {
  while (sem_wait(&handle_) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}
bool semaphore::trywait(unsigned n) {
  if (n == 0) {
    while (sem_trywait(&handle_) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  const uint64_t wait_ns = trywait_wait_ns(n);
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const uint64_t ns = static_cast<uint64_t>(deadline.tv_nsec) + wait_ns % 1000000000u;
  deadline.tv_sec += static_cast<time_t>(wait_ns / 1000000000u + ns / 1000000000u);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000u);
  while (sem_clockwait(&handle_, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void yield(unsigned n) {
  if (n == 0) {
    sched_yield();
    return;
  }
  timespec t{static_cast<time_t>(n / 1000), static_cast<long>(n % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

namespace {

struct spawn_rec {
  thread_entry entry;
  const char* name;
  void* user;
  int priority;
};

void* spawn_start(void* arg) {
  spawn_rec* rec = static_cast<spawn_rec*>(arg);
  const thread_entry entry = rec->entry;
  void* const user = rec->user;
  if (rec->name) {
    char os_name[16];  // the OS takes 15 bytes and a terminator
    std::strncpy(os_name, rec->name, 15);
    os_name[15] = 0;
    pthread_setname_np(pthread_self(), os_name);
  }
  rec->~spawn_rec();
  memory()->main_realloc(rec, 0, alignof(spawn_rec), "spawn", false);
  cpuinit();
  entry(user);
  return nullptr;
}

}  // namespace

pthread_t spawn(int priority, thread_entry entry, const char* name, unsigned, void* user) {
  void* block = memory()->main_realloc(nullptr, sizeof(spawn_rec), alignof(spawn_rec), "spawn", false);
  if (!block) return 0;
  spawn_rec* rec = new (block) spawn_rec{entry, name, user, priority};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, spawn_stack_size);
  // Detached: nothing joins engine threads; callers that wait for one use their own counters or semaphores.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread = 0;
  const int rc = pthread_create(&thread, &attr, &spawn_start, rec);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    rec->~spawn_rec();
    memory()->main_realloc(rec, 0, alignof(spawn_rec), "spawn", false);
    return 0;
  }
  return thread;
}

void name(const char*) {}
void _initialize_fpu() { cpuinit(); }
void _initialize_cpu_thread() { cpuinit(); }
void cpuinit() { u_platform::fpu_set24r(); }

}  // namespace threading
